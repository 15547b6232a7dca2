// Reading and writing numbers in song text.
#include "songtext/number_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace synthplay::songtext {

namespace {

// These are the only characters a decimal may use, so spaces and letters other than e and E are
// refused before parsing.
bool isDecimalFloatChar(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// A hex word of any length other than eight is refused, and from_chars into an unsigned type takes
// no sign.
std::optional<float> parseFloatBits(std::string_view digits) {
    if (digits.size() != 8) return std::nullopt;
    std::uint32_t bits = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bits, 16);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // The bits are used unchanged, so a NaN payload survives a read and write.
    return std::bit_cast<float>(bits);
}

}  // namespace

std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Leading spaces, a plus sign or trailing text fail the end check, and values past int64
    // report out of range.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<float> parseFloat(std::string_view text) {
    // "0x" with anything but eight hex digits after it gives nothing.
    if (text.starts_with("0x") || text.starts_with("0X")) return parseFloatBits(text.substr(2));
    // Only digits, a point, an exponent and signs: this keeps out the words
    // `inf` and `nan` that the library would also accept.
    if (text.empty() || text.front() == '+') return std::nullopt;
    for (char c : text) {
        if (!isDecimalFloatChar(c)) return std::nullopt;
    }
    float value = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Decimals past the float range, such as 1e39, fail here through the error code or the finite
    // check.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string formatFloat(float value) {
    char text[32];
    if (!std::isfinite(value)) {
        // Non-finite values are written as eight hex digits after 0x, which parseFloat reads back
        // with the same bits.
        std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(std::bit_cast<std::uint32_t>(value)));
        return text;
    }
    // to_chars with no format gives the shortest text that reads back to the same float, so 0.1f
    // becomes "0.1".
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

}  // namespace synthplay::songtext
