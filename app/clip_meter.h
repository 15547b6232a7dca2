// Counts the samples that the 16-bit conversion clamps, and the peak of what is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace synthplay {

// What a render wrote at full scale. A float sample s becomes the 16-bit
// value s · 32768 rounded to the nearest whole number, ties to even, then
// clamped to −32768..32767. A sample counts as clipped when it lands on
// either limit: those the clamp cut, and those that round onto a limit, which
// the file cannot tell apart from them (a run of samples at full scale is
// what a reader of the file, or sox's peak count, sees as clipping).
class ClipMeter {
public:
    void add(const float* samples, std::int64_t count);

    std::int64_t clipped() const { return clippedCount; }
    std::int64_t samples() const { return sampleCount; }
    // The largest magnitude seen, full scale 1.0.
    float peak() const { return peakValue; }

private:
    std::int64_t clippedCount = 0;
    std::int64_t sampleCount = 0;
    float peakValue = 0.0f;
};

// A peak in dB relative to full scale; −inf for silence.
double peakDbfs(float peak);

// The highest level a 16-bit sample can have without a limit: 32766 steps.
inline constexpr double kHighestUnclipped = 32766.0 / 32768.0;

// The largest gain in dB, on a 0.1 dB grid, that would have kept a signal that
// was written at `gainDb` with `peak` off the 16-bit limits: the peak then
// lands at most at kHighestUnclipped.
double gainAvoidingClip(double gainDb, float peak);

// "out.wav: 53012 of 1323000 samples clipped, peak +3.27 dBFS; --gain 8.6 would
// have avoided it", or nullopt when nothing clipped. `advice` is an option
// and its value ("--gain 8.6"); `written` names the output.
std::optional<std::string> clipReport(const std::string& written, const ClipMeter& meter, const std::string& advice);

}  // namespace synthplay
