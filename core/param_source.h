// Where a parameter value comes from, and the integer conversion that follows from it.
#pragma once

#include <cmath>
#include <cstdint>

namespace synthplay {

// Integer-valued parameters (unison count, filter mode, distortion shape) are
// converted differently depending on their origin: a parameter block applied at
// load time truncates toward zero, automation on the audio thread rounds to the
// nearest integer with ties to even. The origin travels with every setParam call
// so the conversion is explicit instead of hiding in the floating-point mode.
enum class ParamSource { Block, Automation };

// The hardware's "integer indefinite" result for values that do not fit an
// int32 (and for NaN): the conversion never invokes undefined behaviour.
inline constexpr std::int32_t kIntegerIndefinite = INT32_MIN;

inline double roundHalfEven(double v) {
    double lower = std::floor(v);
    double fraction = v - lower;  // exact for every double
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(lower, 2.0) != 0.0)) lower += 1.0;
    return lower;
}

inline std::int32_t toIntParam(double v, ParamSource source) {
    if (std::isnan(v)) return kIntegerIndefinite;
    double r = source == ParamSource::Block ? std::trunc(v) : roundHalfEven(v);
    if (r < -2147483648.0 || r > 2147483647.0) return kIntegerIndefinite;
    return static_cast<std::int32_t>(r);
}

}  // namespace synthplay
