// The crusher's grid rounding, take timing, hold, blend and continuity across calls.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "effects/crusher_params.h"
#include "core/processor_features.h"
#include "effects/crusher.h"
#include "tests/stereo_block.h"

using namespace synthplay;
using synthplay::testing::StereoBlock;

namespace {

// Values on every grid, so a take holds them unchanged.
std::vector<float> ramp(int frames, float stepValue) {
    std::vector<float> v;
    for (int i = 0; i < frames; ++i) v.push_back(static_cast<float>(i + 1) * stepValue);
    return v;
}

}  // namespace

TEST(Crusher, ParameterTable) {
    Crusher c;
    EXPECT_EQ(c.getParam(0), 0.0f);
    EXPECT_EQ(c.getParam(1), 0.0f);
    EXPECT_EQ(c.getParam(2), 1.0f);

    // Stored as given, unclamped; unknown indices read the bit reduction.
    c.setParam(paramIndex(kCrusherParams, "bitReduction"), 1.7f, ParamSource::Block);
    c.setParam(paramIndex(kCrusherParams, "rateReduction"), -0.25f, ParamSource::Block);
    c.setParam(paramIndex(kCrusherParams, "mix"), 0.3f, ParamSource::Automation);
    c.setParam(3, 0.9f, ParamSource::Block);
    EXPECT_EQ(c.getParam(0), 1.7f);
    EXPECT_EQ(c.getParam(1), -0.25f);
    EXPECT_EQ(c.getParam(2), 0.3f);
    EXPECT_EQ(c.getParam(3), 1.7f);
    EXPECT_EQ(c.getParam(-1), 1.7f);
}

// A take rounds to the nearest multiple of the step, exact halves upward.
TEST(Crusher, TakenValuesLandOnTheGrid) {
    struct Case {
        float bitReduction, in, held;
    };
    const Case cases[] = {
        {1.0f, 0.25f, 0.5f},  // step 1/2
        {1.0f, -0.25f, 0.0f},
        {1.0f, 0.74f, 0.5f},
        {0.0f, 0.1f, 6554.0f / 65536.0f},  // step 1/65536
        {0.0f, 1.0f / 131072.0f, 1.0f / 65536.0f},
        {0.0f, -1.0f / 131072.0f, 0.0f},
    };
    for (const Case& k : cases) {
        Crusher c;
        c.setParam(paramIndex(kCrusherParams, "bitReduction"), k.bitReduction, ParamSource::Block);
        StereoBlock block({k.in}, {k.in});
        block.render(c);
        EXPECT_EQ(block.left[0], k.held) << k.bitReduction << " " << k.in;
        EXPECT_EQ(block.right[0], k.held) << k.bitReduction << " " << k.in;
    }
}

// Increment 0.25: the phase reaches 1 on the fourth frame, then every fourth.
TEST(Crusher, HalfRateReductionTakesEveryFourthFrame) {
    Crusher c;
    c.setParam(paramIndex(kCrusherParams, "rateReduction"), 0.5f, ParamSource::Block);
    StereoBlock block(ramp(12, 0.125f), ramp(12, -0.0625f));
    const StereoBlock in = block;
    block.render(c);
    for (std::size_t i = 0; i < 12; ++i) {
        if (i < 3) {
            EXPECT_EQ(block.left[i], 0.0f) << i;
            EXPECT_EQ(block.right[i], 0.0f) << i;
            continue;
        }
        const std::size_t lastTake = (i - 3) / 4 * 4 + 3;
        EXPECT_EQ(block.left[i], in.left[lastTake]) << i;
        EXPECT_EQ(block.right[i], in.right[lastTake]) << i;
    }
}

