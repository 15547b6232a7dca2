// The distortion's parameter table: drive, level, fold, mix and the curve.
#pragma once

#include <array>
#include <cmath>

#include "core/correctly_rounded.h"
#include "core/param_table.h"
#include "effects/distortion.h"

// The rows keep their columns: clang-format leaves this file as it is.
// clang-format off
namespace synthplay {

namespace params {

// Gain applied before the curve: a gentle line from 0.8 to 1 below `drive` 0.2,
// a parabola from 1 up to 81 above it. Held in single precision for the block.
inline float driveGain(float drive) {
    const double knee = static_cast<double>(0.2f);
    if (drive < 0.2f) return static_cast<float>(1.0 - (knee - drive));
    const double t = 5.0 * (drive - knee);
    return static_cast<float>(5.0 * (t * t) + 1.0);
}
// Written in dB of that gain: about −1.9 dB at 0, 0 dB at 0.2, +38.2 dB at 1.
inline double driveDecibels(double stored) {
    return 20.0 * std::log10(static_cast<double>(driveGain(static_cast<float>(stored))));
}
inline double guessDrive(double db, ParamSource) {
    const double gain = exactPow(10.0, db / 20.0);
    if (gain < 1.0) return 0.2 - (1.0 - gain);
    return 0.2 + std::sqrt((gain - 1.0) / 5.0) / 5.0;
}

// The curve: int(2 x), read back as half of it.
inline float loadDistortionShape(double shape) { return static_cast<float>(shape * 0.5); }
inline constexpr ParamName kDistortionShapes[] = {{"foldback", 0}, {"gain", 1}, {"cube", 2}};

}  // namespace params

inline constexpr auto kDistortionParams = std::to_array<ParamRow>({
    {"drive", ParamKind::Continuous, ParamUnit::Decibels, params::storeAsIs, params::loadAsIs, params::driveDecibels,
     params::guessDrive, 0.0f, 1.0f, 0.2f, {}, field<&Distortion::drive>()},
    params::plain("level", 0.8f, field<&Distortion::level>()),
    params::plain("fold", 0.0f, field<&Distortion::fold>()),
    params::fraction("mix", 1.0f, field<&Distortion::mix>()),
    {"shape", ParamKind::Choice, ParamUnit::None, params::storeInteger<0, 2>, params::loadDistortionShape,
     params::sameUnit, params::guessInteger<0, 2>, 0.0f, 1.0f, Distortion::FoldBack, params::kDistortionShapes,
     field<&Distortion::shape>()},
});

}  // namespace synthplay
// clang-format on
