// `Delay`: a stereo echo with feedback, ping-pong, cuts inside the loop and a later right side.
#pragma once

#include "core/device.h"
#include "effects/delay_line.h"
#include "effects/one_pole.h"

namespace synthplay {

class Delay : public Device {
public:
    explicit Delay(double sampleRate);

    void render(BufferSet buffers, int frames) override;
    void visitState(StateVisitor& visitor) override;
    // Through the table, then the settings are found again before the next render.
    void setParam(int index, float value, ParamSource source) override;

    // The longest delay in frames at a rate: the longest time plus the longest spread.
    static int capacityFrames(double sampleRate);

    // --- parameters, normalised as given (delay_params.h maps them) ---
    float time;      // 1 .. 4000 ms
    float feedback;  // share of each echo in the next
    float mix;       // share of the echoes in the output
    float pingPong;  // 1: the echoes alternate sides
    float highCut;   // low-pass in the loop; off at 20000 Hz
    float lowCut;    // high-pass in the loop; off at 20 Hz
    float spread;    // the right side's extra delay, 0 .. 100 ms

    // --- per side (0 left, 1 right) ---
    DelayLine lines[2];  // what entered each side's loop
    OnePole highCutState[2];
    OnePole lowCutState[2];  // the low-pass whose output the high-pass removes

private:
    // What the parameters give, found again after a change.
    struct Settings {
        int delayFrames[2];
        double feedback;
        double dry, wet;
        bool pingPong;
        bool highCutOn, lowCutOn;
        double highCutPole, lowCutPole;
    };
    void updateSettings();

    double sampleRate;
    int capacity;
    bool settingsStale = true;
    Settings settings{};
};

}  // namespace synthplay
