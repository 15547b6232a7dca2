// The table of device types.
#include "engine/device_factory.h"

#include "effects/crusher.h"
#include "effects/distortion.h"
#include "effects/equalizer.h"
#include "instruments/analog_synth.h"
#include "instruments/fm_synth.h"
#include "instruments/sampler.h"

namespace synthplay {

// Builds a device of the given type by its default constructor, with no rate or random source
// passed in.
std::unique_ptr<Device> createDevice(DeviceType type) {
    switch (type) {
    case DeviceType::FmSynth: return std::make_unique<FmSynth>();
    case DeviceType::AnalogSynth: return std::make_unique<AnalogSynth>();
    case DeviceType::Sampler: return std::make_unique<Sampler>();
    case DeviceType::Distortion: return std::make_unique<Distortion>();
    case DeviceType::Equalizer: return std::make_unique<Equalizer>();
    case DeviceType::Crusher: return std::make_unique<Crusher>();
    }
    // Reached when the value matches no case, such as a byte outside the named types; the caller
    // then gets null.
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
    // A value that matches no case gets "?", so the result is never null.
    return "?";
}

std::size_t deviceMemoryEstimate(DeviceType type) {
    // One fixed bound per instrument, whatever its parameters or the sample rate.
    constexpr std::size_t voices = 256 * 512;  // a generous bound per voice pool
    switch (type) {
    case DeviceType::FmSynth:
    case DeviceType::AnalogSynth: return voices;
    // The sampler also pays for its decoded store, kStoreSize floats.
    case DeviceType::Sampler: return voices + Sampler::kStoreSize * sizeof(float);
    // Every other type gets a flat 512 bytes.
    default: return 512;
    }
}

}  // namespace synthplay
