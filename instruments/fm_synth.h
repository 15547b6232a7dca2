// PLACEHOLDER: replaced by the real device.
#pragma once

#include "instruments/instrument.h"

namespace synthplay {

class FmSynth : public Instrument {
public:
    FmSynth() : Instrument(24) {}
};

}  // namespace synthplay
