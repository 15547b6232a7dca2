// A small binary floating-point number of up to 17 words: the slow, high-precision path of the exact functions.
#pragma once

#include <cstdint>

namespace synthplay {

// 128-bit products of 64-bit words.
__extension__ typedef unsigned __int128 Uint128;

// ±0.limb[0]limb[1]... × 2^exponent, limb[0] holding the most significant
// bits with its top bit set; zero has limb[0] == 0. Every operation takes the
// working length n (1..kMaxLimbs words) and truncates its result to it, so
// each result is within a few units of 2^-64n of its exact value (relatively).
struct BigFloat {
    static constexpr int kMaxLimbs = 17;
    bool negative = false;
    std::int64_t exponent = 0;
    std::uint64_t limb[kMaxLimbs] = {};

    bool isZero() const { return limb[0] == 0; }
};

// 0.w[0]w[1]...w[len-1] × 2^exponent, normalised and cut to n words.
BigFloat bigFromWords(bool negative, std::int64_t exponent, const std::uint64_t* w, int len, int n);
// Exactly x (finite).
BigFloat bigFromDouble(double x, int n);
// Exactly a · 2^e.
BigFloat bigFromInteger(std::uint64_t a, std::int64_t e, int n);

BigFloat bigAdd(const BigFloat& a, const BigFloat& b, int n);
BigFloat bigSub(const BigFloat& a, const BigFloat& b, int n);
BigFloat bigMul(const BigFloat& a, const BigFloat& b, int n);
BigFloat bigMulSmall(const BigFloat& a, std::uint64_t k, int n);
BigFloat bigDivSmall(const BigFloat& a, std::uint64_t k, int n);
inline BigFloat bigNegate(BigFloat a) {
    a.negative = !a.negative;
    return a;
}
inline BigFloat bigScale2(BigFloat a, std::int64_t e) {
    a.exponent += e;
    return a;
}

// a rounded to the nearest double (ties to even, subnormals and overflow as
// IEEE 754 rounds them), exact for the words it holds. Returns false when the
// 64 bits after the rounding position lie within one unit of a tie: a value
// known only approximately may then round either way.
bool bigRound(const BigFloat& a, int n, double& out);

}  // namespace synthplay
