// The instrument framework: note queue, block splitting, unison allocation, common parameters.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tests/test_context.h"
#include "instruments/instrument.h"
#include "instruments/instrument_params.h"

using namespace synthplay;

namespace {

// A voice that shows when it renders: it adds 1 per frame to the left buffer
// while held and to the right buffer once released. It never ends by itself.
class ProbeVoice : public Voice {
public:
    using Voice::Voice;

    void render(float* const* out, int frames) override {
        renderLengths.push_back(frames);
        float* target = released ? out[1] : out[0];
        for (int i = 0; i < frames; ++i) target[i] += 1.0f;
    }
    void noteOn(int n, int velocity, float d, float p) override {
        Voice::noteOn(n, velocity, d, p);
        lastVelocity = velocity;
        released = false;
        ++starts;
    }
    void release() override { released = true; }

    bool released = false;
    int starts = 0;
    int lastVelocity = -1;
    std::vector<int> renderLengths;
};

// The common parameters at indexes 0..5.
class ProbeInstrument : public Instrument {
public:
    ProbeInstrument() : Instrument(kCommonInstrumentParams, testContext()) {
        for (auto& v : voices) v = std::make_unique<ProbeVoice>(this);
    }

    ProbeVoice& probe(int i) { return static_cast<ProbeVoice&>(voice(i)); }
};

constexpr int kBlock = 100;

class InstrumentTest : public ::testing::Test {
protected:

    // Renders one block into the channel buffers, which start out holding junk
    // that the instrument must clear.
    void renderBlock(int frames = kBlock) {
        left.fill(-9.0f);
        right.fill(-9.0f);
        float* buffers[4] = {left.data(), right.data(), nullptr, nullptr};
        synth.render(buffers, frames);
    }

