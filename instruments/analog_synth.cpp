// Analog synth voices: oscillators and noise, the swept filter, the envelopes and the output.
#include "instruments/analog_synth.h"

#include <cmath>
#include <memory>

#include "core/units.h"
#include "instruments/analog_synth_params.h"

namespace synthplay {

namespace {

// Highest effective cutoff; the envelope sweep is clamped to 0..kMaxCutoff Hz.
constexpr double kMaxCutoff = 19980.0;

}  // namespace

// ---------------------------------------------------------------- AnalogVoice

void AnalogVoice::visitState(StateVisitor& visitor) {
    Voice::visitState(visitor);
    visitor(ampEnvelope);
    visitor(filterEnvelope);
    visitor(oscillators);
    visitor(filter);
}

AnalogVoice::AnalogVoice(AnalogSynth* owner) : Voice(owner) {
    // Start phases in samples, about −6.26..+6.26: a negative one makes the first
    // steps of the first note fire full impulses.
    for (BandLimitedOscillator& osc : oscillators) {
        osc.phase = (owner->random.next() * 2.0) * kCircle;
    }
    filter.sampleRate = owner->sampleRate;
}

void AnalogVoice::noteOn(int newNote, int velocity, float newDetune, float newPan) {
    Voice::noteOn(newNote, velocity, newDetune, newPan);
    const AnalogSynth& synth = static_cast<const AnalogSynth&>(*owner);
    ampEnvelope.start(synth.ampAttack, synth.ampDecay, synth.ampSustain, synth.ampRelease);
    filterEnvelope.start(synth.filterAttack, synth.filterDecay, synth.filterSustain, synth.filterRelease);
}

void AnalogVoice::release() {
    ampEnvelope.beginRelease();
    filterEnvelope.beginRelease();
}

// What a render call reads from the instrument and the note, computed once per call.
struct AnalogVoice::CallSettings {
    CallSettings(const AnalogSynth& synth, float pan) {
        sampleRate = synth.sampleRate;
        frameMs = 1000.0 / sampleRate;
        vibratoIncrement = synth.vibratoRate / sampleRate;
        vibratoDepth = synth.vibratoDepth;
        bend = synth.pitchBend * 24.0;
        cutoff = synth.cutoff;
        envAmount = 2.0 * synth.filterEnvAmount - 1.0;
        // The voice adds its signal inverted: −16 · (0.4 · volume)².
        gain = static_cast<float>(-16.0 * volumeSquared(synth.volume));
        const PanGains panGain = panGains(pan);
        panLeft = panGain.left;
        panRight = panGain.right;
        for (std::size_t k = 0; k < 3; ++k) {
            const AnalogSynth::OscillatorSettings& osc = synth.oscillators[k];
            // Silent oscillators are left out: they stand still.
            if (!(static_cast<float>(static_cast<double>(osc.level) * osc.level) > 0.0f)) continue;
            Source& source = sources[sourceCount++];
            source.index = k;
            source.shape = osc.shape;
            source.pulseOffset = osc.pulseOffset;
            source.offset = std::floor(static_cast<double>(osc.coarse) * static_cast<double>(24.99f)) + osc.fine;
            source.level = static_cast<float>(static_cast<double>(osc.level) * osc.level);
        }
        noise = synth.noiseGain();
    }

    // A sounding oscillator and its settings.
    struct Source {
        std::size_t index;  // which of the three
        float shape;        // 0 sawtooth .. 1 pulse
        float pulseOffset;  // 1 − pulse width
        double offset;      // semitones: floor(coarse · 24.99) + fine
        float level;        // squared oscillator level, above 0
    };

