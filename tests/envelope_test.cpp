// Envelope timing and levels at 44100 frames per second.
#include <gtest/gtest.h>

#include <algorithm>

#include "instruments/envelope.h"

using namespace synthplay;

namespace {

const double kFrameMs = 1000.0 / 44100.0;

class EnvelopeTest : public ::testing::Test {
protected:
    static constexpr double kFrameMs = 1000.0 / 44100.0;

    // Advances until the stage changes; returns the number of advances taken.
    static int framesInStage(Envelope& env) {
        const std::int32_t stage = env.stage;
        int frames = 0;
        while (env.stage == stage && frames < 100000) {
            env.advance(kFrameMs);
            ++frames;
        }
        return frames;
    }
};

TEST_F(EnvelopeTest, UnstartedEnvelopeStaysSilent) {
    Envelope env;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(env.value(), 0.0);
        env.advance(kFrameMs);
    }
    EXPECT_EQ(env.stage, Envelope::Finished);
}

TEST_F(EnvelopeTest, AttackAndDecayFrameCounts) {
    Envelope env;
    env.start(1.0f, 1.0f, 0.5f, 1.0f);
    // The attack climbs one frame length per frame and lasts 45 frames.
    float elapsed = 0.0f;
    for (int k = 0; k < 45; ++k) {
        ASSERT_EQ(env.stage, Envelope::Attack) << "frame " << k;
        EXPECT_EQ(env.value(), static_cast<double>(elapsed));
        EXPECT_NEAR(env.value(), k * kFrameMs, 1e-6);
        env.advance(kFrameMs);
        if (k < 44) elapsed = static_cast<float>(elapsed + kFrameMs);
    }
    // The attack's overshoot, taken from the unrounded sum, is carried into the decay.
    ASSERT_EQ(env.stage, Envelope::Decay);
    EXPECT_EQ(env.elapsed, static_cast<float>(elapsed + kFrameMs - 1.0));
    EXPECT_NEAR(env.elapsed, 45 * kFrameMs - 1.0, 1e-6);
    // Decay: sustain + (1 - sustain) * (1 - t/T)^2, from just below 1.
    const double a = 1.0 - static_cast<double>(env.elapsed);
    EXPECT_NEAR(env.value(), 0.5 + 0.5 * a * a, 1e-15);
    EXPECT_LT(env.value(), 1.0);

    EXPECT_EQ(framesInStage(env), 44);
    EXPECT_EQ(env.stage, Envelope::Sustain);
    EXPECT_EQ(env.value(), 0.5);
    env.advance(kFrameMs);
    EXPECT_EQ(env.stage, Envelope::Sustain) << "sustain holds until released";
}

TEST_F(EnvelopeTest, FullSustainHoldsLevelOneThroughDecay) {
    Envelope env;
    env.start(1.0f, 2.0f, 1.0f, 1.0f);
    framesInStage(env);
    while (env.stage == Envelope::Decay) {
        EXPECT_EQ(env.value(), 1.0);
        env.advance(kFrameMs);
    }
}

TEST_F(EnvelopeTest, ReleaseFromHalfLastsSixtySevenFrames) {
    Envelope env;
    env.start(1.0f, 1.0f, 0.5f, 1.5f);
    framesInStage(env);
    framesInStage(env);
    ASSERT_EQ(env.stage, Envelope::Sustain);
    env.beginRelease();
    EXPECT_EQ(env.releaseFrom, 0.5f);

    for (int k = 0; k < 67; ++k) {
        ASSERT_EQ(env.stage, Envelope::Release) << "frame " << k;
        const double a = 1.0 - k * kFrameMs / 1.5;
        EXPECT_NEAR(env.value(), 0.5 * a * a, 1e-6);
        env.advance(kFrameMs);
    }
    EXPECT_EQ(env.stage, Envelope::Finished);
    EXPECT_EQ(env.value(), 0.0);
}

