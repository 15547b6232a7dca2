// ADSR level generator of the synthesizer voices, stepped once per output frame.
#pragma once

#include <cstdint>

namespace synthplay {

class Envelope {
public:
    enum Stage : std::int32_t { Attack = 0, Decay = 1, Sustain = 2, Release = 3, Finished = 4 };

    // Times in milliseconds; the synthesizers never pass less than 1 ms.
    void start(float attack, float decay, float sustain, float release) {
        attackTime = attack;
        decayTime = decay;
        sustainLevel = sustain;
        releaseTime = release;
        stage = Attack;
        hold = true;
        elapsed = 0.0f;
    }

    // Level of the current frame, unrounded. Attack rises linearly; decay and
    // release follow the parabola (1 - t/T)^2, steepest at their start.
    double value() const {
        double t = elapsed;
        switch (stage) {
        case Attack:
            return t / attackTime;
        case Decay: {
            double a = 1.0 - t / decayTime;
            a = a * a;
            double b = 1.0 - a;
            return sustainLevel * b + (1.0 - b);
        }
        case Sustain:
            return sustainLevel;
        case Release: {
            double a = 1.0 - t / releaseTime;
            a = a * a;
            return (1.0 - (1.0 - a)) * releaseFrom;
        }
        default:
            return 0.0;
        }
    }

    // One frame of `frameMs` milliseconds (1000 / sample rate) forward. A stage
    // ends on the first advance whose unrounded sum reaches its time; the
    // attack's overshoot is carried into the decay.
    void advance(double frameMs) {
        if (stage == Finished) return;
        const double inc = frameMs;
        switch (stage) {
        case Attack: {
            double s = elapsed + inc;
            elapsed = static_cast<float>(s);
            if (s >= attackTime) {
                stage = Decay;
                elapsed = static_cast<float>(s - attackTime);
            }
            break;
        }
        case Decay: {
            double s = elapsed + inc;
            elapsed = static_cast<float>(s);
            if (s >= decayTime) stage = Sustain;
            break;
        }
        case Sustain:
            if (!hold) {
                // Only reachable with hold cleared, which no voice does: start the
                // release from the sustain level so the curve stays continuous.
                releaseFrom = sustainLevel;
                stage = Release;
                elapsed = 0.0f;
            }
            break;
        case Release: {
            double s = elapsed + inc;
            elapsed = static_cast<float>(s);
            if (s >= releaseTime) stage = Finished;
            break;
        }
        default:
            break;
        }
    }

    // Steps the envelope as a voice that ends with it renders up to `frames`
    // frames: a frame, then an advance, stopping after the frame on which the
    // envelope finishes. Returns the frames rendered. A held sustain never
    // finishes by itself and stands still, so it answers at once.
    int stepThroughFrames(int frames, double frameMs) {
        for (int i = 0; i < frames; ++i) {
            if (stage == Sustain && hold) return frames;
            advance(frameMs);
            if (stage == Finished) return i + 1;
        }
        return frames;
    }

    // How many of the next `frames` frames such a voice renders. A held
    // envelope ends only through a release, and a release that cannot reach
    // its time within the frames renders them all; only a release that may end
    // is stepped through.
    int framesBeforeEnd(int frames, double frameMs) const {
        if (hold && (stage == Attack || stage == Decay || stage == Sustain)) return frames;
        if (stage == Release && releaseOutlasts(frames, frameMs)) return frames;
        Envelope ahead = *this;
        return ahead.stepThroughFrames(frames, frameMs);
    }

    // True when the release certainly goes on past the next `frames` advances.
    // Each advance adds frameMs in double precision (relative error at most
    // 2^-53) and rounds to single precision (2^-24), so after n of them
    // elapsed is at most (elapsed + n frameMs)(1 + e)^n with e < 6e-8, and
    // (1 + e)^n < 1 + 2ne while ne is small. The bound takes twice that
    // margin again, which covers its own rounding; NaN gives false.
    bool releaseOutlasts(int frames, double frameMs) const {
        if (frames > (1 << 20) || !(frameMs > 0.0)) return false;
        const double reach = (static_cast<double>(elapsed) + frames * frameMs) * (1.0 + frames * 2.5e-7);
        return reach < static_cast<double>(releaseTime);
    }

    // Enters the release from whatever level the envelope has now, in any stage.
    void beginRelease() {
        releaseFrom = static_cast<float>(value());
        elapsed = 0.0f;
        stage = Release;
    }

    // --- state ---
    std::int32_t stage = Finished;
    float attackTime = 1.0f;    // ms
    float decayTime = 5.0f;     // ms
    float sustainLevel = 0.5f;
    float releaseTime = 1.5f;   // ms
    bool hold = false;          // sustain lasts until beginRelease while set
    float elapsed = 0.0f;       // ms spent in the current stage
    float releaseFrom = 0.0f;   // level at which the release began
};

}  // namespace synthplay
