// `Biquad`: one second-order filter section (low-pass, high-pass or peaking) in direct form I.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/correctly_rounded.h"
#include "core/units.h"


namespace synthplay {

enum class FilterType : std::int32_t { Lowpass = 0, Highpass = 1, Peaking = 2 };

class Biquad {
public:
    // Filters one sample. Coefficients are recomputed first when `dirty` is set,
    // so trigonometry runs once per section per render call, never per sample.
    // The section's defining form, which the tests check the stereo lanes
    // against; the equalizer itself runs the lanes (equalizer.cpp).
    float processSample(float x) {
        if (dirty) {
            updateCoefficients();
            dirty = false;
        }
        const double y = static_cast<double>(b0) * x + static_cast<double>(b1) * x1 + static_cast<double>(b2) * x2 -
                         static_cast<double>(a1) * y1 - static_cast<double>(a2) * y2;
        x2 = x1;
        x1 = x;
        // Tiny outputs are flushed only as they move into y2: this sample was
        // already computed from the unflushed y1.
        if (std::fabs(y1) <= 1e-7f) y1 = 0.0f;
        y2 = y1;
        y1 = static_cast<float>(y);
        return y1;
    }

    // The low-pass, high-pass and peaking forms with a0 divided out.
    // 2*pi is the single-precision 6.283184, slightly short of the true value.
    void updateCoefficients() {
        const double omega = frequency * static_cast<double>(kTwoCircleFloat) / sampleRate;
        const double alpha = exactSin(omega) / (static_cast<double>(q) + q);
        if (type == FilterType::Peaking) {
            // A is the amplitude ratio of half the gain; this form works from
            // omega and alpha rounded to single precision.
            const double amplitude = exactPow(10.0, gain * static_cast<double>(0.025f));
            const double cosOmega = exactCos(static_cast<double>(static_cast<float>(omega)));
            const double alphaRounded = static_cast<float>(alpha);
            const double a0 = 1.0 + alphaRounded / amplitude;
            b0 = static_cast<float>((1.0 + alphaRounded * amplitude) / a0);
            b1 = static_cast<float>(-2.0 * cosOmega / a0);
            b2 = static_cast<float>((1.0 - alphaRounded * amplitude) / a0);
            a1 = static_cast<float>(-2.0 * cosOmega / a0);
            a2 = static_cast<float>((1.0 - alphaRounded / amplitude) / a0);
            return;
        }
        const double cosOmega = exactCos(omega);
        const double a0 = 1.0 + alpha;
        // Both cut forms share their poles. The low-pass puts its double zero at
        // Nyquist, the high-pass at DC; (1 -+ cos)/2 scales the passband to unity.
        const double zeroGain = type == FilterType::Highpass ? 1.0 + cosOmega : 1.0 - cosOmega;
        const double b1Sign = type == FilterType::Highpass ? -1.0 : 1.0;
        b0 = static_cast<float>(0.5 * zeroGain / a0);
        b1 = static_cast<float>(b1Sign * zeroGain / a0);
        b2 = b0;
        a1 = static_cast<float>(-2.0 * cosOmega / a0);
        a2 = static_cast<float>((1.0 - alpha) / a0);
    }

    // --- settings ---
    double sampleRate = 44100.0;  // frames per second
    bool dirty = true;          // coefficients must be recomputed before the next sample
    FilterType type = FilterType::Lowpass;
    float frequency = 1000.0f;  // corner or centre frequency, Hz
    float q = 1.0f;
    float gain = 0.0f;          // dB; only the peaking form reads it

    // --- coefficients, already divided by a0 ---
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;

    // --- history ---
    float x1 = 0.0f, x2 = 0.0f;  // previous and second-previous input
    float y1 = 0.0f, y2 = 0.0f;  // previous and second-previous output
};

}  // namespace synthplay
