// Subtractive synthesizer: three band-limited oscillators and noise through a swept resonant filter.
#pragma once

#include <array>
#include <cstdint>

#include "instruments/band_limited_oscillator.h"
#include "instruments/envelope.h"
#include "instruments/instrument.h"
#include "instruments/state_variable_filter.h"

namespace synthplay {

class AnalogSynth;

// One note of the analog synth. Mixes the oscillators and noise, filters the mix,
// shapes it with the amplitude envelope and adds it, inverted and panned, into the
// output. Oscillator, filter and vibrato state run on from note to note.
class AnalogVoice : public Voice {
public:
    // Draws the three oscillator start phases from the shared random source.
    explicit AnalogVoice(AnalogSynth* owner);

    void render(float* const* out, int frames) override;
    void noteOn(int note, int velocity, float detune, float pan) override;
    // Both envelopes into their release stage, amplitude first.
    void release() override;
    void visitState(StateVisitor& visitor) override;

    Envelope ampEnvelope;     // output level over the note
    Envelope filterEnvelope;  // cutoff sweep over the note
    std::array<BandLimitedOscillator, 3> oscillators;
    StateVariableFilter filter;

private:
    struct CallSettings;
    // The frame loop; `Held` when both envelopes sit in a held sustain.
    template <bool Held>
    void renderFrames(float* const* out, int frames);
    static float mix(std::array<BandLimitedOscillator, 3>& osc, const CallSettings& call, double pitch,
                     RandomSource& random);
};

class AnalogSynth : public Instrument {
public:
    explicit AnalogSynth(const DeviceContext& context);

    // --- parameters (instruments/analog_synth_params.h: their rows, in index order) ---
    // One oscillator's settings (`osc1Shape` .. `osc1Fine` and the same for
    // oscillators 2 and 3): parameters 0..4, 5..9 and 10..14.
    struct OscillatorSettings {
        float shape;        // 0 sawtooth .. 1 pulse
        float pulseOffset;  // 1 − pulse width
        float level;        // its square is the mix gain
        float coarse;       // normalised; floor(coarse · 24.99) semitones
        float fine;         // semitones, unscaled
    };

    std::array<OscillatorSettings, 3> oscillators;
    float noiseLevel;  // its square is the mix gain
    // The noise's gain in the mix; above 0 every voice-frame draws a value.
    float noiseGain() const { return static_cast<float>(static_cast<double>(noiseLevel) * noiseLevel); }

    // filter
    std::int32_t filterMode;
    float cutoff;           // Hz before the envelope sweep
    float filterDamping;    // 1 − resonance
    float filterEnvAmount;  // sweep depth: 0.5 none, above up, below down

    // envelopes (times in ms)
    float ampAttack;
    float ampDecay;
    float ampSustain;
    float ampRelease;
    float filterAttack;
    float filterDecay;
    float filterSustain;
    float filterRelease;

    float volume;  // output level; gain = −16 · (0.4 · volume)²

protected:
    // What the random source sees: with noise, one draw per voice-frame; the
    // amplitude envelope ends a voice.
    bool everyVoiceFrameDraws() const override;
    const Envelope* endingEnvelope(const Voice& v) const override;
    Envelope startedEndingEnvelope() const override;
};

}  // namespace synthplay
