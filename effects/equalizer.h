// `Equalizer`: a low cut, three peaking bands and a high cut in series on each side.
#pragma once

#include <span>

#include "core/device.h"
#include "core/processor_features.h"
#include "effects/biquad.h"

namespace synthplay {

class Equalizer : public Device {
public:
    // The stages in the order the signal passes them.
    enum Stage { LowCut = 0, Band1 = 1, Band2 = 2, Band3 = 3, HighCut = 4, kStageCount = 5 };

    // The section chain's kernels of one instruction set; all give the same
    // bits. The AVX-512 form has twice the vector registers, so long chains
    // keep their state in registers, and fuses the exact products of the
    // section sums into their additions; a processor without it runs the
    // SSE2 form.
    struct Kernels;
    static const Kernels& kernelsFor(InstructionSet set);
    // The set this equalizer runs on: the widest the processor runs, unless
    // a test picks another.
    void useInstructionSet(InstructionSet set);

    // The most equalizers renderSeries joins into one chain.
    static constexpr int kMaxSeries = 3;

    explicit Equalizer(double sampleRate);

    void render(BufferSet buffers, int frames) override;
    void visitState(StateVisitor& visitor) override;
    // Renders equalizers that follow each other on the same buffers, with
    // exactly the bits of calling render on each in turn. Up to kMaxSeries of
    // them run as one chain skewed in time, so the feedback loops of all of
    // them overlap. Uses the first equalizer's kernel.
    static void renderSeries(std::span<Equalizer* const> series, BufferSet buffers, int frames);
    // Adjacent equalizers of a chain render as one step, through renderSeries.
    const ChainJoin* chainJoin() const override;

    // --- parameters in their own units, in index order (effects/equalizer_params.h: their rows) ---
    float lowCutFrequency;  // Hz
    float lowCutQ;
    float band1Frequency;
    float band1Gain;  // dB; a band at exactly 0 dB is left out of the chain
    float band1Q;
    float band2Frequency;
    float band2Gain;
    float band2Q;
    float band3Frequency;
    float band3Gain;
    float band3Q;
    float highCutFrequency;
    float highCutQ;

    // --- filter state: [stage][side], side 0 filters buffer 0, side 1 buffer 1 ---
    Biquad sections[kStageCount][2];

private:
    const Kernels* kernels = &kernelsFor(widestInstructionSet());

    // Copies the parameters into both sides of a stage and marks them for recomputation.
    void configureStage(Stage stage, float frequency, float q, float gain);
    // Configures every stage from the parameters, then lists the stages that run,
    // in chain order, and returns how many there are.
    int configureChain(Stage (&stages)[kStageCount]);
};

}  // namespace synthplay
