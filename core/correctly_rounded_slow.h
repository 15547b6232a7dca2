// The exact functions' slow path: the rare arguments whose fast result lies too near a rounding boundary.
#pragma once

#include <bit>
#include <cstdint>

#include "core/big_float.h"
#include "core/correctly_rounded_tables.h"

namespace synthplay::crslow {

// x·2/π reduced modulo 4 for a positive finite ax >= 0.78, from the bits of
// 2/π that matter for ax's exponent: returns the quadrant (0..3, the nearest
// multiple of π/2) and writes the remaining fraction of a quarter turn, in
// [-1/2, 1/2], as |fraction| in `words` 64-bit words (fixed point, most
// significant first) and its sign. The result is exact but for the bits of
// 2/π beyond the window: an error below 2^(54 - 64·words) quarter turns.
inline int reduceQuarterTurns(double ax, int words, std::uint64_t* fraction, bool& negative) {
    // ax = m·2^e with a 53-bit integer m; bits of 2/π worth 4 or more after
    // multiplying by m·2^e add only whole turns, so the window starts at the
    // bit worth 2 (table position e + 62, after the table's word of zeros).
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(ax);
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int start = static_cast<int>(bits >> 52) - 1075 + 62;
    const int first = start >> 6;
    const int shift = start & 63;
    const std::uint64_t* table = crtables::kTwoOverPiBits + first;
    // m × window, modulo 2^(64·words): two bits of quadrant, then the fraction.
    std::uint64_t product[24] = {};
    Uint128 carry = 0;
    for (int k = words - 1; k >= 0; --k) {
        const std::uint64_t w = shift == 0 ? table[k] : (table[k] << shift) | (table[k + 1] >> (64 - shift));
        const Uint128 t = static_cast<Uint128>(m) * w + carry;
        product[k] = static_cast<std::uint64_t>(t);
        carry = t >> 64;
    }
    int quadrant = static_cast<int>(product[0] >> 62);
    for (int k = 0; k < words; ++k) fraction[k] = (product[k] << 2) | (k + 1 < words ? product[k + 1] >> 62 : 0);
    // Read as a signed number the fraction lies in [-1/2, 1/2): a fraction
    // above one half belongs to the next quadrant.
    negative = (fraction[0] >> 63) != 0;
    if (negative) {
        ++quadrant;
        std::uint64_t add = 1;
        for (int k = words - 1; k >= 0; --k) {
            fraction[k] = ~fraction[k] + add;
            add = add != 0 && fraction[k] == 0 ? 1 : 0;
        }
    }
    return quadrant & 3;
}

// sin(x) (or cos(x) when `cosine`) correctly rounded, x finite and |x| >= 2^-26.
double sinCosSlow(double x, bool cosine);

// x^y correctly rounded for a positive finite x != 1 and a finite nonzero y
// with |y·log2(x)| <= 1100.
double powSlow(double x, double y);

}  // namespace synthplay::crslow
