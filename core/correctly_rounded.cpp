// sin, cos and pow rounded correctly to nearest: double-double fast paths with a rounding test, the rare rest exact.
//
// Each function first computes its result as an unevaluated sum hi + lo of two
// doubles with a proven bound on the relative error, quickly and, should that
// not settle it, more accurately. When every value within the bound rounds to
// the same double, that double is the correctly rounded result (the test
// below); otherwise, for a few arguments in a million, the slow path
// recomputes with hundreds of bits (Ziv's strategy). The exact products come
// from a fused multiply-add on processors that have one and from Dekker's
// algorithm on the others; whichever path settles a result, it is the
// correctly rounded one, so the bits are the same on every processor and with
// every compiler.
#include "core/correctly_rounded.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/correctly_rounded_paths.h"
#include "core/correctly_rounded_slow.h"
#include "core/correctly_rounded_tables.h"
#include "core/double_double.h"
#include "core/processor_features.h"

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
constexpr DD kTwentyFourth = {0x1.5555555555555p-5, 0x1.5555555555555p-59};

// π/256 in four parts, the first three of at most 25 bits so that n times
// them is exact for n < 2^28; the sum is within 2^-149 of π/256.
constexpr double kStep1 = 0x1.921fb54p-7;
constexpr double kStep2 = 0x1.10b461p-37;
constexpr double kStep3 = 0x1.a626330p-65;
constexpr double kStep4 = 0x1.45c06e0e68948p-93;

// ax = n·π/256 + d with |d| <= π/512 + 2^-40, d within 2^-115 (so the table
// angles j·π/256, a quarter turn of them, and short series in d take over).
// False when ax lies too near a multiple of π/2 for the fast bounds: only the
// slow path settles sin or cos there.
template <class P>
bool reduce(double ax, DD& d, std::int64_t& n) {
    if (ax < 0x1p19) {
        // Cody and Waite: n·π/256 subtracted part by part, each product exact
        // and the first difference exact as well (both are multiples of ax's
        // ulp and the difference is no larger than ax); the error is below
        // 2^26·2^-149 = 2^-123.
        const double shifter = 0x1.8p52;
        const double nd = (ax * 81.487330863050417 + shifter) - shifter;
        const DD t = twoSum(ax - nd * kStep1, -(nd * kStep2));
        const DD t2 = twoSum(t.hi, -(nd * kStep3));
        d = {t2.hi, (t.lo + t2.lo) - nd * kStep4};  // |d.lo| about ulp(d.hi) at most
        n = static_cast<std::int64_t>(nd);
    } else {
        // ax·2/π = quadrant + fraction (mod 4), the fraction f in 192 bits
        // with an error below 2^-137; more than 30 leading zeros leave too
        // few bits. Then n = 128·quadrant + j for the nearest j/128 to f.
        std::uint64_t g[3];
        bool negative = false;
        const int quadrant = crslow::reduceQuarterTurns(ax, 3, g, negative);
        const int zeros = std::countl_zero(g[0]);
        if (zeros > 30) return false;
        const std::uint64_t h0 = zeros == 0 ? g[0] : (g[0] << zeros) | (g[1] >> (64 - zeros));
        const std::uint64_t h1 = zeros == 0 ? g[1] : (g[1] << zeros) | (g[2] >> (64 - zeros));
        DD f = {static_cast<double>(static_cast<std::int64_t>(h0 >> 11)) * powerOfTwo(-53 - zeros),
                static_cast<double>(static_cast<std::int64_t>(((h0 & 0x7ff) << 42) | (h1 >> 22))) *
                    powerOfTwo(-106 - zeros)};
        if (negative) f = negate(f);
        const double j = std::floor(f.hi * 128.0 + 0.5);
        d = renormalise(mul<P>(twoSum(f.hi - j * 0x1p-7, f.lo), crtables::kHalfPi));
        n = 128 * quadrant + static_cast<std::int64_t>(j);
    }
    // Next to a multiple of π/2 the result is about ±d, and d must be large
    // enough for its bound.
    return (n & 127) != 0 || n == 0 || std::fabs(d.hi) >= 0x1p-20;
}

