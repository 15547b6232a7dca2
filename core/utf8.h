// Checking that bytes are well-formed UTF-8, for texts and names read from files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace synthplay {

// The offset of the first byte that does not belong to well-formed UTF-8 (an
// overlong form, a surrogate, a code point past U+10FFFF, a sequence cut
// short), or `bytes.size()` when all of them do. NUL is well-formed here.
inline std::size_t firstInvalidUtf8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint8_t low = 0x80, high = 0xbf;  // the allowed range of the second byte
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            if (lead == 0xe0) low = 0xa0;
            if (lead == 0xed) high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            if (lead == 0xf0) low = 0x90;
            if (lead == 0xf4) high = 0x8f;
        } else {
            return i;
        }
        if (bytes.size() - i < length) return i;
        if (bytes[i + 1] < low || bytes[i + 1] > high) return i;
        for (std::size_t k = 2; k < length; ++k)
            if ((bytes[i + k] & 0xc0) != 0x80) return i;
        i += length;
    }
    return bytes.size();
}

}  // namespace synthplay
