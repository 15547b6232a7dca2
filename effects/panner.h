// `Panner`: places its channel in the stereo field (balance or mono law) and sets its width.
#pragma once

#include "core/device.h"

namespace synthplay {

class Panner : public Device {
public:
    enum Law { Balance = 0, Mono = 1 };

    Panner();

    void render(BufferSet buffers, int frames) override;

    // --- parameters, normalised as given (panner_params.h maps them) ---
    float pan;    // 0 left .. 0.5 centre .. 1 right
    float law;    // 0 balance, 1 mono
    float width;  // 0 mono .. 0.5 as it is .. 1 twice as wide
};

}  // namespace synthplay
