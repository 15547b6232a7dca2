// Constants and mappings shared by the devices: the circle constant, pitch, pan, level and frequency laws.
#pragma once

#include <cmath>

#include "core/correctly_rounded.h"

namespace synthplay {

// The circle constant of all angle arithmetic: 3.141592, a little short of pi.
// The sound depends on this exact value.
inline constexpr double kCircle = 3.141592;
// The same constant where a value is held in single precision, and twice it.
inline constexpr float kCircleFloat = static_cast<float>(kCircle);
inline constexpr float kTwoCircleFloat = static_cast<float>(2.0 * kCircle);
static_assert(kCircleFloat == 3.141592f && kTwoCircleFloat == 6.283184f);

// Semitone pitch to Hz on the scale where note 69 is 440 Hz; 1/12 as the
// double nearest it.
inline double noteFrequency(double pitch) { return 440.0 * exactPow(2.0, (pitch - 69.0) * 0.08333333333333333); }

// Equal-power pan: position 0 (left) .. 1 (right) gives gains sqrt(1 - pan)
// and sqrt(pan), each held in single precision.
struct PanGains {
    float left;
    float right;
};
inline PanGains panGains(float pan) {
    return {static_cast<float>(std::sqrt(1.0 - static_cast<double>(pan))),
            static_cast<float>(std::sqrt(static_cast<double>(pan)))};
}

// The synthesizers' volume law: (0.4 · volume)², with 0.4 as a single-precision constant.
inline double volumeSquared(float volume) {
    const double level = static_cast<double>(0.4f) * volume;
    return level * level;
}

// Frequencies run quadratically from 20 Hz at 0 to 20000 Hz at 1.
inline float frequencyFromParam(float x) {
    const double v = x;
    return static_cast<float>(19980.0 * (v * v) + 20.0);
}
// The inverse, with 1/19980 as the single-precision constant.
inline float paramFromFrequency(float hz) {
    return static_cast<float>(std::sqrt((static_cast<double>(hz) - 20.0) * static_cast<double>(5.0050050049321726e-05f)));
}

// The synthesizers' envelope-time parameters: x maps to x² · 5000 + 1 ms, so 0
// gives 1 ms (never a zero-length stage) and 1 gives 5001 ms. Formed in double,
// rounded once when stored.
inline float envelopeTimeFromParam(float x) {
    const double v = static_cast<double>(x);
    return static_cast<float>(v * v * 5000.0 + 1.0);
}
// The inverse, with 1/5000 as the single-precision constant.
inline float paramFromEnvelopeTime(float ms) {
    return static_cast<float>(std::sqrt((static_cast<double>(ms) - 1.0) * static_cast<double>(0.0002f)));
}

}  // namespace synthplay
