// sin, cos and pow rounded correctly to nearest: double-double fast paths with a rounding test, the rare rest exact.
//
// Each function first computes its result as an unevaluated sum hi + lo of two
// doubles with a proven bound on the relative error. When every value within
// that bound rounds to the same double, that double is the correctly rounded
// result (the test below); otherwise, for about one argument in 2^20, the slow
// path recomputes with hundreds of bits (Ziv's strategy). Only +, −, × and ÷ of
// doubles and integer operations are used, never a fused multiply-add, so the
// bits are the same on every processor and with every compiler.
#include "core/correctly_rounded.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/correctly_rounded_slow.h"
#include "core/correctly_rounded_tables.h"
#include "core/double_double.h"

namespace synthplay {

namespace {

using crtables::DD;
using namespace dd;

// 2^e for -1022 <= e <= 1023.
double powerOfTwo(int e) { return std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52); }

// Rounds v = hi + lo (|lo| at most about ulp(hi)) when every value within
// relative distance eps of it rounds to the same double. eps is meant to be
// well above the true error, so that the rounding of lo ± e costs nothing.
bool roundsSurely(DD v, double eps, double& out) {
    const double e = eps * std::fabs(v.hi);
    const double above = v.hi + (v.lo + e);
    const double below = v.hi + (v.lo - e);
    out = above;
    return above == below;
}

// ---- sin and cos ----------------------------------------------------------

constexpr DD kMinusSixth = {-0x1.5555555555555p-3, -0x1.5555555555555p-57};

// sin and cos of d, |d| <= 1/256 + 2^-60, less their first term: sin d − d
// and cos d − 1. Taylor's series, the terms beyond d²/2 and d³/6 in doubles.
struct SmallAngle {
    DD sinMinusD;
    DD cosMinusOne;
};
SmallAngle smallAngle(DD d) {
    DD d2 = twoProd(d.hi, d.hi);
    d2.lo += 2.0 * d.hi * d.lo;
    const double z = d2.hi;
    DD cosMinusOne = {-0.5 * d2.hi, -0.5 * d2.lo + z * z * (1.0 / 24 - z * (1.0 / 720) + z * z * (1.0 / 40320))};
    DD d3 = twoProd(d.hi, d2.hi);
    d3.lo += d.hi * d2.lo;
    DD sinMinusD = mul(d3, kMinusSixth);
    sinMinusD.lo += d3.hi * z * (1.0 / 120 - z * (1.0 / 5040) + z * z * (1.0 / 362880));
    return {sinMinusD, cosMinusOne};
}

// sin r or cos r for 0 <= r <= π/4 + 2^-50 from the nearest table angle
// a = j/128 and d = r − a: sin(a + d) = S + C·d + S·(cos d − 1) + C·(sin d − d),
// cos(a + d) = C − S·d + C·(cos d − 1) − S·(sin d − d), summed from the smallest
// term up. The relative error is below 2^-85 (the reduction's 2^-103 included).
DD sinCosOfReduced(DD r, bool cosine) {
    const int j = static_cast<int>(r.hi * 128.0 + 0.5);
    const DD d = twoSum(r.hi - j * 0.0078125, r.lo);
    const SmallAngle small = smallAngle(d);
    const DD s = crtables::kSinCos[j].sin;
    const DD c = crtables::kSinCos[j].cos;
    DD first, second, third, lead;
    if (cosine) {
        lead = c;
        first = negate(mul(s, d));
        second = mul(c, small.cosMinusOne);
        third = negate(mul(s, small.sinMinusD));
    } else {
        lead = s;
        first = mul(c, d);
        second = mul(s, small.cosMinusOne);
        third = mul(c, small.sinMinusD);
    }
    return renormalise(addSmall(lead, addSmall(first, addSmall(second, third))));
}

// The bound for the rounding test: ten times the proven error.
constexpr double kSinCosEps = 0x1p-82;

double sinCos(double x, bool cosine) {
    const double ax = std::fabs(x);
    if (!(ax < INFINITY)) return x - x;  // NaN for NaN and ±inf
    // sin x = x − x³/6 + ..., and below 2^-26 x³/6 is less than half an ulp of
    // x, as x²/2 is of 1 below 2^-27: the rounded results are x and 1.
    if (ax < 0x1p-26) {
        if (!cosine) return x;
        if (ax < 0x1p-27) return 1.0;
    }
    DD r = {ax, 0.0};
    int quadrant = 0;
    if (ax >= 0.78) {
        // ax·2/π = quadrant + fraction (mod 4), the fraction in 192 bits with
        // an error below 2^-137; more than 30 leading zeros, as only near
        // a multiple of π/2, leave too few bits for the fast bound.
        std::uint64_t g[3];
        bool negative = false;
        quadrant = crslow::reduceQuarterTurns(ax, 3, g, negative);
        const int zeros = std::countl_zero(g[0]);
        if (zeros > 30) return crslow::sinCosSlow(x, cosine);
        const std::uint64_t h0 = zeros == 0 ? g[0] : (g[0] << zeros) | (g[1] >> (64 - zeros));
        const std::uint64_t h1 = zeros == 0 ? g[1] : (g[1] << zeros) | (g[2] >> (64 - zeros));
        const DD f = {static_cast<double>(static_cast<std::int64_t>(h0 >> 11)) * powerOfTwo(-53 - zeros),
                      static_cast<double>(static_cast<std::int64_t>(((h0 & 0x7ff) << 42) | (h1 >> 22))) *
                          powerOfTwo(-106 - zeros)};
        r = renormalise(mul(f, crtables::kHalfPi));
        if (negative) r = negate(r);
    }
    // sin(x) for x >= 0 is ±sin r or ±cos r by quadrant; cos x = sin(x + π/2).
    if (cosine) ++quadrant;
    bool flip = (quadrant & 2) != 0;
    const bool useCos = (quadrant & 1) != 0;
    if (r.hi < 0.0) {
        r = negate(r);
        if (!useCos) flip = !flip;
    }
    if (x < 0.0 && !cosine) flip = !flip;
    DD v = sinCosOfReduced(r, useCos);
    if (flip) v = negate(v);
    double out;
    if (roundsSurely(v, kSinCosEps, out)) return out;
    return crslow::sinCosSlow(x, cosine);
}

// ---- pow ------------------------------------------------------------------

constexpr DD kThird = {0x1.5555555555555p-2, 0x1.5555555555555p-56};

// 2^z for |z.hi| <= 1100, where z is known within zError: 2^z = 2^(K/128)·2^w
// with K the nearest integer to 128·z and |w| <= 2^-8; 2^w = e^v, v = w·ln 2,
// by Taylor's series to v^7. Fails (false) near the range's ends and when the
// rounding test does.
bool exp2Fast(DD z, double zError, double& out) {
    const double shifter = 0x1.8p52;
    const double kd = (z.hi * 128.0 + shifter) - shifter;
    const auto k = static_cast<std::int64_t>(kd);
    const auto kHigh = static_cast<int>(k >> 7);
    if (kHigh < -1000 || kHigh > 1022) return false;
    const DD w = twoSum(z.hi - kd * 0x1p-7, z.lo);
    const DD v = mul(w, crtables::kLn2);
    const double vh = v.hi;
    DD v2 = twoProd(vh, vh);
    v2.lo += 2.0 * vh * v.lo;
    const double cubic =
        vh * v2.hi * (1.0 / 6 + vh * (1.0 / 24 + vh * (1.0 / 120 + vh * (1.0 / 720 + vh * (1.0 / 5040)))));
    const DD expMinusOne = addSmall(v, addSmall(scale(v2, 0.5), {cubic, 0.0}));
    const DD t = crtables::kExp2[k & 127];
    DD e = renormalise(addSmall(t, mul(t, expMinusOne)));
    e = scale(e, powerOfTwo(kHigh));
    // Below 2^-76 from the series and the sums, plus the error of z times ln 2.
    return roundsSurely(e, 0x1p-73 + zError, out);
}

// log2 x for a positive finite x, and a bound on its absolute error. x = 2^e·m
// with m in [0.707, 1.414), m·r = 1 + u exactly (as a pair) for the table's
// reciprocal r of m's interval, |u| <= 2^-7, and log2 x = e − log2 r + log1p(u)/ln 2.
DD log2Fast(double x, double& error) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    int e = 0;
    if ((bits >> 52) == 0) {  // subnormal: scale into the normal range
        bits = std::bit_cast<std::uint64_t>(x * 0x1p54);
        e = -54;
    }
    const int index = static_cast<int>((bits >> 45) & 127);
    const bool halve = index >= crtables::kLogHalveFrom;
    e += static_cast<int>(bits >> 52) - 1023 + (halve ? 1 : 0);
    const std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    const double m = std::bit_cast<double>(mantissa | (static_cast<std::uint64_t>(halve ? 1022 : 1023) << 52));
    const crtables::LogEntry& entry = crtables::kLog2[index];
    const DD mr = twoProd(m, entry.r);
    const DD u = twoSum(mr.hi - 1.0, mr.lo);  // mr.hi − 1 is exact: mr.hi is near 1
    // log1p(u) = u − u²/2 + u³/3 − u⁴/4 + ... to u^15.
    const double uh = u.hi;
    DD u2 = twoProd(uh, uh);
    u2.lo += 2.0 * uh * u.lo;
    DD u3 = twoProd(u2.hi, uh);
    u3.lo += u2.hi * u.lo + u2.lo * uh;
    const DD third = mul(u3, kThird);
    DD u4 = twoProd(u2.hi, u2.hi);
    u4.lo += 2.0 * u2.hi * u2.lo;
    const double tail =
        u4.hi * uh *
        (1.0 / 5 +
         uh * (-1.0 / 6 +
               uh * (1.0 / 7 +
                     uh * (-1.0 / 8 +
                           uh * (1.0 / 9 +
                                 uh * (-1.0 / 10 +
                                       uh * (1.0 / 11 +
                                             uh * (-1.0 / 12 +
                                                   uh * (1.0 / 13 + uh * (-1.0 / 14 + uh * (1.0 / 15)))))))))));
    const DD log1p =
        addSmall(u, addSmall(scale(u2, -0.5), addSmall(third, addSmall(scale(u4, -0.25), {tail, 0.0}))));
    const DD log2OnePlusU = mul(renormalise(log1p), crtables::kInvLn2);
    const DD fraction = addSmall(entry.minusLog2R, log2OnePlusU);
    const DD result = renormalise(addSmall({static_cast<double>(e), 0.0}, renormalise(fraction)));
    // The series' double part errs by at most 2^-82 of log1p; the rest by 2^-100.
    error = 0x1p-98 * std::fabs(result.hi) + 0x1p-79 * std::fabs(log2OnePlusU.hi);
    return result;
}

