// Waveshaping distortion: drive gain, curve, clip and dry/wet blend.
#include "effects/distortion.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>

#include "core/silence.h"
#include "core/stereo_lanes.h"
#include "core/units.h"
#include "effects/distortion_params.h"

namespace synthplay {

namespace {

// Two consecutive samples of one side in the two lanes of an SSE2 register
// (core/stereo_lanes.h): each lane rounds as the scalar code does.
using lanes::select;

// Bends the driven samples y by the curve `Shape`; the clip to +-1 follows every curve.
template <std::int32_t Shape>
inline __m128d shapePair(__m128d y) {
    switch (Shape) {
    case Distortion::ExtraGain:
        return _mm_mul_pd(_mm_mul_pd(y, _mm_set1_pd(static_cast<double>(kCircleFloat))), _mm_set1_pd(0.5));
    case Distortion::Cube: return _mm_mul_pd(_mm_mul_pd(y, y), y);
    default: return y;
    }
}

// The fold-back curve with a positive slope, one sample at a time: the excess
// beyond +-1 is reflected back toward zero with slope -fold. Audio crosses the
// limits in runs, which a branch predicts better than lanes compute both ways.
void foldSide(float* samples, int frames, double level, double gain, double fold, double dryShare, double wetScale) {
    for (int i = 0; i < frames; ++i) {
        const double s = samples[i] / level;
        double y = gain * s;
        if (y < -1.0) y = fold * (-1.0 - y) - 1.0;
        else if (y > 1.0) y = fold * (1.0 - y) + 1.0;
        if (y < -1.0) y = -1.0;
        if (y > 1.0) y = 1.0;
        samples[i] = static_cast<float>(dryShare * s + wetScale * y);
    }
}

// One side of a block with the curve fixed, so the loop has no branch on it.
template <std::int32_t Shape>
void distortSide(float* samples, int frames, double level, double gain, double dryShare, double wetScale) {
    const __m128d levelPair = _mm_set1_pd(level);
    const __m128d gainPair = _mm_set1_pd(gain);
    const __m128d dryPair = _mm_set1_pd(dryShare);
    const __m128d wetPair = _mm_set1_pd(wetScale);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d minusOne = _mm_set1_pd(-1.0);
    const auto distort = [&](__m128d x) {
        const __m128d s = _mm_div_pd(x, levelPair);
        __m128d y = shapePair<Shape>(_mm_mul_pd(gainPair, s));
        y = select(_mm_cmplt_pd(y, minusOne), minusOne, y);
        y = select(_mm_cmpgt_pd(y, one), one, y);
        return _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(dryPair, s), _mm_mul_pd(wetPair, y)));
    };
    int i = 0;
    for (; i + 2 <= frames; i += 2) {
        const __m128d x = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + i))));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(samples + i), _mm_castps_si128(distort(x)));
    }
    if (i < frames) samples[i] = _mm_cvtss_f32(distort(_mm_set1_pd(static_cast<double>(samples[i]))));
}

}  // namespace

Distortion::Distortion() : Device(kDistortionParams) { loadDefaults(); }

void Distortion::render(BufferSet buffers, int frames) {
    // The input is divided by `level`: at 0 both the dry share and the shaped
    // signal would be infinite or undefined, so a zero level is silence.
    if (level == 0.0f) {
        clearOutput(buffers, frames);
        return;
    }
    const double gain = params::driveGain(drive);
    const double dryShare = 1.0 - mix;
    const double wetScale = static_cast<double>(mix) * level;
    const double divisor = level;
    const auto distort = [&](float* side, int count) {
        // Without a positive slope nothing folds (a NaN slope included).
        if (shape == FoldBack && fold > 0.0f) foldSide(side, count, divisor, gain, fold, dryShare, wetScale);
        else if (shape == ExtraGain) distortSide<ExtraGain>(side, count, divisor, gain, dryShare, wetScale);
        else if (shape == Cube) distortSide<Cube>(side, count, divisor, gain, dryShare, wetScale);
        else distortSide<-1>(side, count, divisor, gain, dryShare, wetScale);
    };

    // Every curve is a function of the sample alone: silent input gives the
    // value of a single +0 throughout, mostly +0 again.
    if (isSilent(buffers[0], buffers[1], frames)) {
        float silence = 0.0f;
        distort(&silence, 1);
        if (std::bit_cast<std::uint32_t>(silence) != 0) {
            std::fill_n(buffers[0], frames, silence);
            std::fill_n(buffers[1], frames, silence);
        }
        return;
    }
    distort(buffers[0], frames);
    distort(buffers[1], frames);
}

}  // namespace synthplay
