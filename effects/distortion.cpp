// Waveshaping distortion: drive gain, curve, clip and dry/wet blend.
#include "effects/distortion.h"

#include "core/units.h"
#include "effects/distortion_params.h"

namespace synthplay {

namespace {

// Bends the driven sample y by `shape`; the clip to +-1 follows every curve.
double shapeSample(double y, std::int32_t shape, double fold) {
    switch (shape) {
    case Distortion::FoldBack:
        // Reflects the excess beyond +-1 back toward zero with slope -fold.
        if (fold > 0.0) {
            if (y < -1.0) return fold * (-1.0 - y) - 1.0;
            if (y > 1.0) return fold * (1.0 - y) + 1.0;
        }
        return y;
    case Distortion::ExtraGain: return y * static_cast<double>(kCircleFloat) * 0.5;
    case Distortion::Cube: return y * y * y;
    default: return y;
    }
}

}  // namespace

void Distortion::render(BufferSet buffers, int frames) {
    // The input is divided by `level`: at 0 both the dry share and the shaped
    // signal would be infinite or undefined, so a zero level is silence.
    if (level == 0.0f) {
        clearOutput(buffers, frames);
        return;
    }
    const double gain = params::driveGain(drive);
    const double dryShare = 1.0 - mix;
    const double wetScale = static_cast<double>(mix) * level;
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < frames; ++i) {
            const double s = buffers[c][i] / static_cast<double>(level);
            double y = shapeSample(gain * s, shape, fold);
            if (y < -1.0) y = -1.0;
            if (y > 1.0) y = 1.0;
            buffers[c][i] = static_cast<float>(dryShare * s + wetScale * y);
        }
    }
}

namespace {

// The fields behind the table's rows; the curve (index 4) is an integer.
constexpr int kShapeParam = 4;
constexpr float Distortion::*kFields[kShapeParam] = {&Distortion::drive, &Distortion::level, &Distortion::fold,
                                                     &Distortion::mix};

}  // namespace

void Distortion::setParam(int index, float value, ParamSource source) {
    if (index < 0 || index >= paramCount) return;
    const double v = kDistortionParams[static_cast<std::size_t>(index)].store(value, source);
    if (index == kShapeParam) {
        shape = static_cast<std::int32_t>(v);
    } else {
        this->*kFields[index] = static_cast<float>(v);
    }
}

float Distortion::getParam(int index) const {
    if (index < 1 || index >= paramCount) index = 0;
    const double v = index == kShapeParam ? static_cast<double>(shape) : this->*kFields[index];
    return kDistortionParams[static_cast<std::size_t>(index)].load(v);
}

}  // namespace synthplay
