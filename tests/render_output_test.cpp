// The master conversion to 16-bit samples and the pass that advances the whole song.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/render_output.h"
#include "engine/song.h"
#include "tests/song_builder.h"

using namespace synthplay;
using namespace synthplay::testing;

TEST(RenderOutput, ConvertsWithTiesToEvenAndClamps) {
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

TEST(RenderOutput, InterleavesTheLastChannelAfterAdvancingEveryChannel) {
    std::unique_ptr<Song> song = bareSong(2);
    std::vector<std::string> log;
    song->channels[0]->devices.push_back(std::make_unique<RecordingDevice>(log, "first"));
    song->channels[1]->devices.push_back(std::make_unique<RampDevice>(1.0f / 32768));
    song->playing = true;

    std::vector<std::int16_t> region(8, 99);
    renderOutput(*song, region.data(), 6);
    EXPECT_EQ(region, (std::vector<std::int16_t>{1, -1, 2, -2, 3, -3, 99, 99}));
    renderOutput(*song, region.data(), 4);
    EXPECT_EQ(region, (std::vector<std::int16_t>{4, -4, 5, -5, 3, -3, 99, 99}));
    EXPECT_EQ(log, (std::vector<std::string>{"first: render 3", "first: render 2"}));
    EXPECT_EQ(song->channels[0]->position, 5);
    EXPECT_EQ(song->channels[1]->position, 5);
}

TEST(RenderOutput, WhileNotPlayingWritesSilenceAndHoldsTheSong) {
    std::unique_ptr<Song> song = bareSong(1);
    std::vector<std::string> log;
    song->channels[0]->devices.push_back(std::make_unique<RecordingDevice>(log, "a"));
    song->channels[0]->events = {{0, NoteEvent::NoteOn, 60, 127}};

    std::vector<std::int16_t> region(6, 99);
    renderOutput(*song, region.data(), 4);
    EXPECT_EQ(region, (std::vector<std::int16_t>{0, 0, 0, 0, 99, 99}));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(song->channels[0]->position, 0);

    song->playing = true;
    renderOutput(*song, region.data(), 4);
    EXPECT_EQ(log, (std::vector<std::string>{"a: on 60 v127 @0", "a: render 2"}));
}