// sin or cos of a + d, a = j·π/256 (0 <= j < 128), |d| <= π/512 + 2^-40,
// quickly: with S, C the table's sin a and cos a, sin(a + d) = S + C·d +
// S·(cos d − 1) + C·(sin d − d) and cos(a + d) = C − S·d + C·(cos d − 1) −
// S·(sin d − d), where only the product C·d (or S·d) and d² are exact and the
// small terms are gathered in one double. The relative error is below 2^-65
// (for j > 0 the result is at least S/2); a test measures it against MPFR.
template <class P>
DD sinCosQuick(int j, DD d, bool cosine) {
    const DD d2 = P::square(d.hi);
    const double z = d2.hi;
    // cos d − 1 and sin d − d, to 2^-52 of themselves.
    const double cosMinusOne = -0.5 * z + ((-0.5 * d2.lo - d.hi * d.lo) + z * z * (1.0 / 24 - z * (1.0 / 720)));
    const double sinMinusD = d.hi * z * (-1.0 / 6 + z * (1.0 / 120 - z * (1.0 / 5040)));
    const crtables::SinCosEntry& e = crtables::kSinCos[j];
    const DD lead = cosine ? e.cos : e.sin;
    const DD other = cosine ? negate(e.sin) : e.cos;
    const DD p = P::twoProd(other.hi, d.hi);
    const DD h = fastTwoSum(lead.hi, p.hi);  // |S| >= |C·d| but for S = 0; |C| > |S·d|
    const double small = ((h.lo + p.lo) + (lead.lo + other.hi * d.lo + other.lo * d.hi)) + other.hi * sinMinusD;
    return fastTwoSum(h.hi, small + lead.hi * cosMinusOne);
}

// The same to 2^-84, every product exact: the fallback of the quick form.
// Next to a zero crossing (S or C about π/256, the result about half that)
// the terms cancel, so each is kept to 2^-100 of itself: d⁴/24 from an exact
// square with d2.lo in it, sin d − d renormalised before it is multiplied.
template <class P>
DD sinCosAccurate(int j, DD d, bool cosine) {
    DD d2 = P::square(d.hi);
    d2.lo += 2.0 * d.hi * d.lo;
    const double z = d2.hi;
    DD quartic = mul<P>(P::square(z), kTwentyFourth);
    quartic.lo += z * (d2.lo * (1.0 / 12) + z * z * (-1.0 / 720 + z * (1.0 / 40320)));
    const DD cosMinusOne = renormalise(addSmall(scale(d2, -0.5), quartic));
    DD d3 = P::twoProd(d.hi, d2.hi);
    d3.lo += d.hi * d2.lo + d.lo * d2.hi;
    DD sinMinusD = mul<P>(d3, kMinusSixth);
    sinMinusD.lo += d3.hi * z * (1.0 / 120 - z * (1.0 / 5040) + z * z * (1.0 / 362880));
    sinMinusD = renormalise(sinMinusD);
    const crtables::SinCosEntry& e = crtables::kSinCos[j];
    const DD lead = cosine ? e.cos : e.sin;
    const DD other = cosine ? negate(e.sin) : e.cos;
    const DD first = mul<P>(other, d);
    const DD second = mul<P>(lead, cosMinusOne);
    const DD third = mul<P>(other, sinMinusD);
    return renormalise(addSmall(lead, addSmall(first, addSmall(second, third))));
}

// The rounding tests' bounds: four and eight times the errors above.
constexpr double kQuickEps = 4 * crpaths::kSinCosQuickError;
constexpr double kAccurateEps = 8 * crpaths::kSinCosAccurateError;

template <class P>
double sinCos(double x, bool cosine) {
    const double ax = std::fabs(x);
    if (!(ax < INFINITY)) return x - x;  // NaN for NaN and ±inf
    // sin x = x − x³/6 + ..., and below 2^-26 x³/6 is less than half an ulp of
    // x, as x²/2 is of 1 below 2^-27: the rounded results are x and 1.
    if (ax < 0x1p-26) {
        if (!cosine) return x;
        if (ax < 0x1p-27) return 1.0;
    }
    DD d;
    std::int64_t n;
    if (!reduce<P>(ax, d, n)) return crslow::sinCosSlow(x, cosine);
    // x = quadrant·π/2 + θ, θ = j·π/256 + d: sin x is ±sin θ or ±cos θ by
    // quadrant, and cos x = sin(x + π/2).
    if (cosine) n += 128;
    const int quadrant = static_cast<int>((n >> 7) & 3);
    const int j = static_cast<int>(n & 127);
    const bool useCos = (quadrant & 1) != 0;
    const bool negative = ((quadrant & 2) != 0) != (x < 0.0 && !cosine);
    // Rounding to nearest is symmetric: the sign comes last.
    double out;
    if (roundsSurely(sinCosQuick<P>(j, d, useCos), kQuickEps, out) ||
        roundsSurely(sinCosAccurate<P>(j, d, useCos), kAccurateEps, out))
        return negative ? -out : out;
    return crslow::sinCosSlow(x, cosine);
}