TEST(Crusher, FullRateReductionFreezesEachSide) {
    Crusher c;
    StereoBlock before(ramp(4, 0.125f), ramp(4, -0.25f));
    before.render(c);
    c.setParam(paramIndex(kCrusherParams, "rateReduction"), 1.0f, ParamSource::Automation);
    StereoBlock after(ramp(8, 0.0625f), ramp(8, 0.0625f));
    after.renderInSlices(c, {3, 5});
    EXPECT_EQ(after.left, std::vector<float>(8, 0.5f));
    EXPECT_EQ(after.right, std::vector<float>(8, -1.0f));
}

TEST(Crusher, DryOutputStillAdvancesTheHold) {
    Crusher c;
    c.setParam(paramIndex(kCrusherParams, "rateReduction"), 0.5f, ParamSource::Block);
    c.setParam(paramIndex(kCrusherParams, "mix"), 0.0f, ParamSource::Block);
    StereoBlock dry({0.3f, -0.7f, 0.1f, 0.4f, 0.9f}, {-0.2f, 0.6f, 0.0f, -0.8f, 0.5f});
    const StereoBlock in = dry;
    dry.render(c);
    EXPECT_EQ(dry.left, in.left);
    EXPECT_EQ(dry.right, in.right);

    // The take of frame 3 happened underneath and is now heard; frame 5 takes nothing.
    c.setParam(paramIndex(kCrusherParams, "mix"), 1.0f, ParamSource::Automation);
    StereoBlock wet({0.2f}, {0.2f});
    wet.render(c);
    EXPECT_EQ(wet.left[0], std::floor(0.4f * 65536.0f + 0.5f) / 65536.0f);
    EXPECT_EQ(wet.right[0], std::floor(-0.8f * 65536.0f + 0.5f) / 65536.0f);
}

// Fractional grid (e = 11.5) and increment (0.49), reference samples from an
// independent evaluation of the same arithmetic; how the block is cut into
// calls, empty calls included, must not matter.
TEST(Crusher, FractionalSettingsMatchReferenceInAnySlicing) {
    const std::vector<float> left = {0.3f, -0.71f, 0.55f, 0.123f, -0.9f, 0.01f, 0.66f, -0.25f, 0.4f, 0.999f, -0.5f, 0.2f};
    const std::vector<float> right = {-0.05f, 0.8f, -0.33f, 0.47f, 0.0f, -0.61f, 0.29f, 0.9f, -0.77f, 0.15f, 0.35f, -0.12f};
    const std::vector<float> expectedLeft = {0.075000003f, -0.177499995f, 0.55000782f,   0.443257779f,
                                             -0.900083363f, -0.672583342f, 0.660112977f, 0.432612956f,
                                             0.400123358f,  0.549873352f,  -0.499960005f, -0.324959993f};
    const std::vector<float> expectedRight = {-0.0125000002f, 0.200000003f,  -0.330056489f, -0.130056471f,
                                              0.0f,           -0.152500004f, 0.290018231f,  0.442518234f,
                                              -0.769959092f,  -0.539959133f, 0.350075603f,  0.232575595f};
    const std::vector<int> slicings[] = {{12}, {5, 0, 7}, {0, 1, 1, 0, 10}, {3, 3, 3, 3}};
    for (const auto& slices : slicings) {
        Crusher c;
        c.setParam(paramIndex(kCrusherParams, "bitReduction"), 0.3f, ParamSource::Block);
        c.setParam(paramIndex(kCrusherParams, "rateReduction"), 0.3f, ParamSource::Block);
        c.setParam(paramIndex(kCrusherParams, "mix"), 0.75f, ParamSource::Block);
        StereoBlock block(left, right);
        block.renderInSlices(c, slices);
        EXPECT_EQ(block.left, expectedLeft) << slices.size() << " slices";
        EXPECT_EQ(block.right, expectedRight) << slices.size() << " slices";
    }
}