// Whether a finite y is an integer, and an odd one.
bool isInteger(double y) { return std::floor(y) == y; }
bool isOddInteger(double y) { return isInteger(y) && std::fabs(y) < 0x1p53 && std::fmod(y, 2.0) != 0.0; }

// x^y for a positive finite x and a finite nonzero y.
double powPositive(double x, double y) {
    // A single rounded operation is already correctly rounded.
    if (y == 1.0 || x == 1.0) return x;
    if (y == 2.0) return x * x;
    if (y == -1.0) return 1.0 / x;
    if (y == 0.5) return std::sqrt(x);
    // Beyond 2^64 the magnitude of y·log2 x exceeds 2^11 (|log2 x| > 2^-53).
    if (std::fabs(y) >= 0x1p64) return (x > 1.0) == (y > 0.0) ? INFINITY : 0.0;
    DD z;
    double zError;
    if (x == 2.0) {
        z = {y, 0.0};
        zError = 0.0;
    } else if (x == 10.0) {
        z = mul({y, 0.0}, crtables::kLog2Of10);
        zError = 0x1p-100 * std::fabs(z.hi);
    } else {
        double logError;
        const DD l = log2Fast(x, logError);
        z = mul({y, 0.0}, l);
        zError = std::fabs(y) * logError + 0x1p-100 * std::fabs(z.hi);
    }
    z = renormalise(z);
    // 2^1080 overflows and 2^-1080 is below half the smallest subnormal.
    if (z.hi > 1080.0) return INFINITY;
    if (z.hi < -1080.0) return 0.0;
    double out;
    if (exp2Fast(z, zError, out)) return out;
    return crslow::powSlow(x, y);
}

}  // namespace

