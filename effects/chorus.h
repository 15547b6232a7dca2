// `Chorus`: up to four copies of the input, each delayed by a sine-swept time, blended with it.
#pragma once

#include "core/device.h"
#include "effects/delay_line.h"

namespace synthplay {

class Chorus : public Device {
public:
    static constexpr int kMaxVoices = 4;

    explicit Chorus(double sampleRate);

    void render(BufferSet buffers, int frames) override;
    void visitState(StateVisitor& visitor) override;
    // Through the table, then the settings are found again before the next render.
    void setParam(int index, float value, ParamSource source) override;

    static int capacityFrames(double sampleRate);

    // --- parameters, normalised as given except `voices` (chorus_params.h maps them) ---
    float rate;      // sweep, 0.01 .. 10 Hz
    float depth;     // sweep, ± 0 .. 10 ms
    float delay;     // centre of the sweep, 1 .. 31 ms
    float voices;    // the count itself, 1 .. 4
    float feedback;  // share of the wet signal fed back into the lines
    float mix;       // share of the wet signal in the output

    // --- state ---
    // The sweep as a point turning on the unit circle: sin and cos of its
    // angle, turned on by one frame's angle each frame.
    double sweepSin = 0.0;
    double sweepCos = 1.0;
    DelayLine lines[2];  // per side: what entered it

private:
    struct Settings {
        int voiceCount;
        double stepSin, stepCos;  // of the sweep's angle per frame
        double delayFrames, depthFrames;
        // sin and cos of each voice's offset from the sweep, per side: voice k
        // lags k / voices of a cycle, the right side a quarter more.
        double offsetSin[2][kMaxVoices], offsetCos[2][kMaxVoices];
        double feedback;
        double dry, wet;
    };
    void updateSettings();

    double sampleRate;
    int capacity;
    bool settingsStale = true;
    Settings settings{};
};

}  // namespace synthplay
