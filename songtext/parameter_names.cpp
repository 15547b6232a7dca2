// Looking up the device kinds' parameter tables by name and index.
#include "songtext/parameter_names.h"

#include <limits>

#include "songtext/number_text.h"
#include "songtext/param_values.h"

namespace synthplay::songtext {

std::span<const ParamRow> parameterTable(DeviceType type) { return deviceKind(type).params; }

// Only indices inside the table give a row; a negative index or one at or past the table's size
// gives null, so callers can test the pointer instead of checking bounds themselves.
const ParamRow* parameterRow(DeviceType type, std::int32_t index) {
    const std::span<const ParamRow> table = parameterTable(type);
    if (index < 0 || static_cast<std::size_t>(index) >= table.size()) return nullptr;
    return &table[static_cast<std::size_t>(index)];
}

// A name in the table is matched first, so a table name beginning with 'p' is never read as an
// index. Only then is `pN` tried: "p12" gives 12.
std::optional<std::int32_t> parameterIndex(DeviceType type, std::string_view word) {
    const std::span<const ParamRow> table = parameterTable(type);
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].name == word) return static_cast<std::int32_t>(i);
    }
    // A bare "p", or a minus right after the 'p', is refused here, so the index form never yields
    // a negative number.
    if (!word.starts_with('p') || word.size() < 2 || word[1] == '-') return std::nullopt;
    const std::optional<std::int64_t> index = parseInteger(word.substr(1));
    // The index is not checked against the table, so "p99" gives 99 even for a short table; only
    // values beyond int32 are refused.
    if (!index || *index > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(*index);
}

std::string parameterWord(DeviceType type, std::int32_t index) {
    // An index outside the table is written as `pN`, the form parameterIndex reads back for a
    // non-negative N.
    if (const ParamRow* row = parameterRow(type, index)) return std::string(row->name);
    return "p" + std::to_string(index);
}

std::string parameterReference() {
    std::string text;
    for (const DeviceKind& kind : deviceKinds()) {
        const std::span<const ParamRow> table = kind.params;
        // Device kinds without parameters get no heading and no table; a blank line separates each
        // heading from the table before it.
        if (table.empty()) continue;
        text += std::string(text.empty() ? "" : "\n") + "#### " + std::string(kind.name) + "\n\n";
        text += "| Index | Parameter | Unit | Range | Default | Named values |\n|---|---|---|---|---|---|\n";
        for (std::size_t i = 0; i < table.size(); ++i) {
            const ParamRow& row = table[i];
            const std::string unit(unitSuffix(row.unit));
            // Without a unit the range is the parameter's own low and high. With one, both ends
            // are shown in the unit at block arithmetic instead.
            std::string range = formatFloat(row.low) + " .. " + formatFloat(row.high);
            if (!unit.empty()) {
                range = approximateText(row, row.low, ParamSource::Block) + " .. " +
                        approximateText(row, row.high, ParamSource::Block);
                if (row.kind != ParamKind::Continuous) range += ", whole steps";
            }
            std::string fallback = valueText(row, row.defaultValue(), ParamSource::Block);
            // The default is shown by name or in its unit when that reads back exactly; only when
            // valueText falls back to the bare number is the unit value added in brackets.
            if (!unit.empty() && fallback == formatFloat(row.defaultValue())) {
                fallback += " (" + approximateText(row, row.defaultValue(), ParamSource::Block) + ")";
            }
            std::string names;
            for (const ParamName& n : row.names) names += (names.empty() ? "" : ", ") + std::string(n.name);
            text += "| " + std::to_string(i) + " | " + std::string(row.name) + " | " + (unit.empty() ? "-" : unit) +
                    " | " + range + " | " + fallback + " | " + names +
                    " |\n";
        }
    }
    return text;
}

}  // namespace synthplay::songtext
