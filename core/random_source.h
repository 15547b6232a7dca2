// The shared pseudo-random source: one multiplicative congruential sequence per song.
#pragma once

#include <cstdint>

namespace synthplay {

// state = state * 22695477 (mod 2^32, signed); each value is (state % 255) times
// the single-precision constant nearest 1/255, so values are multiples of it in
// -254/255..254/255 and share the sign of the state. A song owns one source:
// every synthesizer voice of the song draws from it, in render order.
class RandomSource {
public:
    static constexpr std::int32_t kMultiplier = 22695477;

    double next() {
        state = static_cast<std::int32_t>(static_cast<std::uint32_t>(state) * static_cast<std::uint32_t>(kMultiplier));
        return static_cast<double>(state % 255) * static_cast<double>(0.003921568859368563f);
    }

    // Back to the sequence's start.
    void reset() { state = 1; }

    std::int32_t state = 1;
};

}  // namespace synthplay
