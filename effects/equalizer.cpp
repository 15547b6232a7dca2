// Five-stage equalizer: the stereo section chain, its kernels, and equalizers joined into one chain.
#include "effects/equalizer.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/exact_math.h"
#include "core/processor_features.h"
#include "core/silence.h"
#include "core/stereo_lanes.h"
#include "core/units.h"
#include "effects/equalizer_params.h"

namespace synthplay {

// The sections carry their settings, coefficients and histories.
void Equalizer::visitState(StateVisitor& visitor) {
    Device::visitState(visitor);
    visitor(sections);
}

Equalizer::Equalizer(double sampleRate) : Device(kEqualizerParams) {
    loadDefaults();
    for (auto& stage : sections) {
        for (Biquad& section : stage) section.sampleRate = sampleRate;
    }
    for (int side = 0; side < 2; ++side) {
        sections[LowCut][side].type = FilterType::Highpass;
        sections[Band1][side].type = FilterType::Peaking;
        sections[Band2][side].type = FilterType::Peaking;
        sections[Band3][side].type = FilterType::Peaking;
    }
}

void Equalizer::configureStage(Stage stage, float frequency, float q, float gain) {
    for (Biquad& section : sections[stage]) {
        // Coefficients are a function of these three alone: unchanged bits keep them.
        if (sameBits(section.frequency, frequency) && sameBits(section.q, q) && sameBits(section.gain, gain)) continue;
        section.frequency = frequency;
        section.q = q;
        section.gain = gain;
        section.dirty = true;
    }
}

namespace {

// One stage with both sides in the two lanes of an SSE2 register (lane 0 the
// left, lane 1 the right). Every value is a single-precision number widened to
// double, so each product is exact and the sums round in the same order as the
// scalar section: the lanes produce the scalar section's bits.
struct StereoSection {
    __m128d b0, b1, b2, a1, a2;
    __m128d x1, x2, y1, y2;
};

using lanes::laneOf;
using lanes::pairOf;
using lanes::roundToFloat;
using lanes::storePair;

StereoSection loadSection(Biquad& left, Biquad& right) {
    if (left.dirty) {
        left.updateCoefficients();
        left.dirty = false;
    }
    if (right.dirty) {
        right.updateCoefficients();
        right.dirty = false;
    }
    return {pairOf(left.b0, right.b0), pairOf(left.b1, right.b1), pairOf(left.b2, right.b2),
            pairOf(left.a1, right.a1), pairOf(left.a2, right.a2), pairOf(left.x1, right.x1),
            pairOf(left.x2, right.x2), pairOf(left.y1, right.y1), pairOf(left.y2, right.y2)};
}

void storeSection(const StereoSection& s, Biquad& left, Biquad& right) {
    left.x1 = laneOf(s.x1, 0), right.x1 = laneOf(s.x1, 1);
    left.x2 = laneOf(s.x2, 0), right.x2 = laneOf(s.x2, 1);
    left.y1 = laneOf(s.y1, 0), right.y1 = laneOf(s.y1, 1);
    left.y2 = laneOf(s.y2, 0), right.y2 = laneOf(s.y2, 1);
}

// Biquad's sum y = b0·x + b1·x1 + b2·x2 − a1·y1 − a2·y2 on both lanes, added
// left to right as the scalar section adds it.
inline __m128d sectionSum(const StereoSection& s, __m128d x) {
    __m128d y = _mm_add_pd(_mm_mul_pd(s.b0, x), _mm_mul_pd(s.b1, s.x1));
    y = _mm_add_pd(y, _mm_mul_pd(s.b2, s.x2));
    y = _mm_sub_pd(y, _mm_mul_pd(s.a1, s.y1));
    return _mm_sub_pd(y, _mm_mul_pd(s.a2, s.y2));
}

// The same sum with the products fused into the additions. Each product is
// exact, so a fused multiply-add, which rounds once after adding the exact
// product, rounds exactly where the separate addition does: the same bits,
// signed zeros included. The feedback terms −a1·y1 and −a2·y2, which every
// frame waits for, then take one step of latency each instead of two.
[[gnu::target("avx512f,avx512vl,fma")]] inline __m128d fusedSectionSum(const StereoSection& s, __m128d x) {
    __m128d y = _mm_fmadd_pd(s.b1, s.x1, _mm_mul_pd(s.b0, x));
    y = _mm_fmadd_pd(s.b2, s.x2, y);
    y = _mm_fnmadd_pd(s.a1, s.y1, y);
    return _mm_fnmadd_pd(s.a2, s.y2, y);
}

// Biquad::processSample on both lanes: the same sum, the same flush of a tiny
// previous output as it moves into y2.
template <bool Fused>
inline __m128d processPair(StereoSection& s, __m128d x) {
    __m128d y;
    if constexpr (Fused) y = fusedSectionSum(s, x);
    else y = sectionSum(s, x);
    s.x2 = s.x1;
    s.x1 = x;
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), s.y1);
    const __m128d tiny = _mm_cmple_pd(magnitude, _mm_set1_pd(static_cast<double>(1e-7f)));
    s.y2 = _mm_andnot_pd(tiny, s.y1);
    s.y1 = roundToFloat(y);
    return s.y1;
}

