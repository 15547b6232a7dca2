// Mappings shared by the parameter tables of the studio effects (delay, reverb, chorus, compressor, panner).
#pragma once

#include <cmath>

#include "core/param_table.h"
#include "core/units.h"

namespace synthplay::params {

// These devices keep every parameter as the normalised value given and read
// it clamped to 0..1 (NaN as 0), so that no value of a block or a lane can
// take a time past its delay line or a gain past its range.
inline double clampUnit(double x) { return x > 0.0 ? (x < 1.0 ? x : 1.0) : 0.0; }

// low + (high − low) · x, x clamped.
template <int Low, int High>
double linear(double stored) { return Low + static_cast<double>(High - Low) * clampUnit(stored); }
template <int Low, int High>
double guessLinear(double u, ParamSource) { return (u - Low) / static_cast<double>(High - Low); }

// low + (high − low) · x², x clamped: fine steps at the short end.
template <int Low, int High>
double squared(double stored) {
    const double x = clampUnit(stored);
    return Low + static_cast<double>(High - Low) * (x * x);
}
template <int Low, int High>
double guessSquared(double u, ParamSource) { return u > Low ? std::sqrt((u - Low) / static_cast<double>(High - Low)) : 0.0; }

// A fraction in percent, clamped.
inline double clampedPercent(double stored) { return 100.0 * clampUnit(stored); }

// A cut or damping frequency: 19980 · x² + 20 Hz held in single precision, as
// the equalizer maps it, x clamped. The range end where the filter is off is
// named `off`.
inline double cutFrequency(double stored) { return frequencyFromParam(static_cast<float>(clampUnit(stored))); }
inline constexpr ParamName kLowCutOff[] = {{"off", 20.0}};
inline constexpr ParamName kHighCutOff[] = {{"off", 20000.0}};

// A switch: on from 0.5 up, whichever way the value arrives.
inline double storeSwitch(float x, ParamSource) { return x >= 0.5f ? 1.0 : 0.0; }
inline double guessSwitch(double u, ParamSource) { return u; }
inline constexpr ParamName kOffOn[] = {{"off", 0.0}, {"on", 1.0}};

// ---------------------------------------------------------------- rows

// Each takes the row's name, the normalised value a fresh device holds (these
// devices keep x as given, so it is also the field's initial value) and the field.
// clang-format off

// A value kept as given and shown through `toUnit`.
constexpr ParamRow mapped(std::string_view name, ParamUnit unit, double (*toUnit)(double),
                          double (*guess)(double, ParamSource), float initial, ParamField field,
                          std::span<const ParamName> names = {}) {
    return {name, ParamKind::Continuous, unit, storeAsIs, loadAsIs, toUnit, guess, 0.0f, 1.0f, initial, names, field};
}
constexpr ParamRow percentRow(std::string_view name, float initial, ParamField field) {
    return mapped(name, ParamUnit::Percent, clampedPercent, guessPercent, initial, field);
}
constexpr ParamRow lowCutRow(std::string_view name, float initial, ParamField field) {
    return mapped(name, ParamUnit::Hertz, cutFrequency, guessFrequency, initial, field, kLowCutOff);
}
constexpr ParamRow highCutRow(std::string_view name, float initial, ParamField field) {
    return mapped(name, ParamUnit::Hertz, cutFrequency, guessFrequency, initial, field, kHighCutOff);
}
// Off in a fresh device.
constexpr ParamRow switchRow(std::string_view name, ParamField field) {
    return {name, ParamKind::Choice, ParamUnit::None, storeSwitch, loadAsIs, sameUnit, guessSwitch,
            0.0f, 1.0f, 0.0, kOffOn, field};
}

// clang-format on

}  // namespace synthplay::params
