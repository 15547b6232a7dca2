// Reading and building sampler blocks.
#include "instruments/sampler_block.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "core/device.h"
#include "instruments/gsm_codec.h"

namespace synthplay {

namespace {

// Blocks made here carry one extra 16-bit format field after the fixed 18 header bytes.
constexpr std::uint16_t kExtraFormatBytes = 2;  // wSamplesPerBlock
// The largest block length that fits the int32 size fields and the int that saveParams returns.
constexpr std::size_t kLargestBlock = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// Little-endian: the low byte comes first, so the bytes 0x31 0x00 read as 49.
std::uint16_t readU16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t readU32(std::span<const std::uint8_t> b, std::size_t at) {
    // Two little-endian 16-bit halves, the low half at the lower offset.
    return static_cast<std::uint32_t>(readU16(b, at)) | static_cast<std::uint32_t>(readU16(b, at + 2)) << 16;
}

// Writes the low byte first, matching readU16.
void putU16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putU32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    putU16(b, static_cast<std::uint16_t>(v));
    putU16(b, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

std::size_t SamplerBlock::codecBlocks() const { return compressed.size() / kGsmBlockBytes; }

SamplerBlock readSamplerBlock(std::span<const std::uint8_t> block) {
    // A prefix shared by several messages, for example "30-byte block".
    const std::string blockSize = std::to_string(block.size()) + "-byte block";
    if (block.size() < kSamplerHeaderBytes) {
        throw ParamBlockError(0, blockSize + " is shorter than the 26-byte sampler header");
    }
    SamplerBlock s;
    // Both sizes are read unsigned and then taken as signed, so a field with its top bit set, such
    // as FF FF FF FF, reads as -1 and is rejected below.
    s.compressedBytes = static_cast<std::int32_t>(readU32(block, 0));
    s.pcmBytes = static_cast<std::int32_t>(readU32(block, 4));
    s.formatTag = readU16(block, 8);
    s.channels = readU16(block, 10);
    s.samplesPerSec = readU32(block, 12);
    s.avgBytesPerSec = readU32(block, 16);
    s.blockAlign = readU16(block, 20);
    s.bitsPerSample = readU16(block, 22);
    s.cbSize = readU16(block, 24);

    if (s.compressedBytes < 0) throw ParamBlockError(0, "negative compressed size " + std::to_string(s.compressedBytes));
    if (s.pcmBytes < 0) throw ParamBlockError(4, "negative PCM size " + std::to_string(s.pcmBytes));
    if (s.formatTag != kGsmFormatTag) {
        throw ParamBlockError(8, "format tag " + std::to_string(s.formatTag) + " is not 49 (GSM 06.10)");
    }
    if (s.channels != 1) throw ParamBlockError(10, std::to_string(s.channels) + " channels; a sample is mono");
    // cbSize is at most 65535, so this sum cannot overflow; it is checked against the block before
    // any subspan is taken.
    const std::size_t formatEnd = kSamplerHeaderBytes + s.cbSize;
    if (formatEnd > block.size()) {
        throw ParamBlockError(24, std::to_string(s.cbSize) + " extra format bytes run past the " + blockSize);
    }
    const std::size_t compressedBytes = static_cast<std::size_t>(s.compressedBytes);
    // formatEnd is no larger than the block size (checked just above), so this subtraction cannot
    // wrap.
    if (compressedBytes > block.size() - formatEnd) {
        throw ParamBlockError(0, std::to_string(compressedBytes) + " bytes of compressed data run past the " + blockSize);
    }
    // Example: 130 bytes is two codec blocks and passes; 100 bytes is rejected.
    if (compressedBytes % kGsmBlockBytes != 0) {
        throw ParamBlockError(0, "compressed size " + std::to_string(compressedBytes) +
                                     " is not a whole number of 65-byte codec blocks");
    }
    // The format view runs from byte 8 to formatEnd (18 + cbSize bytes) and the data follows it;
    // any bytes after the data, such as a trailing size field, are ignored.
    s.format = block.subspan(kFormatOffset, formatEnd - kFormatOffset);
    s.compressed = block.subspan(formatEnd, compressedBytes);
    // Writing the block back adds 12 bytes of size fields, so a block that passes every other
    // check can still be too long to save.
    if (s.savedBytes() > kLargestBlock) throw ParamBlockError(0, blockSize + " is too large to be saved again");
    return s;
}

void writeSamplerBlock(std::vector<std::uint8_t>& out, std::int32_t pcmBytes, std::span<const std::uint8_t> format,
                       std::span<const std::uint8_t> compressed) {
    // Clearing and then reserving the exact final size lets a reused vector be filled with at most
    // one allocation.
    out.clear();
    out.reserve(8 + format.size() + compressed.size() + 4);
    putU32(out, static_cast<std::uint32_t>(compressed.size()));
    putU32(out, static_cast<std::uint32_t>(pcmBytes));
    out.insert(out.end(), format.begin(), format.end());
    out.insert(out.end(), compressed.begin(), compressed.end());
    // The trailing field counts itself: for an 18-byte header and one codec block it is 8 + 18 +
    // 65 + 4 = 95.
    putU32(out, static_cast<std::uint32_t>(out.size() + 4));
}

std::vector<std::uint8_t> makeSamplerBlock(std::span<const std::int16_t> pcm, std::int32_t sampleRateHz) {
    if (sampleRateHz <= 0) throw std::invalid_argument("sample rate " + std::to_string(sampleRateHz) + " is not positive");
    // The PCM size field holds 2 bytes per sample in an int32, so the sample count is capped at
    // half the largest block.
    if (pcm.size() > kLargestBlock / 2) throw std::length_error("recording too long for a sampler block");
    const auto rate = static_cast<std::uint32_t>(sampleRateHz);
    // 65 bytes carry 320 samples; the byte rate is rounded down (8957 at 44100 Hz).
    const auto avgBytesPerSec = static_cast<std::uint32_t>(std::uint64_t{rate} * kGsmBlockBytes / kGsmBlockSamples);

    std::vector<std::uint8_t> format;
    putU16(format, kGsmFormatTag);
    putU16(format, 1);  // mono
    putU32(format, rate);
    putU32(format, avgBytesPerSec);
    // blockAlign is the size of one codec block, 65 bytes.
    putU16(format, static_cast<std::uint16_t>(kGsmBlockBytes));
    putU16(format, 0);  // bits per sample: not meaningful for a compressed format
    // cbSize 2 makes the header 20 bytes, so readSamplerBlock finds the data at offset 28.
    putU16(format, kExtraFormatBytes);
    putU16(format, static_cast<std::uint16_t>(kGsmBlockSamples));  // wSamplesPerBlock

    std::vector<std::uint8_t> block;
    // The PCM size counts the recording's own samples, without the silent padding; the compressed
    // size comes from whatever encodeGsm returns.
    writeSamplerBlock(block, static_cast<std::int32_t>(2 * pcm.size()), format, encodeGsm(pcm));
    return block;
}

}  // namespace synthplay
