// Rate-and-depth crusher: a phase accumulator decides the takes, each taken value is rounded to the grid.
#include "effects/crusher.h"

#include <cmath>

#include "effects/crusher_params.h"

namespace synthplay {

void Crusher::render(BufferSet buffers, int frames) {
    // Grid step 1/2^e with e from 16 (bitReduction 0) down to 1 (bitReduction 1);
    // e need not be whole. The phase advances by (1 - rateReduction)^2 per frame.
    const double bits = (1.0 - bitReduction) * 15.0 + 1.0;
    const double step = static_cast<float>(1.0 / std::pow(2.0, bits));
    const double remaining = 1.0 - rateReduction;
    const double increment = static_cast<float>(remaining * remaining);
    const double dryShare = 1.0 - mix;
    const double wetShare = mix;

    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < frames; ++i) {
            const double x = buffers[c][i];
            // The unrounded sum decides the take; the stored phase is single precision.
            const double p = phase[c] + increment;
            phase[c] = static_cast<float>(p);
            if (p >= 1.0) {
                phase[c] = static_cast<float>(p - 1.0);
                // Nearest multiple of the step, exact halves toward +infinity.
                held[c] = static_cast<float>(std::floor(x / step + 0.5) * step);
            }
            buffers[c][i] = static_cast<float>(dryShare * x + wetShare * held[c]);
        }
    }
}

namespace {

// The fields behind the table's rows, in index order.
constexpr float Crusher::*kFields[3] = {&Crusher::bitReduction, &Crusher::rateReduction, &Crusher::mix};

}  // namespace

void Crusher::setParam(int index, float value, ParamSource source) {
    if (index < 0 || index >= paramCount) return;
    const auto i = static_cast<std::size_t>(index);
    this->*kFields[i] = static_cast<float>(kCrusherParams[i].store(value, source));
}

float Crusher::getParam(int index) const {
    if (index < 1 || index >= paramCount) index = 0;
    const auto i = static_cast<std::size_t>(index);
    return kCrusherParams[i].load(this->*kFields[i]);
}

}  // namespace synthplay
