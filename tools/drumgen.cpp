// Build-time drum synthesis: the kick and snare the embedded song plays, and the shipped drum kit.
//
// drumgen OUTDIR writes 16-bit mono PCM at 44100 Hz into OUTDIR: kick.wav
// (4818 samples) and snare.wav (7656 samples), which the embedded song
// plays, and clap.wav, closed-hat.wav, open-hat.wav and tom.wav, which ship
// with the program beside them. Everything is computed from fixed constants
// and a fixed-seed noise generator, so every build writes the same files. The
// lengths of the first two are part of the embedded song: the sampler blocks
// that the song compiler builds from them have fixed sizes. The shipped kit's
// sounds use the correctly rounded sine and power, so they are the same bits
// on every machine.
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

// --- the shipped kit ---

constexpr double kCircle = 3.141592653589793;

double decay(double t, double timeConstant) { return synthplay::exactPow(2.718281828459045, -t / timeConstant); }

double softClip(double x) {
    const double e = synthplay::exactPow(2.718281828459045, 2.0 * x);
    return (e - 1.0) / (e + 1.0);
}

// The pole of a one-pole filter with its corner at `hz`.
double pole(double hz) { return decay(1.0, kSampleRate / (2.0 * kCircle * hz)); }

// One-pole high-pass and low-pass sections.
struct HighPass {
    explicit HighPass(double hz) : a(pole(hz)) {}
    double step(double x) {
        out = a * (out + x - in);
        in = x;
        return out;
    }
    double a, in = 0.0, out = 0.0;
};

struct LowPass {
    explicit LowPass(double hz) : a(pole(hz)) {}
    double step(double x) { return out = out * a + x * (1.0 - a); }
    double a, out = 0.0;
};

// Clap: four hand hits 11 ms apart, each a burst of noise that dies in a few
// milliseconds, then the room's tail; all of it band-passed around 1.2 kHz,
// where a clap's crack sits.
std::vector<double> synthesiseClap() {
    constexpr int kLength = 15435;  // 0.35 s
    std::vector<double> out(kLength);
    Noise noise;
    HighPass high1(700.0), high2(700.0);
    LowPass low1(2600.0), low2(2600.0);
    for (int n = 0; n < kLength; ++n) {
        const double t = static_cast<double>(n) / kSampleRate;
        double envelope = 0.0;
        for (int hit = 0; hit < 4; ++hit) {
            const double since = t - hit * 0.011;
            if (since >= 0.0) envelope = std::max(envelope, decay(since, 0.0035) * (hit == 3 ? 1.0 : 0.8));
        }
        if (t >= 0.033) envelope += 0.45 * decay(t - 0.033, 0.075);
        const double band = low2.step(low1.step(high2.step(high1.step(noise.next()))));
        out[static_cast<std::size_t>(n)] = softClip(3.0 * band * envelope) * tailFade(n, kLength, 2000);
    }
    return out;
}

// Hi-hat: six square waves at inharmonic frequencies, the metal of two
// cymbals, with a little noise, high-passed twice near 7 kHz so only their
// sizzle is left; `timeConstant` tells the closed hat from the open one.
std::vector<double> synthesiseHat(int length, double timeConstant) {
    constexpr double kPartials[] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
    std::vector<double> out(static_cast<std::size_t>(length));
    Noise noise;
    HighPass high1(7000.0), high2(7000.0);
    for (int n = 0; n < length; ++n) {
        const double t = static_cast<double>(n) / kSampleRate;
        double metal = 0.0;
        for (double f : kPartials) {
            const double cycles = t * f;
            metal += cycles - std::floor(cycles) < 0.5 ? 1.0 : -1.0;
        }
        const double source = metal / 6.0 + 0.5 * noise.next();
        const double attack = std::min(1.0, n / 30.0);
        out[static_cast<std::size_t>(n)] =
            high2.step(high1.step(source)) * decay(t, timeConstant) * attack * tailFade(n, length, length / 4);
    }
    return out;
}

// Tom: a sine whose pitch falls from 190 Hz to 115 Hz as the head settles,
// with a soft noise stick at the start.
std::vector<double> synthesiseTom() {
    constexpr int kLength = 22050;  // 0.5 s
    std::vector<double> out(kLength);
    Noise noise;
    LowPass stick(3000.0);
    double phase = 0.0;
    for (int n = 0; n < kLength; ++n) {
        const double t = static_cast<double>(n) / kSampleRate;
        const double frequency = 115.0 + 75.0 * decay(t, 0.06);
        phase += 2.0 * kCircle * frequency / kSampleRate;
        const double body = exactSin(phase) * decay(t, 0.18);
        const double click = stick.step(noise.next()) * decay(t, 0.004) * 0.8;
        const double attack = std::min(1.0, n / 22.0);
        out[static_cast<std::size_t>(n)] = softClip(1.4 * (body + click) * attack) * tailFade(n, kLength, 3000);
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
    ok = writeWav(dir + "/clap.wav", toPcm(synthesiseClap(), 0.7)) && ok;
    ok = writeWav(dir + "/closed-hat.wav", toPcm(synthesiseHat(5292, 0.025), 0.5)) && ok;  // 0.12 s
    ok = writeWav(dir + "/open-hat.wav", toPcm(synthesiseHat(26460, 0.16), 0.5)) && ok;    // 0.6 s
    ok = writeWav(dir + "/tom.wav", toPcm(synthesiseTom(), 0.8)) && ok;
    return ok ? 0 : 1;
}
