// The song facade: the master conversion to 16-bit samples, the pass that advances every channel, levels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/song.h"
#include "tests/song_builder.h"

using namespace synthplay;
using namespace synthplay::testing;

TEST(SongRender, ConvertsWithTiesToEvenAndClamps) {
    struct Case {
        float sample;
        std::int16_t expected;
    };
    constexpr float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {0.0f, 0},
        {0.5f / 32768, 0},           // ties go to the even neighbour
        {1.5f / 32768, 2},
        {2.5f / 32768, 2},
        {-0.5f / 32768, 0},
        {-1.5f / 32768, -2},
        {0.7f / 32768, 1},           // otherwise to the nearest
        {-0.3f / 32768, 0},
        {1000.25f / 32768, 1000},
        {32766.5f / 32768, 32766},
        {32767.0f / 32768, 32767},
        {32767.5f / 32768, 32767},   // rounds to 32768, clamped
        {1.0f, 32767},
        {-1.0f, -32768},
        {-32768.5f / 32768, -32768},
        {1.5f, 32767},               // beyond full scale: clamped, never wrapped
        {-3.0f, -32768},
        {2.0f, 32767},
        {inf, 32767},
        {-inf, -32768},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(toPcm16(c.sample), c.expected) << c.sample * 32768.0;
}

TEST(SongRender, InterleavesTheLastChannelAfterAdvancingEveryChannel) {
    Song song(emptySong(2));
    std::vector<std::string> log;
    Mixer& mixer = song.mixer();
    mixer.channels[0]->devices.push_back(std::make_unique<RecordingDevice>(log, "first"));
    mixer.channels[1]->devices.push_back(std::make_unique<RampDevice>(1.0f / 32768));

    std::vector<std::int16_t> region(8, 99);
    song.render(region.data(), 3);
    EXPECT_EQ(region, (std::vector<std::int16_t>{1, -1, 2, -2, 3, -3, 99, 99}));
    song.render(region.data(), 2);
    EXPECT_EQ(region, (std::vector<std::int16_t>{4, -4, 5, -5, 3, -3, 99, 99}));
    EXPECT_EQ(log, (std::vector<std::string>{"first: render 3", "first: render 2"}));
    EXPECT_EQ(mixer.channels[0]->position, 5);
    EXPECT_EQ(mixer.channels[1]->position, 5);
    EXPECT_EQ(song.position(), 5);

    // The float master is the same pair before conversion.
    std::vector<float> floats(4);
    song.render(floats.data(), 2);
    EXPECT_EQ(floats, (std::vector<float>{6.0f / 32768, -6.0f / 32768, 7.0f / 32768, -7.0f / 32768}));
}

TEST(SongRender, ChannelPeaksCoverTheLastRenderOfEachChannel) {
    Song song(emptySong(3));
    Mixer& mixer = song.mixer();
    mixer.channels[0]->devices.push_back(std::make_unique<RampDevice>(0.25f));
    mixer.channels[2]->routes = {{0, 0, 0.5f}};
    std::vector<float> peaks(3, -1.0f);
    song.channelPeaks(peaks);
    EXPECT_EQ(peaks, (std::vector<float>{0.0f, 0.0f, 0.0f})) << "nothing rendered yet";

    std::vector<std::int16_t> region(2 * 4);
    song.render(region.data(), 4);  // the ramp reaches 4 * 0.25 (and -1 on the right)
    song.channelPeaks(peaks);
    EXPECT_EQ(peaks, (std::vector<float>{1.0f, 0.0f, 0.5f}));
    song.render(region.data(), 1);  // 1.25 on this frame alone
    song.channelPeaks(peaks);
    EXPECT_EQ(peaks, (std::vector<float>{1.25f, 0.0f, 0.625f}));
}
