// A recording's round trip through the GSM 06.10 codec: the samples it brings back at full scale.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace synthplay {

// The codec's prediction can overshoot the recording: a kick that peaks at
// 0.79 of full scale may decode at full scale. The decoder saturates there
// and keeps 13 bits, so its loudest values are 32760 and −32768.
inline constexpr std::int16_t kGsmDecodedHighest = 32760;
inline constexpr std::int16_t kGsmDecodedLowest = -32768;

// Encodes `pcm` as a Sampler block carries it and decodes it again; counts
// the decoded samples at the decoder's limits.
std::int64_t gsmClippedSamples(std::span<const std::int16_t> pcm);

// The smallest cut in dB, on a grid of kGsmCutStepDb up to kGsmMostCutDb,
// after which `pcm` (scaled and rounded to 16 bits) comes through the codec
// without a sample at its limits; nullopt when none does. The codec is not
// monotonic in level, so every step is tried.
inline constexpr double kGsmCutStepDb = 0.5;
inline constexpr double kGsmMostCutDb = 24.0;
std::optional<double> gsmCutAvoidingClip(std::span<const std::int16_t> pcm);

}  // namespace synthplay
