// The reverb's parameter table: decay time, pre-delay, size, damping, width and mix.
#pragma once

#include <array>

#include "effects/reverb.h"
#include "effects/studio_params.h"

namespace synthplay {

namespace params {

// The longest pre-delay; its line is sized for it at load.
inline constexpr double kReverbMaxPreDelayMs = 200.0;

// RT60 in seconds: 0.1 + 19.9 · x².
inline double reverbDecay(double stored) {
    const double x = clampUnit(stored);
    return 0.1 + 19.9 * (x * x);
}
inline double guessReverbDecay(double s, ParamSource) { return s > 0.1 ? std::sqrt((s - 0.1) / 19.9) : 0.0; }

}  // namespace params

inline constexpr std::array<ParamRow, 6> kReverbParams{{
    params::mapped("decay", ParamUnit::Seconds, params::reverbDecay, params::guessReverbDecay, 0.3f,
                   field<&Reverb::decay>()),
    params::mapped("preDelay", ParamUnit::Milliseconds, params::linear<0, 200>, params::guessLinear<0, 200>, 0.0f,
                   field<&Reverb::preDelay>()),
    params::percentRow("size", 0.5f, field<&Reverb::size>()),
    params::highCutRow("damping", 0.6f, field<&Reverb::damping>()),
    params::percentRow("width", 1.0f, field<&Reverb::width>()),
    params::percentRow("mix", 0.25f, field<&Reverb::mix>()),
}};

}  // namespace synthplay
