// A small binary floating-point number: schoolbook arithmetic on 64-bit words, truncating to the working length.
#include "core/big_float.h"

#include <bit>
#include <cmath>

namespace synthplay {

namespace {

using u128 = Uint128;
// Wide enough for bigMul's 2n-word product at n = 17 (34 words).
constexpr int kWork = 2 * BigFloat::kMaxLimbs + 2;

// Shifts w (len words) left until its top bit is set and keeps n words;
// returns false when w is zero.
bool normaliseInto(BigFloat& r, const std::uint64_t* w, int len, int n) {
    int first = 0;
    while (first < len && w[first] == 0) ++first;
    // All 17 limbs are cleared, so words past n read as zero later.
    for (int i = 0; i < BigFloat::kMaxLimbs; ++i) r.limb[i] = 0;
    if (first == len) {
        r.exponent = 0;
        r.negative = false;
        return false;
    }
    const int bits = std::countl_zero(w[first]);
    // The caller presets the exponent, and each leading zero bit lowers it by one. For w = {0, 1}:
    // first is 1, bits is 63, the exponent drops by 127 and limb[0] becomes 2^63.
    r.exponent -= 64 * first + bits;
    for (int i = 0; i < n; ++i) {
        const int j = first + i;
        const std::uint64_t hi = j < len ? w[j] : 0;
        const std::uint64_t lo = j + 1 < len ? w[j + 1] : 0;
        // bits == 0 is split off because shifting a 64-bit word by 64 is undefined.
        r.limb[i] = bits == 0 ? hi : (hi << bits) | (lo >> (64 - bits));
    }
    return true;
}

// Compares magnitudes: negative, zero or positive as |a| <, =, > |b|.
int compareMagnitude(const BigFloat& a, const BigFloat& b, int n) {
    if (a.isZero() || b.isZero()) return (a.isZero() ? 0 : 1) - (b.isZero() ? 0 : 1);
    // Both are normalised, so the larger exponent means the larger magnitude.
    if (a.exponent != b.exponent) return a.exponent < b.exponent ? -1 : 1;
    for (int i = 0; i < n; ++i)
        if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
    return 0;
}

}  // namespace

BigFloat bigFromWords(bool negative, std::int64_t exponent, const std::uint64_t* w, int len, int n) {
    BigFloat r;
    r.negative = negative;
    r.exponent = exponent;
    normaliseInto(r, w, len, n);
    return r;
}

// 0.a × 2^(e+64) equals a·2^e; for a = 1, e = 0 this normalises to limb[0] = 2^63, exponent 1.
BigFloat bigFromInteger(std::uint64_t a, std::int64_t e, int n) { return bigFromWords(false, e + 64, &a, 1, n); }

BigFloat bigFromDouble(double x, int n) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased != 0) mantissa |= std::uint64_t{1} << 52;
    // The 53-bit integer mantissa times 2^(biased−1075) is x exactly, with subnormals using field
    // 1 and no hidden bit; 1.0 gives 2^52 · 2^-52.
    BigFloat r = bigFromInteger(mantissa, (biased == 0 ? 1 : biased) - 1075, n);
    r.negative = (bits >> 63) != 0 && !r.isZero();
    return r;
}

BigFloat bigAdd(const BigFloat& a, const BigFloat& b, int n) {
    if (b.isZero()) return a;
    if (a.isZero()) return b;
    // Subtracting the smaller magnitude from the larger never goes below zero, and the larger
    // one's sign wins.
    const bool aLarger = compareMagnitude(a, b, n) >= 0;
    const BigFloat& big = aLarger ? a : b;
    const BigFloat& small = aLarger ? b : a;
    const std::int64_t shift = big.exponent - small.exponent;
    const int len = n + 1;  // one guard word
    if (shift >= 64 * len) return big;
    std::uint64_t x[kWork] = {};
    std::uint64_t y[kWork] = {};
    // x[0] takes the carry out, x[1..n] the mantissa and x[len] the guard word; y holds the
    // smaller operand shifted into the same frame.
    for (int i = 0; i < n; ++i) x[i + 1] = big.limb[i];
    const int words = static_cast<int>(shift / 64);
    const int bits = static_cast<int>(shift % 64);
    for (int i = 0; i < n; ++i) {
        const int k = 1 + i + words;
        if (k <= len) y[k] |= bits == 0 ? small.limb[i] : small.limb[i] >> bits;
        if (bits != 0 && k + 1 <= len) y[k + 1] |= small.limb[i] << (64 - bits);
    }
    BigFloat r;
    r.negative = big.negative;
    // The carry word sits 64 bits above the mantissa, and normaliseInto removes those bits when
    // the word stays zero.
    r.exponent = big.exponent + 64;
    if (big.negative == small.negative) {
        std::uint64_t carry = 0;
        for (int i = len; i >= 0; --i) {
            const u128 s = static_cast<u128>(x[i]) + y[i] + carry;
            x[i] = static_cast<std::uint64_t>(s);
            carry = static_cast<std::uint64_t>(s >> 64);
        }
    } else {
        std::uint64_t borrow = 0;
        for (int i = len; i >= 0; --i) {
            const u128 d = static_cast<u128>(x[i]) - y[i] - borrow;
            x[i] = static_cast<std::uint64_t>(d);
            // A wrapped difference has its upper half all ones, so bit 64 is the borrow.
            borrow = static_cast<std::uint64_t>(d >> 64) & 1;
        }
    }
    normaliseInto(r, x, len + 1, n);
    return r;
}

