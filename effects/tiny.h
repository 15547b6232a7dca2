// The studio effects' guard against denormal numbers in their feedback state.
#pragma once

#include <cmath>

namespace synthplay {

// Anything that feeds back is stored through this: a value of magnitude below
// 1e-20 (the single-precision constant, 400 dB below full scale) becomes +0,
// so a tail fading in silence reaches exact zeros long before the processor's
// slow denormal range, and costs what sound costs.
inline constexpr float kTiny = 1e-20f;
inline float flushTiny(double v) {
    const auto f = static_cast<float>(v);
    return std::fabs(f) < kTiny ? 0.0f : f;
}

}  // namespace synthplay
