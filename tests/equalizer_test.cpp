// The equalizer's parameter mappings, its filter sections and how its chain is built.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "effects/equalizer_params.h"
#include "effects/biquad.h"
#include "effects/equalizer.h"
#include "tests/test_context.h"
#include "tests/stereo_block.h"

using namespace synthplay;
using synthplay::testing::StereoBlock;

namespace {

class EqualizerTest : public ::testing::Test {
protected:
};

struct History {
    float x1, x2, y1, y2;
    bool operator==(const History&) const = default;
};
History historyOf(const Biquad& b) { return {b.x1, b.x2, b.y1, b.y2}; }

}  // namespace

TEST_F(EqualizerTest, ParameterTableAfterConstruction) {
    Equalizer eq{44100.0};
    const double expected[13] = {0, 0.5, 0.22147, 0.5, 0.5, 0.38620, 0.5, 0.5, 0.59106, 0.5, 0.5, 1.0, 0.5};
    for (int i = 0; i < 13; ++i) EXPECT_NEAR(eq.getParam(i), expected[i], 5e-6) << "index " << i;
    EXPECT_EQ(eq.getParam(11), 1.0f);

    // Unknown indices: reads give the low-cut frequency, writes change nothing.
    eq.setParam(paramIndex(kEqualizerParams, "lowCutFrequency"), 0.3f, ParamSource::Block);
    EXPECT_EQ(eq.getParam(13), eq.getParam(0));
    EXPECT_EQ(eq.getParam(-1), eq.getParam(0));
    std::vector<float> before;
    for (int i = 0; i < 13; ++i) before.push_back(eq.getParam(i));
    eq.setParam(13, 0.9f, ParamSource::Block);
    eq.setParam(-1, 0.9f, ParamSource::Automation);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(eq.getParam(i), before[static_cast<std::size_t>(i)]) << "index " << i;
}

// Unit values and read-backs, exact; the read-backs use the single-precision
// reciprocals, so -24 dB reads back a hair below 0 and 0.123 does not return.
TEST_F(EqualizerTest, NormalisedValuesMapToUnitsAndBack) {
    struct Case {
        int index;
        float x;
        float Equalizer::*field;
        float value;
        float readBack;
    };
    const Case cases[] = {
        {0, 0.0f, &Equalizer::lowCutFrequency, 20.0f, 0.0f},
        {2, 0.5f, &Equalizer::band1Frequency, 5015.0f, 0.5f},
        {11, 1.0f, &Equalizer::highCutFrequency, 20000.0f, 1.0f},
        {3, 0.5f, &Equalizer::band1Gain, 0.0f, 0.5f},  // exactly 0 dB: the band drops out
        {6, 1.0f, &Equalizer::band2Gain, 24.0f, 1.0f},
        {9, 0.0f, &Equalizer::band3Gain, -24.0f, -1.49011612e-08f},
        {3, 0.123f, &Equalizer::band1Gain, -18.0960007f, 0.122999974f},
        {1, 0.5f, &Equalizer::lowCutQ, 1.0f, 0.5f},
        {1, 0.4999f, &Equalizer::lowCutQ, 0.999866009f, 0.4999f},  // lower piece, just under 1
        {4, 1.0f, &Equalizer::band1Q, 12.0f, 1.0f},
        {12, 0.0f, &Equalizer::highCutQ, 0.33f, 0.0f},
        {7, 0.25f, &Equalizer::band2Q, 0.664999962f, 0.24999997f},
        {4, 0.3f, &Equalizer::band1Q, 0.731999993f, 0.300000012f},
        {10, 0.75f, &Equalizer::band3Q, 6.5f, 0.75f},
    };
    for (const Case& c : cases) {
        Equalizer eq{44100.0};
        eq.setParam(c.index, c.x, ParamSource::Automation);
        EXPECT_EQ(eq.*c.field, c.value) << "index " << c.index << " x " << c.x;
        EXPECT_EQ(eq.getParam(c.index), c.readBack) << "index " << c.index << " x " << c.x;
    }
}

