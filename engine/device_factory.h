// Creates a device from the song format's type byte.
#pragma once

#include <memory>

#include "engine/device.h"

namespace synthplay {

std::unique_ptr<Device> createDevice(DeviceType type);
const char* deviceTypeName(DeviceType type);

// Heap cost of one device with its voices, used to bound what a song file may ask for.
std::size_t deviceMemoryEstimate(DeviceType type);

}  // namespace synthplay
