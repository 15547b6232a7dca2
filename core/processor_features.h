// The wider vector instruction sets of this processor, for kernels chosen at run time.
#pragma once

namespace synthplay {

// Every kernel has a two-lane SSE2 form that runs on any x86-64 processor; a
// wider form is chosen only where the processor (and the system, which must
// save the wider registers) supports it. All forms give the same bits.
inline bool processorHasAvx() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

// Fused multiply-add (FMA3).
inline bool processorHasFma() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma");
}

// AVX-512 with the 128- and 256-bit forms of its instructions (F and VL).
inline bool processorHasAvx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}

}  // namespace synthplay
