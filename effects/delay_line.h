// `DelayLine`: a ring of single-precision samples, sized once when the song loads.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <memory>

#include "core/state_visitor.h"

namespace synthplay {

class DelayLine {
public:
    // The ring's length for delays of up to `frames` frames: the next power of
    // two above it, so that positions wrap with a mask.
    static std::size_t sizeFor(int frames) { return std::bit_ceil(static_cast<std::size_t>(frames > 0 ? frames : 0) + 1); }

    // Allocates the ring, all zeros; at load time only.
    void allocate(int maxFrames) {
        size = sizeFor(maxFrames);
        mask = size - 1;
        samples = std::make_unique<float[]>(size);
        writeIndex = 0;
    }

    // The sample written `delay` frames ago (1 .. the capacity): the current
    // frame reads before it writes.
    float read(int delay) const { return samples[(writeIndex - static_cast<std::size_t>(delay)) & mask]; }

    // Between the samples written floor(delay) and floor(delay) + 1 frames ago,
    // linearly: a + f · (b − a) in double, where f is the fraction of the
    // delay. For a delay of 1 frame or more (truncation is the floor there).
    double readBetween(double delay) const {
        const auto frames = static_cast<std::size_t>(delay);
        const double fraction = delay - static_cast<double>(frames);
        const double a = samples[(writeIndex - frames) & mask];
        const double b = samples[(writeIndex - frames - 1) & mask];
        return a + fraction * (b - a);
    }

    // Stores this frame's sample and moves on to the next frame.
    // The memory and the write place; the size is fixed at load.
    void visitState(StateVisitor& visitor) {
        visitor.array(samples.get(), size);
        visitor(writeIndex);
    }

    void write(float value) {
        samples[writeIndex] = value;
        writeIndex = (writeIndex + 1) & mask;
    }

private:
    std::unique_ptr<float[]> samples;
    std::size_t size = 0;
    std::size_t mask = 0;
    std::size_t writeIndex = 0;  // where the current frame writes
};

}  // namespace synthplay
