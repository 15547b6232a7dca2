// The shared pseudo-random source: one process-wide multiplicative congruential sequence.
#pragma once

#include <cstdint>

namespace synthplay {

// 1 at start-up; the loader sets it back to 1 once every device is built.
extern std::int32_t randomState;

// state = state * 22695477 (mod 2^32, signed); returns (state % 255) * (1/255 as a
// float constant), so values are multiples of that constant in -254/255..254/255
// and share the sign of the state.
inline double nextRandom() {
    randomState = static_cast<std::int32_t>(static_cast<std::uint32_t>(randomState) * 22695477u);
    return static_cast<double>(randomState % 255) * static_cast<double>(0.003921568859368563f);
}

inline void resetRandom() { randomState = 1; }

}  // namespace synthplay
