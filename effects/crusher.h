// PLACEHOLDER: replaced by the real device.
#pragma once

#include "engine/device.h"

namespace synthplay {

class Crusher : public Device {
public:
    Crusher() : Device(3) {}
};

}  // namespace synthplay
