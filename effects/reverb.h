// `Reverb`: a room from four delay lines in a lossless feedback network, with a set decay time.
#pragma once

#include "core/device.h"
#include "effects/delay_line.h"
#include "effects/one_pole.h"

namespace synthplay {

class Reverb : public Device {
public:
    static constexpr int kLines = 4;
    static constexpr int kDiffusers = 2;

    explicit Reverb(double sampleRate);

    void render(BufferSet buffers, int frames) override;
    void visitState(StateVisitor& visitor) override;
    // Through the table, then the settings are found again before the next render.
    void setParam(int index, float value, ParamSource source) override;

    // --- parameters, normalised as given (reverb_params.h maps them) ---
    float decay;     // RT60, 0.1 .. 20 s
    float preDelay;  // 0 .. 200 ms
    float size;      // scales the line lengths, 30 % .. 100 % of the longest
    float damping;   // low-pass in the loop; off at 20000 Hz
    float width;     // 0: a mono tail .. 1: the network's own stereo
    float mix;       // share of the tail in the output

    // --- state ---
    DelayLine preDelayLine;           // the input in mono, held back
    DelayLine diffusers[kDiffusers];  // two all-pass sections that thicken the input
    DelayLine lines[kLines];          // the network's delay lines
    OnePole dampingState[kLines];     // each line's low-pass

    // Line lengths in frames at a size, as the network uses them.
    static int lineFrames(int line, double size, double sampleRate);
    static int diffuserFrames(int diffuser, double sampleRate);
    static int preDelayCapacity(double sampleRate);

private:
    struct Settings {
        int preDelayFrames;
        int diffuserFrames[kDiffusers];
        int lineFrames[kLines];
        double lineGain[kLines];
        bool dampingOn;
        double dampingPole;
        double sideScale;
        double dry, wet;
    };
    void updateSettings();
    // The frames, with or without the damping low-passes.
    template <bool Damped>
    void renderFrames(BufferSet buffers, int frames);

    double sampleRate;
    bool settingsStale = true;
    Settings settings{};
};

}  // namespace synthplay