TEST_F(EnvelopeTest, ReleaseStartsFromCurrentLevel) {
    Envelope env;
    env.start(1.0f, 1.0f, 0.5f, 1.5f);
    for (int k = 0; k < 10; ++k) env.advance(kFrameMs);
    // Released during the attack: from the partial level, about 0.23.
    env.beginRelease();
    EXPECT_EQ(env.stage, Envelope::Release);
    EXPECT_NEAR(env.releaseFrom, 10 * kFrameMs, 1e-6);
    EXPECT_EQ(env.value(), static_cast<double>(env.releaseFrom));

    // Released again: the curve restarts from where it had fallen to and lasts
    // the full release time again.
    for (int k = 0; k < 30; ++k) env.advance(kFrameMs);
    const float reached = static_cast<float>(env.value());
    env.beginRelease();
    EXPECT_EQ(env.releaseFrom, reached);
    EXPECT_LT(reached, 10 * kFrameMs);
    EXPECT_EQ(framesInStage(env), 67);
}

}  // namespace

TEST_F(EnvelopeTest, FramesBeforeEndMatchesAVoiceStepping) {
    // A voice renders a frame, advances, and stops after the frame on which the
    // envelope finished; framesBeforeEnd must predict that count exactly.
    struct Case { const char* name; int releaseAfter; int frames; };
    const Case cases[] = {
        {"held through the block", -1, 4096},
        {"released in the attack", 10, 4096},
        {"released in the decay", 60, 4096},
        {"released in the sustain", 400, 4096},
        {"release ends past the block", 400, 420},
        {"release ends on the last frame", 400, 467},
    };
    for (const Case& c : cases) {
        Envelope env;
        env.start(1.0f, 5.0f, 0.5f, 1.5f);
        for (int i = 0; i < c.releaseAfter; ++i) env.advance(kFrameMs);
        if (c.releaseAfter >= 0) env.beginRelease();
        const int predicted = env.framesBeforeEnd(c.frames, kFrameMs);
        int rendered = 0;
        while (rendered < c.frames) {
            ++rendered;
            env.advance(kFrameMs);
            if (env.stage == Envelope::Finished) break;
        }
        EXPECT_EQ(predicted, rendered) << c.name;
    }
}

TEST_F(EnvelopeTest, FramesBeforeEndAgreesWhereTheReleaseEndsNearTheBlockEnd) {
    // The prediction answers without stepping when a release cannot end within
    // the block; near the frame where it does end, both ways must agree. Each
    // release is entered at a few points and asked about blocks that end just
    // before, on and just after its last frame.
    const double rates[] = {44100.0, 48000.0, 22050.0, 96000.0};
    const float releaseTimes[] = {1.0f, 1.5f, 37.3f, 1000.0f, 9999.7f};
    for (const double rate : rates) {
        const double frameMs = 1000.0 / rate;
        for (const float releaseTime : releaseTimes) {
            for (const int into : {0, 1, 17, 1000}) {
                Envelope env;
                env.start(1.0f, 1.0f, 0.5f, releaseTime);
                env.beginRelease();
                for (int i = 0; i < into && env.stage != Envelope::Finished; ++i) env.advance(frameMs);
                if (env.stage == Envelope::Finished) continue;
                // The frames the release still renders, by stepping.
                Envelope stepped = env;
                int left = 0;
                do {
                    ++left;
                    stepped.advance(frameMs);
                } while (stepped.stage != Envelope::Finished);
                for (const int offset : {-1000, -100, -10, -3, -2, -1, 0, 1, 2, 3}) {
                    const int frames = left + offset;
                    if (frames < 1) continue;
                    const int expected = std::min(frames, left);
                    EXPECT_EQ(env.framesBeforeEnd(frames, frameMs), expected)
                        << "rate " << rate << " release " << releaseTime << " into " << into << " frames " << frames;
                }
            }
        }
    }
}
