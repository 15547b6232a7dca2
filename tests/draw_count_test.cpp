// Counting an instrument's random draws ahead of a render: the count always equals the draws made.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "instruments/analog_synth_params.h"
#include "core/random_source.h"
#include "instruments/analog_synth.h"
#include "instruments/fm_synth.h"
#include "instruments/sampler.h"

using namespace synthplay;

namespace {

constexpr double kRate = 8000.0;  // short envelopes in frames keep the run fast

// A small fixed generator, so the stream of events is the same everywhere.
class Stream {
public:
    explicit Stream(std::uint32_t seed) : state(seed) {}
    int below(int n) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(n));
    }

private:
    std::uint32_t state;
};

struct Scenario {
    const char* name;
    std::unique_ptr<Instrument> (*make)(RandomSource& random);
    // Changes the envelope times (ms) that decide when voices end.
    void (*setTimes)(Instrument& instrument, float attack, float decay, float release);
    // Turns the analog noise off and on again; nothing for the others.
    void (*setNoise)(Instrument& instrument, bool on);
};

std::unique_ptr<Instrument> makeAnalog(RandomSource& random) {
    auto synth = std::make_unique<AnalogSynth>(DeviceContext{kRate, random});
    synth->noiseLevel = 0.6f;
    return synth;
}
void analogTimes(Instrument& instrument, float attack, float decay, float release) {
    auto& synth = static_cast<AnalogSynth&>(instrument);
    synth.ampAttack = attack, synth.ampDecay = decay, synth.ampRelease = release;
    // The filter envelope never ends a voice: times unlike the amplitude's show it.
    synth.filterAttack = release, synth.filterRelease = attack;
}
void analogNoise(Instrument& instrument, bool on) {
    // Automation maps the level as is; its square is what the voices test.
    instrument.setParam(paramIndex(kAnalogSynthParams, "noiseLevel"), on ? 0.6f : 0.0f, ParamSource::Automation);
}

std::unique_ptr<Instrument> makeFm(RandomSource& random) { return std::make_unique<FmSynth>(DeviceContext{kRate, random}); }
void fmTimes(Instrument& instrument, float attack, float decay, float release) {
    auto& synth = static_cast<FmSynth&>(instrument);
    synth.carrierAttack = attack, synth.carrierDecay = decay, synth.carrierRelease = release;
    // The modulator's envelope never ends a voice.
    synth.modulatorRelease = attack;
}

std::unique_ptr<Instrument> makeSampler(RandomSource& random) {
    return std::make_unique<Sampler>(DeviceContext{kRate, random});
}
void noTimes(Instrument&, float, float, float) {}
void noNoise(Instrument&, bool) {}

int activeVoices(Instrument& instrument) {
    int active = 0;
    for (int i = 0; i < Instrument::kVoiceCount; ++i) active += instrument.voice(i).active ? 1 : 0;
    return active;
}

}  // namespace

// A fixed-seed stream of note-ons and note-offs (the same note twice,
// overlapping notes, late and early delays), unison from 0 to 8, envelope
// times that end voices in the middle of a pass, noise switched off and on,
// and passes of varied sizes. Before each pass the count is taken; after it
// the source must have moved by exactly that many draws.
TEST(DrawCount, PredictsEveryPassOfARandomNoteStream) {
    const Scenario scenarios[] = {
        {"analog", makeAnalog, analogTimes, analogNoise},
        {"fm", makeFm, fmTimes, noNoise},
        {"sampler", makeSampler, noTimes, noNoise},
    };
    constexpr std::array<int, 7> kPasses = {1, 2, 7, 64, 97, 256, 1024};
    std::vector<float> left(1024), right(1024);
    float* buffers[4] = {left.data(), right.data(), nullptr, nullptr};

    for (const Scenario& s : scenarios) {
        RandomSource random;
        std::unique_ptr<Instrument> instrument = s.make(random);
        Stream stream(2024);
        int fullPools = 0, passesWithDraws = 0, passesEndingVoices = 0;
        for (int pass = 0; pass < 600; ++pass) {
            // Every other hundred passes, note-offs are rare and the pool fills up.
            const bool filling = pass / 100 % 2 == 1;
            const int frames = kPasses[static_cast<std::size_t>(stream.below(static_cast<int>(kPasses.size())))];
            // Between passes: events for this pass and later ones, and parameter changes.
            const int events = stream.below(6);
            for (int e = 0; e < events; ++e) {
                const int note = 40 + stream.below(12);
                const int delay = stream.below(2 * frames + 1) - 1;  // a late one (−1) falls due at once
                if (stream.below(filling ? 20 : 3) != 0) instrument->noteOn(note, 100, delay);
                else instrument->noteOff(note, delay);
            }
            if (stream.below(8) == 0) instrument->unisonVoices = stream.below(9);  // 0: a note-on starts none
            if (stream.below(8) == 0) {
                const float times[] = {0.2f, 1.0f, 3.0f, 12.0f, 60.0f};
                s.setTimes(*instrument, times[stream.below(5)], times[stream.below(5)], times[stream.below(5)]);
            }
            if (stream.below(10) == 0) s.setNoise(*instrument, stream.below(3) != 0);
            if (!filling && stream.below(40) == 0) instrument->allNotesOff();

            const int before = activeVoices(*instrument);
            const std::int32_t start = random.state;
            const std::uint64_t predicted = instrument->drawsInNextRender(frames);
            instrument->render(buffers, frames);
            ASSERT_EQ(random.state, RandomSource::advanced(start, predicted))
                << s.name << " pass " << pass << " of " << frames << " frames, predicted " << predicted;

            const int after = activeVoices(*instrument);
            if (after == Instrument::kVoiceCount) ++fullPools;
            if (predicted > 0) ++passesWithDraws;
            if (after < before) ++passesEndingVoices;
        }
        // The stream reached the cases that matter for the drawing instruments.
        if (s.make != makeSampler) {
            EXPECT_GT(fullPools, 0) << s.name;
            EXPECT_GT(passesWithDraws, 100) << s.name;
            EXPECT_GT(passesEndingVoices, 20) << s.name;
        } else {
            EXPECT_EQ(passesWithDraws, 0);
        }
    }
}

