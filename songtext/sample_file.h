// Reading a sampler's recording from a WAV, FLAC or AIFF file, at the song's rate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace synthplay::songtext {

// What the `sample` line asks of the recording, applied after mixing to mono
// and resampling, in this order: trim, gain, normalize.
struct SampleOptions {
    std::optional<double> trimStart;  // seconds from the recording's start
    std::optional<double> trimEnd;    // seconds from the recording's start, after trimStart
    double gainDb = 0.0;
    bool normalize = false;           // the loudest sample to full scale
};

struct Recording {
    std::vector<std::int16_t> samples;
    std::int32_t rate = 0;  // frames per second
};

// Reads a recording whole: any rate, channel count or sample format that the
// sound-file library reads, mixed to mono (the channels' mean) and resampled to
// `songRate`, then shaped by `options` and rounded to 16 bits. A 16-bit mono file
// at the song's rate without options is taken sample for sample. Throws
// std::runtime_error with the cause when the file cannot be used.
Recording readRecording(const std::filesystem::path& path, std::int32_t songRate, const SampleOptions& options);

}  // namespace synthplay::songtext
