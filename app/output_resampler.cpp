// Streaming stereo resampling through libsoxr, cut to an exact length.
#include "app/output_resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace synthplay {

namespace {

constexpr unsigned kChannels = 2;

}  // namespace

std::int64_t OutputResampler::outputFrames(std::int64_t inputFrames, int fromRate, int toRate) {
    // Whole numbers, rounded half up: a render's 2^31 frames at most times
    // 384000 stays far inside 64 bits.
    return (inputFrames * toRate + fromRate / 2) / fromRate;
}

OutputResampler::OutputResampler(int fromRate, int toRate, std::int64_t inputFrames)
    : ratio(static_cast<double>(toRate) / fromRate), promised(outputFrames(inputFrames, fromRate, toRate)) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // Threads would split the work differently from run to run.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    resampler = soxr_create(fromRate, toRate, kChannels, &error, &io, &quality, &runtime);
    if (error != nullptr) throw std::runtime_error(std::string("cannot resample: ") + error);
}

OutputResampler::~OutputResampler() { soxr_delete(resampler); }

std::span<const float> OutputResampler::process(const float* interleaved, std::int64_t frames) {
    return run(interleaved, frames);
}

std::span<const float> OutputResampler::finish() {
    std::span<const float> tail = run(nullptr, 0);
    const auto missing = static_cast<std::size_t>(promised - given);
    if (missing > 0) {
        // The filter gave a fraction of a frame less than the length promised.
        const std::size_t had = tail.size();
        const std::size_t length = had + missing * kChannels;
        if (out.size() < length) out.resize(length);
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(had), out.begin() + static_cast<std::ptrdiff_t>(length),
                  0.0f);
        given += static_cast<std::int64_t>(missing);
        return {out.data(), length};
    }
    return tail;
}

// Feeds `frames` frames (none with a null pointer: the end of the input, which
// drains the filter) and collects every frame that comes out, up to the length.
std::span<const float> OutputResampler::run(const float* interleaved, std::int64_t frames) {
    const bool draining = interleaved == nullptr;
    std::size_t made = 0;
    std::size_t fed = 0;
    const auto total = static_cast<std::size_t>(frames);
    for (;;) {
        const std::size_t room = static_cast<std::size_t>(std::ceil(static_cast<double>(total - fed) * ratio)) + 1024;
        if (out.size() < (made + room) * kChannels) out.resize((made + room) * kChannels);
        std::size_t used = 0;
        std::size_t done = 0;
        const soxr_error_t error = soxr_process(resampler, draining ? nullptr : interleaved + fed * kChannels,
                                                total - fed, &used, out.data() + made * kChannels, room, &done);
        if (error != nullptr) throw std::runtime_error(std::string("cannot resample: ") + error);
        fed += used;
        made += done;
        // All input taken and the output buffer not filled: nothing more is waiting.
        if (fed == total && done < room) break;
    }
    const auto keep =
        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(made), promised - given));
    given += static_cast<std::int64_t>(keep);
    return {out.data(), keep * kChannels};
}

}  // namespace synthplay