BigFloat bigSub(const BigFloat& a, const BigFloat& b, int n) { return bigAdd(a, bigNegate(b), n); }

BigFloat bigMul(const BigFloat& a, const BigFloat& b, int n) {
    BigFloat r;
    if (a.isZero() || b.isZero()) return r;
    std::uint64_t p[kWork] = {};
    // Row i adds a.limb[i]·b into p[i+1..i+n] and leaves its carry in p[i].
    for (int i = n - 1; i >= 0; --i) {
        std::uint64_t carry = 0;
        for (int j = n - 1; j >= 0; --j) {
            const u128 t = static_cast<u128>(a.limb[i]) * b.limb[j] + p[i + j + 1] + carry;
            p[i + j + 1] = static_cast<std::uint64_t>(t);
            carry = static_cast<std::uint64_t>(t >> 64);
        }
        p[i] = carry;
    }
    r.negative = a.negative != b.negative;
    // Mantissas in [1/2, 1) multiply into [1/4, 1), so normalising shifts by at most one bit.
    r.exponent = a.exponent + b.exponent;
    normaliseInto(r, p, 2 * n, n);
    return r;
}

BigFloat bigMulSmall(const BigFloat& a, std::uint64_t k, int n) {
    BigFloat r;
    if (a.isZero() || k == 0) return r;
    std::uint64_t p[kWork] = {};
    std::uint64_t carry = 0;
    for (int i = n - 1; i >= 0; --i) {
        const u128 t = static_cast<u128>(a.limb[i]) * k + carry;
        p[i + 1] = static_cast<std::uint64_t>(t);
        carry = static_cast<std::uint64_t>(t >> 64);
    }
    p[0] = carry;
    r.negative = a.negative;
    // p[0] holds the carry above the mantissa, hence the extra 64.
    r.exponent = a.exponent + 64;
    normaliseInto(r, p, n + 1, n);
    return r;
}

BigFloat bigDivSmall(const BigFloat& a, std::uint64_t k, int n) {
    BigFloat r;
    if (a.isZero()) return r;
    std::uint64_t q[kWork] = {};
    u128 rem = 0;
    // rem < k keeps (rem << 64) | limb within 128 bits. The pass i == n adds one quotient word
    // from the remainder, and the final remainder is dropped.
    for (int i = 0; i <= n; ++i) {
        const u128 cur = (rem << 64) | (i < n ? a.limb[i] : 0);
        q[i] = static_cast<std::uint64_t>(cur / k);
        rem = cur % k;
    }
    r.negative = a.negative;
    r.exponent = a.exponent;
    normaliseInto(r, q, n + 1, n);
    return r;
}

bool bigRound(const BigFloat& a, int n, double& out) {
    if (a.isZero()) {
        out = 0.0;
        return true;
    }
    const double sign = a.negative ? -1.0 : 1.0;
    // a lies in [2^(exponent-1), 2^exponent): 53 bits for a normal double,
    // fewer below 2^-1022, none at all below 2^-1075.
    if (a.exponent > 1024) {
        out = sign * INFINITY;
        return true;
    }
    // Below 2^-1022 the grid is 2^-1074, so exponent −1030 keeps −1030 + 1074 = 44 bits.
    const std::int64_t kept = a.exponent - 1 >= -1022 ? 53 : a.exponent + 1074;
    // a is then below 2^-1075, under half the smallest subnormal.
    if (kept < 0) {
        out = sign * 0.0;
        return true;
    }
    // The kept bits, the 64 after them, and whether any further bit is set.
    const int p = static_cast<int>(kept);
    const std::uint64_t q = p == 0 ? 0 : a.limb[0] >> (64 - p);
    const std::uint64_t rest = p == 0 ? a.limb[0] : (a.limb[0] << p) | (a.limb[1] >> (64 - p));
    bool sticky = p != 0 && (a.limb[1] << p) != 0;
    if (p == 0) sticky = a.limb[1] != 0;
    for (int i = 2; i < n; ++i) sticky = sticky || a.limb[i] != 0;
    const std::uint64_t half = std::uint64_t{1} << 63;
    // Ties go to even: an exact 64-bit half rounds up only when a lower bit is set or q is odd.
    const bool up = rest > half || (rest == half && (sticky || (q & 1) != 0));
    // q + 1 may reach 2^p, a carry into the next power of two that ldexp absorbs.
    out = sign * std::ldexp(static_cast<double>(q + (up ? 1 : 0)), static_cast<int>(a.exponent - p));
    return rest != half && rest != half - 1;
}

}  // namespace synthplay
