// Sampler block decoding and sample playback.
#include "instruments/sampler.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/device.h"
#include "instruments/gsm_codec.h"
#include "instruments/sampler_block.h"

namespace synthplay {

// The voice keeps a pointer to its sampler as `owner`; render casts it back to a Sampler to read
// the decoded sample.
SamplerVoice::SamplerVoice(Sampler& owner) : Voice(&owner) {}

void SamplerVoice::visitState(StateVisitor& visitor) {
    Voice::visitState(visitor);
    // The play position is visited after the base voice's state, so whatever the visitor does with
    // voice state also covers where the note stands in the sample.
    visitor(playPosition);
}

void SamplerVoice::noteOn(int note, int velocity, float detune, float pan) {
    Voice::noteOn(note, velocity, detune, pan);
    // Every note-on starts again from the first stored value, even on a voice that is still
    // sounding.
    playPosition = 0;
}

// Example: a 500-entry sample, playPosition 498, 4 frames: frames 0 and 1 get entries 498 and 499,
// then frame 2 clears `active` and returns, leaving frames 2 and 3 untouched.
void SamplerVoice::render(float* const* out, int frames) {
    const std::span<const float> sample = static_cast<const Sampler*>(owner)->sample();
    for (int i = 0; i < frames; ++i) {
        // The voice ends at the first frame past the sample and adds nothing to it.
        if (static_cast<std::size_t>(playPosition) >= sample.size()) {
            active = false;
            return;
        }
        const float s = sample[static_cast<std::size_t>(playPosition)];
        out[0][i] += s;
        out[1][i] += s;
        ++playPosition;
    }
}

// make_unique<float[]> value-initialises, so the store starts as zeros and sample() is empty until
// a load.
Sampler::Sampler(const DeviceContext& context) : Instrument({}, context), sampleData(std::make_unique<float[]>(kStoreSize)) {
    for (auto& v : voices) v = std::make_unique<SamplerVoice>(*this);
}

void Sampler::loadParams(const std::uint8_t* block, int size) {
    if (size == 0) return;
    if (size < 0) throw ParamBlockError(0, "negative block size " + std::to_string(size));
    // Parsing comes first, so a throw happens before any member is replaced.
    const SamplerBlock parsed = readSamplerBlock({block, static_cast<std::size_t>(size)});
    GsmStream stream;
    pcmBytes = parsed.pcmBytes;
    sourceFormat.assign(parsed.format.begin(), parsed.format.end());
    compressedData.assign(parsed.compressed.begin(), parsed.compressed.end());
    decode(stream);
}

// Every codec block decodes to 320 samples in order; a decode longer than the
// store is cut at the store's end.
void Sampler::decode(GsmStream& stream) {
    // Zeroing the whole store keeps a shorter new sample from leaving an older one's values past
    // its end.
    std::fill_n(sampleData.get(), kStoreSize, 0.0f);
    std::array<std::int16_t, kGsmBlockSamples> pcm;
    std::size_t count = 0;
    for (std::size_t at = 0; at < compressedData.size() && count < kStoreSize; at += kGsmBlockBytes) {
        stream.decodeBlock(std::span<const std::uint8_t, kGsmBlockBytes>(compressedData.data() + at, kGsmBlockBytes), pcm);
        // Example: after 312 blocks count is 99840, so the 313th block adds min(320, 160) = 160
        // samples and the loop stops at 100000.
        const std::size_t n = std::min(kGsmBlockSamples, kStoreSize - count);
        std::transform(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(n), sampleData.get() + count, storedSample);
        count += n;
    }
    sampleCount = static_cast<std::int32_t>(count);
}

int Sampler::saveParams(const std::uint8_t** out) {
    if (sourceFormat.empty()) return 0;
    writeSamplerBlock(savedBlock, pcmBytes, sourceFormat, compressedData);
    *out = savedBlock.data();
    return static_cast<int>(savedBlock.size());
}

}  // namespace synthplay