    ProbeInstrument synth;
    std::array<float, kBlock> left{};
    std::array<float, kBlock> right{};
};

TEST_F(InstrumentTest, UnisonDetuneAndPan) {
    struct Case {
        float count, detune, spread;
        std::vector<std::pair<float, float>> expected;  // detune, pan per voice in pool order
    };
    const Case cases[] = {
        {2.0f / 15.0f, 0.12f, 1.0f, {{0.12f, 1.0f}, {0.06f, 0.5f}, {0.0f, 0.0f}}},
        {0.0f, 0.0f, 0.67f, {{0.0f, 0.33f}}},
        {1.0f / 15.0f, 0.5f, 0.5f, {{0.5f, 0.5f}, {0.0f, 0.5f}}},
    };
    for (const Case& c : cases) {
        ProbeInstrument s;
        s.setParam(paramIndex(kCommonInstrumentParams, "unisonVoices"), c.count, ParamSource::Automation);
        s.setParam(paramIndex(kCommonInstrumentParams, "unisonDetune"), c.detune, ParamSource::Automation);
        s.setParam(paramIndex(kCommonInstrumentParams, "unisonSpread"), c.spread, ParamSource::Automation);
        ASSERT_EQ(s.unisonVoices, static_cast<int>(c.expected.size()));
        s.noteOn(60, 100, 0);
        float* buffers[2] = {left.data(), right.data()};
        s.render(buffers, 1);
        for (std::size_t v = 0; v < c.expected.size(); ++v) {
            SCOPED_TRACE(testing::Message() << "voice " << v << " of " << c.expected.size());
            EXPECT_TRUE(s.probe(static_cast<int>(v)).active);
            EXPECT_EQ(s.probe(static_cast<int>(v)).note, 60);
            EXPECT_EQ(s.probe(static_cast<int>(v)).lastVelocity, 100);
            EXPECT_FLOAT_EQ(s.probe(static_cast<int>(v)).detune, c.expected[v].first);
            EXPECT_FLOAT_EQ(s.probe(static_cast<int>(v)).pan, c.expected[v].second);
        }
        EXPECT_FALSE(s.probe(static_cast<int>(c.expected.size())).active);
    }
}

TEST_F(InstrumentTest, FullPoolStartsOnlyTheMostDetunedVoices) {
    synth.setParam(paramIndex(kCommonInstrumentParams, "unisonVoices"), 3.0f / 15.0f, ParamSource::Automation);  // 4 voices a note
    synth.setParam(paramIndex(kCommonInstrumentParams, "unisonDetune"), 0.3f, ParamSource::Automation);
    for (int i = 0; i < 63; ++i) synth.noteOn(40, 1, 0);
    synth.noteOn(41, 1, 0);  // the pool has 4 free voices
    synth.noteOn(42, 1, 0);  // and then none
    renderBlock(1);
    for (int v = 0; v < Instrument::kVoiceCount; ++v) ASSERT_TRUE(synth.probe(v).active);
    EXPECT_EQ(synth.probe(252).note, 41);
    EXPECT_FLOAT_EQ(synth.probe(252).detune, 0.3f);
    EXPECT_EQ(synth.probe(255).note, 41);
    EXPECT_EQ(synth.probe(255).detune, 0.0f);

    // The unplayed note's note-off touches only voices that sound that note.
    synth.noteOff(42, 0);
    renderBlock(1);
    for (int v = 0; v < Instrument::kVoiceCount; ++v) EXPECT_FALSE(synth.probe(v).released) << v;
    synth.noteOff(41, 0);
    renderBlock(1);
    EXPECT_FALSE(synth.probe(251).released);
    for (int v = 252; v < Instrument::kVoiceCount; ++v) EXPECT_TRUE(synth.probe(v).released) << v;
}

TEST_F(InstrumentTest, QueueDropsThe257thPendingEvent) {
    for (int i = 0; i < 257; ++i) synth.noteOn(i, 1, 1000);
    for (int slot = 0; slot < Instrument::kQueueSize; ++slot) {
        EXPECT_EQ(synth.pending(slot).kind, PendingEvent::NoteOn);
        EXPECT_EQ(synth.pending(slot).note, slot);
    }
    // Once due, the 256 queued notes fill the pool; note 256 never plays.
    renderBlock();
    renderBlock();
    EXPECT_EQ(synth.pending(0).delay, 800);
    for (int i = 0; i < 9; ++i) renderBlock();
    EXPECT_EQ(synth.pending(0).kind, PendingEvent::Free);
    for (int v = 0; v < Instrument::kVoiceCount; ++v) EXPECT_EQ(synth.probe(v).note, v);
}

TEST_F(InstrumentTest, NotesStartOnTheirExactFrame) {
    struct Case {
        int delay;
        int blocksBefore;  // whole blocks rendered before the one the note starts in
        int startFrame;
    };
    const Case cases[] = {
        {10, 0, 10},
        {150, 1, 50},
        {99, 0, 99},
        {-5, 0, 0},  // an event that arrives late falls due at once, inside the block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "delay " << c.delay);
        ProbeInstrument s;
        float* buffers[2] = {left.data(), right.data()};
        s.noteOn(50, 1, 0);  // an earlier note, sounding from frame 0
        s.noteOn(60, 1, c.delay);
        for (int b = 0; b < c.blocksBefore; ++b) {
            s.render(buffers, kBlock);
            EXPECT_FALSE(s.probe(1).active);
        }
        if (c.blocksBefore > 0) {
            EXPECT_EQ(s.pending(1).delay, c.startFrame);
        }
        s.render(buffers, kBlock);
        for (int i = 0; i < kBlock; ++i) {
            ASSERT_EQ(left[static_cast<std::size_t>(i)], i < c.startFrame ? 1.0f : 2.0f) << "frame " << i;
        }
        EXPECT_EQ(s.pending(1).kind, PendingEvent::Free);
        // The new voice renders once, from its own frame to the block's end.
        ASSERT_EQ(s.probe(1).renderLengths.size(), 1u);
        EXPECT_EQ(s.probe(1).renderLengths[0], kBlock - c.startFrame);
    }
}

TEST_F(InstrumentTest, NoteOffAndNoteOnAtTheSameFrameFollowQueueOrder) {
    // Note 60 sounds on voice 0; then an off and an on of note 60 fall due at frame 10.
    synth.noteOn(60, 1, 0);
    renderBlock();

    ProbeInstrument onFirst;
    float* buffers[2] = {left.data(), right.data()};
    onFirst.noteOn(60, 1, 0);
    onFirst.render(buffers, kBlock);

    synth.noteOff(60, 10);
    synth.noteOn(60, 1, 10);
    renderBlock();
    // Off first: the old voice is released, then a fresh voice starts and sounds.
    EXPECT_TRUE(synth.probe(0).released);
    EXPECT_TRUE(synth.probe(1).active);
    EXPECT_FALSE(synth.probe(1).released);
    EXPECT_EQ(left[10], 1.0f);
    EXPECT_EQ(right[10], 1.0f);

    onFirst.noteOn(60, 1, 10);
    onFirst.noteOff(60, 10);
    onFirst.render(buffers, kBlock);
    // On first: the new voice is released before it renders a single held frame.
    EXPECT_TRUE(onFirst.probe(1).active);
    EXPECT_TRUE(onFirst.probe(1).released);
    EXPECT_EQ(left[10], 0.0f);
    EXPECT_EQ(right[10], 2.0f);
}

TEST_F(InstrumentTest, ZeroFramesHandlesNothing) {
    synth.noteOn(60, 1, 0);
    left.fill(7.0f);
    float* buffers[2] = {left.data(), right.data()};
    synth.render(buffers, 0);
    EXPECT_EQ(left[0], 7.0f);
    EXPECT_EQ(synth.pending(0).kind, PendingEvent::NoteOn);
    EXPECT_FALSE(synth.probe(0).active);
}

TEST_F(InstrumentTest, AllNotesOffReleasesVoicesAndDropsQueuedEvents) {
    synth.noteOn(60, 1, 0);
    synth.noteOn(61, 1, 50);
    renderBlock(10);
    synth.allNotesOff();
    renderBlock();
    EXPECT_TRUE(synth.probe(0).released);
    EXPECT_FALSE(synth.probe(1).active);
    for (int slot = 0; slot < 2; ++slot) EXPECT_EQ(synth.pending(slot).kind, PendingEvent::Free);
}

TEST_F(InstrumentTest, UnisonCountTruncatesFromBlocksAndRoundsFromAutomation) {
    struct Case {
        float x;
        ParamSource source;
        int voices;
    };
    const Case cases[] = {
        {0.0f, ParamSource::Block, 1},
        {0.06666667f, ParamSource::Block, 2},  // what getParam reports for 2 voices
        {1.0f, ParamSource::Block, 16},
        {0.1f, ParamSource::Block, 2},         // 15x = 1.50000002
        {0.1f, ParamSource::Automation, 3},
        {0.5f, ParamSource::Block, 8},         // 15x = 7.5 exactly
        {0.5f, ParamSource::Automation, 9},    // tie goes to the even 8
        {1.0f, ParamSource::Automation, 16},
    };
    for (const Case& c : cases) {
        synth.setParam(paramIndex(kCommonInstrumentParams, "unisonVoices"), c.x, c.source);
        EXPECT_EQ(synth.unisonVoices, c.voices) << c.x << (c.source == ParamSource::Block ? " block" : " automation");
    }
    synth.setParam(paramIndex(kCommonInstrumentParams, "unisonVoices"), 0.06666667f, ParamSource::Block);
    EXPECT_EQ(synth.getParam(0), 0.06666667f);
}

TEST_F(InstrumentTest, CommonParameterMappings) {
    EXPECT_EQ(synth.vibratoRate, 7.0);
    synth.setParam(paramIndex(kCommonInstrumentParams, "vibratoRate"), 0.5f, ParamSource::Block);
    EXPECT_DOUBLE_EQ(synth.vibratoRate, 24.5);
    EXPECT_FLOAT_EQ(synth.getParam(3), 0.5f);
    // At x = 0 the inverse's difference comes out a hair below zero: it reads 0.
    synth.setParam(paramIndex(kCommonInstrumentParams, "vibratoRate"), 0.0f, ParamSource::Block);
    EXPECT_EQ(synth.getParam(3), 0.0f);
    for (int index : {1, 2, 4, 5}) {
        synth.setParam(index, 0.375f, ParamSource::Automation);
        EXPECT_EQ(synth.getParam(index), 0.375f) << index;
    }
}

}  // namespace
