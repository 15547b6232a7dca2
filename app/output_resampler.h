// Brings stereo float audio from the song's rate to the rate of the file, as it streams past.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct soxr;

namespace synthplay {

// The highest output rate a render takes: twice the highest studio rate.
inline constexpr int kMaxOutputRate = 384000;

// A band-limited resampler for interleaved stereo frames (libsoxr, high
// quality, one thread so that every run gives the same samples). Fed
// `inputFrames` frames in all, it gives exactly round(inputFrames · toRate /
// fromRate) frames: what the filter's delay holds back comes out at finish(),
// and its last fraction of a frame is cut or padded with silence.
class OutputResampler {
public:
    OutputResampler(int fromRate, int toRate, std::int64_t inputFrames);
    ~OutputResampler();
    OutputResampler(const OutputResampler&) = delete;
    OutputResampler& operator=(const OutputResampler&) = delete;

    // The frames that `frames` more input frames make; the span is valid until
    // the next call.
    std::span<const float> process(const float* interleaved, std::int64_t frames);
    // The frames still held, up to the promised length.
    std::span<const float> finish();

    // Frames of output for `inputFrames` frames of input.
    static std::int64_t outputFrames(std::int64_t inputFrames, int fromRate, int toRate);

private:
    std::span<const float> run(const float* interleaved, std::int64_t frames);

    soxr* resampler = nullptr;
    const double ratio;
    const std::int64_t promised;  // output frames in all
    std::int64_t given = 0;       // output frames handed out
    std::vector<float> out;
};

}  // namespace synthplay
