// Reading the recording of a sampler from a WAV file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace synthplay::songtext {

struct Recording {
    std::vector<std::int16_t> samples;
    std::int32_t rate = 0;  // frames per second
};

// Reads a 16-bit mono PCM WAV file whole. Throws std::runtime_error with the
// cause when the file cannot be read or holds anything else.
Recording readRecording(const std::filesystem::path& path);

}  // namespace synthplay::songtext
