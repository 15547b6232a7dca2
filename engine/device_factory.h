// Creates a device from the song format's type byte.
#pragma once

#include <memory>

#include "engine/device.h"

namespace synthplay {

std::unique_ptr<Device> createDevice(DeviceType type);
const char* deviceTypeName(DeviceType type);

// Rough heap cost of one device, used to bound what a song file may ask for.
std::size_t deviceMemoryEstimate(DeviceType type);

}  // namespace synthplay
