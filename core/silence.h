// A test for silent stereo input, which lets an effect answer a whole block at once.
#pragma once

#include <bit>
#include <cstdint>

namespace synthplay {

// True when every sample of both sides is +0 (a −0 or any other value is not).
inline bool isSilent(const float* left, const float* right, int frames) {
    std::uint32_t bits = 0;
    for (int i = 0; i < frames; ++i) bits |= std::bit_cast<std::uint32_t>(left[i]) | std::bit_cast<std::uint32_t>(right[i]);
    return bits == 0;
}

}  // namespace synthplay
