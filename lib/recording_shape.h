// Bringing a decoded recording to a song: mixed to mono, resampled, trimmed, gained and rounded to 16 bits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "songtext/sample_request.h"

namespace synthplay {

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

// `frames` interleaved frames of `channels` values at `rate`, mixed to mono
// (the channels' mean), resampled to `songRate`, shaped by `options` and
// rounded to 16 bits. `name` names the recording in errors. Throws
// std::runtime_error when the result would pass kMostRecordingValues or the
// trim leaves nothing.
songtext::Recording shapeFrames(const float* interleaved, std::int64_t frames, int channels, std::int32_t rate,
                                std::int32_t songRate, const songtext::SampleOptions& options, const std::string& name);

// The same for a sound from outside, checked first: it needs channels and a
// rate, whole frames, finite values and at most kMostRecordingValues values.
songtext::Recording shapeRecording(const Sound& sound, std::int32_t songRate, const songtext::SampleOptions& options,
                                   const std::string& name);

}  // namespace synthplay
