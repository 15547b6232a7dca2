// Note queueing, block splitting at event frames, and unison voice allocation.
#include "instruments/instrument.h"

#include <algorithm>
#include <cmath>

#include "instruments/instrument_params.h"


namespace synthplay {

void Voice::noteOn(int newNote, int, float newDetune, float newPan) {
    note = newNote;
    detune = newDetune;
    pan = newPan;
    active = true;
    owner->voiceStarted(*this);
}

void Voice::visitState(StateVisitor& visitor) {
    visitor(active);
    visitor(note);
    visitor(detune);
    visitor(pan);
    visitor(vibratoPhase);
}

void Instrument::visitState(StateVisitor& visitor) {
    Device::visitState(visitor);
    visitor(queue);
    visitor(pendingCount);
    visitor(soundingVoices);
    visitor(soundingCount);
    for (auto& v : voices) v->visitState(visitor);
    // The vibrato sines are a cache: each is the sine of a phase fixed by its
    // sequence, so the same values come back whatever it holds.
}

void Instrument::voiceStarted(const Voice& started) {
    int index = 0;
    while (index < kVoiceCount && voices[static_cast<std::size_t>(index)].get() != &started) ++index;
    if (index == kVoiceCount) return;
    int at = soundingCount;
    while (at > 0 && soundingVoices[static_cast<std::size_t>(at - 1)] >= index) --at;
    if (at < soundingCount && soundingVoices[static_cast<std::size_t>(at)] == index) return;  // already listed
    for (int k = soundingCount; k > at; --k) {
        soundingVoices[static_cast<std::size_t>(k)] = soundingVoices[static_cast<std::size_t>(k - 1)];
    }
    soundingVoices[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(index);
    ++soundingCount;
}

Instrument::Instrument(std::span<const ParamRow> table, const DeviceContext& context)
    : Device(table), sampleRate(context.sampleRate), random(context.random) {
    // The common fields start where their rows say, also for an instrument
    // whose table does not list them (the sampler).
    for (const ParamRow& row : kCommonInstrumentParams) row.field.assign(*this, row.initial);
}

void Instrument::queueEvent(std::int32_t kind, int note, int velocity, int delay) {
    for (PendingEvent& slot : queue) {
        if (slot.kind != PendingEvent::Free) continue;
        ++pendingCount;
        slot.kind = kind;
        // The queue only moves forward in time: a late event falls due at once.
        slot.delay = std::max(delay, 0);
        slot.note = note;
        if (kind == PendingEvent::NoteOn) slot.velocity = velocity;
        return;
    }
    // All slots pending: the event is dropped.
}

void Instrument::noteOn(int note, int velocity, int delay) { queueEvent(PendingEvent::NoteOn, note, velocity, delay); }
void Instrument::noteOff(int note, int delay) { queueEvent(PendingEvent::NoteOff, note, 0, delay); }

template <class Pass>
void Instrument::walkSchedule(PendingEvent* slots, int& pendingCount, int frames, Pass& pass) {
    int remaining = frames;
    while (remaining > 0) {
        // The sub-block runs up to the next frame at which a queued event falls
        // due; events due now are handled before any voice renders, in slot order.
        int step = remaining;
        for (int slot = 0, seen = 0, pending = pendingCount; seen < pending; ++slot) {
            PendingEvent& event = slots[slot];
            if (event.kind == PendingEvent::Free) continue;
            ++seen;
            if (event.delay != 0) {
                step = std::min(step, static_cast<int>(event.delay));
                continue;
            }
            if (event.kind == PendingEvent::NoteOn) pass.startNote(event);
            else if (event.kind == PendingEvent::NoteOff) pass.releaseNote(event.note);
            event.kind = PendingEvent::Free;
            --pendingCount;
        }
        pass.renderVoices(step);
        for (int slot = 0, seen = 0; seen < pendingCount; ++slot) {
            PendingEvent& event = slots[slot];
            if (event.kind == PendingEvent::Free) continue;
            ++seen;
            event.delay -= step;
        }
        remaining -= step;
    }
}

// The walk that makes the sound: the real queue, the real voices.
struct Instrument::RenderPass {
    Instrument& instrument;
    float* view[2];  // where the next sub-block starts in the output pair

    void startNote(const PendingEvent& event) { instrument.startNote(event.note, event.velocity); }
    void releaseNote(int note) { instrument.releaseNote(note); }
    // The sounding voices in index order; those that ended leave the list.
    void renderVoices(int step) {
        int kept = 0;
        for (int k = 0; k < instrument.soundingCount; ++k) {
            const std::uint8_t index = instrument.soundingVoices[static_cast<std::size_t>(k)];
            Voice& v = *instrument.voices[index];
            if (v.active) v.render(view, step);
            if (v.active) instrument.soundingVoices[static_cast<std::size_t>(kept++)] = index;
        }
        instrument.soundingCount = kept;
        view[0] += step;
        view[1] += step;
    }
};

void Instrument::render(BufferSet out, int frames) {
    clearOutput(out, frames);
    if (frames <= 0) return;
    RenderPass pass{*this, {out[0], out[1]}};
    walkSchedule(queue.data(), pendingCount, frames, pass);
}

// Unison: the first free voice found gets x = 1 (full detune, pan = spread), the
// last x = 0 (no detune, pan = 1 - spread).
void Instrument::startNote(int note, int velocity) {
    const int n = unisonVoices;
    int count = n;
    if (count <= 0) return;
    for (auto& v : voices) {
        if (count == 0) break;
        if (v->active) continue;
        --count;
        const double k = count;
        const double x = n > 1 ? k / (n - 1) : k / 1.0;
        const double detune = x * unisonDetune;
        const double pan = 0.5 + (2.0 * unisonSpread - 1.0) * (x - 0.5);
        v->noteOn(note, velocity, static_cast<float>(detune), static_cast<float>(pan));
    }
}

void Instrument::releaseNote(int note) {
    for (int k = 0; k < soundingCount; ++k) {
        Voice& v = *voices[soundingVoices[static_cast<std::size_t>(k)]];
        if (v.active && v.note == note) v.release();
    }
}

void Instrument::allNotesOff() {
    for (int k = 0; k < soundingCount; ++k) {
        Voice& v = *voices[soundingVoices[static_cast<std::size_t>(k)]];
        if (v.active) v.release();
    }
    for (PendingEvent& slot : queue) slot.kind = PendingEvent::Free;
    pendingCount = 0;
}

// ---------------------------------------------------------------- draw counting
//
// The shared random source is drawn only by voices: per voice a note-on starts
// and per frame a voice renders, as the concrete instrument says. How many
// draws a render makes never depends on the values drawn, so it follows from
// the queue, the voices' notes and their ending envelopes alone.

namespace {

// A sounding voice as the count sees it: what a note-off matches and what ends it.
struct VoiceAhead {
    std::int32_t note;
    Envelope ending;
};

}  // namespace

// The walk that counts: the events of this render copied, the sounding voices
// as notes and ending envelopes. Which voice of the pool a note-on takes does
// not change a count, only how many are free.
struct Instrument::DrawCountPass {
    const Instrument& instrument;
    const double frameMs;
    const std::uint64_t perStart;  // draws per voice started
    const bool perFrame;           // whether every voice-frame draws
    std::array<VoiceAhead, kVoiceCount> ahead;
    int aheadCount = 0;
    std::uint64_t draws = 0;

    void startNote(const PendingEvent& event) {
        const int started = std::min(static_cast<int>(instrument.unisonVoices), kVoiceCount - aheadCount);
        for (int k = 0; k < started; ++k) {
            ahead[static_cast<std::size_t>(aheadCount++)] = {event.note, instrument.startedEndingEnvelope()};
        }
        if (started > 0) draws += static_cast<std::uint64_t>(started) * perStart;
    }
    void releaseNote(int note) {
        for (int k = 0; k < aheadCount; ++k) {
            if (ahead[static_cast<std::size_t>(k)].note == note) ahead[static_cast<std::size_t>(k)].ending.beginRelease();
        }
    }
    void renderVoices(int step) {
        int kept = 0;
        for (int k = 0; k < aheadCount; ++k) {
            VoiceAhead& v = ahead[static_cast<std::size_t>(k)];
            const int rendered = v.ending.stepThroughFrames(step, frameMs);
            if (perFrame) draws += static_cast<std::uint64_t>(rendered);
            if (v.ending.stage != Envelope::Finished) ahead[static_cast<std::size_t>(kept++)] = v;
        }
        aheadCount = kept;
    }
};

std::uint64_t Instrument::drawsInNextRender(int frames) const {
    if (frames <= 0) return 0;
    const std::uint64_t perStart = unisonVoices > 0 ? static_cast<std::uint64_t>(drawsPerVoiceStarted()) : 0;
    const bool perFrame = everyVoiceFrameDraws();
    if (perStart == 0 && !perFrame) return 0;

    // The events that fall due within this render, in slot order; the later
    // ones never shorten a sub-block of it.
    std::array<PendingEvent, kQueueSize> due;
    int dueCount = 0;
    std::uint64_t noteOns = 0;
    for (int slot = 0, seen = 0; seen < pendingCount; ++slot) {
        const PendingEvent& event = queue[static_cast<std::size_t>(slot)];
        if (event.kind == PendingEvent::Free) continue;
        ++seen;
        if (event.delay >= frames) continue;
        due[static_cast<std::size_t>(dueCount++)] = event;
        if (event.kind == PendingEvent::NoteOn) ++noteOns;
    }

    // Two shortcuts for the common passes, which the walk would count alike.
    if (!perFrame) {
        if (noteOns == 0) return 0;
        // Voices start only at note-ons and end only as they render: with
        // enough free voices before the render, every note-on starts its full
        // unison.
        int sounding = 0;
        for (int k = 0; k < soundingCount; ++k) {
            if (voices[soundingVoices[static_cast<std::size_t>(k)]]->active) ++sounding;
        }
        const std::uint64_t started = noteOns * static_cast<std::uint64_t>(unisonVoices);
        if (started <= static_cast<std::uint64_t>(kVoiceCount - sounding)) return started * perStart;
    } else if (dueCount == 0) {
        // Each sounding voice renders until its ending envelope finishes; a
        // held sustain answers at once.
        const double frameMs = 1000.0 / sampleRate;
        std::uint64_t draws = 0;
        for (int k = 0; k < soundingCount; ++k) {
            const Voice& v = *voices[soundingVoices[static_cast<std::size_t>(k)]];
            if (v.active) draws += static_cast<std::uint64_t>(endingEnvelope(v)->framesBeforeEnd(frames, frameMs));
        }
        return draws;
    }

    DrawCountPass pass{*this, 1000.0 / sampleRate, perStart, perFrame, {}, 0, 0};
    for (int k = 0; k < soundingCount; ++k) {
        const Voice& v = *voices[soundingVoices[static_cast<std::size_t>(k)]];
        if (v.active) pass.ahead[static_cast<std::size_t>(pass.aheadCount++)] = {v.note, *endingEnvelope(v)};
    }
    walkSchedule(due.data(), dueCount, frames, pass);
    return pass.draws;
}

}  // namespace synthplay
