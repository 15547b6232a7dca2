// The table of device types.
#include "engine/device_registry.h"

#include "effects/crusher.h"
#include "effects/distortion.h"
#include "effects/equalizer.h"
#include "instruments/analog_synth.h"
#include "instruments/fm_synth.h"
#include "instruments/sampler.h"

namespace synthplay {

std::unique_ptr<Device> createDevice(DeviceType type, const DeviceContext& context) {
    switch (type) {
    case DeviceType::FmSynth: return std::make_unique<FmSynth>(context);
    case DeviceType::AnalogSynth: return std::make_unique<AnalogSynth>(context);
    case DeviceType::Sampler: return std::make_unique<Sampler>(context);
    case DeviceType::Distortion: return std::make_unique<Distortion>();
    case DeviceType::Equalizer: return std::make_unique<Equalizer>(context.sampleRate);
    case DeviceType::Crusher: return std::make_unique<Crusher>();
    }
    return nullptr;
}

const char* deviceTypeName(DeviceType type) {
    switch (type) {
    case DeviceType::FmSynth: return "FmSynth";
    case DeviceType::AnalogSynth: return "AnalogSynth";
    case DeviceType::Sampler: return "Sampler";
    case DeviceType::Distortion: return "Distortion";
    case DeviceType::Equalizer: return "Equalizer";
    case DeviceType::Crusher: return "Crusher";
    }
    return "?";
}

std::size_t deviceMemoryEstimate(DeviceType type, std::size_t blockBytes) {
    constexpr std::size_t voices = Instrument::kVoiceCount;
    auto object = [](std::size_t bytes) { return bytes + kAllocationOverhead; };
    switch (type) {
    case DeviceType::FmSynth:
        return object(sizeof(FmSynth)) + voices * (sizeof(FmVoice) + kAllocationOverhead);
    case DeviceType::AnalogSynth:
        return object(sizeof(AnalogSynth)) + voices * (sizeof(AnalogVoice) + kAllocationOverhead);
    case DeviceType::Sampler:
        // The decoded store, and what it keeps of the block: the format
        // header and the compressed data.
        return object(sizeof(Sampler)) + voices * (sizeof(SamplerVoice) + kAllocationOverhead) +
               Sampler::kStoreSize * sizeof(float) + kAllocationOverhead + blockBytes + 2 * kAllocationOverhead;
    case DeviceType::Distortion: return object(sizeof(Distortion));
    case DeviceType::Equalizer: return object(sizeof(Equalizer));
    case DeviceType::Crusher: return object(sizeof(Crusher));
    }
    return 0;
}

}  // namespace synthplay
