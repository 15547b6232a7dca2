// Band-limited sawtooth/pulse oscillator: sinc impulse trains summed in a leaky integrator.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/correctly_rounded.h"
#include "core/exact_math.h"
#include "core/units.h"

namespace synthplay {

// Two impulse trains run at the note's frequency. Train 1 fires once per period
// where `phase` passes 0; train 2 fires where `phase` + pulseOffset · period
// passes 0 and is subtracted with weight `shape`. Each impulse is the sinc of the
// distance in samples to the nearest impulse, so it can sit between samples.
// Integrating train 1 plus a constant downward slope gives a falling sawtooth;
// integrating train 1 minus train 2 gives a pulse wave; shapes in between blend
// the two linearly. The integrator leaks by 0.998 per sample to stay centred.
struct BandLimitedOscillator {
    // shape: 0 sawtooth .. 1 pulse; pulseOffset: train 2's position as a fraction
    // of the period (1 − pulse width); note: semitones, 69 = 440 Hz.
    // Returns the new integrator value, the output sample.
    double step(float shape, float pulseOffset, double note, double sampleRate) {
        // Most frames repeat the previous pitch: the half period is kept for it.
        if (!sameBits(note, cachedNote) || !sameBits(sampleRate, cachedRate)) {
            cachedNote = note;
            cachedRate = sampleRate;
            cachedHalf = (sampleRate * 0.5) / noteFrequency(note);
            // The sawtooth's ramp: it falls by 0.996 per period between jumps of about 1.
            cachedRamp = -0.498 / cachedHalf;
        }
        const double half = cachedHalf;
        const double dc = cachedRamp;
        const double period = 2.0 * half;

        // The remainder keeps the dividend's sign: a negative start phase climbs
        // by one sample per step, and every step spent below zero is a full impulse.
        const double phase2 = wrapBelow(phase + static_cast<double>(pulseOffset) * period, period);
        phase = wrapBelow(phase + 1.0, period);

        const double d1 = phase > half ? period - phase : phase;
        const double d2 = phase2 > half ? period - phase2 : phase2;
        const double theta1 = std::max(d1 * kCircle, 1e-7);
        const double theta2 = std::max(d2 * kCircle, 1e-7);

        const double s = static_cast<double>(shape);
        const double sawtooth = exactSin(theta1) / theta1 + ((1.0 - s) * dc + 0.998 * integrator);
        // A pure sawtooth weighs train 2 by exactly 0: the finite product is a
        // signed zero, which leaves any non-zero sum unchanged.
        if (s == 0.0 && sawtooth != 0.0 && std::isfinite(theta2)) {
            integrator = sawtooth;
        } else {
            integrator = sawtooth - s * exactSin(theta2) / theta2;
        }
        return integrator;
    }

    // --- state, carried across notes ---
    double phase = 0.0;       // samples into the current period; may start negative
    double integrator = 0.0;  // leaky sum of the impulse trains

    // --- the half period of the last pitch asked for (0 Hz rate gives 0) ---
    double cachedNote = 0.0;
    double cachedRate = 0.0;
    double cachedHalf = 0.0;
    double cachedRamp = -std::numeric_limits<double>::infinity();  // the ramp of that half period: −0.498 / 0
};

}  // namespace synthplay
