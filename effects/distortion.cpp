// Waveshaping distortion: drive gain, curve, clip and dry/wet blend.
#include "effects/distortion.h"

#include "core/units.h"
#include "effects/distortion_params.h"

namespace synthplay {

namespace {

// Bends the driven sample y by the curve `Shape`; the clip to +-1 follows every curve.
template <std::int32_t Shape>
inline double shapeSample(double y, double fold) {
    switch (Shape) {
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

// One side of a block with the curve fixed, so the loop has no branch on it.
template <std::int32_t Shape>
void distortSide(float* samples, int frames, double level, double gain, double fold, double dryShare,
                 double wetScale) {
    for (int i = 0; i < frames; ++i) {
        const double s = samples[i] / level;
        double y = shapeSample<Shape>(gain * s, fold);
        if (y < -1.0) y = -1.0;
        if (y > 1.0) y = 1.0;
        samples[i] = static_cast<float>(dryShare * s + wetScale * y);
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
    const double divisor = level;
    for (int c = 0; c < 2; ++c) {
        switch (shape) {
        case FoldBack: distortSide<FoldBack>(buffers[c], frames, divisor, gain, fold, dryShare, wetScale); break;
        case ExtraGain: distortSide<ExtraGain>(buffers[c], frames, divisor, gain, fold, dryShare, wetScale); break;
        case Cube: distortSide<Cube>(buffers[c], frames, divisor, gain, fold, dryShare, wetScale); break;
        default: distortSide<-1>(buffers[c], frames, divisor, gain, fold, dryShare, wetScale); break;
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
