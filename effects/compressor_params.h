// The compressor's parameter table: threshold, ratio, times, knee, makeup, lookahead and the two modes.
#pragma once

#include <array>

#include "effects/compressor.h"
#include "effects/studio_params.h"

namespace synthplay {

namespace params {

// The longest lookahead; the lookahead lines are sized for it at load.
inline constexpr double kCompressorMaxLookaheadMs = 10.0;

}  // namespace params

// threshold −60 + 60 · x dB; ratio 1 + 19 · x²; attack 100 · x² ms; release
// 1 + 1999 · x² ms; knee 24 · x dB; makeup 24 · x dB; lookahead 10 · x ms.
inline constexpr std::array<ParamRow, 9> kCompressorParams{{
    params::mapped("threshold", ParamUnit::Decibels, params::linear<-60, 0>, params::guessLinear<-60, 0>, 0.75f,
                   field<&Compressor::threshold>()),
    params::mapped("ratio", ParamUnit::Ratio, params::squared<1, 20>, params::guessSquared<1, 20>, 0.3973597f,
                   field<&Compressor::ratio>()),
    params::mapped("attack", ParamUnit::Milliseconds, params::squared<0, 100>, params::guessSquared<0, 100>, 0.1f,
                   field<&Compressor::attack>()),
    params::mapped("release", ParamUnit::Milliseconds, params::squared<1, 2000>, params::guessSquared<1, 2000>, 0.25f,
                   field<&Compressor::release>()),
    params::mapped("knee", ParamUnit::Decibels, params::linear<0, 24>, params::guessLinear<0, 24>, 0.0f,
                   field<&Compressor::knee>()),
    params::mapped("makeup", ParamUnit::Decibels, params::linear<0, 24>, params::guessLinear<0, 24>, 0.0f,
                   field<&Compressor::makeup>()),
    params::mapped("lookahead", ParamUnit::Milliseconds, params::linear<0, 10>, params::guessLinear<0, 10>, 0.0f,
                   field<&Compressor::lookahead>()),
    params::switchRow("sidechain", field<&Compressor::sidechain>()),
    params::switchRow("limit", field<&Compressor::limit>()),
}};

}  // namespace synthplay
