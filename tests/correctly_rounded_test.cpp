// exactSin, exactCos and exactPow against MPFR: samples of the devices' ranges and the whole range, special values, ties and hard cases.
#include "core/correctly_rounded.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/correctly_rounded_paths.h"
#include "tests/correctly_rounded_reference.h"

namespace synthplay {
namespace {

using testing::anyFiniteDouble;
using testing::kSinCosRanges;
using testing::MpfrDouble;
using testing::sameResult;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMin = std::numeric_limits<double>::min();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

// Checks f against the reference on every argument, reporting the first few misses.
template <typename Exact, typename Reference>
void expectAgree(const char* what, const std::vector<double>& args, Exact exact, Reference reference) {
    int misses = 0;
    for (const double x : args) {
        const double got = exact(x);
        const double want = reference(x);
        if (!sameResult(got, want) && ++misses <= 5)
            ADD_FAILURE() << what << "(" << std::hexfloat << x << ") = " << got << ", MPFR " << want;
    }
    EXPECT_EQ(misses, 0) << what;
}

std::vector<double> uniformSample(double low, double high, int count, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> dist(low, high);
    std::vector<double> v(static_cast<std::size_t>(count));
    for (double& x : v) x = dist(rng);
    return v;
}

std::vector<double> wholeRangeSample(int count, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<double> v(static_cast<std::size_t>(count));
    for (double& x : v) x = anyFiniteDouble(rng);
    return v;
}

// Arguments where sin or cos are near zero or one, or the result lies next to
// a rounding boundary (cos 0x1.7c2f526a3891cp+17 is 2^-69 above a midpoint), and the reduction works
// hardest: multiples of π/2 rounded to doubles, the double nearest a multiple
// of π/2 of all (6381956970095103·2^797), the largest and smallest values.
std::vector<double> hardSinCosArguments() {
    std::vector<double> v = {0.0,    -0.0,        kTiny,           -kTiny, kMin,     0x1p-26,    0x1.fffffffffffffp-27,
                             0x1p-27, 0.78,       0.7799999999999999, 1.0,   1.5707963267948966, 3.141592653589793,
                             3.141592, 6.283184, 4.71238898038469, 1e22,  kMax,     -kMax,      0x1.6ac5b262ca1ffp+849,
                             0x1.5c7d1f8ac8d8fp+991, 2.5e5, 3e5,     0x1p1023, 0x1.921fb54442d18p+1022,
                             0x1.7c2f526a3891cp+17};
    for (int k = 1; k <= 2000; ++k) {
        const double m = k * 1.5707963267948966192;
        v.push_back(m);
        v.push_back(std::nextafter(m, 0.0));
        v.push_back(std::nextafter(m, kInf));
    }
    return v;
}

TEST(CorrectlyRounded, SinAndCosAgreeWithMpfrOnTheDevicesRangesAndEverywhere) {
    MpfrDouble mpfr;
    auto sinRef = [&](double x) { return mpfr.sin(x); };
    auto cosRef = [&](double x) { return mpfr.cos(x); };
    std::uint64_t seed = 1;
    for (const auto& range : kSinCosRanges) {
        const auto args = uniformSample(range.low, range.high, 20000, seed++);
        expectAgree(range.name, args, exactSin, sinRef);
        expectAgree(range.name, args, exactCos, cosRef);
    }
    const auto whole = wholeRangeSample(20000, 99);
    expectAgree("sin, any double", whole, exactSin, sinRef);
    expectAgree("cos, any double", whole, exactCos, cosRef);
    const auto hard = hardSinCosArguments();
    expectAgree("sin, hard", hard, exactSin, sinRef);
    expectAgree("cos, hard", hard, exactCos, cosRef);
}

// The table-and-series steps against MPFR: their errors stay below the bounds
// that the rounding tests rely on. A bound too small shows here at once,
// where a rounding miss shows only once in millions of arguments. Half the
// samples sit where the terms cancel most (the result about half the table's
// π/256 entry), with the low part of d as large as the reduction leaves it.
TEST(CorrectlyRounded, SinAndCosStepsStayWithinTheirErrorBounds) {
    constexpr double kHalfStep = 0.0061359231515425649 + 0x1p-40;  // π/512 + 2^-40
    mpfr_t angle, truth, error;
    mpfr_inits2(320, angle, truth, error, static_cast<mpfr_ptr>(nullptr));
    auto relativeError = [&](const double (&v)[2]) {
        mpfr_set_d(error, v[0], MPFR_RNDN);
        mpfr_add_d(error, error, v[1], MPFR_RNDN);
        mpfr_sub(error, error, truth, MPFR_RNDN);
        mpfr_div(error, error, truth, MPFR_RNDN);
        return std::fabs(mpfr_get_d(error, MPFR_RNDN));
    };
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    double worstQuick = 0.0, worstAccurate = 0.0;
    for (int i = 0; i < 100000; ++i) {
        const bool cosine = (rng() & 1) != 0;
        const bool cancelling = (rng() & 1) != 0;
        const int j = cancelling ? (cosine ? 127 : 1) : static_cast<int>(rng() % 128);
        double dHi = unit(rng) * kHalfStep;
        if (cancelling) dHi = (cosine ? 1.0 : -1.0) * (kHalfStep - std::ldexp(std::fabs(unit(rng)), -8 - int(rng() % 24)));
        if (j == 0 && std::fabs(dHi) < 0x1p-20) continue;  // the slow path's case
        const double dLo = unit(rng) * std::ldexp(1.0, std::ilogb(dHi) - 52);
        mpfr_const_pi(angle, MPFR_RNDN);
        mpfr_mul_ui(angle, angle, static_cast<unsigned long>(j), MPFR_RNDN);
        mpfr_div_ui(angle, angle, 256, MPFR_RNDN);
        mpfr_add_d(angle, angle, dHi, MPFR_RNDN);
        mpfr_add_d(angle, angle, dLo, MPFR_RNDN);
        (cosine ? mpfr_cos : mpfr_sin)(truth, angle, MPFR_RNDN);
        const crpaths::SinCosSteps steps = crpaths::sinCosSteps(j, dHi, dLo, cosine);
        worstQuick = std::max(worstQuick, relativeError(steps.quick));
        worstAccurate = std::max(worstAccurate, relativeError(steps.accurate));
    }
    mpfr_clears(angle, truth, error, static_cast<mpfr_ptr>(nullptr));
    EXPECT_LT(worstQuick, crpaths::kSinCosQuickError) << "2^" << std::log2(worstQuick);
    EXPECT_LT(worstAccurate, crpaths::kSinCosAccurateError) << "2^" << std::log2(worstAccurate);
}

TEST(CorrectlyRounded, SinAndCosOfNonFiniteArgumentsAreNaN) {
    for (const double x : {kInf, -kInf, kNaN}) {
        EXPECT_TRUE(std::isnan(exactSin(x))) << x;
        EXPECT_TRUE(std::isnan(exactCos(x))) << x;
    }
    EXPECT_TRUE(std::signbit(exactSin(-0.0)));
    EXPECT_EQ(exactCos(-0.0), 1.0);
}

TEST(CorrectlyRounded, PowAgreesWithMpfrOnTheDevicesRangesAndEverywhere) {
    MpfrDouble mpfr;
    struct Case {
        const char* name;
        double base;  // 0 for the sample as the base
        double exponent;
        double low;
        double high;
    };
    const Case cases[] = {
        {"pow(2, x), x in [-24, 24]", 2.0, 0.0, -24.0, 24.0},
        {"pow(2, x), x in [-1100, 1100]", 2.0, 0.0, -1100.0, 1100.0},
        {"pow(10, x), decibels / 20", 10.0, 0.0, -6.0, 6.0},
        {"pow(10, x), x in [-330, 310]", 10.0, 0.0, -330.0, 310.0},
        {"pow(x, 2)", 0.0, 2.0, -1e3, 1e3},
        {"pow(x, 3)", 0.0, 3.0, -1e3, 1e3},
        {"pow(x, 0.3)", 0.0, 0.3, 0.0, 10.0},
    };
    std::uint64_t seed = 7;
    for (const Case& c : cases) {
        const auto args = uniformSample(c.low, c.high, 20000, seed++);
        if (c.base != 0.0)
            expectAgree(
                c.name, args, [&](double y) { return exactPow(c.base, y); },
                [&](double y) { return mpfr.pow(c.base, y); });
        else
            expectAgree(
                c.name, args, [&](double x) { return exactPow(x, c.exponent); },
                [&](double x) { return mpfr.pow(x, c.exponent); });
    }
    // Any base with an exponent that keeps the result mostly in range, and
    // any pair of doubles at all.
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> exponent(-40.0, 40.0);
    int misses = 0;
    for (int i = 0; i < 20000; ++i) {
        const double x = std::fabs(anyFiniteDouble(rng));
        const double y = i % 2 == 0 ? exponent(rng) / std::max(1.0, std::fabs(std::log2(x))) : anyFiniteDouble(rng);
        const double got = exactPow(x, y);
        const double want = mpfr.pow(x, y);
        if (!sameResult(got, want) && ++misses <= 5)
            ADD_FAILURE() << "pow(" << std::hexfloat << x << ", " << y << ") = " << got << ", MPFR " << want;
    }
    EXPECT_EQ(misses, 0);
}

// Powers that are exactly a double or exactly halfway between two: the
// rounding must break the tie to even, where an approximation never settles.
TEST(CorrectlyRounded, PowRoundsExactResultsAndTiesExactly) {
    MpfrDouble mpfr;
    const double pairs[][2] = {
        {10.0, 22.0},         {10.0, 23.0},         {10.0, -1.0},  {134217727.0, 2.0}, {134217727.0, 3.0},
        {9.0, 0.5},           {2.25, 1.5},          {4.0, 0.5},    {16.0, 0.25},       {16.0, -0.75},
        {2.0, -1074.0},       {2.0, -1075.0},       {2.0, -1074.5}, {0.5, 1075.0},     {2.0, 1024.0},
        {2.0, 1023.0},        {0x1.8p0, 64.0},      {3.0, 33.0},   {3.0, 34.0},        {5.0, 23.0},
        {0x1p-600, 1.5},      {0x1p-1074, 0.5},     {0x1p-1074, 1.0 / 1024}, {6561.0, 0.125}, {43046721.0, 0.0625},
        {0x1.fffffffffffffp0, 1024.0}, {0x1.0000000000001p0, 0x1p53}, {7.0, 19.0}, {7.0, 18.0}, {1e-5, 3.0},
    };
    for (const auto& p : pairs) {
        const double got = exactPow(p[0], p[1]);
        const double want = mpfr.pow(p[0], p[1]);
        EXPECT_TRUE(sameResult(got, want)) << std::hexfloat << "pow(" << p[0] << ", " << p[1] << ") = " << got
                                           << ", MPFR " << want;
    }
}

// C's special cases, on a grid of bases and exponents, with the expected
// values spelled out for the ones that matter most.
TEST(CorrectlyRounded, PowSpecialValuesFollowC) {
    struct Case {
        double x, y, want;
    };
    const Case cases[] = {
        {kNaN, 0.0, 1.0},      {1.0, kNaN, 1.0},      {-1.0, kInf, 1.0},     {-1.0, -kInf, 1.0},
        {0.0, -3.0, kInf},     {-0.0, -3.0, -kInf},   {-0.0, -2.0, kInf},    {-0.0, -0.5, kInf},
        {-0.0, 3.0, -0.0},     {-0.0, 2.0, 0.0},      {-0.0, 0.5, 0.0},      {0.5, -kInf, kInf},
        {2.0, -kInf, 0.0},     {0.5, kInf, 0.0},      {-2.0, kInf, kInf},    {-kInf, -3.0, -0.0},
        {-kInf, -2.0, 0.0},    {-kInf, 3.0, -kInf},   {-kInf, 2.5, kInf},    {kInf, -1.0, 0.0},
        {kInf, 0.1, kInf},     {-2.0, 3.0, -8.0},     {-2.0, -3.0, -0.125},  {-2.0, 0x1p60, kInf},
        {-8.0, 1.0 / 3, kNaN}, {kNaN, 1.0, kNaN},     {2.0, kNaN, kNaN},     {10.0, 400.0, kInf},
        {10.0, -400.0, 0.0},   {-10.0, -401.0, -0.0}, {kMax, 2.0, kInf},     {kMin, 2.0, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(sameResult(exactPow(c.x, c.y), c.want))
            << "pow(" << c.x << ", " << c.y << ") = " << exactPow(c.x, c.y) << ", want " << c.want;

    MpfrDouble mpfr;
    const double values[] = {0.0,  -0.0, kTiny, -kTiny, kMin, -kMin, 0.5,  -0.5,  1.0,   -1.0, 2.0,
                             -2.0, 3.0,  -3.0,  0.25,  -1.5, 1e300, -1e300, kMax, -kMax, kInf, -kInf, kNaN};
    for (const double x : values)
        for (const double y : values) {
            const double got = exactPow(x, y);
            EXPECT_TRUE(sameResult(got, mpfr.pow(x, y))) << "pow(" << x << ", " << y << ") = " << got;
        }
}

// Processors without a fused multiply-add take Dekker's products: the same bits.
TEST(CorrectlyRounded, DekkerProductsGiveTheSameBitsAsFusedOnes) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> phase(-20.0, 20.0), oscillator(0.0, 3e5), exponent(-30.0, 30.0);
    int misses = 0;
    for (int i = 0; i < 100000; ++i) {
        const double args[] = {phase(rng), oscillator(rng), anyFiniteDouble(rng)};
        for (const double x : args) {
            misses += !sameResult(exactSin(x), crpaths::sinCosWithDekkerProducts(x, false));
            misses += !sameResult(exactCos(x), crpaths::sinCosWithDekkerProducts(x, true));
        }
        const double y = exponent(rng);
        const double x = std::fabs(anyFiniteDouble(rng));
        misses += !sameResult(exactPow(2.0, y), crpaths::powWithDekkerProducts(2.0, y));
        misses += !sameResult(exactPow(10.0, y), crpaths::powWithDekkerProducts(10.0, y));
        if (x > 0.0) misses += !sameResult(exactPow(x, y), crpaths::powWithDekkerProducts(x, y));
    }
    EXPECT_EQ(misses, 0);
}

}  // namespace
}  // namespace synthplay
