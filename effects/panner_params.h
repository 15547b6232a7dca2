// The panner's parameter table: position, pan law and stereo width.
#pragma once

#include <array>

#include "effects/panner.h"
#include "effects/studio_params.h"

namespace synthplay {

namespace params {

// The position: (2x − 1) · 100 %, −100 % left .. +100 % right.
inline double panPercent(double stored) { return (2.0 * clampUnit(stored) - 1.0) * 100.0; }
inline double guessPan(double u, ParamSource) { return (u / 100.0 + 1.0) * 0.5; }
inline constexpr ParamName kPanCentre[] = {{"left", -100.0}, {"centre", 0.0}, {"right", 100.0}};
inline constexpr ParamName kPanLaws[] = {{"balance", 0.0}, {"mono", 1.0}};

}  // namespace params

// width: 200 · x %.
// clang-format off
inline constexpr std::array<ParamRow, 3> kPannerParams{{
    params::mapped("pan", ParamUnit::Percent, params::panPercent, params::guessPan, 0.5f,
                   field<&Panner::pan>(), params::kPanCentre),
    {"law", ParamKind::Choice, ParamUnit::None, params::storeSwitch, params::loadAsIs, params::sameUnit,
     params::guessSwitch, 0.0f, 1.0f, 0.0, params::kPanLaws, field<&Panner::law>()},
    params::mapped("width", ParamUnit::Percent, params::linear<0, 200>, params::guessLinear<0, 200>, 0.5f,
                   field<&Panner::width>()),
}};
// clang-format on

}  // namespace synthplay
