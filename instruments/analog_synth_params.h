// The analog synth's parameter table: three oscillators, noise, filter, two envelopes, volume, then the common rows.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

#include "core/param_table.h"
#include "instruments/analog_synth.h"
#include "instruments/instrument_params.h"

// The rows keep their columns: clang-format leaves this file as it is.
// clang-format off
namespace synthplay {

namespace params {

// Kept as 1 − x (pulse offset, filter damping), written as x in percent.
inline double storeComplement(float x, ParamSource) { return static_cast<float>(1.0 - static_cast<double>(x)); }
// The field gets 1 − stored, so a stored 0.25 loads as 0.75. Storing that field value with
// storeComplement gives back 0.25, up to single-precision rounding.
inline float loadComplement(double stored) { return static_cast<float>(1.0 - stored); }
// The display follows the field rather than the stored value: a stored 0.25 shows as 75 %,
// matching the 0.75 the field holds.
inline double complementPercent(double stored) { return (1.0 - stored) * 100.0; }

// Coarse tuning: floor(x · 24.99) whole semitones, 0 to 24, with 24.99 in single precision.
inline double coarseSemitones(double stored) { return std::floor(stored * static_cast<double>(24.99f)); }
// This inverts coarseSemitones by aiming at the middle of a step, so rounding cannot drop the
// result one semitone. For example, 7 gives 7.5 / 24.99 ≈ 0.3001, and floor(0.3001 · 24.99) is 7.
// The value 24 gives about 0.980, which stays inside 0..1.
inline double guessCoarseSemitones(double semitones, ParamSource) {
    return (semitones + 0.5) / static_cast<double>(24.99f);
}

// Filter mode: int(3 x), read back with the single-precision constant nearest 1/3.
inline float loadFilterMode(double mode) { return static_cast<float>(mode * static_cast<double>(0.33333334f)); }

// The sweep depth, bipolar: 0.5 none, 0 a full sweep down, 1 a full sweep up.
inline double bipolarPercent(double stored) { return (2.0 * stored - 1.0) * 100.0; }
inline double guessBipolar(double u, ParamSource) { return (u / 100.0 + 1.0) * 0.5; }

inline constexpr ParamName kOscillatorShapes[] = {{"saw", 0.0}, {"pulse", 100.0}};
// The four names cover the same 0..3 range that the filterMode row passes to storeInteger and
// guessInteger.
inline constexpr ParamName kFilterModes[] = {{"lowpass", 0}, {"highpass", 1}, {"bandpass", 2}, {"notch", 3}};

constexpr ParamRow oscillatorShape(std::string_view name, ParamField field) {
    // The row is a plain fraction that starts at 0, which is the sawtooth end, with the two shape
    // names attached.
    ParamRow row = fraction(name, 0.0f, field);
    row.names = kOscillatorShapes;
    return row;
}
// `initial` is the kept value, 1 − x.
constexpr ParamRow complement(std::string_view name, double initial, ParamField field) {
    // The row's range is 0..1 in kept units. The resonance row's initial 1.0 therefore shows as 0
    // %, and the pulse-width rows' 0.5 shows as 50 %.
    return {name, ParamKind::Continuous, ParamUnit::Percent, storeComplement, loadComplement, complementPercent,
            guessPercent, 0.0f, 1.0f, initial, {}, field};
}
constexpr ParamRow coarseSemitonesRow(std::string_view name, ParamField field) {
    // The row is stored and loaded unchanged in 0..1 but shown as whole semitones. Its initial 0
    // means 0 semitones.
    return {name, ParamKind::Integer, ParamUnit::Semitones, storeAsIs, loadAsIs, coarseSemitones,
            guessCoarseSemitones, 0.0f, 1.0f, 0.0f, {}, field};
}
// Fine tuning in semitones, added as it is.
constexpr ParamRow fineSemitones(std::string_view name, ParamField field) {
    // The value is stored, loaded and shown unchanged, from −1 to +1 semitone. CallSettings adds
    // it after the floored coarse step.
    return {name, ParamKind::Continuous, ParamUnit::Semitones, storeAsIs, loadAsIs, sameUnit, guessSame,
            -1.0f, 1.0f, 0.0f, {}, field};
}

// A setting of oscillator `K` (0 .. 2).
template <std::size_t K, float AnalogSynth::OscillatorSettings::*Member>
constexpr ParamField oscillatorField() {
    // The lambda picks oscillators[K] first and then the member, so this one template serves all
    // fifteen oscillator rows.
    return fieldAt<AnalogSynth, [](AnalogSynth& synth) -> float& { return synth.oscillators[K].*Member; }>();
}

}  // namespace params

// The row order gives oscillators 1 to 3 at indices 0..14 and noise at 15. It continues with
// filter mode 16, cutoff 17, resonance 18, envelope amount 19, amplitude envelope 20..23, filter
// envelope 24..27 and volume 28. Only oscillator 1 starts with level 1; the other two start at 0,
// so CallSettings leaves them out of the mix until they are raised. The noise level also starts at
// 0, so no noise values are drawn by default.
inline constexpr auto kAnalogSynthOwnParams = std::to_array<ParamRow>({
    params::oscillatorShape("osc1Shape", params::oscillatorField<0, &AnalogSynth::OscillatorSettings::shape>()),
    params::complement("osc1PulseWidth", 0.5f, params::oscillatorField<0, &AnalogSynth::OscillatorSettings::pulseOffset>()),
    params::fraction("osc1Level", 1.0f, params::oscillatorField<0, &AnalogSynth::OscillatorSettings::level>()),
    params::coarseSemitonesRow("osc1Coarse", params::oscillatorField<0, &AnalogSynth::OscillatorSettings::coarse>()),
    params::fineSemitones("osc1Fine", params::oscillatorField<0, &AnalogSynth::OscillatorSettings::fine>()),
    params::oscillatorShape("osc2Shape", params::oscillatorField<1, &AnalogSynth::OscillatorSettings::shape>()),
    params::complement("osc2PulseWidth", 0.5f, params::oscillatorField<1, &AnalogSynth::OscillatorSettings::pulseOffset>()),
    params::fraction("osc2Level", 0.0f, params::oscillatorField<1, &AnalogSynth::OscillatorSettings::level>()),
    params::coarseSemitonesRow("osc2Coarse", params::oscillatorField<1, &AnalogSynth::OscillatorSettings::coarse>()),
    params::fineSemitones("osc2Fine", params::oscillatorField<1, &AnalogSynth::OscillatorSettings::fine>()),
    params::oscillatorShape("osc3Shape", params::oscillatorField<2, &AnalogSynth::OscillatorSettings::shape>()),
    params::complement("osc3PulseWidth", 0.5f, params::oscillatorField<2, &AnalogSynth::OscillatorSettings::pulseOffset>()),
    params::fraction("osc3Level", 0.0f, params::oscillatorField<2, &AnalogSynth::OscillatorSettings::level>()),
    params::coarseSemitonesRow("osc3Coarse", params::oscillatorField<2, &AnalogSynth::OscillatorSettings::coarse>()),
    params::fineSemitones("osc3Fine", params::oscillatorField<2, &AnalogSynth::OscillatorSettings::fine>()),
    params::fraction("noiseLevel", 0.0f, field<&AnalogSynth::noiseLevel>()),
    {"filterMode", ParamKind::Choice, ParamUnit::None, params::storeInteger<0, 3>, params::loadFilterMode,
     params::sameUnit, params::guessInteger<0, 3>, 0.0f, 1.0f, StateVariableFilter::LowPass, params::kFilterModes,
     field<&AnalogSynth::filterMode>()},
    params::frequency("cutoff", 19980.0f, field<&AnalogSynth::cutoff>()),
    params::complement("resonance", 1.0f, field<&AnalogSynth::filterDamping>()),
    {"filterEnvAmount", ParamKind::Continuous, ParamUnit::Percent, params::storeAsIs, params::loadAsIs,
     params::bipolarPercent, params::guessBipolar, 0.0f, 1.0f, 0.5f, {}, field<&AnalogSynth::filterEnvAmount>()},
    params::envelopeTime("ampAttack", 1.0f, field<&AnalogSynth::ampAttack>()),
    params::envelopeTime("ampDecay", 5.0f, field<&AnalogSynth::ampDecay>()),
    params::fraction("ampSustain", 0.5f, field<&AnalogSynth::ampSustain>()),
    params::envelopeTime("ampRelease", 1.5f, field<&AnalogSynth::ampRelease>()),
    params::envelopeTime("filterAttack", 1.0f, field<&AnalogSynth::filterAttack>()),
    params::envelopeTime("filterDecay", 5.0f, field<&AnalogSynth::filterDecay>()),
    params::fraction("filterSustain", 1.0f, field<&AnalogSynth::filterSustain>()),
    params::envelopeTime("filterRelease", 1.5f, field<&AnalogSynth::filterRelease>()),
    params::fraction("volume", 0.5f, field<&AnalogSynth::volume>()),
});

// This is the complete table handed to Instrument by AnalogSynth's constructor.
inline constexpr auto kAnalogSynthParams = params::joinTables(kAnalogSynthOwnParams, kCommonInstrumentParams);

}  // namespace synthplay
// clang-format on
