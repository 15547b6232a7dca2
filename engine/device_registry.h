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
    Delay = 6,
    Reverb = 7,
    Chorus = 8,
    Compressor = 9,
    Panner = 10,
};
inline constexpr int kDeviceTypeCount = 11;

// The synthesizers and the sampler: devices that replace their channel's main
// pair with their voices instead of working on what it holds.
inline constexpr bool isInstrument(DeviceType type) {
    return type == DeviceType::FmSynth || type == DeviceType::AnalogSynth || type == DeviceType::Sampler;
}

// Devices that read the channel's second pair (buffers 2 and 3) as well: the
// compressor's sidechain. The channel clears that pair for them even when no
// route fills it.
inline constexpr bool readsSecondPair(DeviceType type) { return type == DeviceType::Compressor; }

std::unique_ptr<Device> createDevice(DeviceType type, const DeviceContext& context);
const char* deviceTypeName(DeviceType type);

// What the allocator adds to every block it hands out: a header and the
// rounding to its alignment, at most.
inline constexpr std::size_t kAllocationOverhead = 32;

// Heap cost of one device built from a parameter block of `blockBytes` for a
// song at `sampleRate`: the object, its voices, its stores, its delay lines
// and what it keeps of the block. Used to bound what a song file may ask for;
// computed from the real sizes, so it follows any change to them.
std::size_t deviceMemoryEstimate(DeviceType type, std::size_t blockBytes, double sampleRate);

}  // namespace synthplay
