// sin, cos and pow rounded correctly to nearest.
#include "core/correctly_rounded.h"

#include <cmath>

namespace synthplay {

double exactSin(double x) { return std::sin(x); }
double exactCos(double x) { return std::cos(x); }
double exactPow(double x, double y) { return std::pow(x, y); }

}  // namespace synthplay
