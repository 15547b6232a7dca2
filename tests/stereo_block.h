// A pair of sample buffers for driving an effect in place, whole or in slices.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "core/device.h"

namespace synthplay::testing {

struct StereoBlock {
    StereoBlock(std::vector<float> left, std::vector<float> right) : left(std::move(left)), right(std::move(right)) {}

    // Renders `count` frames starting at `first`, in place, as a channel would.
    void render(Device& device, int first, int count) {
        float* set[4] = {left.data() + first, right.data() + first, nullptr, nullptr};
        device.render(set, count);
    }
    void render(Device& device) { render(device, 0, static_cast<int>(left.size())); }

    // Renders the whole block as consecutive calls of the given sizes.
    void renderInSlices(Device& device, const std::vector<int>& sizes) {
        int first = 0;
        for (int size : sizes) {
            render(device, first, size);
            first += size;
        }
    }

    std::vector<float> left, right;
};

}  // namespace synthplay::testing