inline bool sameBitsPair(__m128d a, __m128d b) {
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castpd_si128(a), _mm_castpd_si128(b))) == 0xFFFF;
}

// True when the history of every stage has the same bits in a and b.
template <int Length>
bool sameHistory(const StereoSection (&a)[Length], const StereoSection (&b)[Length]) {
    for (int k = 0; k < Length; ++k) {
        if (!sameBitsPair(a[k].x1, b[k].x1) || !sameBitsPair(a[k].x2, b[k].x2) || !sameBitsPair(a[k].y1, b[k].y1) ||
            !sameBitsPair(a[k].y2, b[k].y2)) {
            return false;
        }
    }
    return true;
}

// One frame through the chain of `Length` stages, in place.
template <bool Fused, int Length>
inline void chainFrame(StereoSection (&local)[Length], float* left, float* right) {
    __m128d s = pairOf(*left, *right);
    for (int k = 0; k < Length; ++k) s = processPair<Fused>(local[k], s);
    storePair(s, left, right);
}

inline __m128d loadFrame(const float* left, const float* right, int i) { return pairOf(left[i], right[i]); }
inline void storeFrame(__m128d s, float* left, float* right, int i) { storePair(s, left + i, right + i); }

// One step of the skewed chain for the stages first..last, the later ones
// first so that each takes its input before the earlier stage replaces it.
// The stage loop unrolls, so every array index is a constant and the state
// can live in registers.
template <bool Fused, int Length>
inline void skewedStep(StereoSection (&local)[Length], __m128d (&carried)[Length], __m128d frame, int first,
                       int last) {
    for (int k = Length - 1; k >= 0; --k) {
        if (k < first || k > last) continue;
        carried[k] = processPair<Fused>(local[k], k == 0 ? frame : carried[k - 1]);
    }
}

// The chain over a block of at least `Length` frames, skewed in time: in step i
// stage k filters frame i − k, taking what stage k − 1 gave in step i − 1. Each
// stage still sees its inputs in order, so every value is the one the plain
// frame-by-frame order gives; but the stages of one step no longer wait on one
// another, and the processor runs them side by side instead of waiting for a
// frame to pass the whole chain before the next can start.
template <bool Fused, int Length>
void runSkewed(StereoSection (&local)[Length], float* left, float* right, int frames) {
    __m128d carried[Length];  // carried[k]: stage k's latest output, not yet passed on
    for (int k = 0; k < Length; ++k) carried[k] = _mm_setzero_pd();
    // Fill: stage k starts at step k.
    for (int i = 0; i < Length - 1; ++i) skewedStep<Fused>(local, carried, loadFrame(left, right, i), 0, i);
    // Every stage busy.
    for (int i = Length - 1; i < frames; ++i) {
        skewedStep<Fused>(local, carried, loadFrame(left, right, i), 0, Length - 1);
        storeFrame(carried[Length - 1], left, right, i - (Length - 1));
    }
    // Drain: stage k ends at step frames − 1 + k.
    for (int i = frames; i < frames + Length - 1; ++i) {
        skewedStep<Fused>(local, carried, _mm_setzero_pd(), i - frames + 1, Length - 1);
        storeFrame(carried[Length - 1], left, right, i - (Length - 1));
    }
}

// The chain over frames in order, skewed when that is faster: two stages keep
// up with their own feedback frame by frame (measured).
template <bool Fused, int Length>
inline void runFrames(StereoSection (&local)[Length], float* left, float* right, int frames) {
    if (Length >= 3 && frames >= Length) {
        runSkewed<Fused, Length>(local, left, right, frames);
    } else {
        for (int i = 0; i < frames; ++i) chainFrame<Fused>(local, left + i, right + i);
    }
}

