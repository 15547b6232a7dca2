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

std::size_t deviceMemoryEstimate(DeviceType type) {
    // The object, its voices and an allowance per heap block for the allocator.
    constexpr std::size_t blockOverhead = 64;
    constexpr std::size_t voices = Instrument::kVoiceCount;
    switch (type) {
    case DeviceType::FmSynth: return sizeof(FmSynth) + voices * (sizeof(FmVoice) + blockOverhead);
    case DeviceType::AnalogSynth: return sizeof(AnalogSynth) + voices * (sizeof(AnalogVoice) + blockOverhead);
    case DeviceType::Sampler:
        return sizeof(Sampler) + voices * (sizeof(SamplerVoice) + blockOverhead) + Sampler::kStoreSize * sizeof(float);
    case DeviceType::Distortion: return sizeof(Distortion) + blockOverhead;
    case DeviceType::Equalizer: return sizeof(Equalizer) + blockOverhead;
    case DeviceType::Crusher: return sizeof(Crusher) + blockOverhead;
    }
    return 0;
}

}  // namespace synthplay
