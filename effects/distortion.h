// `Distortion`: a memoryless waveshaper (fold-back, extra gain or cube, then a hard clip).
#pragma once

#include <cstdint>

#include "core/device.h"

namespace synthplay {

class Distortion : public Device {
public:
    enum Shape : std::int32_t { FoldBack = 0, ExtraGain = 1, Cube = 2 };

    Distortion();

    void render(BufferSet buffers, int frames) override;

    // --- parameters (effects/distortion_params.h: their rows) ---
    std::int32_t shape;  // any value other than a `Shape` applies no curve
    float drive;         // normalised; 0 -> gain 0.8, 0.2 -> 1, 1 -> 81
    float level;         // the input is divided by it, the shaped signal multiplied
    float fold;          // fold-back slope of shape 0
    float mix;           // share of the shaped signal in the output
};

}  // namespace synthplay
