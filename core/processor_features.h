// The vector instruction sets of this processor, from which each kernel table is chosen once.
#pragma once

#include <span>

namespace synthplay {

// Every kernel has a two-lane SSE2 form that runs on any x86-64 processor; a
// wider form is chosen only where the processor (and the system, which must
// save the wider registers) supports it. All forms give the same bits.
enum class InstructionSet {
    Sse2,    // two double lanes
    Avx,     // four double lanes
    Avx512,  // AVX-512 F and VL with fused multiply-add (FMA3): 32 vector registers
};

inline bool processorRuns(InstructionSet set) {
    __builtin_cpu_init();
    switch (set) {
    case InstructionSet::Sse2: return true;
    case InstructionSet::Avx: return __builtin_cpu_supports("avx");
    case InstructionSet::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma");
    }
    return false;
}

// Fused multiply-add (FMA3) alone, for scalar code that takes the fused form
// where it exists (core/correctly_rounded.cpp).
inline bool processorHasFma() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma");
}

// The widest set this processor runs, found once when the program starts. Every
// device and channel takes its kernel tables from it when built; tests pick
// narrower ones (useInstructionSet) to compare the forms.
inline InstructionSet widestInstructionSet() {
    static const InstructionSet widest = processorRuns(InstructionSet::Avx512) ? InstructionSet::Avx512
                                         : processorRuns(InstructionSet::Avx)  ? InstructionSet::Avx
                                                                               : InstructionSet::Sse2;
    return widest;
}

// The sets this processor runs, narrowest first, for tests that run every form.
inline std::span<const InstructionSet> runnableInstructionSets() {
    static const InstructionSet all[] = {InstructionSet::Sse2, InstructionSet::Avx, InstructionSet::Avx512};
    static const std::size_t count =
        1 + (processorRuns(InstructionSet::Avx) ? 1 : 0) + (processorRuns(InstructionSet::Avx512) ? 1 : 0);
    return {all, count};
}

inline const char* instructionSetName(InstructionSet set) {
    switch (set) {
    case InstructionSet::Sse2: return "SSE2";
    case InstructionSet::Avx: return "AVX";
    case InstructionSet::Avx512: return "AVX-512";
    }
    return "?";
}

}  // namespace synthplay
