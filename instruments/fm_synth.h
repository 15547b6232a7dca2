// Two-operator phase-modulation synthesizer: a modulator sine bends the phase of a carrier sine.
#pragma once

#include "instruments/envelope.h"
#include "instruments/instrument.h"

namespace synthplay {

// Operator frequency as a multiple of the note frequency: whole steps 1..33 from
// `coarse` (each step 1/32.99 of its range) plus a fine offset in -1..+1 that is
// the cube of 2*fine - 1, flat around fine = 0.5.
double frequencyRatio(double coarse, double fine);

// Odd harmonics blended into an operator's sine by its shape parameter.
double harmonicShape(double angle);

class FmSynth;

class FmVoice : public Voice {
public:
    explicit FmVoice(FmSynth* synth);

    void render(float* const* out, int frames) override;
    void noteOn(int note, int velocity, float detune, float pan) override;
    void release() override;
    void visitState(StateVisitor& visitor) override;

    // --- envelopes: the modulator's scales only the modulation, the carrier's ends the voice ---
    Envelope modulatorEnvelope;
    Envelope carrierEnvelope;

    // --- operator state ---
    // Phase accumulators: running sums of the operator frequency in Hz, one term
    // per frame, never wrapped; phase in cycles = accumulator / sampleRate.
    double modulatorPhase = 0.0;
    double carrierPhase = 0.0;
    double modulatorOutput = 0.0;  // latest modulator output, including its factor 13.25
    double carrierOutput = 0.0;    // latest carrier output, before volume and pan

    // --- the frequency of the last pitch asked for ---
    double cachedPitch = 69.0;
    double cachedFrequency = 440.0;
};

class FmSynth : public Instrument {
public:
    explicit FmSynth(const DeviceContext& context);

    // --- parameters (instruments/fm_synth_params.h: their rows, in index order) ---
    // modulator operator
    float modulatorShape;     // weight of harmonicShape added to the sine
    float modulatorCoarse;
    float modulatorFine;
    float modulatorFeedback;  // self-modulation, used squared
    float modulationDepth;    // how far the modulator bends the carrier, used squared
    float modulatorAttack;    // ms
    float modulatorDecay;     // ms
    float modulatorSustain;
    float modulatorRelease;   // ms
    // carrier operator and output level
    float carrierShape;
    float carrierCoarse;
    float carrierFine;
    float carrierFeedback;
    float carrierAttack;      // ms
    float carrierDecay;       // ms
    float carrierSustain;
    float carrierRelease;     // ms
    float volume;             // output gain is (0.4 * volume)^2

protected:
    // What the random source sees: every voice a note-on starts draws its
    // start phase; the carrier's envelope ends a voice.
    int drawsPerVoiceStarted() const override { return 1; }
    const Envelope* endingEnvelope(const Voice& v) const override;
    Envelope startedEndingEnvelope() const override;
};

}  // namespace synthplay