// How often a chain ringing out on silent input is tested for rest.
constexpr int kRestCheckInterval = 32;

// The chain of `Length` stages over a block; the state stays in registers.
template <bool Fused, int Length>
void runChain(StereoSection* chain, float* left, float* right, int frames, bool silent) {
    StereoSection local[Length];
    for (int k = 0; k < Length; ++k) local[k] = chain[k];
    if (!silent) {
        runFrames<Fused>(local, left, right, frames);
    } else {
        // On silent input a chain whose history comes back unchanged after one
        // frame is at rest: every later frame repeats that frame's output. A
        // chain still ringing out is tested again after kRestCheckInterval frames.
        for (int i = 0; i < frames; i += kRestCheckInterval) {
            StereoSection before[Length];
            for (int k = 0; k < Length; ++k) before[k] = local[k];
            chainFrame<Fused>(local, left + i, right + i);
            if (sameHistory(before, local)) {
                std::fill(left + i + 1, left + frames, left[i]);
                std::fill(right + i + 1, right + frames, right[i]);
                break;
            }
            runFrames<Fused>(local, left + i + 1, right + i + 1, std::min(kRestCheckInterval - 1, frames - i - 1));
        }
    }
    for (int k = 0; k < Length; ++k) chain[k] = local[k];
}

// The longest chain: kMaxSeries equalizers with every band in.
constexpr int kMaxChainLength = Equalizer::kMaxSeries * Equalizer::kStageCount;

// Every length of chain twice, each its own unrolled code: every call is
// inlined into the entry, so the second form is compiled whole for AVX-512
// with FMA (32 registers instead of 16, and the fused section sum). Nothing
// else is contracted into fused multiply-adds.
using ChainEntry = void (*)(StereoSection* chain, float* left, float* right, int frames, bool silent);

template <int Length>
[[gnu::flatten]] void chainSse2(StereoSection* chain, float* left, float* right, int frames, bool silent) {
    runChain<false, Length>(chain, left, right, frames, silent);
}
template <int Length>
[[gnu::flatten, gnu::target("avx512f,avx512vl,fma")]] void chainAvx512(StereoSection* chain, float* left,
                                                                      float* right, int frames, bool silent) {
    runChain<true, Length>(chain, left, right, frames, silent);
}

// The entries by length; a chain has at least the two cut stages.
template <int... Lengths>
constexpr std::array<ChainEntry, kMaxChainLength + 1> sse2Entries(std::integer_sequence<int, Lengths...>) {
    return {nullptr, nullptr, chainSse2<Lengths + 2>...};
}
template <int... Lengths>
constexpr std::array<ChainEntry, kMaxChainLength + 1> avx512Entries(std::integer_sequence<int, Lengths...>) {
    return {nullptr, nullptr, chainAvx512<Lengths + 2>...};
}
constexpr auto kSse2Chains = sse2Entries(std::make_integer_sequence<int, kMaxChainLength - 1>());
constexpr auto kAvx512Chains = avx512Entries(std::make_integer_sequence<int, kMaxChainLength - 1>());

}  // namespace

// The chain entries of one instruction set, and the longest chain worth
// joining there. With 16 registers the state of more than about six stages
// spills to memory, and a joined chain runs no faster than its equalizers one
// by one (measured: 3+3+3 stages joined 18.4 ns a frame, one by one 18.1; 3+3
// joined 11.1, one by one 12.1). With 32 every length gains.
struct Equalizer::Kernels {
    std::array<ChainEntry, kMaxChainLength + 1> chains;  // by length
    int longestJoinedChain;
};

namespace {

constexpr Equalizer::Kernels kSse2Kernels{kSse2Chains, 6};
constexpr Equalizer::Kernels kAvx512Kernels{kAvx512Chains, kMaxChainLength};

void runChainOn(const Equalizer::Kernels& kernels, StereoSection* chain, int length, float* left, float* right,
                int frames, bool silent) {
    kernels.chains[static_cast<std::size_t>(length)](chain, left, right, frames, silent);
}

}  // namespace

const Equalizer::Kernels& Equalizer::kernelsFor(InstructionSet set) {
    return set == InstructionSet::Avx512 ? kAvx512Kernels : kSse2Kernels;
}

