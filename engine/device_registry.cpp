// The registry: one line per device kind.
#include "engine/device_registry.h"

#include "effects/crusher.h"
#include "effects/crusher_params.h"
#include "effects/distortion.h"
#include "effects/distortion_params.h"
#include "effects/equalizer.h"
#include "effects/equalizer_params.h"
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

// An effect: the object alone.
template <class Kind>
std::size_t objectMemory(std::size_t) {
    return allocation(sizeof(Kind));
}

// A synthesizer: the object and its pool of voices.
template <class Kind, class KindVoice>
std::size_t synthMemory(std::size_t) {
    return allocation(sizeof(Kind)) + Instrument::kVoiceCount * allocation(sizeof(KindVoice));
}

// The sampler also keeps its decoded store and, of the block, the format
// header and the compressed data.
std::size_t samplerMemory(std::size_t blockBytes) {
    return synthMemory<Sampler, SamplerVoice>(blockBytes) + allocation(Sampler::kStoreSize * sizeof(float)) +
           blockBytes + 2 * kAllocationOverhead;
}

// A new device: its DeviceType value (engine/device_registry.h) and a line here.
constexpr DeviceKind kKinds[] = {
    {DeviceType::FmSynth, "FmSynth", true, build<FmSynth>, kFmSynthParams, synthMemory<FmSynth, FmVoice>},
    {DeviceType::AnalogSynth, "AnalogSynth", true, build<AnalogSynth>, kAnalogSynthParams,
     synthMemory<AnalogSynth, AnalogVoice>},
    {DeviceType::Sampler, "Sampler", true, build<Sampler>, {}, samplerMemory},
    {DeviceType::Distortion, "Distortion", false, build<Distortion>, kDistortionParams, objectMemory<Distortion>},
    {DeviceType::Equalizer, "Equalizer", false, build<Equalizer>, kEqualizerParams, objectMemory<Equalizer>},
    {DeviceType::Crusher, "Crusher", false, build<Crusher>, kCrusherParams, objectMemory<Crusher>},
};

constexpr bool inTypeOrder() {
    for (std::size_t k = 0; k < std::size(kKinds); ++k) {
        if (static_cast<std::size_t>(kKinds[k].type) != k) return false;
    }
    return std::size(kKinds) == kDeviceTypeCount;
}
static_assert(inTypeOrder(), "one registry line per DeviceType, in type order");

// Every row names its field: a row written in the form of a table without
// fields would leave setParam nothing to call.
constexpr bool everyRowHasItsField() {
    for (const DeviceKind& kind : kKinds) {
        for (const ParamRow& row : kind.params) {
            if (!row.field.assign || !row.field.read || !row.store || !row.load) return false;
        }
    }
    return true;
}
static_assert(everyRowHasItsField(), "a parameter row without its field");

}  // namespace

std::span<const DeviceKind> deviceKinds() { return kKinds; }

const DeviceKind& deviceKind(DeviceType type) { return kKinds[static_cast<std::size_t>(type)]; }

}  // namespace synthplay
