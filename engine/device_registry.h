// The registry of device kinds: the song format's type byte, name, construction, parameter table and memory cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/device.h"
#include "core/param_table.h"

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

// What the allocator adds to every block it hands out: a header and the
// rounding to its alignment, at most.
inline constexpr std::size_t kAllocationOverhead = 32;

// One kind of device, as the registry (engine/device_registry.cpp) lists it.
struct DeviceKind {
    DeviceType type;
    const char* name;  // as song texts and messages write it
    // A synthesizer or the sampler: it replaces its channel's main pair with
    // its voices instead of working on what the pair holds.
    bool instrument;
    // It reads the channel's second pair (buffers 2 and 3) as well: the
    // compressor's sidechain. The channel clears that pair for it even when
    // no route fills it.
    bool readsSecondPair;
    std::unique_ptr<Device> (*create)(const DeviceContext& context);
    // The parameters by index; empty for the sampler, whose block is its sample.
    std::span<const ParamRow> params;
    // Heap cost of one device built from a parameter block of `blockBytes`
    // for a song at `sampleRate`: the object, its voices, its stores, its
    // delay lines and what it keeps of the block. Used to bound what a song
    // file may ask for; computed from the real sizes, so it follows any
    // change to them.
    std::size_t (*memoryEstimate)(std::size_t blockBytes, double sampleRate);
};

// Every kind, in type order (kDeviceTypeCount of them).
std::span<const DeviceKind> deviceKinds();
const DeviceKind& deviceKind(DeviceType type);

inline std::unique_ptr<Device> createDevice(DeviceType type, const DeviceContext& context) {
    return deviceKind(type).create(context);
}
inline const char* deviceTypeName(DeviceType type) { return deviceKind(type).name; }
inline bool isInstrument(DeviceType type) { return deviceKind(type).instrument; }
inline bool readsSecondPair(DeviceType type) { return deviceKind(type).readsSecondPair; }
inline std::size_t deviceMemoryEstimate(DeviceType type, std::size_t blockBytes, double sampleRate) {
    return deviceKind(type).memoryEstimate(blockBytes, sampleRate);
}

}  // namespace synthplay
