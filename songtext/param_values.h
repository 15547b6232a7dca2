// Parameter values in song text: numbers with units, and names, turned into normalised values and back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/param_table.h"

namespace synthplay::songtext {

// A value word that is not a bare number: a number with a unit suffix, or a name.
struct UnitText {
    double value = 0.0;              // in the unit's base (ms for `s`, Hz for `kHz`, semitones for `ct`)
    ParamUnit unit = ParamUnit::None;
    std::string_view suffix;         // as written
    std::string_view name;           // set for a name instead of a number
    bool beats = false;              // a note length in beats (`1/8beat`): `value` counts beats
};

// Reads `800Hz`, `1.5s`, `-6dB`, `+7st`, `-12ct`, `30%`, `3x`, `8bit`, `2Q`,
// a note length `1/8beat`, `3/16beat`, `0.5beat`, or a plain word as a name;
// nothing when the word is neither.
std::optional<UnitText> parseUnitText(std::string_view word);

// A number with a unit as a value in `unit`: the same unit, a time in ms or s
// for the other of the two, or a note length in beats for a time, at
// `msPerBeat`. Nothing when the units do not meet.
std::optional<double> valueInUnit(const UnitText& text, ParamUnit unit, double msPerBeat);

// The suffix a unit is written with (empty for none).
std::string_view unitSuffix(ParamUnit unit);

// What a unit value turns into.
struct Normalised {
    float x = 0.0f;
    bool clamped = false;  // the value lay beyond the parameter's range and was set to its end
};

// The normalised value whose mapping (through the device's own arithmetic, for
// values from `source`) comes nearest to `unitValue`: the inverse gives a first
// guess, then neighbouring floats are tried. For stepped parameters the value
// with the fewest decimal digits within the step. Beyond the meaningful range
// it is the range's end.
Normalised normalisedFor(const ParamRow& row, double unitValue, ParamSource source);

// The unit value of a named value of this parameter, or nothing.
std::optional<double> namedValue(const ParamRow& row, std::string_view name);

// The text for a normalised value: its name or its unit value when that reads
// back to exactly these bits, else the bare number.
std::string valueText(const ParamRow& row, float x, ParamSource source);

// The unit value in a few digits, for messages and comments ("1818.2 Hz"); empty without a unit.
std::string approximateText(const ParamRow& row, float x, ParamSource source);

}  // namespace synthplay::songtext
