// State-variable filter: DC gain equal to the damping, frozen states, shut-out input, notch.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/test_context.h"
#include "instruments/state_variable_filter.h"

using namespace synthplay;

namespace {

StateVariableFilter makeFilter(int mode, float cutoff, float damping) {
    StateVariableFilter f;
    f.mode = mode;
    f.cutoff = cutoff;
    f.damping = damping;
    return f;
}

class FilterTest : public ::testing::Test {
protected:
};

}  // namespace

// The input enters scaled by the damping, so a constant input settles with the
// band state at 0 and the low-pass output at damping · input.
TEST_F(FilterTest, DcSettlesAtDampingTimesInput) {
    for (float damping : {1.0f, 0.5f, 0.25f}) {
        SCOPED_TRACE(damping);
        StateVariableFilter f = makeFilter(StateVariableFilter::LowPass, 1000.0f, damping);
        float out = 0.0f;
        for (int i = 0; i < 20000; ++i) out = f.processSample(0.8f);
        EXPECT_NEAR(out, damping * 0.8, 1e-5);
        EXPECT_NEAR(f.band, 0.0, 1e-5);
    }
}

// Cutoff 0 makes the frequency coefficient 0: low and band hold their values and
// only the high-pass output, damping · (x − band) − low, follows the input. The
// first tick runs on the midpoint with the previous input (0 after construction).
TEST_F(FilterTest, ZeroCutoffFreezesLowAndBand) {
    struct Case { int mode; float firstOut; float secondOut; };
    const Case cases[] = {
        {StateVariableFilter::LowPass, 0.5f, 0.5f},
        {StateVariableFilter::BandPass, 0.25f, 0.25f},
        // ticks on 0.5 then 1: high −0.25 and 0.25, mean 0; then 0.25 twice
        {StateVariableFilter::HighPass, 0.0f, 0.25f},
        {StateVariableFilter::Notch, 0.5f, 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        StateVariableFilter f = makeFilter(c.mode, 0.0f, 1.0f);
        f.low = 0.5f;
        f.band = 0.25f;
        EXPECT_EQ(f.processSample(1.0f), c.firstOut);
        EXPECT_EQ(f.processSample(1.0f), c.secondOut);
        EXPECT_EQ(f.freqCoef, 0.0f);
        EXPECT_EQ(f.low, 0.5f);
        EXPECT_EQ(f.band, 0.25f);
    }
}

// At damping 0 the input never reaches the filter: two filters in the same state
// fed different signals stay identical, in every mode.
TEST_F(FilterTest, ZeroDampingIgnoresTheInput) {
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode);
        StateVariableFilter a = makeFilter(mode, 3000.0f, 0.0f);
        a.low = 0.3f;
        a.band = -0.2f;
        StateVariableFilter b = a;
        for (int i = 0; i < 200; ++i) {
            const float x = static_cast<float>(std::sin(i * 0.37));
            ASSERT_EQ(a.processSample(x), b.processSample(-0.5f * x + 0.1f)) << "sample " << i;
        }
        EXPECT_NE(a.low, 0.3f);  // the states keep circling on their own
    }
}

// The notch of a tick is its high-pass plus its (already stored) low-pass value.
TEST_F(FilterTest, NotchIsHighPlusLow) {
    StateVariableFilter base = makeFilter(StateVariableFilter::LowPass, 0.0f, 0.7f);
    base.freqCoef = 0.3f;
    base.dampCoef = 0.7f;
    base.low = 0.1f;
    base.band = 0.4f;
    StateVariableFilter low = base, high = base, notch = base;
    high.mode = StateVariableFilter::HighPass;
    notch.mode = StateVariableFilter::Notch;
    for (float x : {0.9f, -0.3f, 0.55f}) {
        const double l = low.tick(x);
        const double h = high.tick(x);
        EXPECT_EQ(notch.tick(x), h + l);
    }
}

// 1.5 · sin(π · 19980 / 88200): the coefficient at the highest cutoff.
TEST_F(FilterTest, CoefficientAtHighestCutoff) {
    StateVariableFilter f = makeFilter(StateVariableFilter::LowPass, 19980.0f, 1.0f);
    f.processSample(0.0f);
    EXPECT_NEAR(f.freqCoef, 0.9796, 1e-4);
}
