// exactSin, exactCos and exactPow against MPFR on 10^8 random arguments each: the devices' ranges and the whole range.
//
// Usage: correctly_rounded_exhaustive [FRACTION]   (FRACTION of the full counts, 1 by default)
// Runs on every processor; prints each range's count and misses, exits 1 on any miss.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "core/correctly_rounded.h"
#include "tests/correctly_rounded_reference.h"

namespace {

using namespace synthplay;
using testing::MpfrDouble;

// The pow kinds differ in which argument is drawn. PowOfBase draws the exponent and takes the base
// from fixed. PowToExponent draws the base and takes the exponent from fixed. PowAny draws both.
enum class Function { Sin, Cos, PowOfBase, PowToExponent, PowAny };

// One range: the function, its argument interval (unused for PowAny and for
// whole-range samples, low == high == 0), the fixed base or exponent, the
// share of the function's 10^8 arguments.
struct Range {
    const char* name;
    Function function;
    double low;
    double high;
    double fixed;
    // Kept as a double so main can scale it by the fraction before truncating to long: 4e7 at
    // fraction 0.01 gives 400000 arguments.
    double count;
};

constexpr double kFourPi = 12.566370614359172;
// Each function's shares add up to 10^8. For sin, 4e7 + 4e7 + 1e7 + 1e7. For pow, 3e7 + 2e7 + 1e7
// + 2e7 + 2e7.
const Range kRanges[] = {
    {"sin, phase in [-4pi, 4pi]", Function::Sin, -kFourPi, kFourPi, 0, 4e7},
    {"sin, oscillator argument in [0, 3e5]", Function::Sin, 0, 3e5, 0, 4e7},
    {"sin, |x| < 2^40", Function::Sin, -0x1p40, 0x1p40, 0, 1e7},
    {"sin, any double", Function::Sin, 0, 0, 0, 1e7},
    {"cos, phase in [-4pi, 4pi]", Function::Cos, -kFourPi, kFourPi, 0, 4e7},
    {"cos, oscillator argument in [0, 3e5]", Function::Cos, 0, 3e5, 0, 4e7},
    {"cos, |x| < 2^40", Function::Cos, -0x1p40, 0x1p40, 0, 1e7},
    {"cos, any double", Function::Cos, 0, 0, 0, 1e7},
    {"pow(2, x), x in [-24, 24]", Function::PowOfBase, -24, 24, 2.0, 3e7},
    {"pow(10, x), x in [-6, 6] (decibels / 20)", Function::PowOfBase, -6, 6, 10.0, 2e7},
    {"pow(x, 2), x in [-1e4, 1e4]", Function::PowToExponent, -1e4, 1e4, 2.0, 1e7},
    {"pow(x, 3), x in [-1e4, 1e4]", Function::PowToExponent, -1e4, 1e4, 3.0, 2e7},
    {"pow(x, y), any doubles, |y log2 x| mostly below 40", Function::PowAny, 0, 0, 0, 2e7},
};

// Shared by all worker threads of one range. The counters are atomic, and the lock keeps MISS
// lines from interleaving.
struct Outcome {
    std::atomic<long> checked{0};
    std::atomic<long> misses{0};
    std::mutex reportLock;
};

// Each thread has its own MPFR state and its own generator. Misses are tallied locally and added
// to the shared counters once, at the end.
void check(const Range& range, long count, std::uint64_t seed, Outcome& outcome) {
    MpfrDouble mpfr;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> uniform(range.low, range.high);
    std::uniform_real_distribution<double> exponent(-40.0, 40.0);
    // The whole-range entries have low == high == 0, and for them the uniform distribution is
    // never drawn from.
    const bool whole = range.low == range.high;
    long misses = 0;
    for (long i = 0; i < count; ++i) {
        double x = whole ? testing::anyFiniteDouble(rng) : uniform(rng);
        // For Sin and Cos, y keeps fixed (0) and appears only in MISS lines.
        double y = range.fixed;
        double got = 0.0, want = 0.0;
        switch (range.function) {
        case Function::Sin:
            got = exactSin(x);
            want = mpfr.sin(x);
            break;
        case Function::Cos:
            got = exactCos(x);
            want = mpfr.cos(x);
            break;
        case Function::PowOfBase:
            // The drawn value becomes the exponent and fixed the base, for example pow(2, x) with
            // x in [-24, 24].
            y = x;
            x = range.fixed;
            got = exactPow(x, y);
            want = mpfr.pow(x, y);
            break;
        case Function::PowToExponent:
            got = exactPow(x, y);
            want = mpfr.pow(x, y);
            break;
        case Function::PowAny:
            x = testing::anyFiniteDouble(rng);
            // On even iterations, y = u / max(1, |log2|x||) with u in [-40, 40], which keeps
            // |y·log2|x|| at most 40. Odd iterations take any finite y. The base may be negative
            // here.
            y = i % 2 == 0 ? exponent(rng) / std::max(1.0, std::fabs(std::log2(std::fabs(x))))
                           : testing::anyFiniteDouble(rng);
            got = exactPow(x, y);
            want = mpfr.pow(x, y);
            break;
        }
        // Each thread prints at most its first five misses but still counts every one.
        if (!testing::sameResult(got, want) && ++misses <= 5) {
            const std::lock_guard lock(outcome.reportLock);
            std::printf("MISS %s: x %a y %a: %a, MPFR %a\n", range.name, x, y, got, want);
        }
    }
    outcome.checked += count;
    outcome.misses += misses;
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric argument reads as 0. Every count is then 0, and the run exits 0.
    const double fraction = argc > 1 ? std::atof(argv[1]) : 1.0;
    // hardware_concurrency may report 0, so at least one worker is used.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    long totalMisses = 0;
    // The seed advances once per worker across all ranges. Each worker therefore draws a distinct
    // stream, and a run repeats exactly for the same thread count.
    std::uint64_t seed = 20261214;
    for (const Range& range : kRanges) {
        const auto count = static_cast<long>(range.count * fraction);
        const auto start = std::chrono::steady_clock::now();
        Outcome outcome;
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            // The first count % threads workers take one extra argument. For example, 10 arguments
            // over 4 threads gives 3, 3, 2, 2.
            const long share = count / threads + (t < count % threads ? 1 : 0);
            // Outcome holds a mutex and atomics and cannot be copied, so it is passed by
            // reference.
            workers.emplace_back(check, std::cref(range), share, seed++, std::ref(outcome));
        }
        // All workers must finish before the totals are read.
        for (std::thread& w : workers) w.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-52s %11ld checked, %ld misses, %.1f s\n", range.name, outcome.checked.load(),
                    outcome.misses.load(), seconds);
        std::fflush(stdout);
        totalMisses += outcome.misses;
    }
    // The exit status is 1 if any range missed even once.
    return totalMisses == 0 ? 0 : 1;
}
