// The exact functions' slow path: hundreds of bits, raised until the rounding is certain, and rational powers exactly.
//
// sin and cos of a nonzero double and x^y for x^y irrational are never a double
// or a midpoint between two, so computing them ever more precisely settles
// their rounding (Ziv's strategy): 256 bits settle every case met so far, 512
// and 1024 bits stand behind them. The powers that are rational (x^y exactly a
// double or a midpoint, as for pow(10, 23)) are computed exactly instead.
#include "core/correctly_rounded_slow.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "core/big_float.h"

namespace synthplay::crslow {

namespace {

using u128 = Uint128;

constexpr int kPrecisions[] = {4, 8, 16};

BigFloat halfPi(int n) { return bigFromWords(false, 1, crtables::kQuarterPiBits, 20, n); }
BigFloat ln2(int n) { return bigFromWords(false, 0, crtables::kLn2Bits, 20, n); }
BigFloat one(int n) { return bigFromInteger(1, 0, n); }

// A term this far below the sum no longer changes its n words.
bool negligible(const BigFloat& term, const BigFloat& sum, int n) {
    return term.isZero() || term.exponent < sum.exponent - 64 * n - 8;
}

// Taylor's series, |r| <= π/4 + 2^-50.
BigFloat sinBig(const BigFloat& r, int n) {
    const BigFloat r2 = bigMul(r, r, n);
    BigFloat term = r;
    BigFloat sum = r;
    for (std::uint64_t k = 1; !negligible(term, sum, n); ++k) {
        term = bigNegate(bigDivSmall(bigMul(term, r2, n), (2 * k) * (2 * k + 1), n));
        sum = bigAdd(sum, term, n);
    }
    return sum;
}

BigFloat cosBig(const BigFloat& r, int n) {
    const BigFloat r2 = bigMul(r, r, n);
    BigFloat term = one(n);
    BigFloat sum = term;
    for (std::uint64_t k = 1; !negligible(term, sum, n); ++k) {
        term = bigNegate(bigDivSmall(bigMul(term, r2, n), (2 * k - 1) * (2 * k), n));
        sum = bigAdd(sum, term, n);
    }
    return sum;
}

// e^t for |t| <= 1: the series of t/256, squared eight times.
BigFloat expBig(const BigFloat& t, int n) {
    const BigFloat u = bigScale2(t, -8);
    BigFloat term = one(n);
    BigFloat sum = term;
    for (std::uint64_t k = 1; !negligible(term, sum, n); ++k) {
        term = bigDivSmall(bigMul(term, u, n), k, n);
        sum = bigAdd(sum, term, n);
    }
    for (int i = 0; i < 8; ++i) sum = bigMul(sum, sum, n);
    return sum;
}

// ln m for m in [0.75, 1.5) by Newton's iteration y += m·e^-y − 1, which
// doubles the correct bits each time, from the series' first three terms.
BigFloat logBig(double m, int n) {
    const double a = m - 1.0;
    BigFloat y = bigFromDouble(a - a * a / 2 + a * a * a / 3, n);
    const BigFloat mBig = bigFromDouble(m, n);
    for (int i = 0; i < 16; ++i) {
        const BigFloat correction = bigSub(bigMul(mBig, expBig(bigNegate(y), n), n), one(n), n);
        y = bigAdd(y, correction, n);
        if (correction.isZero() || correction.exponent < -32 * n - 2) break;
    }
    return y;
}

// k·ln 2 for an integer k.
BigFloat multipleOfLn2(std::int64_t k, int n) {
    BigFloat r = bigMulSmall(ln2(n), static_cast<std::uint64_t>(k < 0 ? -k : k), n);
    if (k < 0) r = bigNegate(r);
    return r;
}

// a·2^e rounded to nearest, exactly.
double roundExactly(std::uint64_t a, std::int64_t e) {
    double out;
    bigRound(bigFromInteger(a, e, 2), 2, out);
    return out;
}

// a^k, or false when it exceeds 64 bits.
bool integerPower(std::uint64_t a, std::uint64_t k, std::uint64_t& out) {
    u128 r = 1;
    for (std::uint64_t i = 0; i < k; ++i) {
        r *= a;
        if (r >> 64) return false;
    }
    out = static_cast<std::uint64_t>(r);
    return true;
}

// Splits a finite nonzero double into an odd integer times a power of two.
void oddAndExponent(double v, std::uint64_t& odd, std::int64_t& exponent) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased != 0) mantissa |= std::uint64_t{1} << 52;
    const int zeros = std::countr_zero(mantissa);
    odd = mantissa >> zeros;
    exponent = (biased == 0 ? 1 : biased) - 1075 + zeros;
}

