// Parameter values with units and names: parsing, the nearest normalised value, and printing back.
#include "songtext/param_values.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/correctly_rounded.h"
#include "songtext/number_text.h"

namespace synthplay::songtext {

namespace {

struct Suffix {
    std::string_view text;
    ParamUnit unit;
    double scale;  // to the unit's base
};

// Longer suffixes first, so `ms` is not read as `s`.
constexpr std::array<Suffix, 11> kSuffixes{{
    {"kHz", ParamUnit::Hertz, 1000.0},
    {"Hz", ParamUnit::Hertz, 1.0},
    {"ms", ParamUnit::Milliseconds, 1.0},
    {"s", ParamUnit::Milliseconds, 1000.0},
    {"dB", ParamUnit::Decibels, 1.0},
    {"st", ParamUnit::Semitones, 1.0},
    {"ct", ParamUnit::Semitones, 0.01},
    {"%", ParamUnit::Percent, 1.0},
    {"x", ParamUnit::Ratio, 1.0},
    {"bit", ParamUnit::Bits, 1.0},
    {"Q", ParamUnit::Q, 1.0},
}};

bool isNameCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A decimal with optional sign and exponent, the whole text; nothing otherwise.
std::optional<double> parseDecimal(std::string_view text) {
    if (text.empty() || text.size() > 64) return std::nullopt;
    const std::string owned(text);
    if (owned.find_first_not_of("+-.0123456789eE") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(owned.c_str(), &end);
    if (end != owned.c_str() + owned.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

double distance(const ParamRow& row, float x, double target, ParamSource source) {
    const double d = std::fabs(unitValue(row, x, source) - target);
    return std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
}

constexpr int kMostSteps = 1 << 20;

// Nearest float to `target` through the mapping, walking out from the guess
// until a run of neighbours brings no improvement.
float nearestContinuous(const ParamRow& row, double target, ParamSource source) {
    double g = row.guess(target, source);
    if (!(g >= row.low)) g = row.low;
    if (g > row.high) g = row.high;
    const float start = static_cast<float>(g);
    float best = start;
    double bestDistance = distance(row, start, target, source);
    for (const float direction : {-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()}) {
        float x = start;
        // The guesses are the exact inverses, so the nearest value lies a few
        // steps away; the bound only keeps a wrong guess from walking far.
        int steps = 0;
        for (int misses = 0; misses < 64 && steps < kMostSteps; ++steps) {
            x = std::nextafter(x, direction);
            if (x < row.low || x > row.high) break;
            const double d = distance(row, x, target, source);
            if (d < bestDistance) {
                best = x;
                bestDistance = d;
                misses = 0;
            } else {
                ++misses;
            }
        }
    }
    // Among values that come as near, the one with the fewest decimal digits.
    for (int digits = 0; digits <= 9; ++digits) {
        const double scale = exactPow(10.0, digits);
        const float x = static_cast<float>(std::round(static_cast<double>(best) * scale) / scale);
        if (x >= row.low && x <= row.high && distance(row, x, target, source) == bestDistance) return x;
    }
    return best;
}

// Within a whole step: what the device itself reads back for it when that
// lies in the step (a count or a mode kept as an integer), else the value with
// the fewest decimal digits that still maps to it, nearest the step's middle.
float shortestInStep(const ParamRow& row, double step, ParamSource source) {
    const float readBack = row.load(step);
    if (readBack >= row.low && readBack <= row.high && unitValue(row, readBack, source) == step) return readBack;
    const double middle = row.guess(step, source);
    for (int digits = 0; digits <= 9; ++digits) {
        const double scale = exactPow(10.0, digits);
        const double centre = std::round(middle * scale);
        std::optional<float> found;
        double foundDistance = 0.0;
        for (const double k : {centre, centre - 1.0, centre + 1.0}) {
            const float x = static_cast<float>(k / scale);
            if (x < row.low || x > row.high || unitValue(row, x, source) != step) continue;
            const double d = std::fabs(static_cast<double>(x) - middle);
            if (!found || d < foundDistance) {
                found = x;
                foundDistance = d;
            }
        }
        if (found) return *found;
    }
    return nearestContinuous(row, step, source);
}

// Fixed notation with `decimals` digits after the point.
std::string formatFixed(double value, int decimals) {
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// About five significant digits, without exponent for the values parameters take.
std::string formatApproximate(double value) {
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e7) {
        char text[48];
        std::snprintf(text, sizeof text, "%.5g", value);
        return text;
    }
    const int decimals = magnitude >= 1000.0 ? 1 : magnitude >= 1.0 ? 3 : 5;
    std::string text = formatFixed(value, decimals);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

// Unit values that need more digits than this read worse than the bare number
// with the unit value in a comment.
constexpr int kMostUnitDigits = 6;

int significantDigits(std::string_view text) {
    int count = 0;
    bool leading = true;
    for (const char c : text) {
        if (c < '0' || c > '9') continue;
        if (c != '0') leading = false;
        if (!leading) ++count;
    }
    return count;
}

bool signedUnit(ParamUnit unit) { return unit == ParamUnit::Decibels || unit == ParamUnit::Semitones; }

}  // namespace

std::optional<UnitText> parseUnitText(std::string_view word) {
    constexpr std::string_view kBeat = "beat";
    if (word.size() > kBeat.size() && word.ends_with(kBeat)) {
        // A decimal count of beats, or a fraction N/D of them.
        const std::string_view count = word.substr(0, word.size() - kBeat.size());
        const std::size_t slash = count.find('/');
        std::optional<double> beats;
        if (slash == std::string_view::npos) {
            beats = parseDecimal(count);
        } else {
            const std::optional<std::int64_t> numerator = parseInteger(count.substr(0, slash));
            const std::optional<std::int64_t> denominator = parseInteger(count.substr(slash + 1));
            if (numerator && denominator && *numerator >= 0 && *denominator > 0) {
                beats = static_cast<double>(*numerator) / static_cast<double>(*denominator);
            }
        }
        if (beats && *beats >= 0.0) return UnitText{*beats, ParamUnit::Milliseconds, kBeat, {}, true};
        return std::nullopt;
    }
    for (const Suffix& s : kSuffixes) {
        if (word.size() <= s.text.size() || !word.ends_with(s.text)) continue;
        const std::optional<double> value = parseDecimal(word.substr(0, word.size() - s.text.size()));
        if (!value) continue;
        return UnitText{*value * s.scale, s.unit, s.text, {}};
    }
    if (word.empty()) return std::nullopt;
    for (const char c : word) {
        if (!isNameCharacter(c)) return std::nullopt;
    }
    return UnitText{0.0, ParamUnit::None, {}, word};
}

std::optional<double> valueInUnit(const UnitText& text, ParamUnit unit, double msPerBeat) {
    const double value = text.beats ? text.value * msPerBeat : text.value;
    if (text.unit == unit) return value;
    // Times are read in ms: `2s` is 2000 ms, which a parameter in seconds takes as 2.
    if (text.unit == ParamUnit::Milliseconds && unit == ParamUnit::Seconds) return value / 1000.0;
    return std::nullopt;
}

std::string_view unitSuffix(ParamUnit unit) {
    switch (unit) {
    case ParamUnit::None: return "";
    case ParamUnit::Hertz: return "Hz";
    case ParamUnit::Milliseconds: return "ms";
    case ParamUnit::Decibels: return "dB";
    case ParamUnit::Semitones: return "st";
    case ParamUnit::Percent: return "%";
    case ParamUnit::Ratio: return "x";
    case ParamUnit::Bits: return "bit";
    case ParamUnit::Q: return "Q";
    case ParamUnit::Seconds: return "s";
    }
    return "";
}

Normalised normalisedFor(const ParamRow& row, double target, ParamSource source) {
    const double atLow = unitValue(row, row.low, source);
    const double atHigh = unitValue(row, row.high, source);
    const bool rising = atHigh >= atLow;
    if (target < std::min(atLow, atHigh)) return {rising ? row.low : row.high, true};
    if (target > std::max(atLow, atHigh)) return {rising ? row.high : row.low, true};
    if (row.kind == ParamKind::Continuous) return {nearestContinuous(row, target, source), false};
    return {shortestInStep(row, std::round(target), source), false};
}

std::optional<double> namedValue(const ParamRow& row, std::string_view name) {
    for (const ParamName& n : row.names) {
        if (n.name == name) return n.unitValue;
    }
    return std::nullopt;
}

std::string valueText(const ParamRow& row, float x, ParamSource source) {
    const auto bits = std::bit_cast<std::uint32_t>(x);
    const auto same = [&](double target) {
        const Normalised n = normalisedFor(row, target, source);
        return !n.clamped && std::bit_cast<std::uint32_t>(n.x) == bits;
    };
    if (!std::isfinite(x)) return formatFloat(x);
    for (const ParamName& n : row.names) {
        if (same(n.unitValue)) return std::string(n.name);
    }
    if (row.unit == ParamUnit::None) return formatFloat(x);
    const double u = unitValue(row, x, source);
    if (!std::isfinite(u)) return formatFloat(x);
    if (std::fabs(u) > 1e9) return formatFloat(x);
    for (int decimals = 0; decimals <= 9; ++decimals) {
        std::string text = formatFixed(u, decimals);
        const std::optional<double> back = parseDecimal(text);
        if (significantDigits(text) > kMostUnitDigits) break;
        if (!back || !same(*back)) continue;
        if (signedUnit(row.unit) && *back > 0.0) text = "+" + text;
        return text + std::string(unitSuffix(row.unit));
    }
    return formatFloat(x);
}

std::string approximateText(const ParamRow& row, float x, ParamSource source) {
    if (row.unit == ParamUnit::None || !std::isfinite(x)) return {};
    const double u = unitValue(row, x, source);
    if (!std::isfinite(u)) return {};
    return formatApproximate(u) + " " + std::string(unitSuffix(row.unit));
}

}  // namespace synthplay::songtext
