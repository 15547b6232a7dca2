// The song facade: the master conversion to 16-bit samples, the pass that advances every channel, levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/mixer.h"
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
    mixer.channels[0]->addDevice(std::make_unique<RecordingDevice>(log, "first"));
    mixer.channels[1]->addDevice(std::make_unique<RampDevice>(1.0f / 32768));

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
    mixer.channels[0]->addDevice(std::make_unique<RampDevice>(0.25f));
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

namespace {

// Writes fixed samples into the main pair: the left side, and the right side
// as given.
class FixedSamplesDevice : public Device {
public:
    FixedSamplesDevice(std::vector<float> left, std::vector<float> right)
        : Device(0), left(std::move(left)), right(std::move(right)) {}
    void render(BufferSet out, int frames) override {
        std::copy_n(left.begin(), frames, out[0]);
        std::copy_n(right.begin(), frames, out[1]);
    }

private:
    const std::vector<float> left, right;
};

}  // namespace

TEST(SongRender, ChannelPeaksAreTheLargestMagnitudeWhereverItFallsAndPassOverNaN) {
    // Lengths around multiples of four put the peak in every position a
    // block of four samples has, and in the samples after the last block.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> left, right;
        float peak;
    };
    const Case cases[] = {
        {"one sample", {-0.5f}, {0.25f}, 0.5f},
        {"negative peak in the last whole block", {0.1f, 0.2f, 0.3f, 0.1f, -0.2f, 0.1f, -0.9f, 0.3f},
         {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f}, 0.9f},
        {"peak after the last whole block", {0.1f, 0.1f, 0.1f, 0.1f, 0.2f}, {0.f, 0.f, 0.f, 0.f, -0.7f}, 0.7f},
        {"peak in the second lane of the right side", {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f},
         {0.f, -0.6f, 0.f, 0.f, 0.f, 0.f}, 0.6f},
        {"NaN in every lane is passed over", {nan, nan, nan, nan, 0.3f, nan, nan}, {nan, -0.4f, nan, nan, nan, nan, nan},
         0.4f},
        {"NaN everywhere reads as silence", {nan, nan, nan, nan, nan}, {nan, nan, nan, nan, nan}, 0.0f},
        {"negative zero and infinity", {-0.0f, 0.0f, -inf, 0.5f}, {0.f, 0.f, 0.f, 0.f}, inf},
        {"negative zero alone is silence", {-0.0f, -0.0f, -0.0f, -0.0f, -0.0f}, {-0.0f, 0.f, 0.f, 0.f, 0.f}, 0.0f},
    };
    for (const Case& c : cases) {
        Song song(emptySong(1));
        song.mixer().channels[0]->addDevice(std::make_unique<FixedSamplesDevice>(c.left, c.right));
        std::vector<std::int16_t> region(2 * c.left.size());
        song.render(region.data(), static_cast<int>(c.left.size()));
        std::vector<float> peaks(1, -1.0f);
        song.channelPeaks(peaks);
        EXPECT_EQ(peaks[0], c.peak) << c.name;
        EXPECT_FALSE(std::signbit(peaks[0])) << c.name;
    }
}

namespace {

// Two FM voices in channels 0 and 1, both routed into the master (2) at unit gain.
SongData twoVoiceSong() {
    SongData song = emptySong(3);
    for (int c = 0; c < 2; ++c) song.channels[static_cast<std::size_t>(c)].devices = {deviceEntry(DeviceType::FmSynth)};
    song.channels[0].events = {{0, NoteEvent::NoteOn, 57, 100}, {3000, NoteEvent::NoteOff, 57, 0}};
    song.channels[1].events = {{100, NoteEvent::NoteOn, 64, 100}, {2500, NoteEvent::NoteOff, 64, 0}};
    song.channels[2].routes = {{0, 0, 1.0f}, {1, 0, 1.0f}};
    return song;
}

std::vector<float> renderFloats(Song& song, int frames) {
    std::vector<float> out(static_cast<std::size_t>(frames) * 2);
    song.render(out.data(), frames);
    return out;
}

std::vector<float> channelFloats(const Song& song, int channel) {
    std::vector<float> out(static_cast<std::size_t>(song.lastRenderFrames()) * 2);
    song.channelOutput(channel, out.data());
    return out;
}

}  // namespace

TEST(SongRender, AMutedChannelReachesNoRouteAndKeepsItsTime) {
    Song muted(twoVoiceSong());
    Song plain(twoVoiceSong());
    muted.setChannelMuted(0, true);
    EXPECT_TRUE(muted.channelMuted(0));
    // While muted the master is exactly the other voice as the unmuted song
    // renders it: the muted channel still draws from the song's random source.
    for (int pass = 0; pass < 3; ++pass) {
        const std::vector<float> master = renderFloats(muted, 500);
        renderFloats(plain, 500);
        EXPECT_EQ(master, channelFloats(plain, 1)) << "pass " << pass;
        EXPECT_EQ(channelFloats(muted, 0), std::vector<float>(1000, 0.0f));
    }
    // Unmuted, it is where it would have been had it never been muted.
    muted.setChannelMuted(0, false);
    EXPECT_EQ(renderFloats(muted, 500), renderFloats(plain, 500));
}

TEST(SongRender, SoloKeepsThePathToTheMasterAndTheSourcesOfTheSoloedChannel) {
    // 0 -> 2 (a bus) -> 4 (master); 1 -> 4; 3 is routed nowhere.
    SongData layout = emptySong(5);
    layout.channels[2].routes = {{0, 0, 1.0f}};
    layout.channels[4].routes = {{1, 0, 1.0f}, {2, 0, 1.0f}};
    Song song(std::move(layout));
    struct Case {
        int solo;
        std::vector<bool> muted;
    };
    const Case cases[] = {
        {0, {false, true, false, true, false}},
        {2, {false, true, false, true, false}},  // a bus is heard with its source
        {1, {true, false, true, true, false}},
        {3, {true, true, true, false, true}},    // nothing of it reaches the master
        {4, {false, false, false, true, false}},
    };
    for (const Case& c : cases) {
        song.soloChannel(c.solo);
        std::vector<bool> muted;
        for (int i = 0; i < song.channelCount(); ++i) muted.push_back(song.channelMuted(i));
        EXPECT_EQ(muted, c.muted) << "solo " << c.solo;
    }
    song.clearMutes();
    for (int i = 0; i < song.channelCount(); ++i) EXPECT_FALSE(song.channelMuted(i)) << i;
}

TEST(SongRender, ChannelOutputIsTheLastRenderOfOneChannelInterleaved) {
    Song song(emptySong(3));
    song.mixer().channels[0]->addDevice(std::make_unique<RampDevice>(0.25f));
    song.mixer().channels[2]->routes = {{0, 0, 0.5f}};
    std::vector<std::int16_t> region(2 * 3);
    song.render(region.data(), 2);
    song.render(region.data(), 3);
    std::vector<float> out(2 * 3);
    song.channelOutput(2, out.data());
    EXPECT_EQ(out, (std::vector<float>{0.375f, -0.375f, 0.5f, -0.5f, 0.625f, -0.625f}));
}
