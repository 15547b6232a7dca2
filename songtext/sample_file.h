// Reading a sampler's recording from a WAV, FLAC or AIFF file, at the song's rate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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

// A recording as some reader decoded it: interleaved float frames of
// `channels` values, full scale ±1, at `rate` frames per second.
struct Sound {
    std::vector<float> interleaved;
    int channels = 1;
    std::int32_t rate = 0;
};

// The most values (frames times channels) a recording may hold when it is
// converted: a quarter of an hour of stereo at 48 kHz, far beyond any drum hit.
inline constexpr std::int64_t kMostRecordingValues = std::int64_t{15} * 60 * 48000 * 2;

// A decoded recording brought to the song: mixed to mono (the channels' mean),
// resampled to `songRate`, shaped by `options` and rounded to 16 bits, as
// readRecording does it. `name` names it in errors. Throws std::runtime_error
// for a sound without channels or rate, with a value that is not finite, or
// longer than kMostRecordingValues.
Recording shapeRecording(const Sound& sound, std::int32_t songRate, const SampleOptions& options, const std::string& name);

// Reads a recording whole: any rate, channel count or sample format that the
// sound-file library reads, mixed to mono (the channels' mean) and resampled to
// `songRate`, then shaped by `options` and rounded to 16 bits. A 16-bit mono file
// at the song's rate without options is taken sample for sample. Throws
// std::runtime_error with the cause when the file cannot be used.
Recording readRecording(const std::filesystem::path& path, std::int32_t songRate, const SampleOptions& options);

}  // namespace synthplay::songtext
