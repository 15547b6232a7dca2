// PLACEHOLDER: replaced by the real device.
#pragma once

#include "engine/device.h"

namespace synthplay {

class Equalizer : public Device {
public:
    Equalizer() : Device(13) {}
};

}  // namespace synthplay
