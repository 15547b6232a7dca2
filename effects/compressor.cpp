// Peak compressor: detector envelope, gain computer in dB with a quadratic knee, lookahead, the limit's ceiling.
#include "effects/compressor.h"

#include <algorithm>
#include <cmath>

#include "core/correctly_rounded.h"
#include "effects/compressor_params.h"
#include "effects/decibels.h"
#include "effects/tiny.h"

namespace synthplay {

namespace {

// The share of the distance to its target that the envelope covers per
// frame, for a time constant of `ms`: 1 − e^(−1000 / (ms · rate)), with e^−1
// as the double 0.36787944117144233; a time of 0 jumps at once.
double stepFor(double ms, double sampleRate) {
    if (!(ms > 0.0)) return 1.0;
    return 1.0 - exactPow(0.36787944117144233, 1000.0 / (ms * sampleRate));
}

}  // namespace

int Compressor::capacityFrames(double sampleRate) {
    return static_cast<int>(std::ceil(params::kCompressorMaxLookaheadMs * sampleRate / 1000.0)) + 1;
}

void Compressor::visitState(StateVisitor& visitor) {
    Device::visitState(visitor);
    visitor(envelope);
    for (DelayLine& line : delayed) line.visitState(visitor);
    visitor(settingsStale);
    visitor(settings);
}

Compressor::Compressor(double sampleRate)
    : Device(kCompressorParams), sampleRate(sampleRate), capacity(capacityFrames(sampleRate)) {
    loadDefaults();
    for (DelayLine& line : delayed) line.allocate(capacity);
}

void Compressor::setParam(int index, float value, ParamSource source) {
    Device::setParam(index, value, source);
    settingsStale = true;
}

float Compressor::ceiling() const { return static_cast<float>(gainOf(kCompressorParams[0].toUnit(threshold))); }

void Compressor::updateSettings() {
    Settings& s = settings;
    s.limit = limit >= 0.5f;
    s.sidechain = sidechain >= 0.5f;
    s.thresholdDb = kCompressorParams[0].toUnit(threshold);
    // The share of the overshoot taken away: 1 − 1/ratio, all of it when limiting.
    s.slope = s.limit ? 1.0 : 1.0 - 1.0 / kCompressorParams[1].toUnit(ratio);
    s.attackStep = stepFor(kCompressorParams[2].toUnit(attack), sampleRate);
    s.releaseStep = stepFor(kCompressorParams[3].toUnit(release), sampleRate);
    s.kneeDb = kCompressorParams[4].toUnit(knee);
    // Makeup lifts the output of the compressor, and the input of the limiter,
    // whose output stays under the threshold.
    const double makeupGain = gainOf(kCompressorParams[5].toUnit(makeup));
    s.inputGain = s.limit ? makeupGain : 1.0;
    s.outputGain = s.limit ? 1.0 : makeupGain;
    const double lookaheadMs = kCompressorParams[6].toUnit(lookahead);
    s.lookaheadFrames =
        static_cast<int>(std::min(std::floor(lookaheadMs * sampleRate / 1000.0 + 0.5), static_cast<double>(capacity)));
    s.ceiling = ceiling();
    settingsStale = false;
}

void Compressor::render(BufferSet buffers, int frames) {
    if (settingsStale) updateSettings();
    const Settings& s = settings;
    float* left = buffers[0];
    float* right = buffers[1];
    const float* detectLeft = s.sidechain ? buffers[2] : left;
    const float* detectRight = s.sidechain ? buffers[3] : right;
    const double halfKnee = s.kneeDb * 0.5;
    for (int i = 0; i < frames; ++i) {
        // 1. The detector follows the louder side's peak level.
        const double level =
            std::max(std::fabs(static_cast<double>(detectLeft[i])), std::fabs(static_cast<double>(detectRight[i]))) *
            s.inputGain;
        const double step = level > envelope ? s.attackStep : s.releaseStep;
        envelope = flushTiny(envelope + step * (level - envelope));

        // 2. Gain: the overshoot above the threshold in dB, reduced by the
        // slope; inside the knee the reduction grows quadratically.
        double gain = s.inputGain * s.outputGain;
        const double over = decibelsOf(envelope) - s.thresholdDb;
        if (over > -halfKnee) {
            const double reduction =
                over >= halfKnee ? s.slope * over : s.slope * (over + halfKnee) * (over + halfKnee) / (4.0 * halfKnee);
            gain *= gainOf(-reduction);
        }

        // 3. The held-back input, scaled.
        float out[2];
        const float input[2] = {left[i], right[i]};
        for (int side = 0; side < 2; ++side) {
            const float x = s.lookaheadFrames > 0 ? delayed[side].read(s.lookaheadFrames) : input[side];
            delayed[side].write(input[side]);
            out[side] = static_cast<float>(x * gain);
            // 4. The limit lets no sample past the threshold.
            if (s.limit) out[side] = std::clamp(out[side], -s.ceiling, s.ceiling);
        }
        left[i] = out[0];
        right[i] = out[1];
    }
}

}  // namespace synthplay
