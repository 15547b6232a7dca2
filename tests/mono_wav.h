// A small 16-bit mono PCM WAV file in memory, the kind a song text's `sample` line reads.
#pragma once

#include <cstdint>
#include <string>

namespace synthplay::testing {

// A little-endian 32-bit word as four bytes.
inline std::string littleEndianWord(std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// `frames` samples of a ramp that wraps every so often: enough sound to tell
// two samples apart by their encoded bytes.
inline std::string monoWav(int frames, std::uint32_t rate) {
    std::string data;
    for (int i = 0; i < frames; ++i) {
        const auto sample = static_cast<std::uint16_t>(i * 37);
        data += static_cast<char>(sample & 0xff);
        data += static_cast<char>(sample >> 8);
    }
    const std::string format = std::string("\x01\x00\x01\x00", 4) + littleEndianWord(rate) +
                               littleEndianWord(rate * 2) + std::string("\x02\x00\x10\x00", 4);
    return "RIFF" + littleEndianWord(static_cast<std::uint32_t>(36 + data.size())) + "WAVE" + "fmt " +
           littleEndianWord(16) + format + "data" + littleEndianWord(static_cast<std::uint32_t>(data.size())) + data;
}

}  // namespace synthplay::testing