    double sampleRate;              // frames per second
    double frameMs;                 // milliseconds per frame, for the envelopes
    double vibratoIncrement;        // radians per frame
    float vibratoDepth;             // semitones
    double bend;                    // semitones of pitch bend
    float cutoff;                   // Hz before the envelope sweep
    double envAmount;               // bipolar sweep depth: 0 none, 1 a full 19980 Hz up, −1 down
    float gain;                     // output gain, negative
    float panLeft, panRight;        // √(1 − pan), √pan
    std::array<Source, 3> sources;  // the oscillators with a level above 0, in order
    std::size_t sourceCount = 0;
    float noise;                    // squared noise level
};

// The mix of one frame, rounded to single precision after every contribution.
// Silent sources are skipped: their oscillators stand still and no random value
// is drawn.
inline float AnalogVoice::mix(std::array<BandLimitedOscillator, 3>& osc, const CallSettings& call, double pitch,
                              RandomSource& random) {
    float s = 0.0f;
    for (std::size_t n = 0; n < call.sourceCount; ++n) {
        const CallSettings::Source& source = call.sources[n];
        const double wave = osc[source.index].step(source.shape, source.pulseOffset, pitch + source.offset, call.sampleRate);
        s = static_cast<float>(wave * source.level + s);
    }
    if (call.noise > 0.0f) s = static_cast<float>(s + call.noise * random.next());
    return s;
}

void AnalogVoice::render(float* const* out, int frames) {
    // Both envelopes held at their sustain stand still for the whole call: their
    // levels, and with them the cutoff, are constants then.
    const bool held = ampEnvelope.stage == Envelope::Sustain && ampEnvelope.hold &&
                      filterEnvelope.stage == Envelope::Sustain && filterEnvelope.hold;
    if (held) renderFrames<true>(out, frames);
    else renderFrames<false>(out, frames);
}

template <bool Held>
void AnalogVoice::renderFrames(float* const* out, int frames) {
    const AnalogSynth& synth = static_cast<const AnalogSynth&>(*owner);
    const CallSettings call(synth, pan);
    // The voice's state is worked on in local copies and written back at the end:
    // the output is single precision like much of the state, so every store into
    // it would otherwise make the compiler reload the state from memory.
    StateVariableFilter voiceFilter = filter;
    voiceFilter.mode = synth.filterMode;
    voiceFilter.damping = synth.filterDamping;
    Envelope amp = ampEnvelope;
    Envelope sweep = filterEnvelope;
    std::array<BandLimitedOscillator, 3> osc = oscillators;
    double vibratoAt = vibratoPhase;
    RandomSource& random = owner->random;
    const double notePitch = static_cast<double>(detune) + note;
    VibratoSines& sines = owner->vibratoSines;
    sines.begin(vibratoAt, call.vibratoIncrement);

    float* left = out[0];
    float* right = out[1];
    // Cutoff swept by the filter envelope, held to 0..19980 Hz.
    const auto sweptCutoff = [&] {
        double c = sweep.value() * kMaxCutoff * call.envAmount + call.cutoff;
        if (c < 0.0) c = 0.0;
        else if (c > kMaxCutoff) c = kMaxCutoff;
        return static_cast<float>(c);
    };
    voiceFilter.cutoff = sweptCutoff();
    const double heldLevel = amp.value();
    for (int i = 0; i < frames; ++i) {
        if constexpr (!Held) voiceFilter.cutoff = sweptCutoff();

        // Without vibrato depth the finite sine term is a signed zero, which
        // leaves a non-zero note unchanged.
        const double vibrato = call.vibratoDepth == 0.0f && notePitch != 0.0 && std::isfinite(vibratoAt)
                                   ? notePitch
                                   : sines.sineAt(i, vibratoAt) * call.vibratoDepth + notePitch;
        const double pitch = vibrato + call.bend;
        const float y = voiceFilter.processSample(mix(osc, call, pitch, random));
        const double v = (Held ? heldLevel : amp.value()) * y * call.gain;
        left[i] = static_cast<float>(left[i] + v * call.panLeft);
        right[i] = static_cast<float>(right[i] + v * call.panRight);

        // The frame on which the amplitude envelope finishes is the voice's last.
        if constexpr (!Held) {
            amp.advance(call.frameMs);
            if (amp.stage == Envelope::Finished) {
                active = false;
                break;
            }
        }
        vibratoAt += call.vibratoIncrement;
        if constexpr (!Held) sweep.advance(call.frameMs);
    }
    filter = voiceFilter;
    ampEnvelope = amp;
    filterEnvelope = sweep;
    oscillators = osc;
    vibratoPhase = vibratoAt;
}

// ---------------------------------------------------------------- AnalogSynth

AnalogSynth::AnalogSynth(const DeviceContext& context) : Instrument(kAnalogSynthParams, context) {
    loadDefaults();
    for (auto& v : voices) v = std::make_unique<AnalogVoice>(this);
}

// ---------------------------------------------------------------- draw counting

bool AnalogSynth::everyVoiceFrameDraws() const {
    // The same gain the voices test before each draw.
    return noiseGain() > 0.0f;
}

const Envelope* AnalogSynth::endingEnvelope(const Voice& v) const {
    return &static_cast<const AnalogVoice&>(v).ampEnvelope;
}

Envelope AnalogSynth::startedEndingEnvelope() const {
    Envelope started;
    started.start(ampAttack, ampDecay, ampSustain, ampRelease);
    return started;
}

}  // namespace synthplay
