// sin, cos and pow rounded correctly to nearest: the one answer every platform and compiler agrees on.
#pragma once

namespace synthplay {

// Every device calls these instead of the C library's, whose results differ in
// the last bit from one processor, library or compiler to the next; with a
// feedback loop such a bit can grow into an audible difference.
double exactSin(double x);
double exactCos(double x);
double exactPow(double x, double y);

}  // namespace synthplay
