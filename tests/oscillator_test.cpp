// Band-limited oscillator: period and slope of note 69, the sinc floor, negative start phases.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/test_context.h"
#include "instruments/band_limited_oscillator.h"

using namespace synthplay;

namespace {

// Note 69 at 44100 Hz: period 44100 / 440 samples, slope −0.498 per half period.
constexpr double kPeriod69 = 44100.0 / 440.0;
constexpr double kDc69 = -0.009937414965986394;
// sin(1e-7) / 1e-7: the impulse sample when the distance to an impulse is 0 or less.
constexpr double kFullImpulse = 0.9999999999999983;

double sinc(double distance) {
    const double theta = distance * 3.141592;
    return std::sin(theta) / theta;
}

class OscillatorTest : public ::testing::Test {
protected:
};

}  // namespace

// One sawtooth step from a clean integrator is the impulse sample at the distance
// to the nearest period boundary plus the slope; the distance folds at half a period.
TEST_F(OscillatorTest, Note69DistanceFoldsAtHalfPeriodAndAddsSlope) {
    struct Case { double startPhase; double phaseAfter; double distance; };
    const Case cases[] = {
        {49.0, 50.0, 50.0},                            // just below half = 50.11
        {50.0, 51.0, kPeriod69 - 51.0},                // past half: distance to the next period
        {99.5, 100.5 - kPeriod69, 100.5 - kPeriod69},  // wraps into the next period
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startPhase);
        BandLimitedOscillator osc;
        osc.phase = c.startPhase;
        const double out = osc.step(0.0f, 0.5f, 69.0, 44100.0);
        EXPECT_NEAR(osc.phase, c.phaseAfter, 1e-12);
        EXPECT_NEAR(out, sinc(c.distance) + kDc69, 1e-14);
        EXPECT_EQ(out, osc.integrator);
    }
}

// At distance 0 the sinc is evaluated at the 1e-7 floor. Train 2 takes its
// position from the phase before the advance: offset 0 puts it on the old phase.
TEST_F(OscillatorTest, ZeroDistanceUsesTheSincFloor) {
    BandLimitedOscillator saw;
    saw.phase = -1.0;  // advances to exactly 0
    EXPECT_NEAR(saw.step(0.0f, 0.5f, 69.0, 44100.0), kFullImpulse + kDc69, 1e-16);

    BandLimitedOscillator pulse;
    pulse.phase = 0.0;  // train 2 at 0 (floored), train 1 one sample later
    EXPECT_NEAR(pulse.step(1.0f, 0.0f, 69.0, 44100.0), sinc(1.0) - kFullImpulse, 1e-16);
}

// While the phase is below zero every step fires a full impulse of its train:
// a sawtooth stacks them up (leaking by 0.998), and a pulse with offset 0 fires
// both trains together so they cancel. The phase climbs by exactly one per step.
TEST_F(OscillatorTest, NegativeStartPhaseFiresFullImpulses) {
    struct Case { double startPhase; float shape; int fullSteps; double perStep; };
    const Case cases[] = {
        {-1.5, 0.0f, 1, kFullImpulse + kDc69},
        {-3.5, 0.0f, 3, kFullImpulse + kDc69},
        {-6.2, 0.0f, 6, kFullImpulse + kDc69},
        {-3.5, 1.0f, 3, 0.0},  // pulse: train 1 and train 2 cancel, no slope
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startPhase);
        BandLimitedOscillator osc;
        osc.phase = c.startPhase;
        for (int i = 0; i < c.fullSteps; ++i) osc.step(c.shape, 0.0f, 69.0, 44100.0);
        // Geometric sum of n equal contributions leaking by 0.998 per step.
        const double expected = c.perStep * (1.0 - std::pow(0.998, c.fullSteps)) / (1.0 - 0.998);
        EXPECT_NEAR(osc.integrator, expected, 1e-12);
        EXPECT_NEAR(osc.phase, c.startPhase + c.fullSteps, 1e-12);
        EXPECT_LT(osc.phase, 0.0);
    }
}
