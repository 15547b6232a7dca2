// GSM 06.10 full-rate speech codec in the 65-byte block packing of WAVE format 0x0031.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct gsm_state;

namespace synthplay {

// One codec block holds two 160-sample frames of 260 bits each, packed back to
// back so that they share the block's middle byte.
inline constexpr std::size_t kGsmBlockBytes = 65;
inline constexpr std::size_t kGsmBlockSamples = 320;

// The codec's running state; blocks of one stream must go through one object in
// order, because each frame's prediction starts from the previous frame.
class GsmStream {
public:
    GsmStream();

    // Decodes the stream's next block into 320 samples.
    void decodeBlock(std::span<const std::uint8_t, kGsmBlockBytes> block,
                     std::span<std::int16_t, kGsmBlockSamples> pcm);
    // Encodes the stream's next 320 samples into one block.
    void encodeBlock(std::span<const std::int16_t, kGsmBlockSamples> pcm,
                     std::span<std::uint8_t, kGsmBlockBytes> block);

private:
    struct Release {
        void operator()(gsm_state* state) const;
    };
    std::unique_ptr<gsm_state, Release> state;
};

// Encodes a whole recording; the last block is padded with silent samples, so
// the result is ceil(samples / 320) blocks.
std::vector<std::uint8_t> encodeGsm(std::span<const std::int16_t> pcm);

}  // namespace synthplay
