// Feedback-network reverb: pre-delay, two input all-passes, four damped lines mixed by a 4 × 4 Hadamard matrix.
#include "effects/reverb.h"

#include <algorithm>
#include <cmath>

#include "core/correctly_rounded.h"
#include "effects/reverb_params.h"
#include "effects/tiny.h"

namespace synthplay {

namespace {

// The lines at full size, ms: lengths without a common measure, so that their
// echoes do not pile up on the same frames.
constexpr double kLineMs[Reverb::kLines] = {59.1, 69.7, 81.3, 93.9};
// The input all-passes, ms, and their coefficient.
constexpr double kDiffuserMs[Reverb::kDiffusers] = {4.771, 3.595};
constexpr double kDiffusion = 0.625;

int framesFor(double ms, double sampleRate) {
    return static_cast<int>(std::max(1.0, std::floor(ms * sampleRate / 1000.0 + 0.5)));
}

// One all-pass section: v[n] = x[n] + g · v[n − d], y[n] = v[n − d] − g · v[n].
inline double diffuse(DelayLine& line, int frames, double x) {
    const double held = line.read(frames);
    const float v = flushTiny(x + kDiffusion * held);
    line.write(v);
    return held - kDiffusion * v;
}

}  // namespace

int Reverb::lineFrames(int line, double size, double sampleRate) {
    return framesFor(kLineMs[line] * (0.3 + 0.7 * params::clampUnit(size)), sampleRate);
}
int Reverb::diffuserFrames(int diffuser, double sampleRate) { return framesFor(kDiffuserMs[diffuser], sampleRate); }
int Reverb::preDelayCapacity(double sampleRate) {
    return static_cast<int>(std::ceil(params::kReverbMaxPreDelayMs * sampleRate / 1000.0)) + 1;
}

void Reverb::visitState(StateVisitor& visitor) {
    Device::visitState(visitor);
    preDelayLine.visitState(visitor);
    for (DelayLine& line : diffusers) line.visitState(visitor);
    for (DelayLine& line : lines) line.visitState(visitor);
    visitor(dampingState);
    visitor(settingsStale);
    visitor(settings);
}

Reverb::Reverb(double sampleRate) : Device(kReverbParams), sampleRate(sampleRate) {
    loadDefaults();
    preDelayLine.allocate(preDelayCapacity(sampleRate));
    for (int d = 0; d < kDiffusers; ++d) diffusers[d].allocate(diffuserFrames(d, sampleRate));
    for (int k = 0; k < kLines; ++k) lines[k].allocate(lineFrames(k, 1.0, sampleRate));
}

void Reverb::setParam(int index, float value, ParamSource source) {
    Device::setParam(index, value, source);
    settingsStale = true;
}

void Reverb::updateSettings() {
    Settings& s = settings;
    const double preDelayMs = kReverbParams[1].toUnit(preDelay);
    s.preDelayFrames = static_cast<int>(std::min(std::floor(preDelayMs * sampleRate / 1000.0 + 0.5),
                                                 static_cast<double>(preDelayCapacity(sampleRate))));
    for (int d = 0; d < kDiffusers; ++d) s.diffuserFrames[d] = diffuserFrames(d, sampleRate);
    // A pass through line k loses 60 dB · its length / the decay time, so
    // every path through the lossless mixing falls by 60 dB in that time.
    const double decaySeconds = kReverbParams[0].toUnit(decay);
    for (int k = 0; k < kLines; ++k) {
        s.lineFrames[k] = lineFrames(k, size, sampleRate);
        s.lineGain[k] = exactPow(10.0, -3.0 * s.lineFrames[k] / (decaySeconds * sampleRate));
    }
    s.dampingOn = params::clampUnit(damping) < 1.0;
    s.dampingPole = OnePole::poleFor(params::cutFrequency(damping), sampleRate);
    s.sideScale = params::clampUnit(width);
    s.wet = params::clampUnit(mix);
    s.dry = 1.0 - s.wet;
    settingsStale = false;
}

void Reverb::render(BufferSet buffers, int frames) {
    if (settingsStale) updateSettings();
    if (settings.dampingOn) {
        renderFrames<true>(buffers, frames);
    } else {
        renderFrames<false>(buffers, frames);
    }
}

template <bool Damped>
void Reverb::renderFrames(BufferSet buffers, int frames) {
    const Settings& s = settings;
    float* left = buffers[0];
    float* right = buffers[1];
    for (int i = 0; i < frames; ++i) {
        const float inLeft = left[i];
        const float inRight = right[i];
        // 1. The input in mono, held back by the pre-delay.
        const auto mono = static_cast<float>((static_cast<double>(inLeft) + inRight) * 0.5);
        const float early = s.preDelayFrames > 0 ? preDelayLine.read(s.preDelayFrames) : mono;
        preDelayLine.write(mono);
        // 2. Two all-passes smear it in time.
        double x = early;
        for (int d = 0; d < kDiffusers; ++d) x = diffuse(diffusers[d], s.diffuserFrames[d], x);
        // 3. Each line's output, damped and scaled for the decay.
        float tap[kLines];
        double a[kLines];
        for (int k = 0; k < kLines; ++k) {
            tap[k] = lines[k].read(s.lineFrames[k]);
            const double v = Damped ? dampingState[k].lowpass(tap[k], s.dampingPole) : tap[k];
            a[k] = s.lineGain[k] * v;
        }
        // 4. Mixed by the orthogonal matrix ½ · H4, plus the input, back into the lines.
        const double sum01 = a[0] + a[1], diff01 = a[0] - a[1];
        const double sum23 = a[2] + a[3], diff23 = a[2] - a[3];
        lines[0].write(flushTiny(0.5 * (sum01 + sum23) + x));
        lines[1].write(flushTiny(0.5 * (diff01 + diff23) + x));
        lines[2].write(flushTiny(0.5 * (sum01 - sum23) + x));
        lines[3].write(flushTiny(0.5 * (diff01 - diff23) + x));
        if (s.wet == 0.0) continue;  // with no tail in the mix the buffers keep their bits
        // 5. The tail: lines 0 and 2 on the left, 1 and 3 on the right, the
        // side signal scaled by the width.
        const double tailLeft = 0.5 * (static_cast<double>(tap[0]) + tap[2]);
        const double tailRight = 0.5 * (static_cast<double>(tap[1]) + tap[3]);
        const double mid = (tailLeft + tailRight) * 0.5;
        const double side = (tailLeft - tailRight) * 0.5 * s.sideScale;
        left[i] = static_cast<float>(s.dry * inLeft + s.wet * (mid + side));
        right[i] = static_cast<float>(s.dry * inRight + s.wet * (mid - side));
    }
}

}  // namespace synthplay
