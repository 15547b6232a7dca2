// The six parameters every synthesizer shares: unison, vibrato and pitch bend.
#pragma once

#include <array>
#include <cmath>

#include "core/correctly_rounded.h"
#include "core/param_table.h"
#include "core/units.h"
#include "instruments/instrument.h"

// The rows keep their columns: clang-format leaves this file as it is.
// clang-format off
namespace synthplay {

namespace params {

// Unison voices: 1 + int(15 x), 1 to 16 for x in 0..1; read back with the
// single-precision constant nearest 1/15.
inline float loadUnisonVoices(double voices) {
    return static_cast<float>((voices - 1.0) * static_cast<double>(0.06666667f));
}

// Vibrato rate in rad/s: (x² + 0.1) · 70, 7 to 77; read back with the double nearest 1/70.
inline double storeVibratoRate(float x, ParamSource) { return (exactPow(static_cast<double>(x), 2.0) + 0.1) * 70.0; }
inline float loadVibratoRate(double radians) {
    const double d = radians * 0.014285714285714285 - 0.1;
    return d >= 0.0 ? static_cast<float>(std::sqrt(d)) : 0.0f;
}
// Written in Hz: the phase turns once per 2 · 3.141592 radians.
inline double vibratoHertz(double radians) { return radians / (2.0 * kCircle); }
inline double guessVibratoRate(double hz, ParamSource) {
    const double d = hz * 2.0 * kCircle / 70.0 - 0.1;
    return d > 0.0 ? std::sqrt(d) : 0.0;
}

// Pitch bend: a fraction of 24 semitones, either way.
inline double bendSemitones(double stored) { return stored * 24.0; }
inline double guessBend(double semitones, ParamSource) { return semitones / 24.0; }

}  // namespace params

// In this order at the end of each synthesizer's table.
inline constexpr auto kCommonInstrumentParams = std::to_array<ParamRow>({
    {"unisonVoices", ParamKind::Integer, ParamUnit::Ratio, params::storeInteger<1, 15>, params::loadUnisonVoices,
     params::sameUnit, params::guessInteger<1, 15>, 0.0f, 1.0f, 1, {}, field<&Instrument::unisonVoices>()},
    {"unisonDetune", ParamKind::Continuous, ParamUnit::Semitones, params::storeAsIs, params::loadAsIs,
     params::sameUnit, params::guessSame, 0.0f, 1.0f, 0.0f, {}, field<&Instrument::unisonDetune>()},
    params::fraction("unisonSpread", 0.5f, field<&Instrument::unisonSpread>()),
    {"vibratoRate", ParamKind::Continuous, ParamUnit::Hertz, params::storeVibratoRate, params::loadVibratoRate,
     params::vibratoHertz, params::guessVibratoRate, 0.0f, 1.0f, 7.0, {}, field<&Instrument::vibratoRate>()},
    {"vibratoDepth", ParamKind::Continuous, ParamUnit::Semitones, params::storeAsIs, params::loadAsIs,
     params::sameUnit, params::guessSame, 0.0f, 1.0f, 0.0f, {}, field<&Instrument::vibratoDepth>()},
    {"pitchBend", ParamKind::Continuous, ParamUnit::Semitones, params::storeAsIs, params::loadAsIs,
     params::bendSemitones, params::guessBend, -1.0f, 1.0f, 0.0f, {}, field<&Instrument::pitchBend>()},
});

}  // namespace synthplay
// clang-format on
