// Fuzz target: exactSin, exactCos and exactPow agree with MPFR on any pair of doubles the fuzzer finds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/correctly_rounded.h"
#include "tests/correctly_rounded_reference.h"

namespace {

void expectSame(const char* what, double x, double y, double got, double want) {
    if (synthplay::testing::sameResult(got, want)) return;
    std::fprintf(stderr, "%s(%a, %a) = %a, MPFR %a\n", what, x, y, got, want);
    std::abort();
}

}  // namespace

// The input's first 16 bytes are x and y; shorter inputs are padded with zeros.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static synthplay::testing::MpfrDouble mpfr;
    std::uint8_t bytes[16] = {};
    std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
    double x, y;
    std::memcpy(&x, bytes, 8);
    std::memcpy(&y, bytes + 8, 8);
    expectSame("sin", x, 0.0, synthplay::exactSin(x), mpfr.sin(x));
    expectSame("cos", x, 0.0, synthplay::exactCos(x), mpfr.cos(x));
    expectSame("pow", x, y, synthplay::exactPow(x, y), mpfr.pow(x, y));
    // The bases and exponents the devices use most.
    expectSame("pow", 2.0, x, synthplay::exactPow(2.0, x), mpfr.pow(2.0, x));
    expectSame("pow", 10.0, x, synthplay::exactPow(10.0, x), mpfr.pow(10.0, x));
    expectSame("pow", x, 3.0, synthplay::exactPow(x, 3.0), mpfr.pow(x, 3.0));
    return 0;
}