void Equalizer::useInstructionSet(InstructionSet set) { kernels = &kernelsFor(set); }

int Equalizer::configureChain(Stage (&stages)[kStageCount]) {
    // Parameters changed since the last call take effect from this call's first frame.
    configureStage(LowCut, lowCutFrequency, lowCutQ, 0.0f);
    configureStage(Band1, band1Frequency, band1Q, band1Gain);
    configureStage(Band2, band2Frequency, band2Q, band2Gain);
    configureStage(Band3, band3Frequency, band3Q, band3Gain);
    configureStage(HighCut, highCutFrequency, highCutQ, 0.0f);

    // A band at exactly 0 dB is skipped and keeps its history for when it returns
    // (a NaN gain is not 0 and runs).
    int chainLength = 0;
    stages[chainLength++] = LowCut;
    if (band1Gain != 0.0f) stages[chainLength++] = Band1;
    if (band2Gain != 0.0f) stages[chainLength++] = Band2;
    if (band3Gain != 0.0f) stages[chainLength++] = Band3;
    stages[chainLength++] = HighCut;
    return chainLength;
}

void Equalizer::render(BufferSet buffers, int frames) {
    Stage stages[kStageCount];
    const int chainLength = configureChain(stages);
    if (frames <= 0) return;

    StereoSection chain[kStageCount];
    for (int k = 0; k < chainLength; ++k) chain[k] = loadSection(sections[stages[k]][0], sections[stages[k]][1]);
    const bool silent = isSilent(buffers[0], buffers[1], frames);
    runChainOn(*kernels, chain, chainLength, buffers[0], buffers[1], frames, silent);
    for (int k = 0; k < chainLength; ++k) storeSection(chain[k], sections[stages[k]][0], sections[stages[k]][1]);
}

void Equalizer::renderSeries(std::span<Equalizer* const> series, BufferSet buffers, int frames) {
    while (!series.empty()) {
        // As many equalizers as the kernel joins with profit.
        const int maxLength = series.front()->kernels->longestJoinedChain;
        Stage stages[kMaxSeries][kStageCount];
        int lengths[kMaxSeries];
        std::size_t count = 0;
        int chainLength = 0;
        while (count < std::min(series.size(), static_cast<std::size_t>(kMaxSeries))) {
            lengths[count] = series[count]->configureChain(stages[count]);
            if (count > 0 && chainLength + lengths[count] > maxLength) break;
            chainLength += lengths[count++];
        }
        // A single equalizer, or a block too short to fill the joined chain,
        // renders one by one.
        if (count == 1 || frames < chainLength) {
            for (Equalizer* eq : series.first(count)) eq->render(buffers, frames);
            series = series.subspan(count);
            continue;
        }
        // On silence the chain comes to rest as a whole: every stage's history
        // must stand still, as for a single equalizer.
        const bool silent = isSilent(buffers[0], buffers[1], frames);
        StereoSection chain[kMaxChainLength];
        for (std::size_t d = 0, k = 0; d < count; ++d) {
            for (int s = 0; s < lengths[d]; ++s, ++k) {
                Biquad(&pair)[2] = series[d]->sections[stages[d][s]];
                chain[k] = loadSection(pair[0], pair[1]);
            }
        }
        runChainOn(*series.front()->kernels, chain, chainLength, buffers[0], buffers[1], frames, silent);
        for (std::size_t d = 0, k = 0; d < count; ++d) {
            for (int s = 0; s < lengths[d]; ++s, ++k) {
                Biquad(&pair)[2] = series[d]->sections[stages[d][s]];
                storeSection(chain[k], pair[0], pair[1]);
            }
        }
        series = series.subspan(count);
    }
}

namespace {

void renderJoined(std::span<Device* const> devices, BufferSet buffers, int frames) {
    std::array<Equalizer*, Equalizer::kMaxSeries> series;
    for (std::size_t k = 0; k < devices.size(); ++k) series[k] = static_cast<Equalizer*>(devices[k]);
    Equalizer::renderSeries(std::span<Equalizer* const>(series.data(), devices.size()), buffers, frames);
}

constexpr ChainJoin kEqualizerJoin{Equalizer::kMaxSeries, renderJoined};

}  // namespace

const ChainJoin* Equalizer::chainJoin() const { return &kEqualizerJoin; }

}  // namespace synthplay
