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

Instrument::Instrument(int paramCount, const DeviceContext& context)
    : Device(paramCount), sampleRate(context.sampleRate), random(context.random) {}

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

void Instrument::render(BufferSet out, int frames) {
    clearOutput(out, frames);
    if (frames <= 0) return;
    float* view[2] = {out[0], out[1]};
    int remaining = frames;
    while (remaining > 0) {
        // The pass runs up to the next frame at which a queued event falls due;
        // events due now are handled before any voice renders, in slot order.
        int step = remaining;
        for (int slot = 0, seen = 0, pending = pendingCount; seen < pending; ++slot) {
            PendingEvent& event = queue[static_cast<std::size_t>(slot)];
            if (event.kind == PendingEvent::Free) continue;
            ++seen;
            if (event.delay != 0) {
                step = std::min(step, static_cast<int>(event.delay));
                continue;
            }
            if (event.kind == PendingEvent::NoteOn) startNote(event.note, event.velocity);
            else if (event.kind == PendingEvent::NoteOff) releaseNote(event.note);
            event.kind = PendingEvent::Free;
            --pendingCount;
        }
        // The sounding voices in index order; those that ended leave the list.
        int kept = 0;
        for (int k = 0; k < soundingCount; ++k) {
            const std::uint8_t index = soundingVoices[static_cast<std::size_t>(k)];
            Voice& v = *voices[index];
            if (v.active) v.render(view, step);
            if (v.active) soundingVoices[static_cast<std::size_t>(kept++)] = index;
        }
        soundingCount = kept;
        for (int slot = 0, seen = 0; seen < pendingCount; ++slot) {
            PendingEvent& event = queue[static_cast<std::size_t>(slot)];
            if (event.kind == PendingEvent::Free) continue;
            ++seen;
            event.delay -= step;
        }
        view[0] += step;
        view[1] += step;
        remaining -= step;
    }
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

// The common rows of the table give the mapping; the fields differ in type.
void Instrument::setCommonParam(int commonIndex, float x, ParamSource source) {
    if (commonIndex < 0 || commonIndex >= kCommonParamCount) return;
    const double v = kCommonInstrumentParams[static_cast<std::size_t>(commonIndex)].store(x, source);
    switch (commonIndex) {
    case 0: unisonVoices = static_cast<std::int32_t>(v); break;
    case 1: unisonDetune = static_cast<float>(v); break;
    case 2: unisonSpread = static_cast<float>(v); break;
    case 3: vibratoRate = v; break;
    case 4: vibratoDepth = static_cast<float>(v); break;
    default: pitchBend = static_cast<float>(v); break;
    }
}

float Instrument::getCommonParam(int commonIndex) const {
    if (commonIndex < 0 || commonIndex >= kCommonParamCount) return 0.0f;
    const double fields[kCommonParamCount] = {static_cast<double>(unisonVoices), unisonDetune, unisonSpread,
                                              vibratoRate, vibratoDepth, pitchBend};
    return kCommonInstrumentParams[static_cast<std::size_t>(commonIndex)].load(fields[commonIndex]);
}

// ---------------------------------------------------------------- draw counting
//
// The shared random source is drawn only by voices: per voice a note-on starts
// and per frame a voice renders, as the concrete instrument says. How many
// draws a render makes never depends on the values drawn, so it follows from
// the queue, the voices' notes and their ending envelopes alone.

std::uint64_t Instrument::drawsInNextRender(int frames) const {
    if (frames <= 0) return 0;
    const std::uint64_t perStart = unisonVoices > 0 ? static_cast<std::uint64_t>(drawsPerVoiceStarted()) : 0;
    const bool perFrame = everyVoiceFrameDraws();
    if (perStart == 0 && !perFrame) return 0;

    // The events that fall due within this render, in slot order; the later
    // ones never shorten a sub-block of it.
    std::array<const PendingEvent*, kQueueSize> due;
    int dueCount = 0;
    std::uint64_t noteOns = 0;
    for (int slot = 0, seen = 0; seen < pendingCount; ++slot) {
        const PendingEvent& event = queue[static_cast<std::size_t>(slot)];
        if (event.kind == PendingEvent::Free) continue;
        ++seen;
        if (event.delay >= frames) continue;
        due[static_cast<std::size_t>(dueCount++)] = &event;
        if (event.kind == PendingEvent::NoteOn) ++noteOns;
    }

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
    return drawsWithEvents(frames, due.data(), dueCount);
}

namespace {

// A sounding voice as the dry run sees it: what a note-off matches and what ends it.
struct VoiceAhead {
    std::int32_t note;
    Envelope ending;
};

}  // namespace

// The full dry run: render's sub-blocks between event frames, with the
// sounding voices as notes and ending envelopes. Which voice of the pool a
// note-on takes does not change a count, only how many are free.
std::uint64_t Instrument::drawsWithEvents(int frames, const PendingEvent* const* due, int dueCount) const {
    const double frameMs = 1000.0 / sampleRate;
    const std::uint64_t perStart = unisonVoices > 0 ? static_cast<std::uint64_t>(drawsPerVoiceStarted()) : 0;
    const bool perFrame = everyVoiceFrameDraws();

    std::array<VoiceAhead, kVoiceCount> ahead;
    int aheadCount = 0;
    for (int k = 0; k < soundingCount; ++k) {
        const Voice& v = *voices[soundingVoices[static_cast<std::size_t>(k)]];
        if (v.active) ahead[static_cast<std::size_t>(aheadCount++)] = {v.note, *endingEnvelope(v)};
    }
    std::array<std::int32_t, kQueueSize> delays;
    for (int e = 0; e < dueCount; ++e) delays[static_cast<std::size_t>(e)] = due[e]->delay;
    int handled = 0;  // due events before this index are all handled

    std::uint64_t draws = 0;
    int remaining = frames;
    while (remaining > 0) {
        int step = remaining;
        for (int e = handled; e < dueCount; ++e) {
            std::int32_t& delay = delays[static_cast<std::size_t>(e)];
            if (delay < 0) continue;  // handled
            if (delay != 0) {
                step = std::min(step, static_cast<int>(delay));
                continue;
            }
            delay = -1;
            const PendingEvent& event = *due[e];
            if (event.kind == PendingEvent::NoteOn) {
                const int started = std::min(static_cast<int>(unisonVoices), kVoiceCount - aheadCount);
                for (int k = 0; k < started; ++k) ahead[static_cast<std::size_t>(aheadCount++)] = {event.note, startedEndingEnvelope()};
                if (started > 0) draws += static_cast<std::uint64_t>(started) * perStart;
            } else if (event.kind == PendingEvent::NoteOff) {
                for (int k = 0; k < aheadCount; ++k) {
                    if (ahead[static_cast<std::size_t>(k)].note == event.note) ahead[static_cast<std::size_t>(k)].ending.beginRelease();
                }
            }
        }
        while (handled < dueCount && delays[static_cast<std::size_t>(handled)] < 0) ++handled;

        int kept = 0;
        for (int k = 0; k < aheadCount; ++k) {
            VoiceAhead& v = ahead[static_cast<std::size_t>(k)];
            const int rendered = v.ending.stepThroughFrames(step, frameMs);
            if (perFrame) draws += static_cast<std::uint64_t>(rendered);
            if (v.ending.stage != Envelope::Finished) ahead[static_cast<std::size_t>(kept++)] = v;
        }
        aheadCount = kept;
        for (int e = handled; e < dueCount; ++e) {
            if (delays[static_cast<std::size_t>(e)] >= 0) delays[static_cast<std::size_t>(e)] -= step;
        }
        remaining -= step;
    }
    return draws;
}

}  // namespace synthplay
