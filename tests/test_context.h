// The song around a device built alone in a test: a rate and a random source.
#pragma once

#include "core/device.h"
#include "core/random_source.h"

namespace synthplay {

// One source for the whole test program, reset by the tests that count draws.
inline RandomSource& testRandom() {
    static RandomSource random;
    return random;
}

inline DeviceContext testContext(double sampleRate = 44100.0) { return DeviceContext{sampleRate, testRandom()}; }

}  // namespace synthplay
