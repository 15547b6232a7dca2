// The exact functions' fast path in its Dekker-product form, which processors with a fused multiply-add never take: for tests.
#pragma once

namespace synthplay::crpaths {

// sin (or cos) of any double, and x^y for a positive finite x and a finite
// nonzero y, through Dekker's products: the same bits as exactSin, exactCos
// and exactPow, which take fused products where the processor has them.
double sinCosWithDekkerProducts(double x, bool cosine);
double powWithDekkerProducts(double x, double y);

}  // namespace synthplay::crpaths
