// Mixing recordings to mono, bringing them to the song's rate with libsoxr, then trim, gain and normalisation.
#include "lib/recording_shape.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/correctly_rounded.h"

namespace synthplay {

namespace {

using songtext::Recording;
using songtext::SampleOptions;

// The channels' mean of every frame.
std::vector<float> mixToMono(const float* interleaved, std::int64_t frames, int channelCount) {
    std::vector<float> mono(static_cast<std::size_t>(frames));
    const auto channels = static_cast<std::size_t>(channelCount);
    for (std::size_t f = 0; f < mono.size(); ++f) {
        double sum = 0.0;
        for (std::size_t c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
        mono[f] = static_cast<float>(sum / static_cast<double>(channels));
    }
    return mono;
}

// High-quality band-limited resampling, the whole recording at once.
std::vector<float> resample(const std::vector<float>& in, double fromRate, double toRate, const std::string& name) {
    // Hands back the input itself when the rates already match or there is nothing to convert, so
    // soxr is never called with an empty buffer.
    if (fromRate == toRate || in.empty()) return in;
    // Room for every output frame plus one: 1000 frames from 44100 to 48000 Hz gives ceil(1088.44)
    // + 1 = 1090 slots. The resize after the call cuts this to what soxr made.
    std::vector<float> out(static_cast<std::size_t>(std::ceil(static_cast<double>(in.size()) * toRate / fromRate)) + 1);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::size_t used = 0;
    std::size_t made = 0;
    // One call converts the whole mono recording, float in and float out, at high quality. soxr
    // reports failure as a message string, which goes into the error.
    const soxr_error_t error = soxr_oneshot(fromRate, toRate, 1, in.data(), in.size(), &used, out.data(), out.size(),
                                            &made, &io, &quality, nullptr);
    if (error) throw std::runtime_error("cannot resample " + name + ": " + error);
    out.resize(made);
    return out;
}

}  // namespace

Recording shapeFrames(const float* interleaved, std::int64_t frames, int channels, std::int32_t rate,
                      std::int32_t songRate, const SampleOptions& options, const std::string& name) {
    const std::vector<float> mono = mixToMono(interleaved, frames, channels);
    // A low rate would grow a short sound without bound.
    if (static_cast<double>(mono.size()) * songRate / rate > static_cast<double>(kMostRecordingValues)) {
        throw std::runtime_error(name + " is too long at the song's rate: " + std::to_string(mono.size()) +
                                 " frames at " + std::to_string(rate) + " Hz");
    }
    std::vector<float> sound = resample(mono, rate, songRate, name);
    // Turns a trim time into a frame of the resampled sound, rounded and clamped to its length. At
    // 48000 Hz, 0.0105 s gives frame 504, and a time past the end gives the end.
    const auto frameAt = [&](double seconds) {
        return static_cast<std::size_t>(
            std::clamp(std::round(seconds * songRate), 0.0, static_cast<double>(sound.size())));
    };
    const std::size_t first = options.trimStart ? frameAt(*options.trimStart) : 0;
    const std::size_t end = options.trimEnd ? frameAt(*options.trimEnd) : sound.size();
    // A start at or past the end, including one clamped to the end, leaves an empty sound and is
    // refused.
    if (end <= first) throw std::runtime_error("trim leaves nothing of " + name);
    // The tail is cut first so that `end` still counts from the untrimmed start. Cutting the head
    // first would shift every index left by `first`.
    sound.erase(sound.begin() + static_cast<std::ptrdiff_t>(end), sound.end());
    sound.erase(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(first));

    // Decibels to a linear factor: +6 dB gives about 1.995, and 0 dB gives exactly 1.
    double scale = exactPow(10.0, options.gainDb / 20.0);
    // The peak is measured after the gain and then divided out, so the loudest sample lands at
    // full scale whatever gainDb was. A silent sound has peak 0 and keeps the gain alone.
    if (options.normalize) {
        double peak = 0.0;
        for (const float s : sound) peak = std::max(peak, std::fabs(static_cast<double>(s) * scale));
        if (peak > 0.0) scale /= peak;
    }
    Recording recording;
    recording.rate = songRate;
    recording.samples.reserve(sound.size());
    for (const float s : sound) {
        // Full scale 1.0 maps to 32768, which the clamp brings to 32767; 0.5 maps to 16384, and
        // -1.0 maps to -32768.
        const double v = std::round(static_cast<double>(s) * scale * 32768.0);
        recording.samples.push_back(static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0)));
    }
    return recording;
}

Recording shapeRecording(const Sound& sound, std::int32_t songRate, const SampleOptions& options,
                         const std::string& name) {
    if (sound.channels < 1 || sound.rate < 1)
        throw std::runtime_error(name + " holds no sound (no channels or no rate)");
    const auto values = static_cast<std::int64_t>(sound.interleaved.size());
    if (values > kMostRecordingValues) {
        throw std::runtime_error(name + " is too long: " + std::to_string(values) + " values");
    }
    if (values % sound.channels != 0) throw std::runtime_error(name + " ends inside a frame");
    for (const float v : sound.interleaved) {
        if (!std::isfinite(v)) throw std::runtime_error(name + " holds a sample that is not a finite number");
    }
    return shapeFrames(sound.interleaved.data(), values / sound.channels, sound.channels, sound.rate, songRate, options,
                       name);
}

}  // namespace synthplay
