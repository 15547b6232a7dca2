// The chorus's parameter table: sweep rate and depth, base delay, voices, feedback and mix.
#pragma once

#include <array>

#include "effects/chorus.h"
#include "effects/studio_params.h"

namespace synthplay {

namespace params {

// The longest base delay and depth; the lines are sized for their sum at load.
inline constexpr double kChorusMaxDelayMs = 31.0;
inline constexpr double kChorusMaxDepthMs = 10.0;

// The sweep: 0.01 + 9.99 · x² Hz.
inline double chorusRate(double stored) {
    const double x = clampUnit(stored);
    return 0.01 + 9.99 * (x * x);
}
inline double guessChorusRate(double hz, ParamSource) { return hz > 0.01 ? std::sqrt((hz - 0.01) / 9.99) : 0.0; }

// Voices: 1 + floor(3 · x + 0.5), 1 .. 4, read back as (voices − 1) / 3.
inline double storeChorusVoices(float x, ParamSource) { return 1.0 + std::floor(3.0 * clampUnit(x) + 0.5); }
inline float loadChorusVoices(double voices) { return static_cast<float>((voices - 1.0) / 3.0); }
inline double guessChorusVoices(double voices, ParamSource) { return (voices - 1.0) / 3.0; }

}  // namespace params

// depth 10 · x ms; delay 1 + 30 · x ms.
// clang-format off
inline constexpr std::array<ParamRow, 6> kChorusParams{{
    params::mapped("rate", ParamUnit::Hertz, params::chorusRate, params::guessChorusRate, 0.25f,
                   field<&Chorus::rate>()),
    params::mapped("depth", ParamUnit::Milliseconds, params::linear<0, 10>, params::guessLinear<0, 10>, 0.2f,
                   field<&Chorus::depth>()),
    params::mapped("delay", ParamUnit::Milliseconds, params::linear<1, 31>, params::guessLinear<1, 31>, 0.2f,
                   field<&Chorus::delay>()),
    {"voices", ParamKind::Integer, ParamUnit::Ratio, params::storeChorusVoices, params::loadChorusVoices,
     params::sameUnit, params::guessChorusVoices, 0.0f, 1.0f, 1.0, {}, field<&Chorus::voices>()},
    params::percentRow("feedback", 0.0f, field<&Chorus::feedback>()),
    params::percentRow("mix", 0.5f, field<&Chorus::mix>()),
}};
// clang-format on

}  // namespace synthplay