// The cases the count must handle exactly, one pass each, on a fresh synth.
TEST(DrawCount, EdgesOfOnePass) {
    struct Case {
        const char* name;
        bool analog;
        int unison;
        int heldVoices;  // sounding at sustain before the pass
        std::vector<std::array<int, 3>> events;  // {note-on 1 / note-off 0, note, delay}
        float release;  // ms
        int frames;
        std::uint64_t draws;
    };
    // At 8000 Hz a frame is 0.125 ms. The analog attack and decay of 1 and 5 ms
    // reach the sustain after 8 + 40 frames.
    const Case cases[] = {
        // Analog with noise: one draw per voice-frame.
        {"held voices draw every frame", true, 1, 3, {}, 1.0f, 100, 300},
        {"a note-on mid-pass", true, 2, 0, {{1, 60, 30}}, 1.0f, 100, 2 * 70},
        // A release of 1 ms: 8 frames, the frame on which it finishes the last.
        {"a release ends mid-pass", true, 1, 1, {{0, 40, 10}}, 1.0f, 100, 10 + 8},
        {"a note-off before its note-on at the same frame", true, 1, 0, {{0, 60, 5}, {1, 60, 5}}, 1.0f, 50, 45},
        {"a note-on then its note-off at the same frame", true, 1, 0, {{1, 60, 5}, {0, 60, 5}}, 1.0f, 50, 8},
        {"no unison voices", true, 0, 0, {{1, 60, 0}}, 1.0f, 50, 0},
        {"an event after the pass", true, 1, 0, {{1, 60, 50}}, 1.0f, 50, 0},
        // FM: one draw per voice a note-on starts.
        {"fm unison", false, 8, 0, {{1, 60, 0}, {1, 61, 3}}, 1.0f, 10, 16},
        {"fm nearly full pool", false, 8, 252, {{1, 60, 0}, {1, 61, 0}}, 1.0f, 10, 4},
        {"fm voices freed mid-pass", false, 4, 254, {{0, 40, 0}, {1, 60, 20}}, 1.0f, 30, 4},
        {"fm nothing queued", false, 8, 10, {}, 1.0f, 100, 0},
    };
    std::vector<float> left(1024), right(1024);
    float* buffers[4] = {left.data(), right.data(), nullptr, nullptr};
    for (const Case& c : cases) {
        RandomSource random;
        std::unique_ptr<Instrument> instrument = c.analog ? makeAnalog(random) : makeFm(random);
        (c.analog ? analogTimes : fmTimes)(*instrument, 1.0f, 5.0f, c.release);
        // Held voices on notes 40, 41, ...: one voice each, at their sustain.
        instrument->unisonVoices = 1;
        for (int v = 0; v < c.heldVoices; ++v) instrument->noteOn(40 + v % 8, 100, 0);
        instrument->render(buffers, 60);
        ASSERT_EQ(activeVoices(*instrument), c.heldVoices) << c.name;
        instrument->unisonVoices = c.unison;
        for (const auto& [on, note, delay] : c.events) {
            if (on) instrument->noteOn(note, 100, delay);
            else instrument->noteOff(note, delay);
        }
        const std::int32_t start = random.state;
        EXPECT_EQ(instrument->drawsInNextRender(c.frames), c.draws) << c.name;
        instrument->render(buffers, c.frames);
        EXPECT_EQ(random.state, RandomSource::advanced(start, c.draws)) << c.name;
    }
}
