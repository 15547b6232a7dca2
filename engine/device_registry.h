// The registry of device types: the song format's type byte, names, construction and memory cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/device.h"

namespace synthplay {

// The song format's device type byte.
enum class DeviceType : std::uint8_t {
    FmSynth = 0,
    AnalogSynth = 1,
    Sampler = 2,
    Distortion = 3,
    Equalizer = 4,
    Crusher = 5,
};
inline constexpr int kDeviceTypeCount = 6;

std::unique_ptr<Device> createDevice(DeviceType type, const DeviceContext& context);
const char* deviceTypeName(DeviceType type);

// Heap cost of one device with its voices, used to bound what a song file may ask for.
std::size_t deviceMemoryEstimate(DeviceType type);

}  // namespace synthplay