// Cookbook low-pass at 20 kHz, Q 1, 44.1 kHz: b0 = b2 ~ 0.85564, b1 ~ 1.71127,
// a1 ~ 1.67425, a2 ~ 0.74830. The exact values come from evaluating the
// formulas independently with the single-precision 2*pi and roundings.
TEST_F(EqualizerTest, HighCutCoefficientsAtTwentyKilohertz) {
    Equalizer eq{44100.0};
    StereoBlock block({0.0f}, {0.0f});
    block.render(eq);
    for (const Biquad& lp : eq.sections[Equalizer::HighCut]) {
        EXPECT_EQ(lp.b0, 0.8556374907493591f);
        EXPECT_EQ(lp.b1, 1.7112749814987183f);
        EXPECT_EQ(lp.b2, 0.8556374907493591f);
        EXPECT_EQ(lp.a1, 1.674253225326538f);
        EXPECT_EQ(lp.a2, 0.748296856880188f);
    }
}

// Every stage active, two calls in a row. Reference samples from an independent
// evaluation of the same arithmetic; the peaking bands here are chosen so that
// taking cos and alpha from the unrounded omega changes most of the samples.
TEST_F(EqualizerTest, AllStagesMatchReferenceSamples) {
    const float params[13] = {0.05f, 0.3f, 0.3f, 0.9f, 0.5f, 0.45f, 0.8f, 0.2f, 0.7f, 0.2f, 0.5f, 0.8f, 0.7f};
    Equalizer eq{44100.0};
    for (int i = 0; i < 13; ++i) eq.setParam(i, params[i], ParamSource::Block);

    StereoBlock block({1.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                      {0.25f, -0.5f, 0.75f, 0.1f, -0.3f, 0.6f, -0.9f, 0.05f, 0.4f, -0.2f, 0.0f, 0.3f});
    block.renderInSlices(eq, {5, 7});

    const std::vector<float> left = {0.739467859f,   1.80591512f, 1.58158612f,  1.08685911f,
                                     0.967711627f,   -0.0255418997f, -1.1601634f, -1.28552926f,
                                     -1.26563776f,   -1.58128726f, -1.35624874f, -0.744919181f};
    const std::vector<float> right = {0.184866965f, 0.0817448497f, 0.0470398143f, 0.909304678f,
                                      0.843438864f, 0.384967417f,  0.500751317f,  -0.629142702f,
                                      -1.2218647f,  -0.578998804f, -0.838622808f, -0.719434559f};
    EXPECT_EQ(block.left, left);
    EXPECT_EQ(block.right, right);
}

TEST_F(EqualizerTest, BandAtZeroDbIsLeftOutAndResumesItsHistory) {
    struct Case {
        Equalizer::Stage band;
        int gainIndex;
    };
    for (const Case c : {Case{Equalizer::Band1, 3}, Case{Equalizer::Band2, 6}, Case{Equalizer::Band3, 9}}) {
        Equalizer eq{44100.0};
        for (int gainIndex : {3, 6, 9}) eq.setParam(gainIndex, 0.75f, ParamSource::Block);  // +12 dB
        StereoBlock first({0.5f, -0.25f, 0.75f, 0.1f}, {-0.4f, 0.3f, 0.2f, -0.6f});
        first.render(eq);
        const History band[2] = {historyOf(eq.sections[c.band][0]), historyOf(eq.sections[c.band][1])};
        const History highCut = historyOf(eq.sections[Equalizer::HighCut][0]);

        eq.setParam(c.gainIndex, 0.5f, ParamSource::Automation);  // 0 dB
        StereoBlock second({0.3f, 0.3f, -0.2f}, {0.1f, -0.7f, 0.4f});
        second.render(eq);
        EXPECT_NE(historyOf(eq.sections[Equalizer::HighCut][0]), highCut);
        for (int side = 0; side < 2; ++side) EXPECT_EQ(historyOf(eq.sections[c.band][side]), band[side]) << c.band;

        // Back at +12 dB the band carries on from where it stopped, not from zero.
        eq.setParam(c.gainIndex, 0.75f, ParamSource::Automation);
        StereoBlock third({0.2f}, {0.2f});
        third.render(eq);
        for (int side = 0; side < 2; ++side) {
            const Biquad& resumed = eq.sections[c.band][side];
            EXPECT_EQ(resumed.x2, band[side].x1) << c.band;
            EXPECT_EQ(resumed.y2, band[side].y1) << c.band;
        }
    }
}

TEST_F(EqualizerTest, ParameterChangeTakesEffectFromTheNextCall) {
    Equalizer eq{44100.0};
    StereoBlock signal({0.5f, -0.5f, 0.25f}, {0.1f, 0.2f, 0.3f});
    signal.render(eq);
    eq.setParam(paramIndex(kEqualizerParams, "highCutFrequency"), 0.5f, ParamSource::Automation);

    // A call with no frames leaves every history alone.
    std::vector<History> before;
    for (const auto& stage : eq.sections)
        for (const Biquad& b : stage) before.push_back(historyOf(b));
    signal.render(eq, 0, 0);
    std::size_t k = 0;
    for (const auto& stage : eq.sections)
        for (const Biquad& b : stage) EXPECT_EQ(historyOf(b), before[k++]);

    // The next call filters with the new corner from its first frame.
    StereoBlock one({0.1f}, {0.1f});
    one.render(eq);
    Biquad reference;
    reference.frequency = 5015.0f;
    reference.updateCoefficients();
    for (const Biquad& lp : eq.sections[Equalizer::HighCut]) {
        EXPECT_EQ(lp.frequency, 5015.0f);
        EXPECT_EQ(lp.b0, reference.b0);
        EXPECT_EQ(lp.a1, reference.a1);
        EXPECT_EQ(lp.a2, reference.a2);
    }
}

TEST_F(EqualizerTest, ZerosInGiveZerosOut) {
    Equalizer eq{44100.0};
    const float params[13] = {0.3f, 1.0f, 0.2f, 1.0f, 1.0f, 0.4f, 0.0f, 0.0f, 0.6f, 0.9f, 0.7f, 0.35f, 1.0f};
    for (int i = 0; i < 13; ++i) eq.setParam(i, params[i], ParamSource::Block);
    StereoBlock silence(std::vector<float>(64, 0.0f), std::vector<float>(64, 0.0f));
    silence.renderInSlices(eq, {1, 0, 40, 23});
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(silence.left[i], 0.0f) << i;
        EXPECT_EQ(silence.right[i], 0.0f) << i;
    }
}

