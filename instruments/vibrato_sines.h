// The sines of a vibrato phase sequence, kept for the next voice that runs through the same one.
#pragma once

#include <array>
#include <cmath>
#include <limits>

#include "core/correctly_rounded.h"
#include "core/exact_math.h"

namespace synthplay {

// A voice's vibrato phase goes start, start + step, (start + step) + step, ...
// one step per frame. Unison voices start their notes together and step alike,
// so they run through the same phases, bit for bit, and need the same sines.
// The sines of the sequence last begun are kept here; a voice that begins the
// same sequence (the same start and step, to the bit) reads them instead of
// computing them again. A voice that begins another sequence starts it afresh.
class VibratoSines {
public:
    static constexpr int kCapacity = 1024;  // sines kept per sequence

    // A voice's pass through the sequence from `start` by `step` begins.
    void begin(double start, double step) {
        if (sameBits(start, first) && sameBits(step, increment)) return;
        first = start;
        increment = step;
        count = 0;
    }

    // sin(phase), where `phase` is the sequence's n-th (n = 0, 1, 2, ... one
    // per call of a pass).
    double sineAt(int n, double phase) {
        if (n < count) return sines[static_cast<std::size_t>(n)];
        const double sine = exactSin(phase);
        if (n == count && count < kCapacity) sines[static_cast<std::size_t>(count++)] = sine;
        return sine;
    }

private:
    double first = std::numeric_limits<double>::quiet_NaN();
    double increment = std::numeric_limits<double>::quiet_NaN();
    int count = 0;  // sines known from the start of the sequence
    std::array<double, kCapacity> sines{};
};

}  // namespace synthplay
