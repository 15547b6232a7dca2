// Base behaviour of the device interface.
#include "core/device.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace synthplay {

// loadParams copies the block's bytes straight into floats, so the block's little-endian layout
// matches only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "parameter blocks are little-endian floats");

void Device::render(BufferSet, int) {}
void Device::noteOn(int, int, int) {}
void Device::noteOff(int, int) {}
void Device::setParam(int index, float value, ParamSource source) {
    // Out-of-range indices are dropped; row.store turns the value, given its source, into what the
    // field holds.
    if (index < 0 || static_cast<std::size_t>(index) >= paramTable.size()) return;
    const ParamRow& row = paramTable[static_cast<std::size_t>(index)];
    row.field.assign(*this, row.store(value, source));
}

float Device::getParam(int index) const {
    if (paramTable.empty()) return 0.0f;
    // Any index below 1 or past the end reads row 0.
    if (index < 1 || static_cast<std::size_t>(index) >= paramTable.size()) index = 0;
    const ParamRow& row = paramTable[static_cast<std::size_t>(index)];
    return row.load(row.field.read(*this));
}

void Device::loadDefaults() {
    for (const ParamRow& row : paramTable) row.field.assign(*this, row.initial);
}

void Device::loadParams(const std::uint8_t* block, int size) {
    // Whole floats only: a size of 10 gives 2 values and leaves 2 bytes unread.
    unsigned count = static_cast<unsigned>(size) / 4u;
    for (unsigned i = 0; i < count; ++i) {
        float value;
        std::memcpy(&value, block + 4 * i, 4);
        setParam(static_cast<int>(i), value, ParamSource::Block);
    }
}

int Device::saveParams(const std::uint8_t** out) {
    // Allocated once and reused, with at least one float so a device without parameters still gets
    // a valid pointer; each save overwrites the block earlier callers were given.
    if (!paramCache) paramCache = std::make_unique<float[]>(static_cast<std::size_t>(std::max(paramCount, 1)));
    for (int i = 0; i < paramCount; ++i) paramCache[i] = getParam(i);
    *out = reinterpret_cast<const std::uint8_t*>(paramCache.get());
    return paramCount * 4;
}

void Device::visitState(StateVisitor& visitor) {
    // A field read widened to double and assigned back keeps its bits: the
    // fields are floats, 32-bit integers or doubles.
    for (const ParamRow& row : paramTable) {
        double value = row.field.read(*this);
        visitor(value);
        // Otherwise the visitor only reads the value.
        if (visitor.restoring()) row.field.assign(*this, value);
    }
}

void Device::clearOutput(BufferSet out, int frames) {
    if (frames <= 0) return;
    // Only the main pair, buffers 0 and 1, is cleared.
    std::fill_n(out[0], frames, 0.0f);
    std::fill_n(out[1], frames, 0.0f);
}

}  // namespace synthplay
