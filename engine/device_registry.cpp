// The table of device types.
#include "engine/device_registry.h"

#include "effects/chorus.h"
#include "effects/compressor.h"
#include "effects/crusher.h"
#include "effects/delay.h"
#include "effects/distortion.h"
#include "effects/equalizer.h"
#include "effects/panner.h"
#include "effects/reverb.h"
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
    case DeviceType::Delay: return std::make_unique<Delay>(context.sampleRate);
    case DeviceType::Reverb: return std::make_unique<Reverb>(context.sampleRate);
    case DeviceType::Chorus: return std::make_unique<Chorus>(context.sampleRate);
    case DeviceType::Compressor: return std::make_unique<Compressor>(context.sampleRate);
    case DeviceType::Panner: return std::make_unique<Panner>();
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
    case DeviceType::Delay: return "Delay";
    case DeviceType::Reverb: return "Reverb";
    case DeviceType::Chorus: return "Chorus";
    case DeviceType::Compressor: return "Compressor";
    case DeviceType::Panner: return "Panner";
    }
    return "?";
}

std::size_t deviceMemoryEstimate(DeviceType type, std::size_t blockBytes, double sampleRate) {
    constexpr std::size_t voices = Instrument::kVoiceCount;
    auto object = [](std::size_t bytes) { return bytes + kAllocationOverhead; };
    // A delay line for `frames` frames, as DelayLine::allocate sizes it.
    auto line = [](int frames) { return DelayLine::sizeFor(frames) * sizeof(float) + kAllocationOverhead; };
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
    case DeviceType::Delay: return object(sizeof(Delay)) + 2 * line(Delay::capacityFrames(sampleRate));
    case DeviceType::Reverb: {
        std::size_t bytes = object(sizeof(Reverb)) + line(Reverb::preDelayCapacity(sampleRate));
        for (int d = 0; d < Reverb::kDiffusers; ++d) bytes += line(Reverb::diffuserFrames(d, sampleRate));
        for (int k = 0; k < Reverb::kLines; ++k) bytes += line(Reverb::lineFrames(k, 1.0, sampleRate));
        return bytes;
    }
    case DeviceType::Chorus: return object(sizeof(Chorus)) + 2 * line(Chorus::capacityFrames(sampleRate));
    case DeviceType::Compressor: return object(sizeof(Compressor)) + 2 * line(Compressor::capacityFrames(sampleRate));
    case DeviceType::Panner: return object(sizeof(Panner));
    }
    return 0;
}

}  // namespace synthplay
