// The sampler block: a WAVE format header and GSM 06.10 data, read and built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace synthplay {

inline constexpr std::uint16_t kGsmFormatTag = 0x0031;
// Two int32 sizes followed by the 18 fixed bytes of the format header.
inline constexpr std::size_t kSamplerHeaderBytes = 26;
inline constexpr std::size_t kFormatOffset = 8;

// A checked view of a sampler block. The spans point into the block it was read from.
struct SamplerBlock {
    std::int32_t compressedBytes = 0;  // compressed size field
    std::int32_t pcmBytes = 0;         // PCM size field: 16-bit mono bytes before compression
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t cbSize = 0;           // extra format bytes after the fixed 18
    std::span<const std::uint8_t> format;      // the 18 + cbSize header bytes
    std::span<const std::uint8_t> compressed;  // whole 65-byte codec blocks

    std::size_t codecBlocks() const;
    // The size `saveParams` writes: both sizes, header, data and the trailing size field.
    std::size_t savedBytes() const { return 8 + format.size() + compressed.size() + 4; }
};

// Reads and checks a block from outside input; throws ParamBlockError with the
// offending field's offset. The trailing size field is optional and not read.
SamplerBlock readSamplerBlock(std::span<const std::uint8_t> block);

// Writes a whole block into `out` (replacing its content): the compressed size
// taken from `compressed`, the PCM size, the format header bytes, the data and
// the trailing size field.
void writeSamplerBlock(std::vector<std::uint8_t>& out, std::int32_t pcmBytes, std::span<const std::uint8_t> format,
                       std::span<const std::uint8_t> compressed);

// Builds a block for a mono 16-bit recording: GSM 06.10 in 65-byte blocks of 320
// samples (the last padded with silence), the format header the song carries
// and the trailing size field.
std::vector<std::uint8_t> makeSamplerBlock(std::span<const std::int16_t> pcm, std::int32_t sampleRateHz);

}  // namespace synthplay
