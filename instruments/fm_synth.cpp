// Two-operator phase-modulation synthesizer: parameter mapping and the per-frame voice loop.
#include "instruments/fm_synth.h"

#include <cmath>
#include <memory>

#include "core/correctly_rounded.h"
#include "core/exact_math.h"
#include "core/units.h"
#include "instruments/fm_synth_params.h"

namespace synthplay {

namespace {

constexpr double kOutputScale = 13.25;  // inside the modulator output, on the carrier's feedback

double squared(float x) { return static_cast<double>(x) * static_cast<double>(x); }

// An operator's wave: its sine plus `shape` times the odd harmonics. A shape of
// exactly 0 makes the harmonic term a signed zero while 5 · angle stays finite,
// which leaves a non-zero sine unchanged, so the harmonics are not computed then.
double shapedSine(double angle, double shape) {
    const double sine = exactSin(angle);
    if (shape == 0.0 && sine != 0.0 && std::fabs(angle) < 1e300) return sine;
    return sine + shape * harmonicShape(angle);
}

}  // namespace

double frequencyRatio(double coarse, double fine) {
    return std::floor(coarse * 32.99) + 1.0 + exactPow(2.0 * (fine - 0.5), 3.0);
}

double harmonicShape(double angle) {
    return 0.2 * exactSin(5.0 * angle) + 0.3333333333333333 * exactSin(3.0 * angle);
}

FmVoice::FmVoice(FmSynth* synth) : Voice(synth) {}

void FmVoice::visitState(StateVisitor& visitor) {
    Voice::visitState(visitor);
    visitor(modulatorEnvelope);
    visitor(carrierEnvelope);
    visitor(modulatorPhase);
    visitor(carrierPhase);
    visitor(modulatorOutput);
    visitor(carrierOutput);
    visitor(cachedPitch);
    visitor(cachedFrequency);
}

void FmVoice::noteOn(int newNote, int velocity, float newDetune, float newPan) {
    Voice::noteOn(newNote, velocity, newDetune, newPan);
    // Both operators start from the same tiny phase offset (r / sampleRate cycles);
    // the draw matters mostly for its place in the shared random sequence.
    const double r = owner->random.next();
    modulatorPhase = r;
    carrierPhase = r;
    const auto& synth = static_cast<const FmSynth&>(*owner);
    modulatorEnvelope.start(synth.modulatorAttack, synth.modulatorDecay, synth.modulatorSustain,
                            synth.modulatorRelease);
    carrierEnvelope.start(synth.carrierAttack, synth.carrierDecay, synth.carrierSustain, synth.carrierRelease);
    modulatorOutput = 0.0;
    carrierOutput = 0.0;
}

void FmVoice::release() {
    modulatorEnvelope.beginRelease();
    carrierEnvelope.beginRelease();
}

void FmVoice::render(float* const* out, int frames) {
    const auto& synth = static_cast<const FmSynth&>(*owner);
    const double sampleRate = synth.sampleRate;
    const double frameMs = 1000.0 / sampleRate;

    // Everything that depends only on parameters, once per call.
    const double vibratoStep = synth.vibratoRate / sampleRate;
    const double depth = static_cast<float>(squared(synth.modulationDepth));
    const double gain = static_cast<float>(volumeSquared(synth.volume));
    const PanGains panGain = panGains(pan);
    const double leftGain = panGain.left;
    const double rightGain = panGain.right;
    const double basePitch = (static_cast<double>(detune) + note) + 24.0 * static_cast<double>(synth.pitchBend);
    const double ratioM = frequencyRatio(synth.modulatorCoarse, synth.modulatorFine);
    const double ratioC = frequencyRatio(synth.carrierCoarse, synth.carrierFine);
    // Self-feedback bends each operator's angle by 6.625 * feedback^2 * (level * wave)
    // of its previous frame; the carrier's 13.25 lives here, the modulator's in its output.
    const double modulatorFeedbackScale = 0.5 * squared(synth.modulatorFeedback);
    const double carrierFeedbackScale = kOutputScale * 0.5 * squared(synth.carrierFeedback);
    const double modulatorShape = synth.modulatorShape;
    const double carrierShape = synth.carrierShape;
    const double vibratoDepth = synth.vibratoDepth;
    if (frames <= 0) return;
    VibratoSines& sines = owner->vibratoSines;
    sines.begin(vibratoPhase, vibratoStep);

    for (int i = 0; i < frames; ++i) {
        const double aM = modulatorPhase / sampleRate * 2.0 * kCircle + modulatorFeedbackScale * modulatorOutput;
        const double wM = shapedSine(aM, modulatorShape);
        modulatorOutput = modulatorEnvelope.value() * wM * kOutputScale;

        const double aC = carrierPhase / sampleRate * 2.0 * kCircle + carrierFeedbackScale * carrierOutput +
                          depth * modulatorOutput;
        const double wC = shapedSine(aC, carrierShape);
        carrierOutput = carrierEnvelope.value() * wC;

        const double s = carrierOutput * gain;
        out[0][i] = static_cast<float>(out[0][i] + s * leftGain);
        out[1][i] = static_cast<float>(out[1][i] + s * rightGain);

        carrierEnvelope.advance(frameMs);
        if (carrierEnvelope.stage == Envelope::Finished) {
            active = false;
            return;
        }

        // The pitch of this frame moves the phases for the next one.
        // Without vibrato depth the finite sine term is a signed zero, which
        // leaves a non-zero base pitch unchanged.
        const double pitch = vibratoDepth == 0.0 && basePitch != 0.0 && std::isfinite(vibratoPhase)
                                 ? basePitch
                                 : basePitch + vibratoDepth * sines.sineAt(i, vibratoPhase);
        // Most frames repeat the previous pitch: its frequency is kept.
        if (!sameBits(pitch, cachedPitch)) {
            cachedPitch = pitch;
            cachedFrequency = noteFrequency(pitch);
        }
        const double f = cachedFrequency;
        modulatorPhase += f * ratioM;
        carrierPhase += f * ratioC;
        vibratoPhase += vibratoStep;
        modulatorEnvelope.advance(frameMs);
    }
}

FmSynth::FmSynth(const DeviceContext& context) : Instrument(kFmSynthParams, context) {
    loadDefaults();
    for (auto& v : voices) v = std::make_unique<FmVoice>(this);
}

// ---------------------------------------------------------------- draw counting

const Envelope* FmSynth::endingEnvelope(const Voice& v) const {
    return &static_cast<const FmVoice&>(v).carrierEnvelope;
}

Envelope FmSynth::startedEndingEnvelope() const {
    Envelope started;
    started.start(carrierAttack, carrierDecay, carrierSustain, carrierRelease);
    return started;
}

}  // namespace synthplay