double exactSin(double x) { return sinCos(x, false); }
double exactCos(double x) { return sinCos(x, true); }

// The special cases as C defines pow: any x to the power ±0 and 1 to any power
// give 1, NaN propagates otherwise, zeros and infinities by the sign and
// parity of y, a negative base needs an integer exponent.
double exactPow(double x, double y) {
    if (y == 0.0 || x == 1.0) return 1.0;
    if (std::isnan(x) || std::isnan(y)) return x + y;
    const double ax = std::fabs(x);
    if (std::isinf(y)) {
        if (ax == 1.0) return 1.0;
        return (ax < 1.0) == (y < 0.0) ? INFINITY : 0.0;
    }
    const bool odd = isOddInteger(y);
    if (x == 0.0) {
        if (y < 0.0) return odd ? std::copysign(INFINITY, x) : INFINITY;
        return odd ? x : 0.0;
    }
    if (std::isinf(x)) {
        const double magnitude = y < 0.0 ? 0.0 : INFINITY;
        return x < 0.0 && odd ? -magnitude : magnitude;
    }
    if (x < 0.0) {
        if (!isInteger(y)) return std::numeric_limits<double>::quiet_NaN();
        const double r = powPositive(ax, y);
        return odd ? -r : r;
    }
    return powPositive(x, y);
}

}  // namespace synthplay
