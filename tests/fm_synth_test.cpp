// The FM synth: operator ratios, parameter mapping, and sample-exact voice output.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/test_context.h"
#include "instruments/fm_synth.h"
#include "instruments/fm_synth_params.h"
#include "core/random_source.h"

using namespace synthplay;

namespace {

// Twenty-four parameters, so a raw block is 24 floats or 96 bytes, the size saveParams is expected
// to return.
constexpr int kParams = static_cast<int>(kFmSynthParams.size());

constexpr double kRate = 44100.0;
// The expected samples below are compared with EXPECT_EQ, so this truncated value of pi is what
// the reference arithmetic turns phase into radians with; changing it changes every golden frame.
constexpr double kP = 3.141592;
// About 0.0227 ms; the reference envelopes advance their elapsed time by this once per frame.
constexpr double kFrameMs = 1000.0 / kRate;
// The first draw from a fresh random source: state 22695477, remainder 222.
const double kFirstDraw = 222 * 0.003921568859368563;

// Each test starts and ends with the shared random source reset, so a test's first note draws
// kFirstDraw and no draws carry over into the next test.
class FmSynthTest : public ::testing::Test {
protected:
    void SetUp() override { testRandom().reset(); }
    void TearDown() override { testRandom().reset(); }

    // Both buffers are zeroed first, so frames the synth leaves untouched read 0 afterwards;
    // frames must not exceed the 128-frame buffers.
    void render(int frames) {
        left.fill(0.0f);
        right.fill(0.0f);
        float* buffers[2] = {left.data(), right.data()};
        synth.render(buffers, frames);
    }
    // Tests rely on the first note after construction landing in voice 0.
    FmVoice& voice0() { return static_cast<FmVoice&>(synth.voice(0)); }

