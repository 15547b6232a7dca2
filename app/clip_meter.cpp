// The clip count and peak of a render's integer output, and the advice that avoids clipping.
#include "app/clip_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace synthplay {

namespace {

// s · 32768 past these rounds onto a 16-bit limit (ties to even: 32766.5
// rounds down to 32766, −32767.5 down to −32768).
constexpr double kClipsAbove = 32766.5;
constexpr double kClipsFrom = -32767.5;

}  // namespace

void ClipMeter::add(const float* samples, std::int64_t count) {
    std::int64_t clipped = 0;
    float peak = peakValue;
    for (std::int64_t i = 0; i < count; ++i) {
        const double scaled = static_cast<double>(samples[i]) * 32768.0;
        clipped += (scaled > kClipsAbove || scaled <= kClipsFrom) ? 1 : 0;
        // std::max keeps its first argument when the second is NaN.
        peak = std::max(peak, std::fabs(samples[i]));
    }
    clippedCount += clipped;
    sampleCount += count;
    peakValue = peak;
}

double peakDbfs(float peak) { return 20.0 * std::log10(static_cast<double>(peak)); }

double gainAvoidingClip(double gainDb, float peak) {
    // Half a step below where rounding reaches the limit: a margin of 0.00013
    // dB, far more than the float rounding of a gain.
    const double exact = gainDb + 20.0 * std::log10(kHighestUnclipped / static_cast<double>(peak));
    const double rounded = std::floor(exact * 10.0) / 10.0;
    return rounded == 0.0 ? 0.0 : rounded;  // never "-0.0"
}

std::optional<std::string> clipReport(const std::string& written, const ClipMeter& meter, const std::string& advice) {
    if (meter.clipped() == 0) return std::nullopt;
    char figures[128];
    std::snprintf(figures, sizeof figures, ": %lld of %lld samples clipped, peak %+.2f dBFS; ",
                  static_cast<long long>(meter.clipped()), static_cast<long long>(meter.samples()),
                  peakDbfs(meter.peak()));
    return written + figures + advice + " would have avoided it";
}

}  // namespace synthplay