// ---- pow ------------------------------------------------------------------

constexpr DD kThird = {0x1.5555555555555p-2, 0x1.5555555555555p-56};

// 2^z for |z.hi| <= 1100, where z is known within zError: 2^z = 2^(K/128)·e^v
// with K the nearest integer to 128·z, v = (z − K/128)·ln 2, |v| <= 2^-8.5,
// e^v by Taylor's series. Fails (false) near the range's ends and when both
// rounding tests do.
template <class P>
bool exp2Fast(DD z, double zError, double& out) {
    const double shifter = 0x1.8p52;
    const double kd = (z.hi * 128.0 + shifter) - shifter;
    const auto k = static_cast<std::int64_t>(kd);
    const auto kHigh = static_cast<int>(k >> 7);
    if (kHigh < -1000 || kHigh > 1022) return false;
    const double twoToK = powerOfTwo(kHigh);
    const DD w = twoSum(z.hi - kd * 0x1p-7, z.lo);
    const DD v = mul<P>(w, crtables::kLn2);
    const double vh = v.hi;
    const DD t = crtables::kExp2[k & 127];
    // Quickly, T·e^v = T + T·v + T·(e^v − 1 − v) with only T·v.hi exact and the
    // series to v^6 in doubles: the error is below 2^-68.
    const double series = vh * vh * (0.5 + vh * (1.0 / 6 + vh * (1.0 / 24 + vh * (1.0 / 120 + vh * (1.0 / 720)))));
    const DD p = P::twoProd(t.hi, vh);
    const DD h = fastTwoSum(t.hi, p.hi);  // T >= 1 > |T·v|
    const double small = ((h.lo + p.lo) + (t.lo + t.lo * vh)) + t.hi * (v.lo + series);
    if (roundsSurely(scale(fastTwoSum(h.hi, small), twoToK), 0x1p-66 + zError, out)) return true;
    // Accurately: v²/2 exact as well, the series to v^7, below 2^-76.
    DD v2 = P::square(vh);
    v2.lo += 2.0 * vh * v.lo;
    const double cubic =
        vh * v2.hi * (1.0 / 6 + vh * (1.0 / 24 + vh * (1.0 / 120 + vh * (1.0 / 720 + vh * (1.0 / 5040)))));
    const DD expMinusOne = addSmall(v, addSmall(scale(v2, 0.5), {cubic, 0.0}));
    const DD e = renormalise(addSmall(t, mul<P>(t, expMinusOne)));
    return roundsSurely(scale(e, twoToK), 0x1p-73 + zError, out);
}

