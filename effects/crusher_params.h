// The crusher's parameter table: grid depth, take rate and mix.
#pragma once

#include <array>

#include "core/param_table.h"
#include "effects/crusher.h"

// The rows keep their columns: clang-format leaves this file as it is.
// clang-format off
namespace synthplay {

namespace params {

// The grid step is 1/2^bits with bits = (1 − x) · 15 + 1: 16 bits at 0, 1 bit at 1.
inline double crusherBits(double stored) { return (1.0 - stored) * 15.0 + 1.0; }
inline double guessCrusherBits(double bits, ParamSource) { return 1.0 - (bits - 1.0) / 15.0; }

}  // namespace params

inline constexpr auto kCrusherParams = std::to_array<ParamRow>({
    {"bitReduction", ParamKind::Continuous, ParamUnit::Bits, params::storeAsIs, params::loadAsIs, params::crusherBits,
     params::guessCrusherBits, 0.0f, 1.0f, 0.0f, {}, field<&Crusher::bitReduction>()},
    params::fraction("rateReduction", 0.0f, field<&Crusher::rateReduction>()),
    params::fraction("mix", 1.0f, field<&Crusher::mix>()),
});

}  // namespace synthplay
// clang-format on
