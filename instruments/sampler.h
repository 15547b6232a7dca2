// PLACEHOLDER: replaced by the real device.
#pragma once

#include <cstddef>

#include "instruments/instrument.h"

namespace synthplay {

class Sampler : public Instrument {
public:
    static constexpr std::size_t kStoreSize = 100000;
    Sampler() : Instrument(0) {}
};

}  // namespace synthplay
