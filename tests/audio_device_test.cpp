// The audio device's own buffer: sized from the song's rate, never a large part of the one-second ring.
#include <gtest/gtest.h>

#include "app/audio_device.h"

using namespace synthplay;

TEST(AudioDevice, TheBufferFollowsTheRateAndTheLatencyWithinAnEighthOfTheRing) {
    struct Case {
        int rate;
        double latencyMs;
        int frames;
    };
    const Case cases[] = {
        {44100, 0.0, 4096},   // about 93 ms
        {48000, 0.0, 4096},
        {192000, 0.0, 16384},
        {8000, 0.0, 512},
        {1000, 0.0, 64},      // the smallest buffer, still under an eighth of a 1000-frame ring
        {1024, 0.0, 64},
        {44100, 5.0, 256},
        {44100, 100.0, 4096},
        {44100, 1000.0, 4096},  // asked for a second: an eighth of the ring at most
        {192000, 1000.0, 16384},
    };
    for (const Case& c : cases) {
        const int frames = deviceBufferFrames(c.rate, c.latencyMs);
        EXPECT_EQ(frames, c.frames) << c.rate << " Hz, " << c.latencyMs << " ms";
        EXPECT_TRUE(frames <= c.rate / 8 || frames == 64) << c.rate;
        EXPECT_EQ(frames & (frames - 1), 0) << "a power of two";
    }
}
