// Build-time drum synthesis: writes the kick and snare samples the embedded song plays.
//
// drumgen OUTDIR writes OUTDIR/kick.wav (4818 samples) and OUTDIR/snare.wav
// (7656 samples), 16-bit mono PCM at 44100 Hz. Everything is computed from
// fixed constants and a fixed-seed noise generator, so every build writes the
// same files. The lengths are part of the song: the sampler blocks that the
// song compiler builds from them have fixed sizes.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/correctly_rounded.h"

using synthplay::exactCos;
using synthplay::exactSin;

namespace {

constexpr int kSampleRate = 44100;
constexpr int kKickLength = 4818;
constexpr int kSnareLength = 7656;
constexpr double kTwoPi = 6.283185307179586;

// Deterministic white noise in -1..1 (a 32-bit linear congruential generator).
class Noise {
public:
    double next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    }

private:
    std::uint32_t state = 0x5eedu;
};

// Raised-cosine fade over the last `fadeLength` samples, so the decoded sample
// ends in silence instead of a click.
double tailFade(int n, int length, int fadeLength) {
    int fromEnd = length - 1 - n;
    if (fromEnd >= fadeLength) return 1.0;
    return 0.5 - 0.5 * exactCos(3.141592653589793 * fromEnd / fadeLength);
}

// Kick: a sine whose pitch falls from 170 Hz toward 48 Hz (time constant
// 18 ms), with an exponentially decaying body, a short noise click for the
// beater and a soft saturation that rounds the first peaks.
std::vector<double> synthesiseKick() {
    std::vector<double> out(kKickLength);
    Noise noise;
    double phase = 0.0;
    for (int n = 0; n < kKickLength; ++n) {
        double t = static_cast<double>(n) / kSampleRate;
        double frequency = 48.0 + 122.0 * std::exp(-t / 0.018);
        phase += kTwoPi * frequency / kSampleRate;
        double body = exactSin(phase) * std::exp(-t / 0.055);
        double click = noise.next() * std::exp(-t / 0.0015) * 0.35;
        double attack = std::min(1.0, n / 22.0);  // half a millisecond, against a hard edge
        out[static_cast<std::size_t>(n)] = std::tanh(1.6 * (body + click) * attack) * tailFade(n, kKickLength, 900);
    }
    return out;
}

// Snare: two drum-head modes (190 and 335 Hz) that die within about 40 ms,
// over a band of noise (one-pole high-pass near 900 Hz, two one-pole low-passes
// near 7 kHz) that carries the rattle of the wires to the end of the sample.
std::vector<double> synthesiseSnare() {
    std::vector<double> out(kSnareLength);
    Noise noise;
    double highPassIn = 0.0, highPassOut = 0.0, lowPass1 = 0.0, lowPass2 = 0.0;
    const double highPassPole = std::exp(-kTwoPi * 900.0 / kSampleRate);
    const double lowPassPole = std::exp(-kTwoPi * 7000.0 / kSampleRate);
    double phaseLow = 0.0, phaseHigh = 0.0;
    for (int n = 0; n < kSnareLength; ++n) {
        double t = static_cast<double>(n) / kSampleRate;
        double drop = 1.0 + 0.25 * std::exp(-t / 0.01);  // the head's pitch settles after the hit
        phaseLow += kTwoPi * 190.0 * drop / kSampleRate;
        phaseHigh += kTwoPi * 335.0 * drop / kSampleRate;
        double head = (0.8 * exactSin(phaseLow) + 0.45 * exactSin(phaseHigh)) * std::exp(-t / 0.032);

        double white = noise.next();
        highPassOut = highPassPole * (highPassOut + white - highPassIn);
        highPassIn = white;
        lowPass1 = lowPass1 * lowPassPole + highPassOut * (1.0 - lowPassPole);
        lowPass2 = lowPass2 * lowPassPole + lowPass1 * (1.0 - lowPassPole);
        double wires = lowPass2 * 2.6 * (0.35 * std::exp(-t / 0.012) + 0.65 * std::exp(-t / 0.065));

        double attack = std::min(1.0, n / 10.0);
        out[static_cast<std::size_t>(n)] = std::tanh(1.3 * (head + wires) * attack) * tailFade(n, kSnareLength, 1500);
    }
    return out;
}

// Scales the peak to `peak` (of full scale) and rounds to 16-bit values. The
// headroom keeps the lossy compression at song-build time from clipping.
std::vector<short> toPcm(const std::vector<double>& signal, double peak) {
    double maxAbs = 0.0;
    for (double v : signal) maxAbs = std::max(maxAbs, std::fabs(v));
    std::vector<short> pcm(signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i)
        pcm[i] = static_cast<short>(std::lround(signal[i] / maxAbs * peak * 32767.0));
    return pcm;
}

bool writeWav(const std::string& path, const std::vector<short>& pcm) {
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "drumgen: cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    sf_count_t written = sf_write_short(file, pcm.data(), static_cast<sf_count_t>(pcm.size()));
    bool ok = written == static_cast<sf_count_t>(pcm.size());
    if (sf_close(file) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "drumgen: writing %s failed\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: drumgen OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = writeWav(dir + "/kick.wav", toPcm(synthesiseKick(), 0.9));
    ok = writeWav(dir + "/snare.wav", toPcm(synthesiseSnare(), 0.5)) && ok;
    return ok ? 0 : 1;
}
