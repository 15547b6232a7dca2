// The constants and tables behind exactSin, exactCos and exactPow (made by tools/make_math_tables.cpp).
#pragma once

#include <cstdint>

namespace synthplay::crtables {

// A value as the unevaluated sum hi + lo of two doubles, |lo| <= ulp(hi) / 2.
struct DD {
    double hi;
    double lo;
};

// sin(j·pi/256) and cos(j·pi/256) for j = 0 .. 127, a quarter turn.
inline constexpr int kSinCosEntries = 128;
struct SinCosEntry {
    DD sin;
    DD cos;
};

// From this 7-bit mantissa index on, log2 works on half the mantissa.
inline constexpr int kLogHalveFrom = 53;
// A reciprocal r of the index's interval centre and -log2(r).
struct LogEntry {
    double r;
    DD minusLog2R;
};

extern const std::uint64_t kTwoOverPiBits[41];
extern const std::uint64_t kQuarterPiBits[20];
extern const std::uint64_t kLn2Bits[20];
extern const DD kHalfPi;
extern const DD kLn2;
extern const DD kInvLn2;
extern const DD kLog2Of10;
extern const SinCosEntry kSinCos[kSinCosEntries];
extern const DD kExp2[128];
extern const LogEntry kLog2[128];

}  // namespace synthplay::crtables