    FmSynth synth{testContext(kRate)};
    std::array<float, 128> left{};
    std::array<float, 128> right{};
};

// Coarse picks whole steps as coarse · 32.99 truncated, and at fine 0.5 the ratio is steps + 1:
// 0.0303 gives 0.9996 steps, ratio 1, while 0.0304 gives 1.0029, ratio 2, and 0.5 gives 16.49,
// ratio 17.
TEST(FrequencyRatio, CoarseStepsAndFineOffset) {
    struct Case { double coarse, fine, ratio; };
    const Case cases[] = {
        {0.0, 0.5, 1.0},
        {1.0, 0.5, 33.0},
        {0.0, 0.0, 0.0},    // a carrier whose phase never moves
        {0.0, 1.0, 2.0},
        {0.0, 0.75, 1.125},
        {0.0, 0.25, 0.875},
        {0.0303, 0.5, 1.0}, // 32.99 steps over the range, not 33
        {0.0304, 0.5, 2.0},
        {0.5, 0.5, 17.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frequencyRatio(c.coarse, c.fine), c.ratio) << c.coarse << ", " << c.fine;
    }
}

// The time parameters read back through the inverse of x² · 5000 + 1 ms: the 5 ms default decay
// gives sqrt(4 / 5000) ≈ 0.02828 and the 1.5 ms release gives sqrt(0.5 / 5000) = 0.01.
TEST_F(FmSynthTest, DefaultsReadBackThroughGetParam) {
    const float expected[kParams] = {
        0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0.5f, 0, 0, 0.0282842712f, 0.75f, 0.01f, 0.8f,
        0, 0, 0.5f, 0, 0, 0,
    };
    // A tolerance is used because time values come back through a square root.
    for (int i = 0; i < kParams; ++i) EXPECT_NEAR(synth.getParam(i), expected[i], 1e-7) << i;
    EXPECT_EQ(synth.carrierDecay, 5.0f);
    EXPECT_EQ(synth.carrierRelease, 1.5f);
}

// Index 18 at 0.4 gives 0.4 · 15 = 6 steps plus one, seven voices, which lies on the grid and so
// reads back unchanged.
TEST_F(FmSynthTest, ParameterBlockRoundTrip) {
    // Values on the unison grid (k/15) and a vibrato rate x survive the round trip.
    const float block[kParams] = {
        0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 0.15f, 0.25f,
        0.35f, 0.45f, 0.55f, 0.65f, 0.75f, 0.85f, 0.4f, 0.12f, 1.0f, 0.5f, 0.3f, 0.05f,
    };
    std::uint8_t bytes[sizeof block];
    std::memcpy(bytes, block, sizeof block);
    synth.loadParams(bytes, static_cast<int>(sizeof bytes));

    EXPECT_EQ(synth.unisonVoices, 7);
    EXPECT_DOUBLE_EQ(synth.vibratoRate, 24.5);
    const std::uint8_t* saved = nullptr;
    // saveParams hands out a pointer to its own 96-byte block; the test copies it out before the
    // next call.
    ASSERT_EQ(synth.saveParams(&saved), 96);
    float back[kParams];
    std::memcpy(back, saved, sizeof back);
    for (int i = 0; i < kParams; ++i) EXPECT_FLOAT_EQ(back[i], block[i]) << i;

    // Indexes outside the table change nothing and read as modulatorShape.
    synth.setParam(24, 0.9f, ParamSource::Block);
    synth.setParam(-1, 0.9f, ParamSource::Block);
    float again[kParams];
    synth.saveParams(&saved);
    std::memcpy(again, saved, sizeof again);
    EXPECT_EQ(std::memcmp(back, again, sizeof back), 0);
    // 0.1 is block[0], the modulatorShape value loaded above.
    for (int index : {-1, 24, 30}) EXPECT_EQ(synth.getParam(index), 0.1f) << index;
}

// The curve is x² · 5000 + 1 ms: 1 maps to 5001, 0 to 1 and 0.0283 to about 5.0045.
TEST_F(FmSynthTest, TimeCurve) {
    synth.setParam(paramIndex(kFmSynthParams, "modulatorAttack"), 1.0f, ParamSource::Block);
    EXPECT_EQ(synth.modulatorAttack, 5001.0f);
    EXPECT_FLOAT_EQ(synth.getParam(5), 1.0f);
    // 0.1^2 * 5000 + 1 rounds once to exactly 51; rounding every step gives 51.0000038.
    synth.setParam(paramIndex(kFmSynthParams, "modulatorDecay"), 0.1f, ParamSource::Automation);
    EXPECT_EQ(synth.modulatorDecay, 51.0f);
    synth.setParam(paramIndex(kFmSynthParams, "carrierDecay"), 0.0283f, ParamSource::Block);
    EXPECT_NEAR(synth.carrierDecay, 5.0, 0.005);
    synth.setParam(paramIndex(kFmSynthParams, "carrierRelease"), 0.0f, ParamSource::Block);
    // Zero maps to the 1 ms floor of the curve and still reads back as 0.
    EXPECT_EQ(synth.carrierRelease, 1.0f);
    EXPECT_EQ(synth.getParam(16), 0.0f);
}

// 0.5 · 15 = 7.5: a block value truncates it to 7 (eight voices), automation rounds it to 8 (nine
// voices).
TEST_F(FmSynthTest, UnisonCountKeepsItsSource) {
    synth.setParam(paramIndex(kFmSynthParams, "unisonVoices"), 0.5f, ParamSource::Block);
    EXPECT_EQ(synth.unisonVoices, 8);
    synth.setParam(paramIndex(kFmSynthParams, "unisonVoices"), 0.5f, ParamSource::Automation);
    EXPECT_EQ(synth.unisonVoices, 9);
}

// noteOn makes one random draw and puts it in both phases, clears both operator outputs and
// restarts both envelopes, but leaves the vibrato phase running.
TEST_F(FmSynthTest, NoteOnResetsOperatorsButNotVibrato) {
    FmVoice& v = voice0();
    v.vibratoPhase = 1.25;
    v.modulatorOutput = 3.0;
    v.carrierOutput = -2.0;
    v.noteOn(64, 90, 0.25f, 0.75f);
    EXPECT_TRUE(v.active);
    EXPECT_EQ(v.note, 64);
    EXPECT_EQ(v.detune, 0.25f);
    EXPECT_EQ(v.pan, 0.75f);
    EXPECT_EQ(testRandom().state, 22695477) << "exactly one draw per note";
    EXPECT_EQ(v.modulatorPhase, kFirstDraw);
    EXPECT_EQ(v.carrierPhase, kFirstDraw);
    EXPECT_EQ(v.modulatorOutput, 0.0);
    EXPECT_EQ(v.carrierOutput, 0.0);
    EXPECT_EQ(v.vibratoPhase, 1.25);
    EXPECT_EQ(v.modulatorEnvelope.stage, Envelope::Attack);
    EXPECT_EQ(v.modulatorEnvelope.sustainLevel, 1.0f);
    EXPECT_EQ(v.carrierEnvelope.stage, Envelope::Attack);
    EXPECT_EQ(v.carrierEnvelope.decayTime, 5.0f);
    EXPECT_EQ(v.carrierEnvelope.sustainLevel, 0.75f);
    EXPECT_EQ(v.carrierEnvelope.releaseTime, 1.5f);
}

// Default parameters, note 69: a 440 Hz sine at ratio 1 rising through the
// 1 ms carrier attack, gain (0.8 * 0.4)^2, both pan gains sqrt(0.5).
TEST_F(FmSynthTest, GoldenDefaultNote) {
    // Modulation depth defaults to 0, so the carrier is a plain sine with an envelope ramping
    // linearly over its 1 ms attack.
    synth.noteOn(69, 100, 0);
    render(12);

    const double level = static_cast<double>(0.8f) * static_cast<double>(0.4f);
    const double gain = static_cast<float>(level * level);
    EXPECT_NEAR(gain, 0.1024, 1e-7);
    const double panGain = static_cast<float>(std::sqrt(0.5));
    double phase = kFirstDraw;
    float elapsed = 0.0f;
    // Each frame is computed from the current phase and elapsed time before both advance, so frame
    // 0 uses phase kFirstDraw and envelope level 0.
    for (int i = 0; i < 12; ++i) {
        const double carrier = static_cast<double>(elapsed) / 1.0 * std::sin(phase / kRate * 2.0 * kP);
        const float expected = static_cast<float>(carrier * gain * panGain);
        EXPECT_EQ(left[static_cast<std::size_t>(i)], expected) << "frame " << i;
        EXPECT_EQ(right[static_cast<std::size_t>(i)], expected) << "frame " << i;
        // Elapsed time is rounded to float at each step, so the ramp carries the same rounding as
        // a float timer and matches bit for bit.
        elapsed = static_cast<float>(elapsed + kFrameMs);
        phase += 440.0;
    }
    EXPECT_EQ(left[0], 0.0f) << "both envelopes start at level 0";
    EXPECT_GT(left[11], 0.0f);
}

// Every per-frame term switched on: modulation, both feedbacks, both shapes,
// vibrato, pitch bend, detune-free single voice panned by the spread.
TEST_F(FmSynthTest, GoldenModulatedNote) {
    // Carrier attack 0.01 gives 0.01² · 5000 + 1 = 1.5 ms; modulator coarse 0.04 gives 1.32 steps,
    // truncated to ratio 2, and fine 0.75 adds 0.125.
    const struct { int index; float x; } settings[] = {
        {0, 0.5f},    // modulatorShape
        {1, 0.04f},   // modulatorCoarse: ratio 2
        {2, 0.75f},   // modulatorFine: + 0.125
        {3, 0.4f},    // modulatorFeedback
        {4, 0.5f},    // modulationDepth
        {9, 0.25f},   // carrierShape
        {10, 0.1f},   // carrierCoarse: ratio 4
        {12, 0.3f},   // carrierFeedback
        {13, 0.01f},  // carrierAttack 1.5 ms
        {17, 1.0f},   // volume
        {20, 0.8f},   // unisonSpread: a single voice sits at pan 0.2
        {22, 0.5f},   // vibratoDepth
        {23, 0.1f},   // pitchBend: + 2.4 semitones
    };
    for (const auto& s : settings) synth.setParam(s.index, s.x, ParamSource::Block);
    synth.noteOn(60, 100, 0);
    constexpr int kFrames = 16;
    render(kFrames);

    const auto shape = [](double a) { return 0.2 * std::sin(5.0 * a) + 0.3333333333333333 * std::sin(3.0 * a); };
    const double ratioM = 2.125;
    const double ratioC = 4.0;
    const double depth = 0.25;
    const double level = 1.0 * static_cast<double>(0.4f);
    const double gain = static_cast<float>(level * level);
    // With spread 0.8 a single voice sits at 0.5 + 0.6 · −0.5 = 0.2, so left gets sqrt(0.8) and
    // right sqrt(0.2).
    const double pan = static_cast<float>(0.5 + (2.0 * static_cast<double>(0.8f) - 1.0) * -0.5);
    const double leftGain = static_cast<float>(std::sqrt(1.0 - pan));
    const double rightGain = static_cast<float>(std::sqrt(pan));
    const double basePitch = 60.0 + 24.0 * static_cast<double>(0.1f);
    const double fbM = 0.4f, fbC = 0.3f, shapeM = 0.5f, shapeC = 0.25f, vibDepth = 0.5f;
    const double carrierAttack = 1.5f;

    double phaseM = kFirstDraw, phaseC = kFirstDraw, outM = 0.0, outC = 0.0, vibrato = 0.0;
    float envM = 0.0f, envC = 0.0f;
    for (int i = 0; i < kFrames; ++i) {
        // The modulator's angle feeds back its previous output scaled by 0.5 · feedback².
        const double aM = phaseM / kRate * 2.0 * kP + 0.5 * (fbM * fbM) * outM;
        outM = envM / 1.0 * (std::sin(aM) + shapeM * shape(aM)) * 13.25;
        // The carrier uses this frame's modulator output, so the modulator must be computed first.
        const double aC = phaseC / kRate * 2.0 * kP + 6.625 * (fbC * fbC) * outC + depth * outM;
        outC = envC / carrierAttack * (std::sin(aC) + shapeC * shape(aC));
        const double s = outC * gain;
        EXPECT_EQ(left[static_cast<std::size_t>(i)], static_cast<float>(s * leftGain)) << "frame " << i;
        EXPECT_EQ(right[static_cast<std::size_t>(i)], static_cast<float>(s * rightGain)) << "frame " << i;

        // Pitch for the next frame is 62.4 semitones plus vibrato; the phase step in Hz per frame
        // is the frequency times the operator ratio.
        const double pitch = basePitch + vibDepth * std::sin(vibrato);
        const double f = 440.0 * std::pow(2.0, (pitch - 69.0) * 0.08333333333333333);
        phaseM += f * ratioM;
        phaseC += f * ratioC;
        vibrato += 7.0 / kRate;
        envM = static_cast<float>(envM + kFrameMs);
        envC = static_cast<float>(envC + kFrameMs);
    }
    EXPECT_NE(left[kFrames - 1], right[kFrames - 1]);
}

TEST_F(FmSynthTest, VoiceEndsInsideTheFrameItsReleaseFinishes) {
    synth.noteOn(69, 100, 0);
    render(20);
    // Released during the attack: both operators from their partial levels.
    synth.noteOff(69, 0);
    render(100);
    const FmVoice& v = voice0();
    EXPECT_FALSE(v.active);
    EXPECT_NEAR(v.carrierEnvelope.releaseFrom, 20 * kFrameMs, 1e-6);
    EXPECT_NEAR(v.modulatorEnvelope.releaseFrom, 20 * kFrameMs, 1e-6);
    EXPECT_EQ(v.modulatorEnvelope.stage, Envelope::Finished);
    // The 1.5 ms release writes 67 frames; nothing follows.
    EXPECT_NE(left[66], 0.0f);
    // A 1.5 ms release lasts 66.15 frames, so frames 0 to 66 carry sound and the voice ends inside
    // frame 66.
    for (std::size_t i = 67; i < 100; ++i) ASSERT_EQ(left[i], 0.0f) << i;

    // The last frame does not advance the vibrato, and the next note carries on from it.
    double vibrato = 0.0;
    // Summed by repeated addition to reproduce the voice's own accumulated rounding.
    for (int i = 0; i < 20 + 66; ++i) vibrato += 7.0 / kRate;
    EXPECT_EQ(v.vibratoPhase, vibrato);
    synth.noteOn(70, 100, 0);
    render(1);
    EXPECT_EQ(voice0().vibratoPhase, vibrato + 7.0 / kRate);
}

// A bend of 0.5 adds 12 semitones, doubling the per-frame phase step from 440 to 880 for a voice
// already sounding.
TEST_F(FmSynthTest, PitchBendReachesSoundingVoicesAtTheNextRender) {
    synth.noteOn(69, 100, 0);
    render(10);
    double before = voice0().carrierPhase;
    synth.setParam(paramIndex(kFmSynthParams, "pitchBend"), 0.5f, ParamSource::Automation);
    render(1);
    EXPECT_NEAR(voice0().carrierPhase - before, 880.0, 1e-9);
    before = voice0().carrierPhase;
    synth.setParam(paramIndex(kFmSynthParams, "pitchBend"), 0.0f, ParamSource::Automation);
    render(1);
    EXPECT_NEAR(voice0().carrierPhase - before, 440.0, 1e-9);
}

}  // namespace
