// Analog synth: parameter mappings, start phases, tuning, noise draws, voice end, gain and pan.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "instruments/analog_synth_params.h"
#include "tests/test_context.h"
#include "instruments/analog_synth.h"
#include "core/random_source.h"

using namespace synthplay;

namespace {

constexpr double kRandomStep = 0.003921568859368563;  // 1/255 as a float constant

// Random state after `draws` steps of the multiplicative sequence.
std::int32_t stateAfter(std::int32_t state, int draws) {
    std::uint32_t s = static_cast<std::uint32_t>(state);
    for (int i = 0; i < draws; ++i) s *= 22695477u;
    return static_cast<std::int32_t>(s);
}

// Stereo output of one render call.
struct Output {
    explicit Output(int frames) : left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames)) {}
    std::vector<float> left, right;
    std::array<float*, 4> buffers() { return {left.data(), right.data(), nullptr, nullptr}; }
};

Output render(AnalogSynth& synth, int frames) {
    Output out(frames);
    auto buffers = out.buffers();
    synth.render(buffers.data(), frames);
    return out;
}

AnalogVoice& voice(AnalogSynth& synth, int i) { return static_cast<AnalogVoice&>(synth.voice(i)); }

class AnalogSynthTest : public ::testing::Test {
protected:
    void SetUp() override {
        testRandom().reset();
    }
    // A synth whose voices have the start phases of a fresh random sequence.
    static std::unique_ptr<AnalogSynth> freshSynth() {
        testRandom().reset();
        return std::make_unique<AnalogSynth>(testContext());
    }
};

}  // namespace

// Voices are built in pool order, each drawing its three oscillators' start phases.
TEST_F(AnalogSynthTest, ConstructionDrawsThreeStartPhasesPerVoice) {
    auto synth = freshSynth();
    EXPECT_EQ(testRandom().state, stateAfter(1, 768));
    // The sequence from state 1 begins 222, 247, 250, 37 (times 1/255).
    EXPECT_EQ(voice(*synth, 0).oscillators[0].phase, (222 * kRandomStep * 2.0) * 3.141592);
    EXPECT_EQ(voice(*synth, 0).oscillators[1].phase, (247 * kRandomStep * 2.0) * 3.141592);
    EXPECT_EQ(voice(*synth, 0).oscillators[2].phase, (250 * kRandomStep * 2.0) * 3.141592);
    EXPECT_EQ(voice(*synth, 1).oscillators[0].phase, (37 * kRandomStep * 2.0) * 3.141592);
    EXPECT_EQ(voice(*synth, 1).oscillators[1].integrator, 0.0);
}

