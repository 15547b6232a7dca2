// Pan and width: mid/side scaling, then gains per side from the law; no state.
#include "effects/panner.h"

#include <cmath>

#include "core/correctly_rounded.h"
#include "core/units.h"
#include "effects/panner_params.h"

namespace synthplay {

Panner::Panner() : Device(kPannerParams) { loadDefaults(); }

void Panner::render(BufferSet buffers, int frames) {
    float* left = buffers[0];
    float* right = buffers[1];
    const double position = params::clampUnit(pan);
    if (law >= 0.5f) {
        // Mono: (L + R) / 2 placed with the song's equal-power law,
        // √(1 − position) left and √position right: √0.5 each at the centre.
        const PanGains g = panGains(static_cast<float>(position));
        for (int i = 0; i < frames; ++i) {
            const double mono = (static_cast<double>(left[i]) + right[i]) * 0.5;
            left[i] = static_cast<float>(mono * g.left);
            right[i] = static_cast<float>(mono * g.right);
        }
        return;
    }
    // Balance: the far side fades on a quarter sine, sin((1 − |p|) · 1.570796)
    // with p = 2 · position − 1, held in single precision (1 at the centre, 0
    // at the end); the near side keeps its gain of 1.
    const double p = 2.0 * position - 1.0;
    const auto far = static_cast<float>(exactSin((1.0 - std::fabs(p)) * (kCircle * 0.5)));
    const float gainLeft = p > 0.0 ? far : 1.0f;
    const float gainRight = p < 0.0 ? far : 1.0f;
    // Width scales the side signal (L − R) / 2 by 2 · width: 0 mono, 1 as it is.
    const double sideScale = 2.0 * params::clampUnit(width);
    if (sideScale == 1.0 && gainLeft == 1.0f && gainRight == 1.0f) return;  // as it is, to the bit
    for (int i = 0; i < frames; ++i) {
        double l = left[i];
        double r = right[i];
        if (sideScale != 1.0) {
            const double mid = (l + r) * 0.5;
            const double side = (l - r) * 0.5 * sideScale;
            l = mid + side;
            r = mid - side;
        }
        left[i] = static_cast<float>(l * gainLeft);
        right[i] = static_cast<float>(r * gainRight);
    }
}

}  // namespace synthplay
