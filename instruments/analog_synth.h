// PLACEHOLDER: replaced by the real device.
#pragma once

#include "instruments/instrument.h"

namespace synthplay {

class AnalogSynth : public Instrument {
public:
    AnalogSynth() : Instrument(35) {}
};

}  // namespace synthplay
