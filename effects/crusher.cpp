// Rate-and-depth crusher: a phase accumulator decides the takes, each taken value is rounded to the grid.
#include "effects/crusher.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "core/correctly_rounded.h"
#include "core/exact_math.h"
#include "core/processor_features.h"
#include "core/silence.h"
#include "core/stereo_lanes.h"
#include "effects/crusher_params.h"

namespace synthplay {

namespace {

using lanes::pairOf;
using lanes::roundToFloat;
using lanes::select;
using lanes::storePair;

// floor of both lanes, exact for every input. Below 2^52 in magnitude, adding
// and removing 2^52 rounds the magnitude to a whole number; giving it the sign
// back and stepping down by one where that overshot v yields floor(v), with
// floor(-0) = -0 and floor of a small positive value +0. From 2^52 on every
// double is whole (and a NaN stays itself), so v is its own floor.
inline __m128d floorPair(__m128d v) {
    const __m128d signBit = _mm_set1_pd(-0.0);
    const __m128d twoTo52 = _mm_set1_pd(4503599627370496.0);
    const __m128d magnitude = _mm_andnot_pd(signBit, v);
    const __m128d whole = _mm_sub_pd(_mm_add_pd(magnitude, twoTo52), twoTo52);
    const __m128d nearest = _mm_or_pd(whole, _mm_and_pd(signBit, v));
    const __m128d overshot = _mm_cmpgt_pd(nearest, v);
    const __m128d below = select(overshot, _mm_sub_pd(nearest, _mm_set1_pd(1.0)), nearest);
    return select(_mm_cmplt_pd(magnitude, twoTo52), below, v);
}

// The nearest multiple of the step, exact halves toward +infinity, as a
// single-precision value.
inline __m128d roundToGrid(__m128d x, __m128d step) {
    return roundToFloat(_mm_mul_pd(floorPair(_mm_add_pd(_mm_div_pd(x, step), _mm_set1_pd(0.5))), step));
}

// How a sample becomes a grid index, x / step. When the step is a power of two
// its reciprocal is exact, and x · (1 / step) is the same exact quotient
// rounded the same way, for every x: the division is replaced by a product.
struct GridScale {
    explicit GridScale(double gridStep) : step(gridStep) {
        int exponent = 0;
        const bool powerOfTwo = gridStep > 0.0 && std::isfinite(gridStep) && std::frexp(gridStep, &exponent) == 0.5;
        reciprocal = powerOfTwo ? 1.0 / gridStep : 0.0;
        multiply = powerOfTwo && std::isfinite(reciprocal);
    }
    double step;
    double reciprocal;  // 1 / step, exact when `multiply`
    bool multiply;
};

// Every frame takes: each sample of one side, `count` of them in a row, is
// blended with its own grid value, two at a time. Returns the last grid value,
// the one held afterwards.
float crushEverySample(float* x, int count, const GridScale& scale, double dryShare, double wetShare) {
    const __m128d step = _mm_set1_pd(scale.step);
    const __m128d reciprocal = _mm_set1_pd(scale.reciprocal);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d dry = _mm_set1_pd(dryShare);
    const __m128d wet = _mm_set1_pd(wetShare);
    float last = 0.0f;
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        __m64* pair = reinterpret_cast<__m64*>(x + i);
        const __m128d v = _mm_cvtps_pd(_mm_loadl_pi(_mm_setzero_ps(), pair));
        const __m128d index = scale.multiply ? _mm_mul_pd(v, reciprocal) : _mm_div_pd(v, step);
        const __m128d grid = roundToFloat(_mm_mul_pd(floorPair(_mm_add_pd(index, half)), step));
        _mm_storel_pi(pair, _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(dry, v), _mm_mul_pd(wet, grid))));
        last = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(grid, grid)));
    }
    for (; i < count; ++i) {
        const double v = x[i];
        const double index = scale.multiply ? v * scale.reciprocal : v / scale.step;
        last = static_cast<float>(std::floor(index + 0.5) * scale.step);
        x[i] = static_cast<float>(dryShare * v + wetShare * last);
    }
    return last;
}

// The same four at a time, with the processor's own floor, where it has one.
[[gnu::target("avx")]] float crushEverySampleWide(float* x, int count, const GridScale& scale, double dryShare,
                                                 double wetShare) {
    const __m256d step = _mm256_set1_pd(scale.step);
    const __m256d reciprocal = _mm256_set1_pd(scale.reciprocal);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d dry = _mm256_set1_pd(dryShare);
    const __m256d wet = _mm256_set1_pd(wetShare);
    const int wide = count / 4 * 4;
    __m256d grid = _mm256_setzero_pd();
    for (int i = 0; i < wide; i += 4) {
        const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(x + i));
        const __m256d index = scale.multiply ? _mm256_mul_pd(v, reciprocal) : _mm256_div_pd(v, step);
        const __m256d whole = _mm256_round_pd(_mm256_add_pd(index, half), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        grid = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(whole, step)));
        _mm_storeu_ps(x + i, _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(dry, v), _mm256_mul_pd(wet, grid))));
    }
    const __m128d upper = _mm256_extractf128_pd(grid, 1);
    float last = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(upper, upper)));
    if (wide < count) last = crushEverySample(x + wide, count - wide, scale, dryShare, wetShare);
    return last;
}

