// Time per frame of each effect on its own, for the settings the songs use.
//
//   effect_bench [--passes N]
//
// Renders a stereo block of 1024 frames through one effect N times (default
// 400) and prints the best of 15 trials in nanoseconds per frame, so that a
// busy machine shows as little as it can. The input is a pair of slow sines,
// audio-like: the fold-back curve branches on where the signal crosses its
// limits, and noise would make every branch a guess. The equalizer rows come
// once per instruction set the processor runs, and include equalizers in a
// row, rendered one by one and joined into one chain as a channel runs them.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "effects/chorus.h"
#include "effects/compressor.h"
#include "effects/crusher.h"
#include "effects/delay.h"
#include "effects/distortion.h"
#include "effects/equalizer.h"
#include "effects/panner.h"
#include "effects/reverb.h"

using namespace synthplay;

namespace {

constexpr int kFrames = 1024;
constexpr int kTrials = 15;

struct Case {
    const char* name;
    std::function<void(float* const*)> render;
};

double bestNanosecondsPerFrame(const Case& c, int passes) {
    std::vector<float> inputLeft(kFrames), inputRight(kFrames), left(kFrames), right(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        inputLeft[static_cast<std::size_t>(i)] = static_cast<float>(0.9 * std::sin(0.031 * i));
        inputRight[static_cast<std::size_t>(i)] = static_cast<float>(0.8 * std::sin(0.017 * i + 1.0));
    }
    // The second pair, which a compressor's sidechain reads: a slower sine.
    std::vector<float> sideLeft(kFrames), sideRight(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        sideLeft[static_cast<std::size_t>(i)] = sideRight[static_cast<std::size_t>(i)] =
            static_cast<float>(0.7 * std::sin(0.002 * i));
    }
    float* buffers[4] = {left.data(), right.data(), sideLeft.data(), sideRight.data()};
    double best = 1e300;
    for (int trial = 0; trial < kTrials; ++trial) {
        const auto start = std::chrono::steady_clock::now();
        for (int pass = 0; pass < passes; ++pass) {
            left = inputLeft;
            right = inputRight;
            c.render(buffers);
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best / (static_cast<double>(passes) * kFrames) * 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    int passes = 400;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--passes") == 0 && i + 1 < argc) {
            passes = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: effect_bench [--passes N]\n");
            return 2;
        }
    }

    // Equalizers with the low and high cut and 0..3 bands: 2..5 stages.
    const auto setBands = [](Equalizer& eq, int bands) {
        eq.lowCutFrequency = 60.0f;
        eq.highCutFrequency = 9000.0f;
        if (bands > 0) eq.band1Gain = 3.0f;
        if (bands > 1) eq.band2Gain = -2.0f;
        if (bands > 2) eq.band3Gain = 1.0f;
    };
    Equalizer equalizers[4] = {Equalizer(44100.0), Equalizer(44100.0), Equalizer(44100.0), Equalizer(44100.0)};
    for (int bands = 0; bands < 4; ++bands) setBands(equalizers[bands], bands);
    // An equalizer just after a few blocks of sound, to ring out on silence.
    Equalizer ringing(44100.0);
    setBands(ringing, 1);
    {
        std::vector<float> left(kFrames), right(kFrames);
        float* b[4] = {left.data(), right.data(), nullptr, nullptr};
        for (int block = 0; block < 4; ++block) {
            for (int i = 0; i < kFrames; ++i) {
                left[static_cast<std::size_t>(i)] = static_cast<float>(0.9 * std::sin(0.031 * (i + block * kFrames)));
                right[static_cast<std::size_t>(i)] = static_cast<float>(0.8 * std::sin(0.017 * (i + block * kFrames)));
            }
            ringing.render(b, kFrames);
        }
    }
    Biquad ringingFrom[Equalizer::kStageCount][2];
    std::copy(&ringing.sections[0][0], &ringing.sections[0][0] + 2 * Equalizer::kStageCount, &ringingFrom[0][0]);
    // Equalizers in a row, as a channel chains them: 2+2, 3+3, 2+2+2 and 3+3+3 stages.
    Equalizer twoStage[3] = {Equalizer(44100.0), Equalizer(44100.0), Equalizer(44100.0)};
    Equalizer threeStage[3] = {Equalizer(44100.0), Equalizer(44100.0), Equalizer(44100.0)};
    for (Equalizer& eq : twoStage) setBands(eq, 0);
    for (Equalizer& eq : threeStage) setBands(eq, 1);
    Equalizer* twoStageRow[3] = {&twoStage[0], &twoStage[1], &twoStage[2]};
    Equalizer* threeStageRow[3] = {&threeStage[0], &threeStage[1], &threeStage[2]};
    const auto oneByOne = [](Equalizer* const* row, int count) {
        return [row, count](float* const* b) {
            for (int d = 0; d < count; ++d) row[d]->render(b, kFrames);
        };
    };
    const auto joined = [](Equalizer* const* row, int count) {
        return [row, count](float* const* b) {
            Equalizer::renderSeries(std::span<Equalizer* const>(row, static_cast<std::size_t>(count)), b, kFrames);
        };
    };
    Crusher transparent, rateReduced;
    rateReduced.rateReduction = 0.3f;
    rateReduced.mix = 0.3f;
    Distortion plain, folding;
    folding.fold = 0.7f;
    folding.drive = 0.5f;

    const Case equalizerCases[] = {
        {"equalizer, 2 stages", [&](float* const* b) { equalizers[0].render(b, kFrames); }},
        {"equalizer, 3 stages", [&](float* const* b) { equalizers[1].render(b, kFrames); }},
        {"equalizer, 4 stages", [&](float* const* b) { equalizers[2].render(b, kFrames); }},
        {"equalizer, 5 stages", [&](float* const* b) { equalizers[3].render(b, kFrames); }},
        // Silence after sound: the sections ring out until they come to rest.
        {"equalizer, 3 stages, ringing", [&](float* const* b) {
             std::fill_n(b[0], kFrames, 0.0f);
             std::fill_n(b[1], kFrames, 0.0f);
             std::copy(&ringingFrom[0][0], &ringingFrom[0][0] + 2 * Equalizer::kStageCount, &ringing.sections[0][0]);
             ringing.render(b, kFrames);
         }},
        {"equalizers 2+2, one by one", oneByOne(twoStageRow, 2)},
        {"equalizers 2+2, joined", joined(twoStageRow, 2)},
        {"equalizers 3+3, one by one", oneByOne(threeStageRow, 2)},
        {"equalizers 3+3, joined", joined(threeStageRow, 2)},
        {"equalizers 2+2+2, one by one", oneByOne(twoStageRow, 3)},
        {"equalizers 2+2+2, joined", joined(twoStageRow, 3)},
        {"equalizers 3+3+3, one by one", oneByOne(threeStageRow, 3)},
        {"equalizers 3+3+3, joined", joined(threeStageRow, 3)},
    };
    const auto setKernel = [&](InstructionSet set) {
        for (Equalizer& eq : equalizers) eq.useInstructionSet(set);
        ringing.useInstructionSet(set);
        for (Equalizer& eq : twoStage) eq.useInstructionSet(set);
        for (Equalizer& eq : threeStage) eq.useInstructionSet(set);
    };
    // AVX has no equalizer form of its own: it runs the SSE2 one.
    for (InstructionSet set : runnableInstructionSets()) {
        if (set == InstructionSet::Avx) continue;
        setKernel(set);
        std::printf("%s:\n", instructionSetName(set));
        for (const Case& c : equalizerCases) {
            std::printf("  %-30s %6.2f ns per frame\n", c.name, bestNanosecondsPerFrame(c, passes));
        }
    }

    const Case cases[] = {
        {"crusher, every frame taken", [&](float* const* b) { transparent.render(b, kFrames); }},
        {"crusher, rate reduced", [&](float* const* b) { rateReduced.render(b, kFrames); }},
        {"distortion, no fold", [&](float* const* b) { plain.render(b, kFrames); }},
        {"distortion, fold-back", [&](float* const* b) { folding.render(b, kFrames); }},
    };
    for (const Case& c : cases) std::printf("%-28s %6.2f ns per frame\n", c.name, bestNanosecondsPerFrame(c, passes));

    // The studio effects, as a song would set them (normalised values).
    Delay delay(44100.0), delayFiltered(44100.0);
    delayFiltered.pingPong = 1.0f;
    delayFiltered.highCut = 0.6f;
    delayFiltered.lowCut = 0.1f;
    Reverb reverb(44100.0), reverbUndamped(44100.0);
    reverbUndamped.damping = 1.0f;
    Reverb reverbTail(44100.0);
    reverbTail.decay = 1.0f;  // 20 s: a tail that lasts the whole measurement
    {
        std::vector<float> left(kFrames), right(kFrames);
        float* b[4] = {left.data(), right.data(), nullptr, nullptr};
        for (int block = 0; block < 4; ++block) {
            for (int i = 0; i < kFrames; ++i) {
                left[static_cast<std::size_t>(i)] = static_cast<float>(0.9 * std::sin(0.031 * (i + block * kFrames)));
                right[static_cast<std::size_t>(i)] = static_cast<float>(0.8 * std::sin(0.017 * (i + block * kFrames)));
            }
            reverbTail.render(b, kFrames);
        }
    }
    Chorus chorus(44100.0), chorusFour(44100.0);
    chorusFour.voices = 4.0f;
    chorusFour.feedback = 0.3f;
    Compressor compressor(44100.0), limiter(44100.0), sidechained(44100.0);
    compressor.threshold = 0.6f;  // −24 dB: compressing most of the time
    limiter.threshold = 0.95f;
    limiter.limit = 1.0f;
    limiter.lookahead = 0.5f;
    sidechained.threshold = 0.6f;
    sidechained.sidechain = 1.0f;
    Panner balance, mono;
    balance.pan = 0.3f;
    balance.width = 0.7f;
    mono.law = 1.0f;
    mono.pan = 0.6f;
    const Case studioCases[] = {
        {"delay", [&](float* const* b) { delay.render(b, kFrames); }},
        {"delay, ping-pong, both cuts", [&](float* const* b) { delayFiltered.render(b, kFrames); }},
        {"reverb", [&](float* const* b) { reverb.render(b, kFrames); }},
        {"reverb, no damping", [&](float* const* b) { reverbUndamped.render(b, kFrames); }},
        // Silence after sound: the tail rings out, and its state reaches exact zeros.
        {"reverb, tail in silence", [&](float* const* b) {
             std::fill_n(b[0], kFrames, 0.0f);
             std::fill_n(b[1], kFrames, 0.0f);
             reverbTail.render(b, kFrames);
         }},
        {"chorus, 1 voice", [&](float* const* b) { chorus.render(b, kFrames); }},
        {"chorus, 4 voices, feedback", [&](float* const* b) { chorusFour.render(b, kFrames); }},
        {"compressor", [&](float* const* b) { compressor.render(b, kFrames); }},
        {"compressor, limit, lookahead", [&](float* const* b) { limiter.render(b, kFrames); }},
        {"compressor, sidechain", [&](float* const* b) { sidechained.render(b, kFrames); }},
        {"panner, balance and width", [&](float* const* b) { balance.render(b, kFrames); }},
        {"panner, mono", [&](float* const* b) { mono.render(b, kFrames); }},
    };
    for (const Case& c : studioCases) {
        std::printf("%-28s %6.2f ns per frame\n", c.name, bestNanosecondsPerFrame(c, passes));
    }
    return 0;
}