// x^y when it is rational, written to out; false when it is irrational (or
// needs more than 64 bits, so it is neither a double nor a midpoint). With
// x = a·2^e and y = b·2^-k (a, b odd), x^y = a^y·2^(e·y) is rational only when
// a^y is: for y an integer b·2^j, a^y itself (1/a^|y| for y < 0 is not even
// dyadic unless a = 1); for k > 0, only when a is a perfect 2^k-th power z and
// b > 0, giving z^b, and then e·y must be an integer too. A z of at least 3 with
// z^(2^k) < 2^53 limits k to 5.
bool rationalPow(double x, double y, double& out) {
    std::uint64_t a, b;
    std::int64_t e, yExponent;
    oddAndExponent(x, a, e);
    oddAndExponent(std::fabs(y), b, yExponent);
    const bool yNegative = y < 0.0;
    if (yExponent >= 0) {
        if (yExponent > 11 || b >= (std::uint64_t{1} << 20)) return false;
        const auto yInteger = static_cast<std::int64_t>(b << yExponent) * (yNegative ? -1 : 1);
        const std::int64_t exponent = e * yInteger;
        if (a == 1) return exponent > -4000 && exponent < 4000 ? (out = roundExactly(1, exponent), true) : false;
        std::uint64_t power;
        if (yNegative || !integerPower(a, static_cast<std::uint64_t>(yInteger), power)) return false;
        out = roundExactly(power, exponent);
        return true;
    }
    const std::int64_t k = -yExponent;
    if (k > 11 || e % (std::int64_t{1} << k) != 0 || b >= (std::uint64_t{1} << 20)) return false;
    const std::int64_t exponent = (e / (std::int64_t{1} << k)) * static_cast<std::int64_t>(b) * (yNegative ? -1 : 1);
    if (exponent <= -4000 || exponent >= 4000) return false;
    if (a == 1) {
        out = roundExactly(1, exponent);
        return true;
    }
    if (k > 5 || yNegative) return false;
    double root = static_cast<double>(a);
    for (int i = 0; i < k; ++i) root = std::sqrt(root);
    const auto z = static_cast<std::uint64_t>(root + 0.5);
    std::uint64_t check, power;
    if (!integerPower(z, std::uint64_t{1} << k, check) || check != a || !integerPower(z, b, power)) return false;
    out = roundExactly(power, exponent);
    return true;
}

}  // namespace

double sinCosSlow(double x, bool cosine) {
    const double ax = std::fabs(x);
    double out = 0.0;
    for (const int n : kPrecisions) {
        int quadrant = 0;
        BigFloat r;
        if (ax < 0.78) {
            r = bigFromDouble(ax, n);
        } else {
            std::uint64_t fraction[24];
            bool negative = false;
            quadrant = reduceQuarterTurns(ax, n + 2, fraction, negative);
            r = bigMul(bigFromWords(negative, 0, fraction, n + 2, n), halfPi(n), n);
        }
        if (cosine) ++quadrant;
        BigFloat v = (quadrant & 1) != 0 ? cosBig(r, n) : sinBig(r, n);
        if ((quadrant & 2) != 0) v = bigNegate(v);
        if (x < 0.0 && !cosine) v = bigNegate(v);
        if (bigRound(v, n, out)) return out;
    }
    return out;
}

double powSlow(double x, double y) {
    double out;
    if (rationalPow(x, y, out)) return out;
    int e;
    double m = std::frexp(x, &e);
    if (m < 0.75) {
        m *= 2.0;
        --e;
    }
    for (const int n : kPrecisions) {
        const BigFloat logX = bigAdd(multipleOfLn2(e, n), logBig(m, n), n);
        const BigFloat z = bigMul(bigFromDouble(y, n), logX, n);
        double zApprox;
        bigRound(z, n, zApprox);
        const auto k = static_cast<std::int64_t>(std::floor(zApprox * 1.4426950408889634 + 0.5));
        const BigFloat t = bigSub(z, multipleOfLn2(k, n), n);
        if (bigRound(bigScale2(expBig(t, n), k), n, out)) return out;
    }
    return out;
}

}  // namespace synthplay::crslow
