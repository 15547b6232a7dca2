// Instrument that plays one GSM-compressed recording, one stored sample per output frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "instruments/instrument.h"

namespace synthplay {

class GsmStream;
class Sampler;

// Decoded 16-bit values become floats in -1 .. 1 - 2^-15; the division is exact.
inline float storedSample(std::int16_t pcm) { return static_cast<float>(static_cast<double>(pcm) / 32768.0); }

// One note of the sampler: the whole sample, from its first stored value to the
// last, added at unit gain to both buffers. Pitch, velocity and pan play no part,
// and release does nothing, so a note always runs to the end of the sample.
class SamplerVoice : public Voice {
public:
    explicit SamplerVoice(Sampler& owner);

    void render(float* const* out, int frames) override;
    void noteOn(int note, int velocity, float detune, float pan) override;
    void visitState(StateVisitor& visitor) override;

    std::int32_t playPosition = 0;  // index of the next stored sample to play
};

class Sampler : public Instrument {
public:
    static constexpr std::size_t kStoreSize = 100000;

    explicit Sampler(const DeviceContext& context);

    // Takes a sampler block: copies its header and compressed data and decodes
    // the sample into the store. A block of 0 bytes changes nothing; a malformed
    // block throws ParamBlockError and leaves the sampler as it was.
    void loadParams(const std::uint8_t* block, int size) override;
    // Writes the loaded block back, trailing size field included; 0 before any
    // load. Part of the device interface; nothing but the tests calls it.
    int saveParams(const std::uint8_t** out) override;

    // The decoded sample: the first `sampleCount` entries of the store.
    std::span<const float> sample() const { return {sampleData.get(), static_cast<std::size_t>(sampleCount)}; }
    // All kStoreSize entries; those past the sample are 0.0.
    std::span<const float> store() const { return {sampleData.get(), kStoreSize}; }

private:
    void decode(GsmStream& stream);

    // --- the loaded block, kept so that saveParams can write it back ---
    std::vector<std::uint8_t> sourceFormat;    // the 18 + cbSize format header bytes; empty until loaded
    std::int32_t pcmBytes = 0;                 // PCM size field, carried through unread
    std::vector<std::uint8_t> compressedData;  // whole 65-byte codec blocks
    std::vector<std::uint8_t> savedBlock;      // built by the last saveParams

    // --- the decoded sample, read by the voices ---
    std::unique_ptr<float[]> sampleData;  // kStoreSize floats
    std::int32_t sampleCount = 0;
};

}  // namespace synthplay
