// Sample files: a `sample` line's name found in the song's folders and decoded from WAV, FLAC or AIFF.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "songtext/sample_request.h"

namespace synthplay {

// Reads a recording whole: any rate, channel count or sample format that the
// sound-file library reads, mixed to mono (the channels' mean) and resampled to
// `songRate`, then shaped by `options` and rounded to 16 bits. A 16-bit mono file
// at the song's rate without options is taken sample for sample. Throws
// std::runtime_error with the cause when the file cannot be used.
songtext::Recording readRecording(const std::filesystem::path& path, std::int32_t songRate,
                                  const songtext::SampleOptions& options);

// The resolver that reads sample files: an absolute name as it is, a relative
// one beside the text whose line names it, then in each of `sampleDirs` in
// order. Throws "sample file NAME not found (looked in ...)" when none is there.
songtext::SampleResolver sampleFileResolver(std::vector<std::filesystem::path> sampleDirs);

}  // namespace synthplay
