// Parameter tables: for each device parameter its name, kind, unit, mapping, range, initial value and field.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "core/param_source.h"
#include "core/units.h"

namespace synthplay {

// How the normalised value acts on the sound.
enum class ParamKind {
    Continuous,  // every value counts
    Integer,     // the value falls into whole steps (a count, a ratio, semitones, bits)
    Choice,      // the whole steps are named modes
};

// The unit the parameter's own value is written in.
enum class ParamUnit { None, Hertz, Milliseconds, Decibels, Semitones, Percent, Ratio, Bits, Q, Seconds };

// A named value: a mode of a choice, or a landmark of a continuous range.
struct ParamName {
    std::string_view name;
    double unitValue;
};

class Device;

// The device field behind a row: puts a kept value into it (converted to the
// field's type: float, int32 or double) and reads it back, widened to double.
struct ParamField {
    void (*assign)(Device& device, double stored);
    double (*read)(const Device& device);
};

// The field `Path` leads to in an `Owner` device: Path is a function object
// that takes the device and gives a reference to the field.
template <class Owner, auto Path>
constexpr ParamField fieldAt() {
    return {[](Device& device, double stored) {
                auto& field = Path(static_cast<Owner&>(device));
                field = static_cast<std::remove_reference_t<decltype(field)>>(stored);
            },
            [](const Device& device) {
                return static_cast<double>(Path(const_cast<Owner&>(static_cast<const Owner&>(device))));
            }};
}

namespace params::detail {
template <class Member>
struct MemberOf;
template <class Field, class Owner>
struct MemberOf<Field Owner::*> {
    using Class = Owner;
};
}  // namespace params::detail

// A data member of the device: field<&Crusher::mix>().
// clang-format off
template <auto Member>
constexpr ParamField field() {
    using Owner = typename params::detail::MemberOf<decltype(Member)>::Class;
    return fieldAt<Owner, [](Owner& device) -> auto& { return device.*Member; }>();
}
// clang-format on

// One row of a device's parameter table. x is the normalised value a parameter
// block or an automation lane gives to setParam.
struct ParamRow {
    std::string_view name;
    ParamKind kind;
    ParamUnit unit;
    // What the device keeps for x, widened to double without rounding: the
    // device stores it in its own field type (float, int32 or double).
    double (*store)(float x, ParamSource source);
    // What getParam gives back for a kept value.
    float (*load)(double stored);
    // The kept value in the parameter's unit.
    double (*toUnit)(double stored);
    // A first guess of the normalised value for a unit value; for stepped kinds
    // the middle of the step.
    double (*guess)(double unitValue, ParamSource source);
    // The normalised range that means something; values beyond it still load.
    float low;
    float high;
    // What the field holds in a freshly built device: a kept value, as store
    // gives them, in the field's own units.
    double initial;
    std::span<const ParamName> names;
    ParamField field;

    // The normalised value of a freshly built device (what getParam returns).
    float defaultValue() const { return load(initial); }
};

// The index of the row called `name`, for code that sets a parameter by its
// name; in a constant expression a name the table lacks does not compile.
constexpr int paramIndex(std::span<const ParamRow> table, std::string_view name) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].name == name) return static_cast<int>(i);
    }
    throw "no parameter of that name";
}

// The parameter's value in its unit for a normalised x.
inline double unitValue(const ParamRow& row, float x, ParamSource source) { return row.toUnit(row.store(x, source)); }

// ---------------------------------------------------------------- shared mappings

namespace params {

// A float field that keeps x as it is.
inline double storeAsIs(float x, ParamSource) { return x; }
inline float loadAsIs(double stored) { return static_cast<float>(stored); }
inline double sameUnit(double stored) { return stored; }
inline double guessSame(double u, ParamSource) { return u; }

// Plain fractions shown in percent.
inline double percent(double stored) { return stored * 100.0; }
inline double guessPercent(double u, ParamSource) { return u / 100.0; }

// An integer field stored as offset + int(scale · x): truncated from a block,
// rounded half-even from automation; the sum wraps as unsigned arithmetic
// would, so absurd inputs never overflow. getParam gives (v − offset) · inverse,
// `inverse` being the double that the device's single-precision constant widens to.
template <int Offset, int Scale>
double storeInteger(float x, ParamSource source) {
    const std::int32_t step = toIntParam(static_cast<double>(Scale) * x, source);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(Offset) + static_cast<std::uint32_t>(step));
}
// The middle of the step that gives u: a block truncates, so its step is
// [n, n + 1) / scale; automation rounds, so its step is centred on n / scale.
template <int Offset, int Scale>
double guessInteger(double u, ParamSource source) {
    return (u - Offset + (source == ParamSource::Block ? 0.5 : 0.0)) / Scale;
}

// Envelope times in ms: x² · 5000 + 1 (core/units.h).
inline double storeEnvelopeTime(float x, ParamSource) { return envelopeTimeFromParam(x); }
inline float loadEnvelopeTime(double ms) { return paramFromEnvelopeTime(static_cast<float>(ms)); }
inline double guessEnvelopeTime(double ms, ParamSource) { return ms > 1.0 ? std::sqrt((ms - 1.0) / 5000.0) : 0.0; }

// Frequencies in Hz: 19980 · x² + 20 (core/units.h).
inline double storeFrequency(float x, ParamSource) { return frequencyFromParam(x); }
inline float loadFrequency(double hz) { return paramFromFrequency(static_cast<float>(hz)); }
inline double guessFrequency(double hz, ParamSource) { return hz > 20.0 ? std::sqrt((hz - 20.0) / 19980.0) : 0.0; }

// ---------------------------------------------------------------- rows

// Each takes the row's name, the field's value in a fresh device and the field.
// clang-format off

// A fraction kept as it is, shown in percent.
constexpr ParamRow fraction(std::string_view name, double initial, ParamField field) {
    return {name, ParamKind::Continuous, ParamUnit::Percent, storeAsIs, loadAsIs, percent, guessPercent,
            0.0f, 1.0f, initial, {}, field};
}
// An envelope stage time in ms.
constexpr ParamRow envelopeTime(std::string_view name, double initial, ParamField field) {
    return {name, ParamKind::Continuous, ParamUnit::Milliseconds, storeEnvelopeTime, loadEnvelopeTime, sameUnit,
            guessEnvelopeTime, 0.0f, 1.0f, initial, {}, field};
}
// A frequency in Hz.
constexpr ParamRow frequency(std::string_view name, double initial, ParamField field) {
    return {name, ParamKind::Continuous, ParamUnit::Hertz, storeFrequency, loadFrequency, sameUnit, guessFrequency,
            0.0f, 1.0f, initial, {}, field};
}
// A value without unit, kept as it is.
constexpr ParamRow plain(std::string_view name, double initial, ParamField field) {
    return {name, ParamKind::Continuous, ParamUnit::None, storeAsIs, loadAsIs, sameUnit, guessSame,
            0.0f, 1.0f, initial, {}, field};
}

// clang-format on

// One table after another: the synthesizers end theirs with the common rows.
template <std::size_t N, std::size_t M>
constexpr std::array<ParamRow, N + M> joinTables(const std::array<ParamRow, N>& first,
                                                 const std::array<ParamRow, M>& second) {
    std::array<ParamRow, N + M> joined{};
    for (std::size_t i = 0; i < N; ++i) joined[i] = first[i];
    for (std::size_t i = 0; i < M; ++i) joined[N + i] = second[i];
    return joined;
}

}  // namespace params

}  // namespace synthplay
