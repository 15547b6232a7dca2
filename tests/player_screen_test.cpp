// The player's panel: times, bars and beats, fitting any terminal, and the meters' ballistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/level_meters.h"
#include "app/player_screen.h"

using namespace synthplay;

namespace {

PlayerView viewOf(int channels) {
    PlayerView view;
    view.name = "a song with a rather long name.bin";
    view.sampleRate = 44100;
    view.tempo = 120;
    view.positionFrames = 44100 * 65 + 4410 * 3;  // 1:05.3
    view.lengthFrames = 44100 * 200;
    view.channels.resize(static_cast<std::size_t>(channels));
    view.channels.back() = {-6.0, -3.0, false, ""};
    view.channels[0].muted = true;
    view.status = "channel 0 muted";
    return view;
}

}  // namespace

TEST(PlayerScreen, TimesAndBarsAndBeats) {
    EXPECT_EQ(formatTime(0.0), "0:00.0");
    EXPECT_EQ(formatTime(65.35), "1:05.3");
    EXPECT_EQ(formatTime(3600.0), "60:00.0");
    EXPECT_EQ(formatTime(-1.0), "0:00.0");
    // 120 bpm: two beats a second, four to the bar.
    EXPECT_EQ(formatBarBeat(0, 1000, 120), "1:1");
    EXPECT_EQ(formatBarBeat(499, 1000, 120), "1:1");
    EXPECT_EQ(formatBarBeat(500, 1000, 120), "1:2");
    EXPECT_EQ(formatBarBeat(2000, 1000, 120), "2:1");
    EXPECT_EQ(formatBarBeat(4250, 1000, 90), "2:3");
}

TEST(PlayerScreen, ThePanelFitsEveryTerminalByCuttingAndDroppingChannels) {
    struct Case {
        int width, height;
        std::size_t lines;
        std::string moreChannels;  // the line that counts the channels left out, if any
        std::string status;        // a status cut short ends in "…"
    };
    const Case cases[] = {
        {80, 24, 15, "", "channel 0 muted"},  // name, position, master, 10 channels, keys, status
        {80, 10, 10, "(6 more channels)", "channel 0 muted"},
        {20, 5, 5, "", "channel 0 muted"},    // name, position, master, keys, status
        {20, 4, 4, "", "channel 0 muted"},
        {9, 2, 2, "", "channel …"},
        {80, 1, 1, "", "channel 0 muted"},
    };
    const PlayerView view = viewOf(11);
    // Characters, not bytes: "…" is three bytes of UTF-8.
    const auto columns = [](const std::string& line) {
        return static_cast<int>(std::count_if(line.begin(), line.end(), [](char b) { return (b & 0xc0) != 0x80; }));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::vector<std::string> lines = panelLines(view, c.width, c.height);
        ASSERT_EQ(lines.size(), c.lines);
        for (const std::string& line : lines) EXPECT_LE(columns(line), c.width) << line;
        EXPECT_EQ(lines.back(), c.status);
        if (c.height > 1) {
            EXPECT_EQ(lines[0], view.name.substr(0, static_cast<std::size_t>(c.width)));
        }
        const bool counted = std::find(lines.begin(), lines.end(), c.moreChannels) != lines.end();
        EXPECT_TRUE(c.moreChannels.empty() || counted) << c.moreChannels;
    }
    const std::vector<std::string> full = panelLines(view, 80, 24);
    EXPECT_EQ(full[1], "1:05.3 / 3:20.0   bar 33:3   playing");
    EXPECT_EQ(full[2].substr(0, 17), "master     -6.0 [");
    EXPECT_EQ(full[2].size(), 80u);
    EXPECT_EQ(full[2].back(), ']');
    EXPECT_EQ(full[3].substr(0, 16), "ch 0    M  -inf ");
    EXPECT_EQ(full[13], "q quit  p pause  m<n> mute  s<n> solo  <- -> [ ] Home seek");
}

TEST(PlayerScreen, MetersRiseAtOnceHoldTheirPeakThenFall) {
    MeterBallistics meter;
    meter.update(0.5f, 0.1);  // -6 dB
    EXPECT_NEAR(meter.levelDb(), -6.02, 0.01);
    EXPECT_NEAR(meter.holdDb(), -6.02, 0.01);
    meter.update(0.0f, 0.5);  // silence: the level falls 24 dB a second, the hold stands
    EXPECT_NEAR(meter.levelDb(), -18.02, 0.01);
    EXPECT_NEAR(meter.holdDb(), -6.02, 0.01);
    meter.update(0.0f, 1.1);  // past the hold time: the hold drops to the level
    EXPECT_NEAR(meter.levelDb(), -44.42, 0.01);
    EXPECT_NEAR(meter.holdDb(), -44.42, 0.01);
    meter.update(0.0f, 10.0);
    EXPECT_EQ(meter.levelDb(), MeterBallistics::kFloorDb);
}

TEST(PlayerScreen, ChannelsWithNamesAreLabelledByNumberAndName) {
    PlayerView view = viewOf(4);
    view.channels[1].name = "lead";
    view.channels[2].name = "drums with a very long name indeed";
    const std::vector<std::string> lines = panelLines(view, 80, 24);
    // The label column widens to the longest label (cut at 20 characters),
    // and the master lines up with the channels.
    EXPECT_EQ(lines[2].substr(0, 29), "master" + std::string(14, ' ') + "   -6.0 [");
    EXPECT_EQ(lines[3].substr(0, 21), "ch 0" + std::string(16, ' ') + "M");
    EXPECT_EQ(lines[4].substr(0, 21), "1 lead" + std::string(15, ' '));
    EXPECT_EQ(lines[5].substr(0, 21), "2 drums with a very  ");
    for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;

    // A name in another script is cut between characters, never inside one.
    view.channels[1].name = "ベースライン・メロディー・ハーモニー・リズム";
    for (const std::string& line : panelLines(view, 80, 24)) {
        EXPECT_TRUE(line.empty() || (static_cast<unsigned char>(line.back()) & 0xc0) != 0xc0) << line;
    }
    EXPECT_EQ(panelLines(view, 80, 24)[4].substr(0, std::string("1 ベースライン・メロディー・ハ").size()),
              "1 ベースライン・メロディー・ハ");
}
