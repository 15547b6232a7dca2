// Chorus: one sine sweep turned frame by frame, offset per voice and side, reading each side's line between frames.
#include "effects/chorus.h"

#include <algorithm>
#include <cmath>

#include "core/correctly_rounded.h"
#include "core/units.h"
#include "effects/chorus_params.h"
#include "effects/tiny.h"

namespace synthplay {

namespace {

constexpr double kTwoCircle = 2.0 * kCircle;

}  // namespace

// The lines hold the longest base delay plus the deepest sweep, 41 ms, plus two frames: at 44100
// Hz, 41 · 44.1 = 1808.1 rounds up to 1809, giving 1811 frames.
int Chorus::capacityFrames(double sampleRate) {
    return static_cast<int>(std::ceil((params::kChorusMaxDelayMs + params::kChorusMaxDepthMs) * sampleRate / 1000.0)) +
           2;
}

void Chorus::visitState(StateVisitor& visitor) {
    Device::visitState(visitor);
    visitor(sweepSin);
    visitor(sweepCos);
    for (DelayLine& line : lines) line.visitState(visitor);
    visitor(settingsStale);
    visitor(settings);
}

// Capacity depends only on the sample rate, so later parameter changes never resize the lines.
Chorus::Chorus(double sampleRate)
    : Device(kChorusParams), sampleRate(sampleRate), capacity(capacityFrames(sampleRate)) {
    loadDefaults();
    for (DelayLine& line : lines) line.allocate(capacity);
}

// Marking the settings stale means any number of changes cost one recomputation, at the start of
// the next render.
void Chorus::setParam(int index, float value, ParamSource source) {
    Device::setParam(index, value, source);
    settingsStale = true;
}

void Chorus::updateSettings() {
    Settings& s = settings;
    // Clamping keeps voiceCount between 1 and 4, the size of the offset arrays.
    s.voiceCount = static_cast<int>(std::clamp(voices, 1.0f, static_cast<float>(kMaxVoices)));
    // Angle per frame: at 1 Hz and 44100 Hz this is 2π / 44100, about 1.42e-4 rad.
    const double step = kChorusParams[0].toUnit(rate) / sampleRate * kTwoCircle;
    s.stepSin = exactSin(step);
    s.stepCos = exactCos(step);
    s.depthFrames = kChorusParams[1].toUnit(depth) * sampleRate / 1000.0;
    s.delayFrames = kChorusParams[2].toUnit(delay) * sampleRate / 1000.0;
    for (int side = 0; side < 2; ++side) {
        for (int k = 0; k < s.voiceCount; ++k) {
            // With four voices, voice 1 on the right side is offset by (1/4 + 1/4) · 2π = π.
            const double offset = (static_cast<double>(k) / s.voiceCount + 0.25 * side) * kTwoCircle;
            s.offsetSin[side][k] = exactSin(offset);
            s.offsetCos[side][k] = exactCos(offset);
        }
    }
    s.feedback = params::clampUnit(feedback);
    s.wet = params::clampUnit(mix);
    s.dry = 1.0 - s.wet;
    settingsStale = false;
}

void Chorus::render(BufferSet buffers, int frames) {
    if (settingsStale) updateSettings();
    const Settings& s = settings;
    // Clamping the read to at least 1 frame and at most capacity − 1 keeps every read inside the
    // line.
    const double shortest = 1.0;
    const double longest = capacity - 1.0;
    for (int i = 0; i < frames; ++i) {
        // Each voice's sweep is the same sine shifted by its offset φ:
        // sin(α + φ) = sin α · cos φ + cos α · sin φ.
        for (int side = 0; side < 2; ++side) {
            float* samples = buffers[side];
            double sum = 0.0;
            for (int k = 0; k < s.voiceCount; ++k) {
                const double sweep = sweepSin * s.offsetCos[side][k] + sweepCos * s.offsetSin[side][k];
                // With delay 7 ms and depth 2 ms at 44100 Hz, the read swings between 220.5 and
                // 396.9 frames.
                const double frames = std::clamp(s.delayFrames + s.depthFrames * sweep, shortest, longest);
                sum += lines[side].readBetween(frames);
            }
            const auto wet = static_cast<float>(sum / s.voiceCount);
            const float input = samples[i];
            // When the flushed feedback is zero, the input enters the line unchanged.
            const float back = flushTiny(s.feedback * wet);
            lines[side].write(back == 0.0f ? input : static_cast<float>(static_cast<double>(input) + back));
            // A zero wet share leaves the sample exactly as it came.
            if (s.wet != 0.0) samples[i] = static_cast<float>(s.dry * input + s.wet * wet);
        }
        // On by one frame's angle β: sin(α + β), cos(α + β).
        const double turnedSin = sweepSin * s.stepCos + sweepCos * s.stepSin;
        // turnedSin was saved first because this line and the next both need the old sweepSin.
        sweepCos = sweepCos * s.stepCos - sweepSin * s.stepSin;
        sweepSin = turnedSin;
    }
}

}  // namespace synthplay
