// The analog synth's parameter table: three oscillators, noise, filter, two envelopes, volume, then the common rows.
#pragma once

#include <array>
#include <cmath>

#include "core/param_table.h"
#include "instruments/instrument_params.h"

namespace synthplay {

namespace params {

// Kept as 1 − x (pulse offset, filter damping), written as x in percent.
inline double storeComplement(float x, ParamSource) { return static_cast<float>(1.0 - static_cast<double>(x)); }
inline float loadComplement(double stored) { return static_cast<float>(1.0 - stored); }
inline double complementPercent(double stored) { return (1.0 - stored) * 100.0; }

// Coarse tuning: floor(x · 24.99) whole semitones, 0 to 24, with 24.99 in single precision.
inline double coarseSemitones(double stored) { return std::floor(stored * static_cast<double>(24.99f)); }
inline double guessCoarseSemitones(double semitones, ParamSource) {
    return (semitones + 0.5) / static_cast<double>(24.99f);
}

// Filter mode: int(3 x), read back with the single-precision constant nearest 1/3.
inline float loadFilterMode(double mode) { return static_cast<float>(mode * static_cast<double>(0.33333334f)); }

// The sweep depth, bipolar: 0.5 none, 0 a full sweep down, 1 a full sweep up.
inline double bipolarPercent(double stored) { return (2.0 * stored - 1.0) * 100.0; }
inline double guessBipolar(double u, ParamSource) { return (u / 100.0 + 1.0) * 0.5; }

inline constexpr ParamName kOscillatorShapes[] = {{"saw", 0.0}, {"pulse", 100.0}};
inline constexpr ParamName kFilterModes[] = {{"lowpass", 0}, {"highpass", 1}, {"bandpass", 2}, {"notch", 3}};

constexpr ParamRow oscillatorShape(std::string_view name) {
    ParamRow row = fraction(name, 0.0f);
    row.names = kOscillatorShapes;
    return row;
}
constexpr ParamRow complement(std::string_view name, float defaultValue) {
    return {name, ParamKind::Continuous, ParamUnit::Percent, storeComplement, loadComplement, complementPercent,
            guessPercent, 0.0f, 1.0f, defaultValue, {}};
}
constexpr ParamRow coarseSemitonesRow(std::string_view name) {
    return {name, ParamKind::Integer, ParamUnit::Semitones, storeAsIs, loadAsIs, coarseSemitones,
            guessCoarseSemitones, 0.0f, 1.0f, 0.0f, {}};
}
// Fine tuning in semitones, added as it is.
constexpr ParamRow fineSemitones(std::string_view name) {
    return {name, ParamKind::Continuous, ParamUnit::Semitones, storeAsIs, loadAsIs, sameUnit, guessSame,
            -1.0f, 1.0f, 0.0f, {}};
}

}  // namespace params

inline constexpr std::array<ParamRow, 29> kAnalogSynthOwnParams{{
    params::oscillatorShape("osc1Shape"),
    params::complement("osc1PulseWidth", 0.5f),
    params::fraction("osc1Level", 1.0f),
    params::coarseSemitonesRow("osc1Coarse"),
    params::fineSemitones("osc1Fine"),
    params::oscillatorShape("osc2Shape"),
    params::complement("osc2PulseWidth", 0.5f),
    params::fraction("osc2Level", 0.0f),
    params::coarseSemitonesRow("osc2Coarse"),
    params::fineSemitones("osc2Fine"),
    params::oscillatorShape("osc3Shape"),
    params::complement("osc3PulseWidth", 0.5f),
    params::fraction("osc3Level", 0.0f),
    params::coarseSemitonesRow("osc3Coarse"),
    params::fineSemitones("osc3Fine"),
    params::fraction("noiseLevel", 0.0f),
    {"filterMode", ParamKind::Choice, ParamUnit::None, params::storeInteger<0, 3>, params::loadFilterMode,
     params::sameUnit, params::guessInteger<0, 3>, 0.0f, 1.0f, 0.0f, params::kFilterModes},
    params::frequency("cutoff", 0.999499381f),
    params::complement("resonance", 0.0f),
    {"filterEnvAmount", ParamKind::Continuous, ParamUnit::Percent, params::storeAsIs, params::loadAsIs,
     params::bipolarPercent, params::guessBipolar, 0.0f, 1.0f, 0.5f, {}},
    params::envelopeTime("ampAttack", 0.0f),
    params::envelopeTime("ampDecay", 0.0282842703f),
    params::fraction("ampSustain", 0.5f),
    params::envelopeTime("ampRelease", 0.00999999978f),
    params::envelopeTime("filterAttack", 0.0f),
    params::envelopeTime("filterDecay", 0.0282842703f),
    params::fraction("filterSustain", 1.0f),
    params::envelopeTime("filterRelease", 0.00999999978f),
    params::fraction("volume", 0.5f),
}};

inline constexpr std::array<ParamRow, 35> kAnalogSynthParams =
    params::joinTables(kAnalogSynthOwnParams, kCommonInstrumentParams);

}  // namespace synthplay
