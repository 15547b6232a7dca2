// `Crusher`: sample-and-hold rate reduction and grid rounding, blended with the dry input.
#pragma once

#include "core/device.h"
#include "core/processor_features.h"

namespace synthplay {

class Crusher : public Device {
public:
    Crusher();

    void render(BufferSet buffers, int frames) override;
    void visitState(StateVisitor& visitor) override;

    // --- parameters, stored as given (effects/crusher_params.h: their rows) ---
    float bitReduction;   // 0: grid steps of 1/65536 .. 1: steps of 1/2
    float rateReduction;  // 0: a new value every frame .. 1: never again
    float mix;            // 0: dry input only .. 1: held value only

    // --- per-side state (0 left, 1 right), carried from call to call ---
    float phase[2] = {0.0f, 0.0f};  // progress toward the next take
    float held[2] = {0.0f, 0.0f};   // the last taken value, on the grid

    // The kernels of one instruction set; all give the same bits.
    struct Kernels;
    static const Kernels& kernelsFor(InstructionSet set);
    // The set this crusher runs on: the widest the processor runs, unless a
    // test picks another.
    void useInstructionSet(InstructionSet set);

private:
    const Kernels* kernels = &kernelsFor(widestInstructionSet());
};

}  // namespace synthplay
