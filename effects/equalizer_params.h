// The equalizer's parameter table: frequency, gain and Q of its five stages.
#pragma once

#include <array>

#include "core/param_table.h"
#include "effects/equalizer.h"

// The rows keep their columns: clang-format leaves this file as it is.
// clang-format off
namespace synthplay {

namespace params {

// Gains run linearly from -24 dB at 0 through exactly 0 dB at 0.5 to +24 dB at 1.
inline float gainFromParam(float x) {
    const double xd = x;
    return static_cast<float>((xd + xd - 1.0) * 24.0);
}
inline float paramFromGain(float db) {
    return static_cast<float>((db * static_cast<double>(0.041666668f) + 1.0) * 0.5);
}

// Two straight pieces meeting at Q 1 for 0.5: 0.33 .. 1 below, 1 .. 12 above.
inline float qFromParam(float x) {
    const double xd = x;
    if (xd < 0.5) return static_cast<float>(2.0 * xd * static_cast<double>(0.66999996f) + static_cast<double>(0.33f));
    return static_cast<float>(2.0 * (xd - 0.5) * 11.0 + 1.0);
}
inline float paramFromQ(float q) {
    const double qd = q;
    if (qd < 1.0) return static_cast<float>((qd - static_cast<double>(0.33f)) * static_cast<double>(1.4925374f) * 0.5);
    return static_cast<float>(((qd - 1.0) * static_cast<double>(0.09090909f) + 1.0) * 0.5);
}

inline double storeGain(float x, ParamSource) { return gainFromParam(x); }
inline float loadGain(double db) { return paramFromGain(static_cast<float>(db)); }
inline double guessGain(double db, ParamSource) { return (db / 24.0 + 1.0) * 0.5; }
inline double storeQ(float x, ParamSource) { return qFromParam(x); }
inline float loadQ(double q) { return paramFromQ(static_cast<float>(q)); }
inline double guessQ(double q, ParamSource) { return q < 1.0 ? (q - 0.33) / 0.67 * 0.5 : ((q - 1.0) / 11.0 + 1.0) * 0.5; }

// A band's gain in dB, 0 in a fresh equalizer.
constexpr ParamRow gainRow(std::string_view name, ParamField field) {
    return {name, ParamKind::Continuous, ParamUnit::Decibels, storeGain, loadGain, sameUnit, guessGain,
            0.0f, 1.0f, 0.0f, {}, field};
}
// A stage's Q, 1 in a fresh equalizer.
constexpr ParamRow qRow(std::string_view name, ParamField field) {
    return {name, ParamKind::Continuous, ParamUnit::Q, storeQ, loadQ, sameUnit, guessQ, 0.0f, 1.0f, 1.0f, {}, field};
}

}  // namespace params

inline constexpr auto kEqualizerParams = std::to_array<ParamRow>({
    params::frequency("lowCutFrequency", 20.0f, field<&Equalizer::lowCutFrequency>()),
    params::qRow("lowCutQ", field<&Equalizer::lowCutQ>()),
    params::frequency("band1Frequency", 1000.0f, field<&Equalizer::band1Frequency>()),
    params::gainRow("band1Gain", field<&Equalizer::band1Gain>()),
    params::qRow("band1Q", field<&Equalizer::band1Q>()),
    params::frequency("band2Frequency", 3000.0f, field<&Equalizer::band2Frequency>()),
    params::gainRow("band2Gain", field<&Equalizer::band2Gain>()),
    params::qRow("band2Q", field<&Equalizer::band2Q>()),
    params::frequency("band3Frequency", 7000.0f, field<&Equalizer::band3Frequency>()),
    params::gainRow("band3Gain", field<&Equalizer::band3Gain>()),
    params::qRow("band3Q", field<&Equalizer::band3Q>()),
    params::frequency("highCutFrequency", 20000.0f, field<&Equalizer::highCutFrequency>()),
    params::qRow("highCutQ", field<&Equalizer::highCutQ>()),
});

}  // namespace synthplay
// clang-format on
