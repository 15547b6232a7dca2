// Exact sums and products of doubles, and the unevaluated pairs built from them, for the exact functions' fast paths.
#pragma once

#include "core/correctly_rounded_tables.h"

namespace synthplay::dd {

using crtables::DD;

// a + b exactly as s + e, s the rounded sum (any magnitudes).
inline DD twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// a + b exactly when |a| >= |b| or a is zero.
inline DD fastTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// a·b exactly as p + e, in two ways that give the same pair: Dekker's
// product of Veltkamp's 26-bit halves (|a|, |b| below 2^995 and the error term
// above the subnormals), for any processor, and one fused multiply-add, for
// code compiled for processors that have it. Never left to the compiler's
// contraction, which is off.
struct VeltkampProduct {
    static DD twoProd(double a, double b) {
        const double ca = 134217729.0 * a;
        const double ah = ca - (ca - a);
        const double al = a - ah;
        const double cb = 134217729.0 * b;
        const double bh = cb - (cb - b);
        const double bl = b - bh;
        const double p = a * b;
        return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
    }
    static DD square(double a) {
        const double ca = 134217729.0 * a;
        const double ah = ca - (ca - a);
        const double al = a - ah;
        const double p = a * a;
        return {p, ((ah * ah - p) + 2.0 * ah * al) + al * al};
    }
};
struct FusedProduct {
    static DD twoProd(double a, double b) {
        const double p = a * b;
        return {p, __builtin_fma(a, b, -p)};
    }
    static DD square(double a) { return twoProd(a, a); }
};

// (a.hi + a.lo)·(b.hi + b.lo) within about 2^-104 relatively, not renormalised.
template <class Product>
DD mul(DD a, DD b) {
    DD p = Product::twoProd(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return p;
}

inline DD negate(DD a) { return {-a.hi, -a.lo}; }
inline DD scale(DD a, double s) { return {a.hi * s, a.lo * s}; }

// big + small, where |small| is well below |big|: both high parts summed
// exactly, the low parts gathered in the error term.
inline DD addSmall(DD big, DD small) {
    DD s = twoSum(big.hi, small.hi);
    s.lo += big.lo + small.lo;
    return s;
}

inline DD renormalise(DD a) { return fastTwoSum(a.hi, a.lo); }

}  // namespace synthplay::dd
