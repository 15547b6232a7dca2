// The FM synth's parameter table: two operators, depth, volume, then the common rows.
#pragma once

#include <array>
#include <cmath>

#include "core/param_table.h"
#include "instruments/fm_synth.h"
#include "instruments/instrument_params.h"

// The rows keep their columns: clang-format leaves this file as it is.
// clang-format off
namespace synthplay {

namespace params {

// An operator's coarse tuning: the whole ratio floor(x · 32.99) + 1, 1 to 33.
inline double coarseRatio(double stored) { return std::floor(stored * 32.99) + 1.0; }
// The inverse of coarseRatio, used when a ratio is given: it aims at the middle of the step for
// that whole ratio. For ratio 3, (3 - 0.5) / 32.99 ≈ 0.0758, and coarseRatio takes it back to
// floor(2.5) + 1 = 3.
inline double guessCoarseRatio(double ratio, ParamSource) { return (ratio - 1.0 + 0.5) / 32.99; }

// A coarse tuning row is an Integer of unit Ratio: its value is stored and loaded unchanged, shown
// as coarseRatio of it, and set from a ratio through guessCoarseRatio.
constexpr ParamRow coarseRatioRow(std::string_view name, ParamField field) {
    return {name, ParamKind::Integer, ParamUnit::Ratio, storeAsIs, loadAsIs, coarseRatio, guessCoarseRatio,
            0.0f, 1.0f, 0.0f, {}, field};
}

}  // namespace params

// The rows follow the FmSynth fields in declaration order. A fine default of 0.5 makes the fine
// term of frequencyRatio (2·0.5 − 1)^3 = 0, so each operator starts at a whole ratio. The carrier
// alone has a sustain below 1.
inline constexpr auto kFmSynthOwnParams = std::to_array<ParamRow>({
    params::fraction("modulatorShape", 0.0f, field<&FmSynth::modulatorShape>()),
    params::coarseRatioRow("modulatorCoarse", field<&FmSynth::modulatorCoarse>()),
    params::plain("modulatorFine", 0.5f, field<&FmSynth::modulatorFine>()),
    params::fraction("modulatorFeedback", 0.0f, field<&FmSynth::modulatorFeedback>()),
    params::fraction("modulationDepth", 0.0f, field<&FmSynth::modulationDepth>()),
    params::envelopeTime("modulatorAttack", 1.0f, field<&FmSynth::modulatorAttack>()),
    params::envelopeTime("modulatorDecay", 1.0f, field<&FmSynth::modulatorDecay>()),
    params::fraction("modulatorSustain", 1.0f, field<&FmSynth::modulatorSustain>()),
    params::envelopeTime("modulatorRelease", 1.0f, field<&FmSynth::modulatorRelease>()),
    params::fraction("carrierShape", 0.0f, field<&FmSynth::carrierShape>()),
    params::coarseRatioRow("carrierCoarse", field<&FmSynth::carrierCoarse>()),
    params::plain("carrierFine", 0.5f, field<&FmSynth::carrierFine>()),
    params::fraction("carrierFeedback", 0.0f, field<&FmSynth::carrierFeedback>()),
    params::envelopeTime("carrierAttack", 1.0f, field<&FmSynth::carrierAttack>()),
    params::envelopeTime("carrierDecay", 5.0f, field<&FmSynth::carrierDecay>()),
    params::fraction("carrierSustain", 0.75f, field<&FmSynth::carrierSustain>()),
    params::envelopeTime("carrierRelease", 1.5f, field<&FmSynth::carrierRelease>()),
    params::fraction("volume", 0.8f, field<&FmSynth::volume>()),
});

// The common rows come after this synth's own rows, as the Instrument constructor requires of its
// table.
inline constexpr auto kFmSynthParams = params::joinTables(kFmSynthOwnParams, kCommonInstrumentParams);

}  // namespace synthplay
// clang-format on
