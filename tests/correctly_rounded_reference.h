// MPFR's correctly rounded sin, cos and pow in double precision, subnormals included: the reference for the exact functions.
#pragma once

#include <mpfr.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

namespace synthplay::testing {

// Rounds like a double: 53 bits, the double's exponent range, subnormals.
class MpfrDouble {
public:
    MpfrDouble() {
        mpfr_set_emin(-1073);
        mpfr_set_emax(1024);
        mpfr_inits2(53, r_, a_, b_, static_cast<mpfr_ptr>(nullptr));
    }
    ~MpfrDouble() { mpfr_clears(r_, a_, b_, static_cast<mpfr_ptr>(nullptr)); }
    MpfrDouble(const MpfrDouble&) = delete;
    MpfrDouble& operator=(const MpfrDouble&) = delete;

    double sin(double x) { return unary(mpfr_sin, x); }
    double cos(double x) { return unary(mpfr_cos, x); }
    double pow(double x, double y) {
        mpfr_set_d(a_, x, MPFR_RNDN);
        mpfr_set_d(b_, y, MPFR_RNDN);
        return finish(mpfr_pow(r_, a_, b_, MPFR_RNDN));
    }

private:
    double unary(int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), double x) {
        mpfr_set_d(a_, x, MPFR_RNDN);
        return finish(f(r_, a_, MPFR_RNDN));
    }
    double finish(int inexact) {
        mpfr_subnormalize(r_, inexact, MPFR_RNDN);
        return mpfr_get_d(r_, MPFR_RNDN);
    }
    mpfr_t r_, a_, b_;
};

// Equal bits, or both NaN.
inline bool sameResult(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// A double with uniformly random bits (every exponent alike), finite.
inline double anyFiniteDouble(std::mt19937_64& rng) {
    for (;;) {
        const double v = std::bit_cast<double>(rng());
        if (std::isfinite(v)) return v;
    }
}

// The ranges the devices use, and the whole range: each function's argument
// generators for the sampled and the large tests.
struct UnaryRange {
    const char* name;
    double low;
    double high;
};
inline constexpr UnaryRange kSinCosRanges[] = {
    {"phase in [-4pi, 4pi]", -12.566370614359172, 12.566370614359172},
    {"oscillator argument up to 3e5", 0.0, 3e5},
    {"small", -1e-3, 1e-3},
    {"up to 2^40", -0x1p40, 0x1p40},
};

}  // namespace synthplay::testing
