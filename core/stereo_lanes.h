// Two samples in the two double lanes of an SSE2 register, worked as the scalar code works them.
#pragma once

#include <emmintrin.h>

namespace synthplay::lanes {

// Each lane performs the scalar operations in the scalar order, so it rounds
// the same; branches become selections between both outcomes. A stereo pair
// puts the left side in lane 0 and the right side in lane 1.

inline __m128d pairOf(float left, float right) {
    return _mm_set_pd(static_cast<double>(right), static_cast<double>(left));
}

// One lane, rounded to single precision.
inline float laneOf(__m128d v, int lane) {
    double both[2];
    _mm_storeu_pd(both, v);
    return static_cast<float>(both[lane]);
}

// Rounds both lanes to single precision and widens them back: a store into a
// float field, kept in the register.
inline __m128d roundToFloat(__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }

// Per lane: ifSet where the mask is all ones, ifClear where it is all zeros.
inline __m128d select(__m128d mask, __m128d ifSet, __m128d ifClear) {
    return _mm_or_pd(_mm_and_pd(mask, ifSet), _mm_andnot_pd(mask, ifClear));
}

// Stores lane 0 to `left` and lane 1 to `right`, each rounded to single precision.
inline void storePair(__m128d v, float* left, float* right) {
    const __m128 both = _mm_cvtpd_ps(v);
    *left = _mm_cvtss_f32(both);
    *right = _mm_cvtss_f32(_mm_shuffle_ps(both, both, 1));
}

}  // namespace synthplay::lanes