TEST_F(AnalogSynthTest, ParameterMappingsAndReadBack) {
    struct Case {
        int index;
        float x;
        std::function<double(const AnalogSynth&)> field;
        double stored;
    };
    const Case cases[] = {
        {1, 0.3f, [](const AnalogSynth& s) { return s.oscillators[0].pulseOffset; }, 0.7},
        {11, 0.0f, [](const AnalogSynth& s) { return s.oscillators[2].pulseOffset; }, 1.0},
        {8, 0.5f, [](const AnalogSynth& s) { return s.oscillators[1].coarse; }, 0.5},
        {14, 0.25f, [](const AnalogSynth& s) { return s.oscillators[2].fine; }, 0.25},
        {15, 0.5f, [](const AnalogSynth& s) { return s.noiseLevel; }, 0.5},
        {17, 0.0f, [](const AnalogSynth& s) { return s.cutoff; }, 20.0},
        {17, 0.5f, [](const AnalogSynth& s) { return s.cutoff; }, 5015.0},
        {17, 1.0f, [](const AnalogSynth& s) { return s.cutoff; }, 20000.0},
        {18, 1.0f, [](const AnalogSynth& s) { return s.filterDamping; }, 0.0},
        {19, 0.75f, [](const AnalogSynth& s) { return s.filterEnvAmount; }, 0.75},
        {20, 0.5f, [](const AnalogSynth& s) { return s.ampAttack; }, 1251.0},
        {22, 0.25f, [](const AnalogSynth& s) { return s.ampSustain; }, 0.25},
        {27, 1.0f, [](const AnalogSynth& s) { return s.filterRelease; }, 5001.0},
        {28, 0.25f, [](const AnalogSynth& s) { return s.volume; }, 0.25},
        {29, 1.0f, [](const AnalogSynth& s) { return s.unisonVoices; }, 16.0},
        {32, 0.5f, [](const AnalogSynth& s) { return s.vibratoRate; }, 24.5},
        {34, 0.125f, [](const AnalogSynth& s) { return s.pitchBend; }, 0.125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        AnalogSynth synth{testContext()};
        synth.setParam(c.index, c.x, ParamSource::Block);
        EXPECT_NEAR(c.field(synth), c.stored, 1e-6 * (1.0 + std::fabs(c.stored)));
        EXPECT_NEAR(synth.getParam(c.index), c.x, 1e-6);
    }
}

// Constructor values that are off the mapping curves read back through the inverse.
TEST_F(AnalogSynthTest, FreshInstrumentReadsBack) {
    AnalogSynth synth{testContext()};
    EXPECT_NEAR(synth.getParam(17), 0.9995, 1e-4);  // 19980 Hz
    EXPECT_EQ(synth.getParam(20), 0.0f);            // 1 ms
    EXPECT_NEAR(synth.getParam(21), 0.028284, 1e-6);
    EXPECT_NEAR(synth.getParam(23), 0.01, 1e-6);
    EXPECT_EQ(synth.getParam(1), 0.5f);
    EXPECT_EQ(synth.getParam(2), 1.0f);
    EXPECT_EQ(synth.getParam(18), 0.0f);
    EXPECT_EQ(synth.getParam(26), 1.0f);
}

// Indices outside the table are ignored by setParam and read as osc1Shape.
TEST_F(AnalogSynthTest, UnknownIndices) {
    AnalogSynth synth{testContext()};
    synth.setParam(paramIndex(kAnalogSynthParams, "osc1Shape"), 0.25f, ParamSource::Block);
    std::array<float, 35> before;
    for (int i = 0; i < 35; ++i) before[static_cast<std::size_t>(i)] = synth.getParam(i);
    synth.setParam(35, 0.9f, ParamSource::Block);
    synth.setParam(-1, 0.9f, ParamSource::Automation);
    for (int i = 0; i < 35; ++i) EXPECT_EQ(synth.getParam(i), before[static_cast<std::size_t>(i)]) << i;
    for (int i : {-1, 35, 1000}) EXPECT_EQ(synth.getParam(i), 0.25f) << i;
}

// int(x · 3) truncates from a parameter block and rounds half to even from automation.
TEST_F(AnalogSynthTest, FilterModeConversionDependsOnSource) {
    struct Case { float x; int fromBlock; int fromAutomation; };
    const Case cases[] = {
        {0.0f, 0, 0}, {1.0f / 3.0f, 1, 1}, {2.0f / 3.0f, 2, 2}, {1.0f, 3, 3}, {0.5f, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        AnalogSynth synth{testContext()};
        synth.setParam(paramIndex(kAnalogSynthParams, "filterMode"), c.x, ParamSource::Block);
        EXPECT_EQ(synth.filterMode, c.fromBlock);
        EXPECT_EQ(synth.getParam(16), static_cast<float>(c.fromBlock * 0.3333333432674408));
        synth.setParam(paramIndex(kAnalogSynthParams, "filterMode"), c.x, ParamSource::Automation);
        EXPECT_EQ(synth.filterMode, c.fromAutomation);
    }
}

// Coarse tuning adds floor(coarse · 24.99) semitones: a coarse-tuned note renders
// exactly like the untuned note that many semitones higher.
TEST_F(AnalogSynthTest, CoarseTuningAddsWholeSemitones) {
    struct Case { float coarse; int semitones; };
    const Case cases[] = {{1.0f, 24}, {0.5f, 12}, {0.04f, 0}, {0.08f, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coarse);
        auto tuned = freshSynth();
        tuned->setParam(paramIndex(kAnalogSynthParams, "osc1Coarse"), c.coarse, ParamSource::Block);
        tuned->noteOn(40, 100, 0);
        auto reference = freshSynth();
        reference->noteOn(40 + c.semitones, 100, 0);
        const Output a = render(*tuned, 400);
        const Output b = render(*reference, 400);
        EXPECT_EQ(a.left, b.left);
    }
}

// Noise draws one random value per frame, and only when its squared level,
// rounded to single precision, is above 0.
TEST_F(AnalogSynthTest, NoiseDrawsOnlyWhenAudible) {
    struct Case { float noiseLevel; int drawsPerFrame; };
    const Case cases[] = {{0.0f, 0}, {1e-30f, 0}, {0.5f, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noiseLevel);
        AnalogSynth synth{testContext()};
        synth.setParam(paramIndex(kAnalogSynthParams, "noiseLevel"), c.noiseLevel, ParamSource::Block);
        synth.noteOn(60, 100, 0);
        testRandom().reset();
        render(synth, 100);
        EXPECT_EQ(testRandom().state, stateAfter(1, 100 * c.drawsPerFrame));
    }
}

// A silent oscillator is not stepped; raised again, it resumes from where it stood.
TEST_F(AnalogSynthTest, SilentOscillatorFreezesAndResumes) {
    auto synth = freshSynth();
    synth->noteOn(60, 100, 0);
    AnalogVoice& v = voice(*synth, 0);
    const double startPhase = v.oscillators[1].phase;
    render(*synth, 200);
    EXPECT_EQ(v.oscillators[1].phase, startPhase);
    EXPECT_EQ(v.oscillators[1].integrator, 0.0);

    synth->setParam(paramIndex(kAnalogSynthParams, "osc2Level"), 0.5f, ParamSource::Automation);
    render(*synth, 1);
    EXPECT_EQ(v.oscillators[1].phase, startPhase + 1.0);
    EXPECT_NE(v.oscillators[1].integrator, 0.0);
}

// The voice's last frame is the one on which the amplitude release finishes: its
// sample is still added, nothing after it, and neither the vibrato nor the filter
// envelope advances for it.
TEST_F(AnalogSynthTest, VoiceEndsOnTheFrameItsAmplitudeFinishes) {
    AnalogSynth synth{testContext()};
    synth.noteOn(60, 100, 0);
    render(synth, 600);  // well into the sustain
    synth.noteOff(60, 0);
    const Output out = render(synth, 100);

    // A 1.5 ms release lasts 67 frames at 44100 Hz: frames 0..66.
    const int lastFrame = 66;
    EXPECT_NE(out.left[lastFrame], 0.0f);
    for (int i = lastFrame + 1; i < 100; ++i) ASSERT_EQ(out.left[static_cast<std::size_t>(i)], 0.0f) << i;

    AnalogVoice& v = voice(synth, 0);
    EXPECT_FALSE(v.active);
    EXPECT_EQ(v.ampEnvelope.stage, Envelope::Finished);
    EXPECT_EQ(v.filterEnvelope.stage, Envelope::Release);  // same release time, one advance short
    double phase = 0.0;
    for (int i = 0; i < 600 + lastFrame; ++i) phase += 7.0 / 44100.0;
    EXPECT_EQ(v.vibratoPhase, phase);
}

// The voice adds its signal inverted, scaled by 16 · (0.4 · volume)², and panned
// with √(1 − pan) left and √pan right.
TEST_F(AnalogSynthTest, InvertedGainAndPan) {
    // A start phase of −6.5 fires six full impulses: the filtered signal of the
    // first frames is clearly positive, so the output must be negative.
    auto play = [](float volume, float spread) {
        auto synth = freshSynth();
        synth->setParam(paramIndex(kAnalogSynthParams, "volume"), volume, ParamSource::Block);
        synth->setParam(paramIndex(kAnalogSynthParams, "unisonSpread"), spread, ParamSource::Block);  // single voice: pan = 1 − spread
        voice(*synth, 0).oscillators[0].phase = -6.5;
        synth->noteOn(60, 100, 0);
        return render(*synth, 8);
    };
    const Output centre = play(0.5f, 0.5f);
    for (int i = 1; i < 7; ++i) {
        EXPECT_LT(centre.left[static_cast<std::size_t>(i)], 0.0f) << i;
        EXPECT_EQ(centre.left[static_cast<std::size_t>(i)], centre.right[static_cast<std::size_t>(i)]) << i;
    }

    struct Case { float volume; double gain; };
    for (const Case& c : {Case{0.25f, -0.16}, Case{1.0f, -2.56}}) {
        SCOPED_TRACE(c.volume);
        const Output out = play(c.volume, 0.5f);
        for (int i = 1; i < 7; ++i) {
            const double expected = centre.left[static_cast<std::size_t>(i)] * (c.gain / -0.64);
            EXPECT_NEAR(out.left[static_cast<std::size_t>(i)], expected, 1e-6 * std::fabs(expected)) << i;
        }
    }

    const Output hardLeft = play(0.5f, 1.0f);  // pan 0
    const Output hardRight = play(0.5f, 0.0f);  // pan 1
    for (int i = 1; i < 7; ++i) {
        const std::size_t f = static_cast<std::size_t>(i);
        EXPECT_EQ(hardLeft.right[f], 0.0f);
        EXPECT_EQ(hardRight.left[f], 0.0f);
        EXPECT_NEAR(hardLeft.left[f], centre.left[f] / std::sqrt(0.5), 1e-6 * std::fabs(hardLeft.left[f]));
    }
}

// Every per-frame term of one voice at once: a sawtooth, a pulse and a blend
// with coarse and fine offsets (two of them from negative start phases), noise,
// the band-pass swept up by the filter envelope, resonance, both envelopes from
// attack into decay, vibrato, pitch bend, detune and pan; between the two calls
// automation deepens the vibrato and raises the cutoff. The expected bits come
// from the reference model in tools/golden/ (make_golden.py prints them).
TEST_F(AnalogSynthTest, GoldenVoice) {
    constexpr std::uint32_t kExpectedBits[][2] = {
        {0x00000000, 0x00000000}, {0xbb652e73, 0xbb282c57}, {0xbc3e4ded, 0xbc0ba52f}, {0xbcb3e777, 0xbc840379},
        {0xbcf89426, 0xbcb6682b}, {0xbd0a65fd, 0xbccb1d02}, {0xbceba4d7, 0xbcacea55}, {0xbc569a33, 0xbc1d799e},
        {0x3b985756, 0x3b5f9361}, {0x3cbe98d2, 0x3c8bdc24}, {0x3d13ff0b, 0x3cd932fa}, {0x3d2e6047, 0x3cffea04},
        {0x3d19b63f, 0x3ce1965f}, {0x3c0c9029, 0x3bce4a50}, {0xbcfe7551, 0xbcbab8a8}, {0xbd68c203, 0xbd2acc2e},
        {0xbcc4a2dd, 0xbc904aa1}, {0x3c0e8bca, 0x3bd1334e}, {0x3cbdf86c, 0x3c8b6671}, {0x3d457bcb, 0x3d10e9d0},
        {0x3d0fe49b, 0x3cd32d5c}, {0x3c422c92, 0x3c0e7c1e}, {0xb926224c, 0xb8f3d169}, {0xbcc68dae, 0xbc91b2ca},
        {0xbd3c59e6, 0xbd0a3644}, {0xbba653ee, 0xbb741a42}, {0x3cefa67b, 0x3cafdaf2}, {0x3b2965d9, 0x3af89baa},
        {0x3cc155f6, 0x3c8ddea3}, {0x3d6cb7fc, 0x3d2db43b}, {0x3d90c1cc, 0x3d5471fb}, {0x3c2ac7d1, 0x3bfaa326},
        {0xbd9366b5, 0xbd585368}, {0xbc8b2d5d, 0xbc4c419c}, {0x3da74de1, 0x3d758915}, {0x3d3db989, 0x3d0b384b},
        {0xbcc59215, 0xbc90fa2a}, {0x3cd9a308, 0x3c9fb3a8}, {0xbbaccecf, 0xbb7d9cd3}, {0xbde71208, 0xbda98f32},
        {0x3db45804, 0x3d845610}, {0x3cc85ce2, 0x3c9306af}, {0xbc152a8f, 0xbbdaea8c}, {0xbd84d7ce, 0xbd42f5d0},
        {0xbcc81b0b, 0xbc92d660}, {0x3dc0c1bb, 0x3d8d71de}, {0x3d002d97, 0x3cbc1d2f}, {0xbd7ab72a, 0xbd37f991},
        {0x3d592ca8, 0x3d1f5ccb}, {0x3c6a6f46, 0x3c2c072c}, {0xbd3c2953, 0xbd0a129f}, {0x3bdec0bb, 0x3ba374b7},
        {0x3cfd6d5e, 0x3cb9f6f9}, {0xbd0bd4f3, 0xbccd3790}, {0x3beed5f8, 0x3baf41f1}, {0x3a819de2, 0x3a3e39b1},
        {0xbcd63e63, 0xbc9d363f}, {0x3cb587dc, 0x3c853506}, {0x3c5714f0, 0x3c1dd3af}, {0xbccae7ab, 0xbc94e43b},
        {0xbd08475c, 0xbcc800a6}, {0x3cb41bbd, 0x3c8429d5}, {0x3d6d30be, 0x3d2e0cd8}, {0x3c66eaf7, 0x3c297287},
    };
    auto synth = freshSynth();  // voice 1 starts at 37, -30 and -48 times 2 * 3.141592 / 255 samples
    const struct { int index; float x; } settings[] = {
        {0, 0.0f}, {2, 0.9f}, {3, 0.08f}, {4, 0.3f},     // osc 1: sawtooth, +1.3 semitones
        {5, 1.0f}, {6, 0.3f}, {7, 0.7f}, {8, 0.5f},      // osc 2: pulse of width 0.3, +12
        {10, 0.4f}, {11, 0.8f}, {12, 0.6f}, {14, -0.2f}, // osc 3: blend, width 0.8, -0.2
        {15, 0.5f},                                      // noise
        {16, 0.7f},                                      // band-pass
        {17, 0.3f}, {18, 0.6f}, {19, 0.85f},             // cutoff 1818.2 Hz, resonance, upward sweep
        {20, 0.0f}, {21, 0.01f}, {22, 0.4f},             // amplitude: 1 ms attack, 1.5 ms decay
        {24, 0.0f}, {25, 0.012f}, {26, 0.3f},            // filter: 1 ms attack, 1.72 ms decay
        {28, 0.8f},                                      // volume
        {32, 0.9f}, {33, 0.35f}, {34, 0.03f},            // vibrato 63.7 rad/s, 0.35 semitones; bend +0.72
    };
    for (const auto& s : settings) synth->setParam(s.index, s.x, ParamSource::Block);
    testRandom().reset();  // the noise draws the sequence from its start, as after loading a song
    AnalogVoice& v = voice(*synth, 1);
    v.noteOn(57, 100, 0.3f, 0.35f);

    constexpr int kFrames = static_cast<int>(std::size(kExpectedBits));
    constexpr int kFirstCall = 40;
    Output out(kFrames);
    float* first[2] = {out.left.data(), out.right.data()};
    v.render(first, kFirstCall);
    synth->setParam(paramIndex(kAnalogSynthParams, "vibratoDepth"), 0.6f, ParamSource::Automation);
    synth->setParam(paramIndex(kAnalogSynthParams, "cutoff"), 0.45f, ParamSource::Automation);
    float* second[2] = {out.left.data() + kFirstCall, out.right.data() + kFirstCall};
    v.render(second, kFrames - kFirstCall);

    for (std::size_t i = 0; i < std::size(kExpectedBits); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out.left[i]), kExpectedBits[i][0])
            << "left, frame " << i << ": " << out.left[i] << " vs " << std::bit_cast<float>(kExpectedBits[i][0]);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out.right[i]), kExpectedBits[i][1])
            << "right, frame " << i << ": " << out.right[i] << " vs " << std::bit_cast<float>(kExpectedBits[i][1]);
    }
}
