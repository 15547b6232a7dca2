// Exact shortcuts for hot loops: a remainder without division and bitwise input comparison for cached results.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace synthplay {

// fmod(x, period) for period > 0, answered by one compare and at most one
// subtraction when x lies in (-period, 2·period): below period the remainder is
// x itself (sign and all), and from period up to twice it x − period is exact
// (the operands are within a factor of two). Anything else goes to fmod.
inline double wrapBelow(double x, double period) {
    if (x < period && x > -period) return x;
    if (x >= period && x < period + period) return x - period;
    return std::fmod(x, period);
}

// True when two doubles have the same bits: a function of them then returns
// the same bits too, NaNs and signed zeros included.
inline bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
inline bool sameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

}  // namespace synthplay
