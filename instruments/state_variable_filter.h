// Two-integrator state-variable filter run at twice the sample rate, four selectable outputs.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/correctly_rounded.h"
#include "core/exact_math.h"
#include "core/units.h"

namespace synthplay {

// Each tick integrates band into low and high into band. The input enters
// scaled by the damping (high = damping · (x − band) − low), so at DC the
// low-pass settles at damping · x and at damping 0 the input is shut out
// entirely. The coefficient 1.5 · sin(π f / 2 rate) puts the resonance at
// about three quarters of `cutoff`.
struct StateVariableFilter {
    enum Mode : std::int32_t { LowPass = 0, HighPass = 1, BandPass = 2, Notch = 3 };

    // One output sample: a tick on the midpoint between the previous and the
    // current input, a tick on the current input, and the mean of the two.
    float processSample(float x) {
        // The cutoff usually holds still between frames: its coefficient is kept.
        if (!sameBits(cutoff, coefCutoff) || !sameBits(sampleRate, coefRate)) {
            coefCutoff = cutoff;
            coefRate = sampleRate;
            coefForCutoff = static_cast<float>(1.5 * exactSin(static_cast<double>(cutoff) * kCircle * 0.5 / sampleRate));
        }
        freqCoef = coefForCutoff;
        dampCoef = damping;
        const float midpoint = static_cast<float>((static_cast<double>(x) + previousInput) * 0.5);
        const float y1 = static_cast<float>(tick(midpoint));
        const double y2 = tick(x);
        previousInput = x;
        return static_cast<float>((y2 + y1) * 0.5);
    }

    // One update at the doubled rate; returns the output `mode` selects
    // (any unknown mode reads as low-pass).
    double tick(float x) {
        low = static_cast<float>(low + static_cast<double>(freqCoef) * band);
        const double high = (static_cast<double>(x) - band) * dampCoef - low;
        band = static_cast<float>(band + static_cast<double>(freqCoef) * high);
        switch (mode) {
        case HighPass: return high;
        case BandPass: return band;
        case Notch: return high + low;
        default: return low;
        }
    }

    // --- settings, written by the voice ---
    double sampleRate = 44100.0;  // the rate the filter runs at (it ticks at twice it)
    std::int32_t mode = LowPass;
    float cutoff = 0.0f;   // Hz, already clamped to 0..19980 by the voice
    float damping = 0.0f;  // 1 − resonance

    // --- state, carried across samples, calls and notes ---
    float previousInput = 0.0f;
    float low = 0.0f;
    float band = 0.0f;

    // --- coefficients of the current sample ---
    float freqCoef = 0.0f;
    float dampCoef = 0.0f;

    // --- the coefficient of the last cutoff and rate seen (0 Hz gives 0) ---
    float coefCutoff = 0.0f;
    double coefRate = 44100.0;
    float coefForCutoff = 0.0f;
};

}  // namespace synthplay
