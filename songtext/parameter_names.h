// The names of every device's parameters, by index, as the song text writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/param_table.h"
#include "engine/device_registry.h"

namespace synthplay::songtext {

// The device's parameter table in index order (empty for the Sampler).
std::span<const ParamRow> parameterTable(DeviceType type);

// The table row of a parameter index, or nothing past the table.
const ParamRow* parameterRow(DeviceType type, std::int32_t index);

// The index of a parameter name of this device, or of `pN`; nothing otherwise.
std::optional<std::int32_t> parameterIndex(DeviceType type, std::string_view word);

// The table name for indices in the table, `pN` for the others.
std::string parameterWord(DeviceType type, std::int32_t index);

// Every device's parameters as Markdown tables: index, name, unit, range and
// default in the unit, and the named values.
std::string parameterReference();

}  // namespace synthplay::songtext
