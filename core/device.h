// The interface every device of a channel's chain implements, instrument or effect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "core/param_source.h"
#include "core/param_table.h"
#include "core/random_source.h"
#include "core/state_visitor.h"

namespace synthplay {

// What a device is built with: the rate of the song it plays in and the
// random source its channel draws from (the song's one sequence, which each
// channel carries on in turn), which the synthesizer voices draw from.
struct DeviceContext {
    double sampleRate;
    RandomSource& random;
};

// A parameter block a device cannot accept; the offset counts from the block's
// first byte. The loader turns it into an error about the whole song.
class ParamBlockError : public std::runtime_error {
public:
    ParamBlockError(std::size_t offset, const std::string& cause) : std::runtime_error(cause), offset(offset) {}
    const std::size_t offset;
};

// A buffer set: a channel's four float buffers; 0 and 1 are the main
// left/right pair that devices read and write.
using BufferSet = float* const*;

class Device;

// Devices of one kind that render faster as one step when they follow each
// other in a chain, with the bits of rendering each in turn. A channel joins
// up to `maxDevices` adjacent devices that offer the same join.
struct ChainJoin {
    std::size_t maxDevices;
    void (*render)(std::span<Device* const> devices, BufferSet buffers, int frames);
};

class Device {
public:
    // A device whose parameters are the rows of its table: the default
    // setParam and getParam map them onto their fields.
    explicit Device(std::span<const ParamRow> table)
        : paramCount(static_cast<int>(table.size())), paramTable(table) {}
    // A device of `paramCount` parameters it maps itself (wrappers, tests).
    explicit Device(int paramCount) : paramCount(paramCount) {}
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Renders `frames` frames in place over the channel's buffers.
    virtual void render(BufferSet buffers, int frames);
    // Part of the device interface; no song calls it (the tests do).
    virtual void allNotesOff() {}
    virtual void noteOn(int note, int velocity, int delay);
    virtual void noteOff(int note, int delay);
    // Through the table: the row's mapping into its field. Unknown indices
    // are ignored; getParam answers them with index 0.
    virtual void setParam(int index, float value, ParamSource source);
    virtual float getParam(int index) const;
    // Applies a parameter block: little-endian floats, one per index from 0;
    // a trailing remainder of fewer than four bytes is ignored.
    virtual void loadParams(const std::uint8_t* block, int size);
    // Writes the current parameters as a block; returns its size in bytes and
    // points `out` at it. The block stays owned by the device. Part of the
    // device interface; nothing but the tests calls it.
    virtual int saveParams(const std::uint8_t** out);
    virtual void clearOutput(BufferSet out, int frames);

    // How many values the next render of `frames` frames draws from the
    // song's random source, after the events and parameters for it are in;
    // the device is left as it was. Only the synthesizers draw.
    virtual std::uint64_t drawsInNextRender(int /*frames*/) const { return 0; }
    // The join this device's kind offers to its neighbours in a chain (null: none).
    virtual const ChainJoin* chainJoin() const { return nullptr; }

    // Passes every field of the device's changing state to `visitor`
    // (core/state_visitor.h). The base visits the fields of the parameter
    // table; a device with more state visits it after calling the base.
    virtual void visitState(StateVisitor& visitor);

    const int paramCount;
    const std::span<const ParamRow> paramTable;  // empty for a device that maps its own

protected:
    // Puts every field of the table at its initial value. The concrete
    // device calls it first in its constructor, once its fields exist.
    void loadDefaults();

private:
    std::unique_ptr<float[]> paramCache;
};

}  // namespace synthplay
