// Five-stage equalizer: parameter mappings and the per-side filter chain.
#include "effects/equalizer.h"

#include <cmath>

#include "core/units.h"
#include "effects/equalizer_params.h"

namespace synthplay {

namespace {

// The fields behind the table's rows, in index order.
constexpr float Equalizer::*kFields[13] = {
    &Equalizer::lowCutFrequency, &Equalizer::lowCutQ,  &Equalizer::band1Frequency,   &Equalizer::band1Gain,
    &Equalizer::band1Q,          &Equalizer::band2Frequency, &Equalizer::band2Gain,  &Equalizer::band2Q,
    &Equalizer::band3Frequency,  &Equalizer::band3Gain, &Equalizer::band3Q,          &Equalizer::highCutFrequency,
    &Equalizer::highCutQ,
};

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

void Equalizer::setParam(int index, float x, ParamSource source) {
    if (index < 0 || index >= paramCount) return;
    const auto i = static_cast<std::size_t>(index);
    this->*kFields[i] = static_cast<float>(kEqualizerParams[i].store(x, source));
}

float Equalizer::getParam(int index) const {
    if (index < 0 || index >= paramCount) index = 0;
    const auto i = static_cast<std::size_t>(index);
    return kEqualizerParams[i].load(this->*kFields[i]);
}

}  // namespace synthplay
