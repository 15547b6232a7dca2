// The exact functions' fast paths in their Dekker-product form and their sin and cos steps alone: for tests.
#pragma once

namespace synthplay::crpaths {

// sin (or cos) of any double, and x^y for a positive finite x and a finite
// nonzero y, through Dekker's products: the same bits as exactSin, exactCos
// and exactPow, which take fused products where the processor has them.
double sinCosWithDekkerProducts(double x, bool cosine);
double powWithDekkerProducts(double x, double y);

// sin (or cos) of j·π/256 + d, 0 <= j < 128, |d| <= π/512 + 2^-40, from the
// table and short series, quickly and accurately, each as an unevaluated sum
// of two doubles; their relative errors stay below these bounds, on which the
// rounding tests rely.
struct SinCosSteps {
    double quick[2];
    double accurate[2];
};
SinCosSteps sinCosSteps(int j, double dHi, double dLo, bool cosine);
inline constexpr double kSinCosQuickError = 0x1p-65;
inline constexpr double kSinCosAccurateError = 0x1p-84;

}  // namespace synthplay::crpaths
