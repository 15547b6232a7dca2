// Polyphonic instrument base: a fixed voice pool, a sample-accurate note queue and
// the six parameters shared by the synthesizers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/device.h"
#include "instruments/envelope.h"
#include "instruments/vibrato_sines.h"

namespace synthplay {

class Instrument;

// One voice of an instrument's pool. Voices add into the two output buffers and
// clear `active` themselves when their sound has ended.
class Voice {
public:
    explicit Voice(Instrument* owner) : owner(owner) {}
    virtual ~Voice() = default;
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    // Adds `frames` frames into out[0] and out[1], starting at their first element.
    virtual void render(float* const* out, int frames) = 0;
    virtual void noteOn(int note, int velocity, float detune, float pan);
    virtual void release() {}
    // The voice's changing state (core/state_visitor.h); a concrete voice
    // visits its own fields after the base's.
    virtual void visitState(StateVisitor& visitor);

    bool active = false;
    std::int32_t note = 0;
    float detune = 0.0f;        // semitones added to the note, fixed at note start
    float pan = 0.5f;           // 0 left .. 1 right, fixed at note start
    double vibratoPhase = 0.0;  // radians; runs on from note to note
    Instrument* owner;
};

struct PendingEvent {
    enum Kind : std::int32_t { Free = 0, NoteOn = 1, NoteOff = 2 };
    std::int32_t kind = Free;
    std::int32_t delay = 0;  // frames from the current render position until due
    std::int32_t note = 0;
    std::int32_t velocity = 0;
};

class Instrument : public Device {
public:
    static constexpr int kVoiceCount = 256;
    static constexpr int kQueueSize = 256;

    // `table` ends with the common rows (kCommonInstrumentParams).
    Instrument(std::span<const ParamRow> table, const DeviceContext& context);

    void render(BufferSet buffers, int frames) override;
    void allNotesOff() override;  // part of the device interface; only the tests call it
    void noteOn(int note, int velocity, int delay) override;
    void noteOff(int note, int delay) override;

    // How many values the next render of `frames` frames draws from the random
    // source, given the events queued and the parameters set for it: a dry run
    // of render's control flow (events in slot order at their frames, voices
    // started and released, each voice until its ending envelope finishes)
    // without any sound, on copies; the instrument is left as it was.
    std::uint64_t drawsInNextRender(int frames) const override;
    // The parameters, the note queue and every voice of the pool.
    void visitState(StateVisitor& visitor) override;

    // Called by Voice::noteOn: the voice joins the ones a render visits.
    void voiceStarted(const Voice& started);

    Voice& voice(int i) { return *voices[static_cast<std::size_t>(i)]; }
    const PendingEvent& pending(int slot) const { return queue[static_cast<std::size_t>(slot)]; }

    // --- common parameters, read by the voices while they render ---
    // (instruments/instrument_params.h declares them with their initial values)
    std::int32_t unisonVoices;  // voices a note-on starts
    float unisonDetune;         // semitones of the most detuned unison voice
    float unisonSpread;         // pan of the first unison voice
    double vibratoRate;         // rad/s: (x^2 + 0.1) * 70
    float vibratoDepth;         // semitones
    float pitchBend;            // fraction of 24 semitones

    // --- the song around it ---
    const double sampleRate;  // frames per second
    RandomSource& random;     // its channel's share of the song's sequence

    // The vibrato sines of the last phase sequence a voice ran through.
    VibratoSines vibratoSines;

protected:
    // What the dry run needs to know of a concrete instrument's voices.
    // Values drawn by each voice a note-on starts.
    virtual int drawsPerVoiceStarted() const { return 0; }
    // Whether every frame a voice renders draws one value, for the whole of
    // the next render (parameters change only between renders).
    virtual bool everyVoiceFrameDraws() const { return false; }
    // The envelope whose end ends the voice, and that envelope as a note-on
    // starts it; a release puts it into its release stage.
    virtual const Envelope* endingEnvelope(const Voice&) const { return nullptr; }
    virtual Envelope startedEndingEnvelope() const { return Envelope{}; }

    // Concrete instruments fill the pool in their constructors.
    std::array<std::unique_ptr<Voice>, kVoiceCount> voices;

private:
    void queueEvent(std::int32_t kind, int note, int velocity, int delay);
    void startNote(int note, int velocity);
    void releaseNote(int note);

    // The one walk of a render through its queue: sub-blocks that end where
    // a queued event falls due; at a sub-block's start the events due are
    // handled in slot order, then the sounding voices render it. The pass
    // either renders (RenderPass: this instrument's queue and voices) or
    // counts draws (DrawCountPass: copies of the events, the voices as their
    // notes and ending envelopes); both take this path, so the count follows
    // every turn the render takes.
    template <class Pass>
    static void walkSchedule(PendingEvent* slots, int& pendingCount, int frames, Pass& pass);
    struct RenderPass;
    struct DrawCountPass;

    std::array<PendingEvent, kQueueSize> queue{};
    int pendingCount = 0;  // queue slots not Free

    // Indexes of the voices started and not yet seen ended, in index order,
    // the order in which they add into the output.
    std::array<std::uint8_t, kVoiceCount> soundingVoices{};
    int soundingCount = 0;
};

}  // namespace synthplay
