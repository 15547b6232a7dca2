// The output ring and its refill pass: exactly the played span, in order, at least 1000 bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "app/audio_device.h"
#include "app/audio_output.h"
#include "engine/song.h"
#include "engine/song_data.h"

using namespace synthplay;

namespace {

// One FM channel, which is also the master, playing a note from frame 0: every
// frame differs, so misplaced or reordered spans show.
std::vector<std::uint8_t> toneSong() {
    SongData song;
    song.sampleRate = 8000;  // a ring of 32000 bytes
    ChannelData channel;
    channel.devices.push_back(DeviceEntry{DeviceType::FmSynth, {}, 0});
    channel.events.push_back(NoteEvent{0, NoteEvent::NoteOn, 69, 127});
    song.channels.push_back(channel);
    return encodeSongData(song);
}

struct RingFixture : ::testing::Test {
    const std::vector<std::uint8_t> bytes = toneSong();
    Song song{bytes};
    PlayerSong player{song};
    OutputRing ring{song.sampleRate()};

    RingFixture() { player.playing = true; }

    std::int64_t masterPosition() const { return song.position(); }
    const std::uint8_t* ringBytes() const { return reinterpret_cast<const std::uint8_t*>(ring.samples.get()); }
    void fillRing(std::uint8_t value) {
        std::memset(ring.samples.get(), value, static_cast<std::size_t>(ring.sizeBytes));
    }
    bool ringAllBytes(std::int32_t from, std::int32_t to, std::uint8_t value) const {
        return std::all_of(ringBytes() + from, ringBytes() + to, [value](std::uint8_t b) { return b == value; });
    }
};

}  // namespace

TEST_F(RingFixture, WrappingSpanRendersTheTailThenTheHeadAsOneStretchOfSong) {
    ASSERT_EQ(ring.sizeBytes, 32000);
    fillRing(0xab);
    ring.writePosition = ring.sizeBytes - 2000;
    ring.playPosition = 3000;

    EXPECT_EQ(refillPlayedSpan(player, ring), 5000);
    EXPECT_EQ(ring.writePosition.load(), 3000);
    EXPECT_EQ(masterPosition(), 1250);

    // The same song rendered as the two calls the wrap calls for, laid end to end.
    Song reference(bytes);
    std::vector<std::int16_t> expected(2500);
    reference.render(expected.data(), 500);
    reference.render(expected.data() + 1000, 750);
    ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](std::int16_t s) { return s != 0; }));

    const std::int16_t* tail = ring.samples.get() + (ring.sizeBytes - 2000) / 2;
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 1000, tail));
    EXPECT_TRUE(std::equal(expected.begin() + 1000, expected.end(), ring.samples.get()));
    EXPECT_TRUE(ringAllBytes(3000, ring.sizeBytes - 2000, 0xab)) << "bytes outside the played span were written";
}

TEST_F(RingFixture, SpansUnderTheMinimumWaitForALaterPass) {
    struct Case {
        std::int32_t write, play, rendered;
    };
    const Case cases[] = {
        {0, 0, 0},           // nothing played
        {4000, 4996, 0},     // 996 bytes
        {31600, 596, 0},     // 996 bytes across the wrap
        {4000, 5000, 1000},  // exactly the minimum
        {31600, 600, 1000},  // the minimum across the wrap
        {4000, 3996, 31996}, // the play position lapped the write position
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "write " << c.write << ", play " << c.play);
        Song fresh(bytes);
        PlayerSong freshPlayer(fresh);
        freshPlayer.playing = true;
        fillRing(0xab);
        ring.writePosition = c.write;
        ring.playPosition = c.play;

        EXPECT_EQ(refillPlayedSpan(freshPlayer, ring), c.rendered);
        EXPECT_EQ(fresh.position(), c.rendered / 4);
        EXPECT_EQ(ring.writePosition.load(), c.rendered ? c.play : c.write);
        if (c.rendered == 0) {
            EXPECT_TRUE(ringAllBytes(0, ring.sizeBytes, 0xab));
        }
    }
}

TEST_F(RingFixture, WhileNotPlayingThePlayedSpanBecomesSilenceAndTheSongStands) {
    player.playing = false;
    fillRing(0xab);
    ring.writePosition = ring.sizeBytes - 4000;
    ring.playPosition = 6000;

    EXPECT_EQ(refillPlayedSpan(player, ring), 10000);
    EXPECT_TRUE(ringAllBytes(ring.sizeBytes - 4000, ring.sizeBytes, 0));
    EXPECT_TRUE(ringAllBytes(0, 6000, 0));
    EXPECT_TRUE(ringAllBytes(6000, ring.sizeBytes - 4000, 0xab));
    for (const auto& channel : song.mixer().channels) EXPECT_EQ(channel->position, 0);
}

TEST_F(RingFixture, DeviceSideCopiesAcrossTheEndAndAdvances) {
    for (std::int32_t i = 0; i < ring.sizeBytes / 2; ++i) ring.samples[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i);
    ring.playPosition = ring.sizeBytes - 8;
    std::int16_t out[8];
    ring.play(reinterpret_cast<std::uint8_t*>(out), 16);
    const std::int16_t last = static_cast<std::int16_t>(ring.sizeBytes / 2);
    const std::int16_t expected[8] = {static_cast<std::int16_t>(last - 4), static_cast<std::int16_t>(last - 3),
                                      static_cast<std::int16_t>(last - 2), static_cast<std::int16_t>(last - 1),
                                      0, 1, 2, 3};
    EXPECT_TRUE(std::equal(std::begin(out), std::end(out), expected));
    EXPECT_EQ(ring.playPosition.load(), 8);

    ring.skip(ring.sizeBytes * 2 + 12);
    EXPECT_EQ(ring.playPosition.load(), 20);
}

TEST_F(RingFixture, StoppedAudioThreadStartsNoFurtherPass) {
    ring.playPosition = 4000;
    AudioThread audio(player, ring);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ring.writePosition.load() != 4000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(ring.writePosition.load(), 4000);
    EXPECT_EQ(masterPosition(), 1000);

    audio.stop();
    ring.playPosition = 8000;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ring.writePosition.load(), 4000);
    EXPECT_EQ(masterPosition(), 1000);
}

TEST(SilentAudioDevice, ConsumesTheRingAtTheRealTimeByteRate) {
    using Clock = std::chrono::steady_clock;
    OutputRing ring(8000);
    const Clock::time_point opened = Clock::now();
    std::int64_t consumed = 0;
    {
        const auto device = openSilentAudioDevice(ring);
        // Summed per step so that the ring's wrap does not hide whole seconds.
        std::int32_t last = 0;
        for (int step = 0; step < 40; ++step) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const std::int32_t now = ring.playPosition.load();
            consumed += (now - last + ring.sizeBytes) % ring.sizeBytes;
            last = now;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - opened).count();
    EXPECT_EQ(consumed % OutputRing::kFrameBytes, 0);
    EXPECT_LE(consumed, seconds * 32000 + 4);
    // Generous for a loaded machine: the device's clock runs on when its
    // thread is scheduled late, it only catches up at the next tick.
    EXPECT_GE(consumed, seconds * 32000 * 0.5);
}
