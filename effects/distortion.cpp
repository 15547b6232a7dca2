// Waveshaping distortion: drive gain, curve, clip and dry/wet blend.
#include "effects/distortion.h"

#include <emmintrin.h>

#include "core/units.h"
#include "effects/distortion_params.h"

namespace synthplay {

namespace {

// Two consecutive samples of one side in the two lanes of an SSE2 register.
// Each lane performs the scalar operations in their written order, so it
// rounds the same; branches become selections between both outcomes.
inline __m128d select(__m128d mask, __m128d ifSet, __m128d ifClear) {
    return _mm_or_pd(_mm_and_pd(mask, ifSet), _mm_andnot_pd(mask, ifClear));
}

// Bends the driven samples y by the curve `Shape`; the clip to +-1 follows every curve.
template <std::int32_t Shape>
inline __m128d shapePair(__m128d y, __m128d fold, bool folds) {
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d minusOne = _mm_set1_pd(-1.0);
    switch (Shape) {
    case Distortion::FoldBack: {
        // Reflects the excess beyond +-1 back toward zero with slope -fold.
        if (!folds) return y;
        const __m128d below = _mm_mul_pd(fold, _mm_sub_pd(minusOne, y));
        const __m128d above = _mm_mul_pd(fold, _mm_sub_pd(one, y));
        const __m128d reflected = select(_mm_cmpgt_pd(y, one), _mm_add_pd(above, one), y);
        return select(_mm_cmplt_pd(y, minusOne), _mm_sub_pd(below, one), reflected);
    }
    case Distortion::ExtraGain:
        return _mm_mul_pd(_mm_mul_pd(y, _mm_set1_pd(static_cast<double>(kCircleFloat))), _mm_set1_pd(0.5));
    case Distortion::Cube: return _mm_mul_pd(_mm_mul_pd(y, y), y);
    default: return y;
    }
}

// One side of a block with the curve fixed, so the loop has no branch on it.
template <std::int32_t Shape>
void distortSide(float* samples, int frames, double level, double gain, double fold, double dryShare,
                 double wetScale) {
    const __m128d levelPair = _mm_set1_pd(level);
    const __m128d gainPair = _mm_set1_pd(gain);
    const __m128d foldPair = _mm_set1_pd(fold);
    const __m128d dryPair = _mm_set1_pd(dryShare);
    const __m128d wetPair = _mm_set1_pd(wetScale);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d minusOne = _mm_set1_pd(-1.0);
    const bool folds = fold > 0.0;
    const auto distort = [&](__m128d x) {
        const __m128d s = _mm_div_pd(x, levelPair);
        __m128d y = shapePair<Shape>(_mm_mul_pd(gainPair, s), foldPair, folds);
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
    for (int c = 0; c < 2; ++c) {
        switch (shape) {
        case FoldBack: distortSide<FoldBack>(buffers[c], frames, divisor, gain, fold, dryShare, wetScale); break;
        case ExtraGain: distortSide<ExtraGain>(buffers[c], frames, divisor, gain, fold, dryShare, wetScale); break;
        case Cube: distortSide<Cube>(buffers[c], frames, divisor, gain, fold, dryShare, wetScale); break;
        default: distortSide<-1>(buffers[c], frames, divisor, gain, fold, dryShare, wetScale); break;
        }
    }
}

namespace {

// The fields behind the table's rows; the curve (index 4) is an integer.
constexpr int kShapeParam = 4;
constexpr float Distortion::*kFields[kShapeParam] = {&Distortion::drive, &Distortion::level, &Distortion::fold,
                                                     &Distortion::mix};

}  // namespace

void Distortion::setParam(int index, float value, ParamSource source) {
    if (index < 0 || index >= paramCount) return;
    const double v = kDistortionParams[static_cast<std::size_t>(index)].store(value, source);
    if (index == kShapeParam) {
        shape = static_cast<std::int32_t>(v);
    } else {
        this->*kFields[index] = static_cast<float>(v);
    }
}

float Distortion::getParam(int index) const {
    if (index < 1 || index >= paramCount) index = 0;
    const double v = index == kShapeParam ? static_cast<double>(shape) : this->*kFields[index];
    return kDistortionParams[static_cast<std::size_t>(index)].load(v);
}

}  // namespace synthplay
