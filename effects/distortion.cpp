// Waveshaping distortion: drive gain, curve, clip and dry/wet blend.
#include "effects/distortion.h"

#include "core/units.h"

namespace synthplay {

namespace {

// Gain applied before the curve: a gentle line from 0.8 to 1 below `drive` 0.2,
// a parabola from 1 up to 81 above it. Held in single precision for the block.
float driveGain(float drive) {
    const double knee = static_cast<double>(0.2f);
    if (drive < 0.2f) return static_cast<float>(1.0 - (knee - drive));
    const double t = 5.0 * (drive - knee);
    return static_cast<float>(5.0 * (t * t) + 1.0);
}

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
    const double gain = driveGain(drive);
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

void Distortion::setParam(int index, float value, ParamSource source) {
    switch (index) {
    case 0: drive = value; break;
    case 1: level = value; break;
    case 2: fold = value; break;
    case 3: mix = value; break;
    // Twice the value as an integer: truncated from a parameter block, rounded
    // to nearest (ties to even) from automation.
    case 4: shape = toIntParam(2.0 * value, source); break;
    default: break;
    }
}

float Distortion::getParam(int index) const {
    switch (index) {
    case 1: return level;
    case 2: return fold;
    case 3: return mix;
    case 4: return static_cast<float>(shape * 0.5);
    default: return drive;
    }
}

}  // namespace synthplay
