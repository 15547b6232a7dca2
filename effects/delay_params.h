// The delay's parameter table: time, feedback, mix, ping-pong, the cuts in its loop and the right side's spread.
#pragma once

#include <array>

#include "effects/delay.h"
#include "effects/studio_params.h"

namespace synthplay {

namespace params {

// The longest time and spread; the delay lines are sized for both at load.
inline constexpr double kDelayMaxTimeMs = 4000.0;
inline constexpr double kDelayMaxSpreadMs = 100.0;

}  // namespace params

// time: 1 + 3999 · x² ms; spread: 100 · x ms.
inline constexpr std::array<ParamRow, 7> kDelayParams{{
    params::mapped("time", ParamUnit::Milliseconds, params::squared<1, 4000>, params::guessSquared<1, 4000>, 0.25f,
                   field<&Delay::time>()),
    params::percentRow("feedback", 0.35f, field<&Delay::feedback>()),
    params::percentRow("mix", 0.3f, field<&Delay::mix>()),
    params::switchRow("pingPong", field<&Delay::pingPong>()),
    params::highCutRow("highCut", 1.0f, field<&Delay::highCut>()),
    params::lowCutRow("lowCut", 0.0f, field<&Delay::lowCut>()),
    params::mapped("spread", ParamUnit::Milliseconds, params::linear<0, 100>, params::guessLinear<0, 100>, 0.0f,
                   field<&Delay::spread>()),
}};

}  // namespace synthplay
