// PLACEHOLDER: replaced by the real device.
#pragma once

#include "engine/device.h"

namespace synthplay {

class Distortion : public Device {
public:
    Distortion() : Device(5) {}
};

}  // namespace synthplay
