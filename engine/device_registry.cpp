// The registry: one line per device kind.
#include "engine/device_registry.h"

#include "effects/chorus.h"
#include "effects/chorus_params.h"
#include "effects/compressor.h"
#include "effects/compressor_params.h"
#include "effects/crusher.h"
#include "effects/crusher_params.h"
#include "effects/delay.h"
#include "effects/delay_params.h"
#include "effects/distortion.h"
#include "effects/distortion_params.h"
#include "effects/equalizer.h"
#include "effects/equalizer_params.h"
#include "effects/panner.h"
#include "effects/panner_params.h"
#include "effects/reverb.h"
#include "effects/reverb_params.h"
#include "instruments/analog_synth.h"
#include "instruments/analog_synth_params.h"
#include "instruments/fm_synth.h"
#include "instruments/fm_synth_params.h"
#include "instruments/sampler.h"

namespace synthplay {

namespace {

// Construction from the song's context: the rate and the random source for
// those that use them.
template <class Kind>
std::unique_ptr<Device> build(const DeviceContext& context) {
    if constexpr (std::is_constructible_v<Kind, const DeviceContext&>) return std::make_unique<Kind>(context);
    else if constexpr (std::is_constructible_v<Kind, double>) return std::make_unique<Kind>(context.sampleRate);
    else return std::make_unique<Kind>();
}

constexpr std::size_t allocation(std::size_t bytes) { return bytes + kAllocationOverhead; }

// A delay line for `frames` frames, as DelayLine::allocate sizes it.
std::size_t lineMemory(int frames) { return allocation(DelayLine::sizeFor(frames) * sizeof(float)); }

// An effect without delay lines: the object alone.
template <class Kind>
std::size_t objectMemory(std::size_t, double) {
    return allocation(sizeof(Kind));
}

// An effect with a delay line per side, sized for the rate at load.
template <class Kind>
std::size_t stereoLineMemory(std::size_t, double sampleRate) {
    return allocation(sizeof(Kind)) + 2 * lineMemory(Kind::capacityFrames(sampleRate));
}

// The reverb: its pre-delay, its diffusers and its network of lines.
std::size_t reverbMemory(std::size_t, double sampleRate) {
    std::size_t bytes = allocation(sizeof(Reverb)) + lineMemory(Reverb::preDelayCapacity(sampleRate));
    for (int d = 0; d < Reverb::kDiffusers; ++d) bytes += lineMemory(Reverb::diffuserFrames(d, sampleRate));
    for (int k = 0; k < Reverb::kLines; ++k) bytes += lineMemory(Reverb::lineFrames(k, 1.0, sampleRate));
    return bytes;
}

// A synthesizer: the object and its pool of voices.
template <class Kind, class KindVoice>
std::size_t synthMemory(std::size_t, double) {
    return allocation(sizeof(Kind)) + Instrument::kVoiceCount * allocation(sizeof(KindVoice));
}

// The sampler also keeps its decoded store and, of the block, the format
// header and the compressed data.
std::size_t samplerMemory(std::size_t blockBytes, double sampleRate) {
    return synthMemory<Sampler, SamplerVoice>(blockBytes, sampleRate) +
           allocation(Sampler::kStoreSize * sizeof(float)) + blockBytes + 2 * kAllocationOverhead;
}

// A new device: its DeviceType value (engine/device_registry.h) and a line here.
// clang-format off
constexpr DeviceKind kKinds[] = {
    {DeviceType::FmSynth, "FmSynth", true, false, build<FmSynth>, kFmSynthParams, synthMemory<FmSynth, FmVoice>},
    {DeviceType::AnalogSynth, "AnalogSynth", true, false, build<AnalogSynth>, kAnalogSynthParams,
     synthMemory<AnalogSynth, AnalogVoice>},
    {DeviceType::Sampler, "Sampler", true, false, build<Sampler>, {}, samplerMemory},
    {DeviceType::Distortion, "Distortion", false, false, build<Distortion>, kDistortionParams, objectMemory<Distortion>},
    {DeviceType::Equalizer, "Equalizer", false, false, build<Equalizer>, kEqualizerParams, objectMemory<Equalizer>},
    {DeviceType::Crusher, "Crusher", false, false, build<Crusher>, kCrusherParams, objectMemory<Crusher>},
    {DeviceType::Delay, "Delay", false, false, build<Delay>, kDelayParams, stereoLineMemory<Delay>},
    {DeviceType::Reverb, "Reverb", false, false, build<Reverb>, kReverbParams, reverbMemory},
    {DeviceType::Chorus, "Chorus", false, false, build<Chorus>, kChorusParams, stereoLineMemory<Chorus>},
    {DeviceType::Compressor, "Compressor", false, true, build<Compressor>, kCompressorParams,
     stereoLineMemory<Compressor>},
    {DeviceType::Panner, "Panner", false, false, build<Panner>, kPannerParams, objectMemory<Panner>},
};
// clang-format on

constexpr bool inTypeOrder() {
    for (std::size_t k = 0; k < std::size(kKinds); ++k) {
        if (static_cast<std::size_t>(kKinds[k].type) != k) return false;
    }
    return std::size(kKinds) == kDeviceTypeCount;
}
static_assert(inTypeOrder(), "one registry line per DeviceType, in type order");

}  // namespace

std::span<const DeviceKind> deviceKinds() { return kKinds; }

const DeviceKind& deviceKind(DeviceType type) { return kKinds[static_cast<std::size_t>(type)]; }

}  // namespace synthplay
