// `Compressor`: a peak compressor and limiter with soft knee, lookahead and a sidechain input.
#pragma once

#include "core/device.h"
#include "effects/delay_line.h"

namespace synthplay {

class Compressor : public Device {
public:
    explicit Compressor(double sampleRate);

    // Reads buffers 2 and 3 as the detector's input when `sidechain` is on.
    void render(BufferSet buffers, int frames) override;
    void visitState(StateVisitor& visitor) override;
    // Through the table, then the settings are found again before the next render.
    void setParam(int index, float value, ParamSource source) override;

    static int capacityFrames(double sampleRate);

    // --- parameters, normalised as given (compressor_params.h maps them) ---
    float threshold;  // −60 .. 0 dB
    float ratio;      // 1 .. 20
    float attack;     // 0 .. 100 ms
    float release;    // 1 .. 2000 ms
    float knee;       // 0 .. 24 dB
    float makeup;     // 0 .. 24 dB
    float lookahead;  // 0 .. 10 ms
    float sidechain;  // 1: detect from buffers 2 and 3
    float limit;      // 1: infinite ratio, and no sample above the threshold

    // --- state ---
    float envelope = 0.0f;  // the detector's peak level, linear
    DelayLine delayed[2];   // the input, held back by the lookahead

    // The threshold as a sample value in single precision, the limit's ceiling.
    float ceiling() const;

private:
    struct Settings {
        double thresholdDb, slope, kneeDb;
        double attackStep, releaseStep;
        double inputGain, outputGain;
        int lookaheadFrames;
        bool sidechain, limit;
        float ceiling;
    };
    void updateSettings();

    double sampleRate;
    int capacity;
    bool settingsStale = true;
    Settings settings{};
};

}  // namespace synthplay