// log2 x for a positive finite x, and a bound on its absolute error. x = 2^e·m
// with m in [0.707, 1.414), m·r = 1 + u exactly (as a pair) for the table's
// reciprocal r of m's interval, |u| <= 2^-7, and log2 x = e − log2 r + log1p(u)/ln 2.
template <class P>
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
    const DD mr = P::twoProd(m, entry.r);
    const DD u = twoSum(mr.hi - 1.0, mr.lo);  // mr.hi − 1 is exact: mr.hi is near 1
    // log1p(u) = u − u²/2 + u³/3 − u⁴/4 + ... to u^15.
    const double uh = u.hi;
    DD u2 = P::square(uh);
    u2.lo += 2.0 * uh * u.lo;
    DD u3 = P::twoProd(u2.hi, uh);
    u3.lo += u2.hi * u.lo + u2.lo * uh;
    const DD third = mul<P>(u3, kThird);
    DD u4 = P::square(u2.hi);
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
    const DD log2OnePlusU = mul<P>(renormalise(log1p), crtables::kInvLn2);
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
template <class P>
double powPositive(double x, double y) {
    // A single rounded operation is already correctly rounded.
    if (y == 1.0 || x == 1.0) return x;
    if (y == 2.0) return x * x;
    if (y == -1.0) return 1.0 / x;
    if (y == 0.5) return std::sqrt(x);
    // x³ = x²·x from two exact products, within 2^-104, away from the ends
    // of the range where those products underflow or overflow.
    if (y == 3.0 && x > 0x1p-300 && x < 0x1p300) {
        const DD square = P::square(x);
        const DD cube = P::twoProd(square.hi, x);
        double out;
        if (roundsSurely(fastTwoSum(cube.hi, cube.lo + square.lo * x), 0x1p-100, out)) return out;
    }
    // Beyond 2^64 the magnitude of y·log2 x exceeds 2^11 (|log2 x| > 2^-53).
    if (std::fabs(y) >= 0x1p64) return (x > 1.0) == (y > 0.0) ? INFINITY : 0.0;
    DD z;
    double zError;
    if (x == 2.0) {
        z = {y, 0.0};
        zError = 0.0;
    } else if (x == 10.0) {
        z = mul<P>({y, 0.0}, crtables::kLog2Of10);
        zError = 0x1p-100 * std::fabs(z.hi);
    } else {
        double logError;
        const DD l = log2Fast<P>(x, logError);
        z = mul<P>({y, 0.0}, l);
        zError = std::fabs(y) * logError + 0x1p-100 * std::fabs(z.hi);
    }
    z = renormalise(z);
    // 2^1080 overflows and 2^-1080 is below half the smallest subnormal.
    if (z.hi > 1080.0) return INFINITY;
    if (z.hi < -1080.0) return 0.0;
    double out;
    if (exp2Fast<P>(z, zError, out)) return out;
    return crslow::powSlow(x, y);
}

// Each fast path compiled twice: with fused multiply-adds for the processors
// that have them, with Dekker's products for the others. Both are correctly
// rounded, so both give the same bits; the fused form is only quicker.
[[gnu::flatten, gnu::target("fma")]] double sinCosFused(double x, bool cosine) {
    return sinCos<FusedProduct>(x, cosine);
}
[[gnu::flatten]] double sinCosPlain(double x, bool cosine) { return sinCos<VeltkampProduct>(x, cosine); }
[[gnu::flatten, gnu::target("fma")]] double powFused(double x, double y) {
    return powPositive<FusedProduct>(x, y);
}
[[gnu::flatten]] double powPlain(double x, double y) { return powPositive<VeltkampProduct>(x, y); }

// Before this is set (by a static initialiser running earlier) the plain form
// serves, with the same results.
const bool kFused = processorHasFma();

double positivePow(double x, double y) { return kFused ? powFused(x, y) : powPlain(x, y); }

}  // namespace

double crpaths::sinCosWithDekkerProducts(double x, bool cosine) { return sinCosPlain(x, cosine); }
double crpaths::powWithDekkerProducts(double x, double y) { return powPlain(x, y); }
crpaths::SinCosSteps crpaths::sinCosSteps(int j, double dHi, double dLo, bool cosine) {
    const DD quick = sinCosQuick<VeltkampProduct>(j, {dHi, dLo}, cosine);
    const DD accurate = sinCosAccurate<VeltkampProduct>(j, {dHi, dLo}, cosine);
    return {{quick.hi, quick.lo}, {accurate.hi, accurate.lo}};
}

double exactSin(double x) { return kFused ? sinCosFused(x, false) : sinCosPlain(x, false); }
double exactCos(double x) { return kFused ? sinCosFused(x, true) : sinCosPlain(x, true); }

// The special cases as C defines pow: any x to the power ±0 and 1 to any power
// give 1, NaN propagates otherwise, zeros and infinities by the sign and
// parity of y, a negative base needs an integer exponent.
double exactPow(double x, double y) {
    // The devices' case first: a positive finite base, a finite nonzero exponent.
    if (x > 0.0 && x < INFINITY && y != 0.0 && std::fabs(y) < INFINITY) return positivePow(x, y);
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
        const double r = positivePow(ax, y);
        return odd ? -r : r;
    }
    return positivePow(x, y);
}

}  // namespace synthplay
