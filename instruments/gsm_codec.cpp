// GSM 06.10 blocks through the codec library, in its WAVE-packing mode.
#include "instruments/gsm_codec.h"

#include <gsm.h>

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>

namespace synthplay {

namespace {

constexpr std::size_t kFrameSamples = 160;
// In WAVE packing the first frame of a block ends in the low half of byte 32.
// The decoder reads bytes 0..32 for it and 33..64 for the second frame; the
// encoder writes the second frame from byte 32 on, rewriting that byte with
// the first frame's half byte carried over.
constexpr std::size_t kFirstFrameReadBytes = 33;
constexpr std::size_t kFirstFrameWriteBytes = 32;

}  // namespace

void GsmStream::Release::operator()(gsm_state* s) const { gsm_destroy(s); }

GsmStream::GsmStream() : state(gsm_create()) {
    if (!state) throw std::bad_alloc();
    int wavePacking = 1;
    if (gsm_option(state.get(), GSM_OPT_WAV49, &wavePacking) < 0) {
        throw std::runtime_error("the GSM 06.10 library lacks the WAVE block packing");
    }
}

void GsmStream::decodeBlock(std::span<const std::uint8_t, kGsmBlockBytes> block,
                            std::span<std::int16_t, kGsmBlockSamples> pcm) {
    // The library takes non-const pointers; give it a copy rather than the caller's bytes.
    std::array<gsm_byte, kGsmBlockBytes> bytes;
    std::copy(block.begin(), block.end(), bytes.begin());
    gsm_decode(state.get(), bytes.data(), pcm.data());
    gsm_decode(state.get(), bytes.data() + kFirstFrameReadBytes, pcm.data() + kFrameSamples);
}

void GsmStream::encodeBlock(std::span<const std::int16_t, kGsmBlockSamples> pcm,
                            std::span<std::uint8_t, kGsmBlockBytes> block) {
    std::array<gsm_signal, kGsmBlockSamples> samples;
    std::copy(pcm.begin(), pcm.end(), samples.begin());
    gsm_encode(state.get(), samples.data(), block.data());
    gsm_encode(state.get(), samples.data() + kFrameSamples, block.data() + kFirstFrameWriteBytes);
}

std::vector<std::uint8_t> encodeGsm(std::span<const std::int16_t> pcm) {
    const std::size_t blocks = (pcm.size() + kGsmBlockSamples - 1) / kGsmBlockSamples;
    std::vector<std::uint8_t> out(blocks * kGsmBlockBytes);
    GsmStream stream;
    std::array<std::int16_t, kGsmBlockSamples> chunk;
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto source = pcm.subspan(b * kGsmBlockSamples);
        const std::size_t n = std::min(source.size(), kGsmBlockSamples);
        std::fill(std::copy_n(source.begin(), n, chunk.begin()), chunk.end(), std::int16_t{0});
        stream.encodeBlock(chunk, std::span<std::uint8_t, kGsmBlockBytes>(out.data() + b * kGsmBlockBytes, kGsmBlockBytes));
    }
    return out;
}

}  // namespace synthplay
