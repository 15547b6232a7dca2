// Levels in decibels and back, the same to the bit on every platform.
#pragma once

#include <cmath>
#include <limits>

#include "core/correctly_rounded.h"

namespace synthplay {

// 20 · log10(v) for v > 0 (−infinity for 0), from plain arithmetic alone:
// v = m · 2^e with m in [√0.5, √2); ln m = 2 · atanh(t), t = (m − 1) / (m + 1),
// summed as 2t · (1 + t²/3 + t⁴/5 + t⁶/7 + t⁸/9 + t¹⁰/11), |t| < 0.172, which
// leaves an error below 1e-10 dB; then dB = 20 / ln 10 · (ln m + e · ln 2).
inline double decibelsOf(double v) {
    if (!(v > 0.0)) return -std::numeric_limits<double>::infinity();
    int exponent = 0;
    double m = std::frexp(v, &exponent);
    if (m < 0.7071067811865476) {
        m *= 2.0;
        exponent -= 1;
    }
    const double t = (m - 1.0) / (m + 1.0);
    const double t2 = t * t;
    const double series = 1.0 + t2 * (1.0 / 3.0 + t2 * (1.0 / 5.0 + t2 * (1.0 / 7.0 + t2 * (1.0 / 9.0 + t2 * (1.0 / 11.0)))));
    const double naturalLog = 2.0 * t * series + exponent * 0.6931471805599453;
    return naturalLog * 8.685889638065036;
}

// The amplitude ratio of a level in dB: 10^(dB · 0.05).
inline double gainOf(double decibels) { return exactPow(10.0, decibels * 0.05); }

}  // namespace synthplay
