// The FM synth's parameter table: two operators, depth, volume, then the common rows.
#pragma once

#include <array>
#include <cmath>

#include "core/param_table.h"
#include "instruments/instrument_params.h"

namespace synthplay {

namespace params {

// An operator's coarse tuning: the whole ratio floor(x · 32.99) + 1, 1 to 33.
inline double coarseRatio(double stored) { return std::floor(stored * 32.99) + 1.0; }
inline double guessCoarseRatio(double ratio, ParamSource) { return (ratio - 1.0 + 0.5) / 32.99; }

constexpr ParamRow coarseRatioRow(std::string_view name) {
    return {name, ParamKind::Integer, ParamUnit::Ratio, storeAsIs, loadAsIs, coarseRatio, guessCoarseRatio,
            0.0f, 1.0f, 0.0f, {}};
}

}  // namespace params

inline constexpr std::array<ParamRow, 18> kFmSynthOwnParams{{
    params::fraction("modulatorShape", 0.0f),
    params::coarseRatioRow("modulatorCoarse"),
    params::plain("modulatorFine", 0.5f),
    params::fraction("modulatorFeedback", 0.0f),
    params::fraction("modulationDepth", 0.0f),
    params::envelopeTime("modulatorAttack", 0.0f),
    params::envelopeTime("modulatorDecay", 0.0f),
    params::fraction("modulatorSustain", 1.0f),
    params::envelopeTime("modulatorRelease", 0.0f),
    params::fraction("carrierShape", 0.0f),
    params::coarseRatioRow("carrierCoarse"),
    params::plain("carrierFine", 0.5f),
    params::fraction("carrierFeedback", 0.0f),
    params::envelopeTime("carrierAttack", 0.0f),
    params::envelopeTime("carrierDecay", 0.0282842703f),
    params::fraction("carrierSustain", 0.75f),
    params::envelopeTime("carrierRelease", 0.00999999978f),
    params::fraction("volume", 0.8f),
}};

inline constexpr std::array<ParamRow, 24> kFmSynthParams = params::joinTables(kFmSynthOwnParams, kCommonInstrumentParams);

}  // namespace synthplay