// A sum just under 1 that rounds to 1.0f as a stored phase is not a take:
// the unrounded sum decides, and the take follows one frame later.
TEST(Crusher, TakeIsDecidedByTheUnroundedPhase) {
    Crusher c;
    const float rate = std::nextafter(0.5f, 0.0f);  // increment 0.25 + 2^-25
    c.setParam(paramIndex(kCrusherParams, "rateReduction"), rate, ParamSource::Block);
    c.phase[0] = std::nextafter(0.75f, 0.0f);  // phase + increment = 1 - 2^-25
    StereoBlock block({0.5f, 0.25f}, {0.0f, 0.0f});
    block.render(c, 0, 1);
    EXPECT_EQ(block.left[0], 0.0f);
    EXPECT_EQ(c.phase[0], 1.0f);
    block.render(c, 1, 1);
    EXPECT_EQ(block.left[1], 0.25f);
    EXPECT_EQ(c.phase[0], 0.25f + std::ldexp(1.0f, -25));
}

// One sample through the crusher when every frame takes, as the definition reads.
[[gnu::noinline]] float crushed(float x, double step, float mix) {
    const double grid = static_cast<float>(std::floor(x / step + 0.5) * step);
    return static_cast<float>((1.0 - mix) * x + static_cast<double>(mix) * grid);
}

// With every frame taking, each sample is blended with its own grid value:
// out = dry · x + wet · float(floor(x / step + 0.5) · step). Every kernel the
// processor runs (four lanes, two) must give that formula's bits for power-of-two steps (where the
// division becomes a product) and for fractional ones, on grid ties of either
// sign, signed zeros, infinities, NaN and huge values, in blocks of any length.
TEST(Crusher, EveryFrameTakenGivesTheFormulaOnEveryKernel) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> specials = {0.5f / 65536.0f, -0.5f / 65536.0f, 1.5f / 65536.0f, -1.5f / 65536.0f,
                                         0.0f, -0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(),
                                         3.0e38f, -3.0e38f, 1.0e-40f, 0.999999f, -0.25f, 0.1f};
    struct Case {
        float bitReduction, mix;
    };
    const Case cases[] = {{0.0f, 1.0f}, {0.0f, 0.3f}, {1.0f, 0.5f}, {0.3f, 0.75f}, {0.625f, 1.0f}};
    for (const Case& k : cases) {
        const double step = static_cast<float>(1.0 / std::pow(2.0, (1.0 - k.bitReduction) * 15.0 + 1.0));
        for (int frames : {1, 2, 3, 5, 8, 15, 1024}) {
            std::vector<float> left, right;
            for (int i = 0; i < frames; ++i) {
                left.push_back(specials[static_cast<std::size_t>(i) % specials.size()]);
                right.push_back(static_cast<float>(std::sin(i * 0.37) * 0.8));
            }
            for (InstructionSet set : runnableInstructionSets()) {
                Crusher c;
                c.useInstructionSet(set);
                c.setParam(paramIndex(kCrusherParams, "bitReduction"), k.bitReduction, ParamSource::Block);
                c.setParam(paramIndex(kCrusherParams, "mix"), k.mix, ParamSource::Block);
                StereoBlock block(left, right);
                block.render(c);
                for (std::size_t i = 0; i < left.size(); ++i) {
                    const float want[2] = {crushed(left[i], step, k.mix), crushed(right[i], step, k.mix)};
                    const float got[2] = {block.left[i], block.right[i]};
                    for (int side = 0; side < 2; ++side) {
                        EXPECT_EQ(std::bit_cast<std::uint32_t>(got[side]), std::bit_cast<std::uint32_t>(want[side]))
                            << "bits " << k.bitReduction << " mix " << k.mix << " frames " << frames << " frame " << i
                            << " side " << side << " " << instructionSetName(set);
                    }
                }
                const float lastGrid = static_cast<float>(std::floor(left.back() / step + 0.5) * step);
                EXPECT_EQ(std::bit_cast<std::uint32_t>(c.held[0]), std::bit_cast<std::uint32_t>(lastGrid));
            }
        }
    }
}
