// Stereo echo: per frame a tap at the delay, the cuts, the feedback into the line, the blend with the input.
#include "effects/delay.h"

#include <algorithm>
#include <cmath>

#include "effects/delay_params.h"
#include "effects/tiny.h"

namespace synthplay {

namespace {

// Frames for a time in ms: the nearest whole frame, at least 1, at most the line's capacity.
int framesFor(double ms, double sampleRate, int capacity) {
    const double frames = std::floor(ms * sampleRate / 1000.0 + 0.5);
    return static_cast<int>(std::clamp(frames, 1.0, static_cast<double>(capacity)));
}

// The feedback joins what enters a line only when it is not zero, so that
// without feedback the line holds the input's very bits (−0 included).
inline float joinFeedback(float input, float feedback) {
    return feedback == 0.0f ? input : static_cast<float>(static_cast<double>(input) + feedback);
}

}  // namespace

int Delay::capacityFrames(double sampleRate) {
    return static_cast<int>(std::ceil((params::kDelayMaxTimeMs + params::kDelayMaxSpreadMs) * sampleRate / 1000.0)) + 1;
}

void Delay::visitState(StateVisitor& visitor) {
    Device::visitState(visitor);
    for (DelayLine& line : lines) line.visitState(visitor);
    visitor(highCutState);
    visitor(lowCutState);
    visitor(settingsStale);
    visitor(settings);
}

Delay::Delay(double sampleRate) : Device(kDelayParams), sampleRate(sampleRate), capacity(capacityFrames(sampleRate)) {
    loadDefaults();
    for (DelayLine& line : lines) line.allocate(capacity);
}

void Delay::setParam(int index, float value, ParamSource source) {
    Device::setParam(index, value, source);
    settingsStale = true;
}

void Delay::updateSettings() {
    const double timeMs = kDelayParams[0].toUnit(time);
    const double spreadMs = kDelayParams[6].toUnit(spread);
    settings.delayFrames[0] = framesFor(timeMs, sampleRate, capacity);
    settings.delayFrames[1] = framesFor(timeMs + spreadMs, sampleRate, capacity);
    settings.feedback = params::clampUnit(feedback);
    settings.wet = params::clampUnit(mix);
    settings.dry = 1.0 - settings.wet;
    settings.pingPong = pingPong >= 0.5f;
    settings.highCutOn = params::clampUnit(highCut) < 1.0;
    settings.lowCutOn = params::clampUnit(lowCut) > 0.0;
    settings.highCutPole = OnePole::poleFor(params::cutFrequency(highCut), sampleRate);
    settings.lowCutPole = OnePole::poleFor(params::cutFrequency(lowCut), sampleRate);
    settingsStale = false;
}

void Delay::render(BufferSet buffers, int frames) {
    if (settingsStale) updateSettings();
    const Settings& s = settings;
    float* left = buffers[0];
    float* right = buffers[1];
    for (int i = 0; i < frames; ++i) {
        const float input[2] = {left[i], right[i]};
        // The echo of each side: the tap, low-passed, then high-passed.
        float echo[2];
        for (int side = 0; side < 2; ++side) {
            double v = lines[side].read(s.delayFrames[side]);
            if (s.highCutOn) v = highCutState[side].lowpass(v, s.highCutPole);
            if (s.lowCutOn) v -= lowCutState[side].lowpass(v, s.lowCutPole);
            echo[side] = static_cast<float>(v);
        }
        const float back[2] = {flushTiny(s.feedback * echo[0]), flushTiny(s.feedback * echo[1])};
        if (s.pingPong) {
            // The input, in mono, enters the left line; each line feeds the other.
            const auto mono = static_cast<float>((static_cast<double>(input[0]) + input[1]) * 0.5);
            lines[0].write(joinFeedback(mono, back[1]));
            lines[1].write(back[0]);
        } else {
            lines[0].write(joinFeedback(input[0], back[0]));
            lines[1].write(joinFeedback(input[1], back[1]));
        }
        // With no echo in the mix the buffers keep their bits.
        if (s.wet == 0.0) continue;
        left[i] = static_cast<float>(s.dry * input[0] + s.wet * echo[0]);
        right[i] = static_cast<float>(s.dry * input[1] + s.wet * echo[1]);
    }
}

}  // namespace synthplay