// True when a phase stepped by exactly 1 comes back to itself: the sum reaches
// 1, so the frame takes, and removing the 1 again is exact. Every frame of the
// block then takes, and the phase never moves.
bool phaseStandsStill(float phase) {
    const double p = static_cast<double>(phase) + 1.0;
    return p >= 1.0 && sameBits(static_cast<float>(p - 1.0), phase);
}

}  // namespace

// Frames that all take are worked two samples at a time (SSE2) or four (AVX).
struct Crusher::Kernels {
    float (*crushEverySample)(float* x, int count, const GridScale& scale, double dryShare, double wetShare);
};

namespace {

constexpr Crusher::Kernels kSse2Kernels{crushEverySample};
constexpr Crusher::Kernels kAvxKernels{crushEverySampleWide};

}  // namespace

const Crusher::Kernels& Crusher::kernelsFor(InstructionSet set) {
    return set == InstructionSet::Sse2 ? kSse2Kernels : kAvxKernels;
}

void Crusher::useInstructionSet(InstructionSet set) { kernels = &kernelsFor(set); }

Crusher::Crusher() : Device(kCrusherParams) { loadDefaults(); }

void Crusher::visitState(StateVisitor& visitor) {
    Device::visitState(visitor);
    visitor(phase);
    visitor(held);
}

void Crusher::render(BufferSet buffers, int frames) {
    // Grid step 1/2^e with e from 16 (bitReduction 0) down to 1 (bitReduction 1);
    // e need not be whole. The phase advances by (1 - rateReduction)^2 per frame.
    const double bits = (1.0 - bitReduction) * 15.0 + 1.0;
    const double step = static_cast<float>(1.0 / exactPow(2.0, bits));
    const double remaining = 1.0 - rateReduction;
    const double increment = static_cast<float>(remaining * remaining);
    const double dryShare = 1.0 - mix;
    const double wetShare = mix;
    if (frames <= 0) return;

    // Silent input with both sides at rest (equal phases, held values +0 and a
    // positive step, so a take holds +0 again): only the phase moves, and every
    // frame gives the output of the first.
    if (sameBits(phase[0], phase[1]) && sameBits(held[0], 0.0f) && sameBits(held[1], 0.0f) && step > 0.0 &&
        std::isfinite(step) && isSilent(buffers[0], buffers[1], frames)) {
        const float out = static_cast<float>(dryShare * 0.0 + wetShare * 0.0);
        // Without rate reduction every frame takes and puts the phase back as it was.
        if (!(increment == 1.0 && phaseStandsStill(phase[0]))) {
            double p = phase[0];
            for (int i = 0; i < frames; ++i) {
                p += increment;
                p = static_cast<float>(p >= 1.0 ? p - 1.0 : p);
            }
            phase[0] = phase[1] = static_cast<float>(p);
        }
        std::fill_n(buffers[0], frames, out);
        std::fill_n(buffers[1], frames, out);
        return;
    }

    // Without rate reduction every frame takes a new value: no phase to carry
    // from frame to frame, so the frames do not wait on each other.
    if (increment == 1.0 && phaseStandsStill(phase[0]) && phaseStandsStill(phase[1])) {
        const GridScale scale(step);
        for (int side = 0; side < 2; ++side) {
            held[side] = kernels->crushEverySample(buffers[side], frames, scale, dryShare, wetShare);
        }
        return;
    }

    const __m128d stepPair = _mm_set1_pd(step);
    const __m128d incrementPair = _mm_set1_pd(increment);
    const __m128d dryPair = _mm_set1_pd(dryShare);
    const __m128d wetPair = _mm_set1_pd(wetShare);
    const __m128d one = _mm_set1_pd(1.0);
    __m128d phasePair = pairOf(phase[0], phase[1]);
    __m128d heldPair = pairOf(held[0], held[1]);
    float* left = buffers[0];
    float* right = buffers[1];
    for (int i = 0; i < frames; ++i) {
        const __m128d x = pairOf(left[i], right[i]);
        // The unrounded sum decides the take; the stored phase is single precision.
        const __m128d p = _mm_add_pd(phasePair, incrementPair);
        const __m128d take = _mm_cmpge_pd(p, one);
        phasePair = roundToFloat(select(take, _mm_sub_pd(p, one), p));
        heldPair = select(take, roundToGrid(x, stepPair), heldPair);
        storePair(_mm_add_pd(_mm_mul_pd(dryPair, x), _mm_mul_pd(wetPair, heldPair)), left + i, right + i);
    }
    storePair(phasePair, &phase[0], &phase[1]);
    storePair(heldPair, &held[0], &held[1]);
}

}  // namespace synthplay
