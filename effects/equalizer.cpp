// Five-stage equalizer: parameter mappings and the per-side filter chain.
#include "effects/equalizer.h"

#include <cmath>

#include "core/units.h"

namespace synthplay {

namespace {

// Gains run linearly from -24 dB at 0 through exactly 0 dB at 0.5 to +24 dB at 1.
float gainFromParam(float x) {
    const double xd = x;
    return static_cast<float>((xd + xd - 1.0) * 24.0);
}
float paramFromGain(float db) {
    return static_cast<float>((db * static_cast<double>(0.041666668f) + 1.0) * 0.5);
}

// Two straight pieces meeting at Q 1 for 0.5: 0.33 .. 1 below, 1 .. 12 above.
float qFromParam(float x) {
    const double xd = x;
    if (xd < 0.5) return static_cast<float>(2.0 * xd * static_cast<double>(0.66999996f) + static_cast<double>(0.33f));
    return static_cast<float>(2.0 * (xd - 0.5) * 11.0 + 1.0);
}
float paramFromQ(float q) {
    const double qd = q;
    if (qd < 1.0) return static_cast<float>((qd - static_cast<double>(0.33f)) * static_cast<double>(1.4925374f) * 0.5);
    return static_cast<float>(((qd - 1.0) * static_cast<double>(0.09090909f) + 1.0) * 0.5);
}

}  // namespace

Equalizer::Equalizer(double sampleRate) : Device(13) {
    for (auto& stage : sections) {
        for (Biquad& section : stage) section.sampleRate = sampleRate;
    }
    for (int side = 0; side < 2; ++side) {
        sections[LowCut][side].type = FilterType::Highpass;
        sections[Band1][side].type = FilterType::Peaking;
        sections[Band2][side].type = FilterType::Peaking;
        sections[Band3][side].type = FilterType::Peaking;
    }
}

void Equalizer::configureStage(Stage stage, float frequency, float q, float gain) {
    for (Biquad& section : sections[stage]) {
        section.frequency = frequency;
        section.q = q;
        section.gain = gain;
        section.dirty = true;
    }
}

void Equalizer::render(BufferSet buffers, int frames) {
    // Parameters changed since the last call take effect from this call's first frame.
    configureStage(LowCut, lowCutFrequency, lowCutQ, 0.0f);
    configureStage(Band1, band1Frequency, band1Q, band1Gain);
    configureStage(Band2, band2Frequency, band2Q, band2Gain);
    configureStage(Band3, band3Frequency, band3Q, band3Gain);
    configureStage(HighCut, highCutFrequency, highCutQ, 0.0f);

    // A band at exactly 0 dB is skipped and keeps its history for when it returns
    // (a NaN gain is not 0 and runs).
    Stage chain[kStageCount];
    int chainLength = 0;
    chain[chainLength++] = LowCut;
    if (band1Gain != 0.0f) chain[chainLength++] = Band1;
    if (band2Gain != 0.0f) chain[chainLength++] = Band2;
    if (band3Gain != 0.0f) chain[chainLength++] = Band3;
    chain[chainLength++] = HighCut;

    for (int side = 0; side < 2; ++side) {
        for (int i = 0; i < frames; ++i) {
            float s = buffers[side][i];
            for (int k = 0; k < chainLength; ++k) s = sections[chain[k]][side].processSample(s);
            buffers[side][i] = s;
        }
    }
}

void Equalizer::setParam(int index, float x, ParamSource) {
    switch (index) {
    case 0: lowCutFrequency = frequencyFromParam(x); break;
    case 1: lowCutQ = qFromParam(x); break;
    case 2: band1Frequency = frequencyFromParam(x); break;
    case 3: band1Gain = gainFromParam(x); break;
    case 4: band1Q = qFromParam(x); break;
    case 5: band2Frequency = frequencyFromParam(x); break;
    case 6: band2Gain = gainFromParam(x); break;
    case 7: band2Q = qFromParam(x); break;
    case 8: band3Frequency = frequencyFromParam(x); break;
    case 9: band3Gain = gainFromParam(x); break;
    case 10: band3Q = qFromParam(x); break;
    case 11: highCutFrequency = frequencyFromParam(x); break;
    case 12: highCutQ = qFromParam(x); break;
    default: break;
    }
}

float Equalizer::getParam(int index) const {
    switch (index) {
    case 1: return paramFromQ(lowCutQ);
    case 2: return paramFromFrequency(band1Frequency);
    case 3: return paramFromGain(band1Gain);
    case 4: return paramFromQ(band1Q);
    case 5: return paramFromFrequency(band2Frequency);
    case 6: return paramFromGain(band2Gain);
    case 7: return paramFromQ(band2Q);
    case 8: return paramFromFrequency(band3Frequency);
    case 9: return paramFromGain(band3Gain);
    case 10: return paramFromQ(band3Q);
    case 11: return paramFromFrequency(highCutFrequency);
    case 12: return paramFromQ(highCutQ);
    default: return paramFromFrequency(lowCutFrequency);
    }
}

}  // namespace synthplay
