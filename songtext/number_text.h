// Numbers in song text: integers, and floats either as decimals or as exact bit patterns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace synthplay::songtext {

// A decimal integer with an optional minus sign; nothing for anything else or
// for values beyond int64.
std::optional<std::int64_t> parseInteger(std::string_view text);

// A decimal float (rounded to the nearest single-precision value) or `0x` with
// exactly eight hex digits giving the IEEE-754 bits; nothing for anything else,
// including decimals beyond the float range.
std::optional<float> parseFloat(std::string_view text);

// The shortest decimal that reads back to the same float, or the `0x` bits for
// infinities and NaNs (whose payload a decimal cannot carry).
std::string formatFloat(float value);

}  // namespace synthplay::songtext
