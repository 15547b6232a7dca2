// `OnePole`: a one-pole low-pass section, the damping and the cuts of the studio effects.
#pragma once

#include <cmath>

#include "core/correctly_rounded.h"
#include "core/units.h"
#include "effects/tiny.h"

namespace synthplay {

// y[n] = (1 − p) · x[n] + p · y[n − 1]. The pole p is found from the cutoff f
// so that the section is 3 dB down there: with ω = f · 6.283184 / rate and
// b = 2 − cos ω, p = b − √(b² − 1). A high-pass is the input less the low-pass.
class OnePole {
public:
    static double poleFor(double frequency, double sampleRate) {
        const double omega = frequency * static_cast<double>(kTwoCircleFloat) / sampleRate;
        const double b = 2.0 - exactCos(omega);
        return b - std::sqrt(b * b - 1.0);
    }

    // The next low-passed sample; the state is flushed to zero once tiny.
    double lowpass(double x, double pole) {
        state = flushTiny((1.0 - pole) * x + pole * state);
        return state;
    }

    float state = 0.0f;  // the previous output
};

}  // namespace synthplay
