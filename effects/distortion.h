// `Distortion`: a memoryless waveshaper (fold-back, extra gain or cube, then a hard clip).
#pragma once

#include <cstdint>

#include "core/device.h"

namespace synthplay {

class Distortion : public Device {
public:
    enum Shape : std::int32_t { FoldBack = 0, ExtraGain = 1, Cube = 2 };

    Distortion() : Device(5) {}

    void render(BufferSet buffers, int frames) override;
    void setParam(int index, float value, ParamSource source) override;
    float getParam(int index) const override;

    // --- parameters ---
    std::int32_t shape = FoldBack;  // any value other than a `Shape` applies no curve
    float drive = 0.2f;             // normalised; 0 -> gain 0.8, 0.2 -> 1, 1 -> 81
    float level = 0.8f;             // the input is divided by it, the shaped signal multiplied
    float fold = 0.0f;              // fold-back slope of shape 0
    float mix = 1.0f;               // share of the shaped signal in the output
};

}  // namespace synthplay
