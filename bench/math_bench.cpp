// Nanoseconds per call of exactSin, exactCos and exactPow beside the C library's, on the synth's typical arguments.
//
//   math_bench [--calls N]
//
// For each kind of argument the devices pass (phases, oscillator arguments up
// to 3e5, pow(2, y) for pitches, pow(10, y) for decibels, pow(x, 3)), times N
// calls (default 2^20) of each function two ways, the best of 15 trials:
// independent calls (throughput) and each call's argument depending on the
// previous result (latency, as in a feedback loop).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/correctly_rounded.h"

using namespace synthplay;

namespace {

// Best of 15 trials, ns per call. `chained` feeds a vanishing share of each
// result into the next argument, so the calls wait for each other.
template <typename F>
double nanosecondsPerCall(const std::vector<double>& args, F f, bool chained) {
    double best = 1e30;
    volatile double sink = 0.0;
    for (int trial = 0; trial < 15; ++trial) {
        double carry = 0.0;
        const auto start = std::chrono::steady_clock::now();
        for (const double a : args) carry = f(chained ? a + carry * 0x1p-60 : a) + (chained ? 0.0 : carry);
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        sink = sink + carry;
        best = std::min(best, ns / static_cast<double>(args.size()));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t calls = std::size_t{1} << 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) {
            calls = static_cast<std::size_t>(std::strtoull(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr, "usage: math_bench [--calls N]\n");
            return 2;
        }
    }
    // The library's pow through a pointer, so that no compiler rewrites pow(2, y).
    double (*volatile libraryPow)(double, double) = [](double x, double y) { return std::pow(x, y); };
    double (*const pow)(double, double) = libraryPow;
    std::printf("%-42s %22s %22s\n", "ns per call", "independent calls", "each on the last");
    std::printf("%-42s %10s %11s %10s %11s\n", "", "exact", "C library", "exact", "C library");
    std::mt19937_64 rng(1);
    auto row = [&](const char* name, double low, double high, auto exact, auto library) {
        std::uniform_real_distribution<double> dist(low, high);
        std::vector<double> args(calls);
        for (double& a : args) a = dist(rng);
        std::printf("%-42s %10.1f %11.1f %10.1f %11.1f\n", name, nanosecondsPerCall(args, exact, false),
                    nanosecondsPerCall(args, library, false), nanosecondsPerCall(args, exact, true),
                    nanosecondsPerCall(args, library, true));
    };
    row("sin, phase in [-4pi, 4pi]", -12.566, 12.566, exactSin, [](double x) { return std::sin(x); });
    row("cos, phase in [-4pi, 4pi]", -12.566, 12.566, exactCos, [](double x) { return std::cos(x); });
    row("sin, oscillator argument in [0, 3e5]", 0.0, 3e5, exactSin, [](double x) { return std::sin(x); });
    row("pow(2, y), y in [-4, 4] (pitch)", -4.0, 4.0, [](double y) { return exactPow(2.0, y); },
        [&](double y) { return pow(2.0, y); });
    row("pow(10, y), y in [-3, 3] (decibels / 20)", -3.0, 3.0, [](double y) { return exactPow(10.0, y); },
        [&](double y) { return pow(10.0, y); });
    row("pow(x, 3), x in [-1, 1]", -1.0, 1.0, [](double x) { return exactPow(x, 3.0); },
        [&](double x) { return pow(x, 3.0); });
}