// A previous output of magnitude 1e-7 or less still feeds the sample being
// computed, and is stored as an exact 0 when it moves on to y2.
TEST(Biquad, TinyPreviousOutputIsFlushedOnlyAsItMovesOn) {
    struct Case {
        float y1;
        float y2After;
    };
    const Case cases[] = {
        {1e-7f, 0.0f},
        {-1e-7f, 0.0f},
        {5e-8f, 0.0f},
        {std::nextafter(1e-7f, 1.0f), std::nextafter(1e-7f, 1.0f)},
        {-2e-7f, -2e-7f},
    };
    for (const Case& c : cases) {
        // y = -a1 * y1: the output is the previous output itself.
        Biquad b;
        b.dirty = false;
        b.a1 = -1.0f;
        b.y1 = c.y1;
        EXPECT_EQ(b.processSample(0.0f), c.y1) << c.y1;
        EXPECT_EQ(b.y2, c.y2After) << c.y1;
        EXPECT_EQ(b.y1, c.y1) << c.y1;
    }
}

TEST_F(EqualizerTest, BlocksOfAnySizeGiveTheFrameByFrameResult) {
    // A long block runs the stages skewed in time, a short one (fewer frames
    // than stages) frame by frame: both must give the bits of single frames,
    // for every chain length and with silent stretches in between.
    const float gains[] = {0.5f, 0.9f};  // 0 dB (band left out) and a boost
    for (float gain1 : gains) {
        for (float gain3 : gains) {
            std::vector<float> left(3000), right(3000);
            for (std::size_t i = 0; i < left.size(); ++i) {
                const bool quiet = i >= 1200 && i < 2000;
                left[i] = quiet ? 0.0f : static_cast<float>(std::sin(0.05 * static_cast<double>(i)) * 0.7);
                right[i] = quiet ? 0.0f : static_cast<float>(((i * 7919) % 200) / 100.0 - 1.0);
            }
            const auto render = [&](const std::vector<int>& sizes) {
                Equalizer eq{44100.0};
                const float params[13] = {0.05f, 0.3f, 0.3f, gain1, 0.5f, 0.45f, 0.8f, 0.2f, 0.7f, gain3, 0.5f, 0.8f, 0.7f};
                for (int i = 0; i < 13; ++i) eq.setParam(i, params[i], ParamSource::Block);
                StereoBlock block(left, right);
                block.renderInSlices(eq, sizes);
                return block;
            };
            const StereoBlock single = render(std::vector<int>(left.size(), 1));
            const StereoBlock sliced = render({2, 3, 4, 5, 6, 1024, 7, 1180, 769});
            EXPECT_EQ(sliced.left, single.left) << gain1 << " " << gain3;
            EXPECT_EQ(sliced.right, single.right) << gain1 << " " << gain3;
        }
    }
}
