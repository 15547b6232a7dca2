// The distortion's curves, drive gain, shape selection and its silent zero level.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "effects/distortion_params.h"
#include "effects/distortion.h"
#include "tests/stereo_block.h"

using namespace synthplay;
using synthplay::testing::StereoBlock;

namespace {

struct Settings {
    float drive, level, fold, mix, shapeValue;
};

void apply(Distortion& d, const Settings& s) {
    const float block[5] = {s.drive, s.level, s.fold, s.mix, s.shapeValue};
    for (int i = 0; i < 5; ++i) d.setParam(i, block[i], ParamSource::Block);
}

}  // namespace

// Both sides get the same input and must give the same, exact output.
TEST(Distortion, CurvesClipAndBlend) {
    struct Case {
        const char* what;
        Settings settings;
        std::vector<float> in, out;
    };
    const Case cases[] = {
        {"fold-back, slope 0.5", {0.2f, 0.5f, 0.5f, 1.0f, 0.0f}, {0.75f, -0.75f, 0.25f, 0.0f}, {0.375f, -0.375f, 0.25f, 0.0f}},
        {"extra gain", {0.2f, 1.0f, 0.0f, 1.0f, 0.5f}, {0.5f, 0.7f, -0.7f}, {0.785398006f, 1.0f, -1.0f}},
        {"cube, clipped after", {0.2f, 0.5f, 0.0f, 1.0f, 1.0f}, {0.25f, -0.25f, 0.6f}, {0.0625f, -0.0625f, 0.5f}},
        {"fold past the opposite limit", {0.2f, 0.5f, 3.0f, 1.0f, 0.0f}, {0.9f}, {-0.5f}},
        {"dry path is the divided input, unclipped", {0.2f, 0.5f, 0.0f, 0.0f, 0.0f}, {0.3f, -0.9f}, {0.6f, -1.8f}},
        {"no curve for shape 3", {0.2f, 1.0f, 0.0f, 1.0f, 1.5f}, {0.5f, 1.5f, -2.0f}, {0.5f, 1.0f, -1.0f}},
        {"drive 0: gain 0.8", {0.0f, 1.0f, 0.0f, 1.0f, 0.0f}, {0.5f}, {0.4f}},
        {"drive 1: gain 81", {1.0f, 1.0f, 0.0f, 1.0f, 0.0f}, {0.01f, 0.02f}, {0.81f, 1.0f}},
        {"the song's first channel", {0.36f, 0.4f, 0.71f, 0.64f, 0.0f}, {0.1f, -0.1f, 0.0f}, {0.336911976f, -0.336911976f, 0.0f}},
    };
    for (const Case& c : cases) {
        Distortion d;
        apply(d, c.settings);
        StereoBlock block(c.in, c.in);
        block.render(d);
        EXPECT_EQ(block.left, c.out) << c.what;
        EXPECT_EQ(block.right, c.out) << c.what;
    }
}

// int(2v) truncates from a parameter block and rounds to nearest-even from
// automation; the selected curve is what sounds, not only what reads back.
TEST(Distortion, ShapeSelectionDependsOnWhereTheValueComesFrom) {
    struct Case {
        float value;
        ParamSource source;
        float readBack;
        float outputFor05;  // level 1, mix 1, drive 0.2, no fold
    };
    const Case cases[] = {
        {0.49f, ParamSource::Block, 0.0f, 0.5f},
        {0.49f, ParamSource::Automation, 0.5f, 0.785398006f},
        {0.5f, ParamSource::Block, 0.5f, 0.785398006f},
        {1.0f, ParamSource::Block, 1.0f, 0.125f},
        {0.25f, ParamSource::Automation, 0.0f, 0.5f},   // 0.5 rounds to even 0
        {0.75f, ParamSource::Automation, 1.0f, 0.125f},  // 1.5 rounds to even 2
        {1.5f, ParamSource::Block, 1.5f, 0.5f},          // shape 3: no curve
    };
    for (const Case& c : cases) {
        Distortion d;
        apply(d, {0.2f, 1.0f, 0.0f, 1.0f, 0.0f});
        d.setParam(paramIndex(kDistortionParams, "shape"), c.value, c.source);
        EXPECT_EQ(d.getParam(4), c.readBack) << c.value;
        StereoBlock block({0.5f}, {0.5f});
        block.render(d);
        EXPECT_EQ(block.left[0], c.outputFor05) << c.value;
    }
}

TEST(Distortion, ParameterTable) {
    Distortion d;
    const float defaults[5] = {0.2f, 0.8f, 0.0f, 1.0f, 0.0f};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(d.getParam(i), defaults[i]) << i;

    apply(d, {0.36f, 0.4f, 0.71f, 0.64f, 0.5f});
    d.setParam(5, 0.9f, ParamSource::Block);
    d.setParam(-1, 0.9f, ParamSource::Automation);
    const float set[5] = {0.36f, 0.4f, 0.71f, 0.64f, 0.5f};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(d.getParam(i), set[i]) << i;
    EXPECT_EQ(d.getParam(5), 0.36f);
    EXPECT_EQ(d.getParam(-1), 0.36f);
}

// Dividing by a zero level would give infinities (and 0/0 NaN for silent input);
// the effect outputs silence instead, on both paths.
TEST(Distortion, ZeroLevelIsSilence) {
    for (float mix : {1.0f, 0.5f, 0.0f}) {
        Distortion d;
        apply(d, {0.36f, 0.0f, 0.71f, mix, 0.0f});
        StereoBlock block({0.5f, 0.0f, -1.0f}, {-0.25f, 0.0f, 1.0f});
        block.render(d);
        EXPECT_EQ(block.left, std::vector<float>(3, 0.0f)) << mix;
        EXPECT_EQ(block.right, std::vector<float>(3, 0.0f)) << mix;
    }
}

// A curve depends on the sample alone: a silent block gives, throughout, what a
// +0 sample gives inside a sounding block, also where that is not +0 (a
// negative level, a NaN drive, an infinite mix).
TEST(Distortion, SilentInputGivesWhatASilentSampleGives) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Settings cases[] = {
        {0.36f, 0.4f, 0.71f, 0.64f, 0.0f}, {0.2f, 0.5f, 0.0f, 1.0f, 0.5f},  {0.2f, 0.5f, 0.0f, 1.0f, 1.0f},
        {0.2f, -0.5f, 0.0f, 1.5f, 1.0f},  {nan, 0.5f, 0.3f, 1.0f, 0.0f},   {0.2f, 0.5f, 0.0f, inf, 0.0f},
    };
    for (const Settings& s : cases) {
        Distortion heard, silent;
        apply(heard, s);
        apply(silent, s);
        StereoBlock sounding({1.0f, 0.0f}, {1.0f, 0.0f});
        sounding.render(heard);
        const std::uint32_t expected = std::bit_cast<std::uint32_t>(sounding.left[1]);
        StereoBlock quiet(std::vector<float>(257, 0.0f), std::vector<float>(257, 0.0f));
        quiet.render(silent);
        for (std::size_t i = 0; i < quiet.left.size(); ++i) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(quiet.left[i]), expected) << s.drive << " " << s.level << " frame " << i;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(quiet.right[i]), expected) << s.drive << " " << s.level << " frame " << i;
        }
    }
}
