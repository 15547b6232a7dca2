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
}

Instrument::Instrument(int paramCount, const DeviceContext& context)
    : Device(paramCount), sampleRate(context.sampleRate), random(context.random) {}

void Instrument::queueEvent(std::int32_t kind, int note, int velocity, int delay) {
    for (PendingEvent& slot : queue) {
        if (slot.kind != PendingEvent::Free) continue;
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
        // events due now are handled before any voice renders.
        int step = remaining;
        for (PendingEvent& slot : queue) {
            if (slot.kind == PendingEvent::Free) continue;
            if (slot.delay != 0) {
                step = std::min(step, static_cast<int>(slot.delay));
                continue;
            }
            if (slot.kind == PendingEvent::NoteOn) startNote(slot.note, slot.velocity);
            else if (slot.kind == PendingEvent::NoteOff) releaseNote(slot.note);
            slot.kind = PendingEvent::Free;
        }
        for (auto& v : voices) {
            if (v->active) v->render(view, step);
        }
        for (PendingEvent& slot : queue) {
            if (slot.kind != PendingEvent::Free) slot.delay -= step;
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
    for (auto& v : voices) {
        if (v->active && v->note == note) v->release();
    }
}

void Instrument::allNotesOff() {
    for (auto& v : voices) {
        if (v->active) v->release();
    }
    for (PendingEvent& slot : queue) slot.kind = PendingEvent::Free;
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

}  // namespace synthplay
