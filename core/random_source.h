// The shared pseudo-random source: one multiplicative congruential sequence per song.
#pragma once

#include <cstdint>

namespace synthplay {

// state = state * 22695477 (mod 2^32, signed); each value is (state % 255) times
// the single-precision constant nearest 1/255, so values are multiples of it in
// -254/255..254/255 and share the sign of the state. A song has one sequence:
// each channel's source carries it on in channel order (a parallel pass jumps
// a channel's source ahead with advanced()), and the synthesizer voices of the
// channel draw from that source in render order.
class RandomSource {
public:
    static constexpr std::int32_t kMultiplier = 22695477;

    double next() {
        state = static_cast<std::int32_t>(static_cast<std::uint32_t>(state) * static_cast<std::uint32_t>(kMultiplier));
        return static_cast<double>(state % 255) * static_cast<double>(0.003921568859368563f);
    }

    // Back to the sequence's start.
    void reset() { state = 1; }

    // The state `draws` values further on: each draw multiplies by the
    // multiplier, so k draws multiply by its k-th power (mod 2^32), found by
    // squaring in O(log k) steps.
    static std::int32_t advanced(std::int32_t from, std::uint64_t draws) {
        std::uint32_t result = static_cast<std::uint32_t>(from);
        std::uint32_t power = static_cast<std::uint32_t>(kMultiplier);
        for (; draws != 0; draws >>= 1) {
            if (draws & 1u) result *= power;
            power *= power;
        }
        return static_cast<std::int32_t>(result);
    }

    std::int32_t state = 1;
};

}  // namespace synthplay
