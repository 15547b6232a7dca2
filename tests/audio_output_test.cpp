// The output ring and its refill pass: exactly the free span, in order, at least 1000 bytes; underruns as silence; prompt stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "app/audio_device.h"
#include "app/audio_output.h"
#include "engine/mixer.h"
#include "engine/song.h"
#include "engine/song_data.h"
#include "tests/song_builder.h"

using namespace synthplay;
using synthplay::testing::costlySong;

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
    // Written up to 2000 bytes before the ring's end; 5000 bytes free.
    ring.writtenBytes = 2 * ring.sizeBytes - 2000;
    ring.playedBytes = ring.sizeBytes + 3000;

    EXPECT_EQ(refillPlayedSpan(player, ring), 5000);
    EXPECT_EQ(ring.writtenBytes.load(), 2 * ring.sizeBytes + 3000);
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
    EXPECT_TRUE(ringAllBytes(3000, ring.sizeBytes - 2000, 0xab)) << "bytes waiting to be played were written";
}

TEST_F(RingFixture, RendersExactlyTheFreeSpanOnceItReachesTheMinimum) {
    constexpr std::int32_t kSize = 32000;
    struct Case {
        const char* name;
        std::int64_t written, played;
        std::int32_t rendered;
    };
    const Case cases[] = {
        {"nothing played", kSize, 0, 0},
        {"996 bytes", kSize + 4000, 4996, 0},
        {"996 bytes across the wrap", kSize + 31600, 32596, 0},
        {"exactly the minimum", kSize + 4000, 5000, 1000},
        {"the minimum across the wrap", kSize + 31600, 32600, 1000},
        // The device has played everything there was: the whole ring is free
        // and is rendered, none of it skipped.
        {"drained ring", 3 * kSize + 4000, 3 * kSize + 4000, kSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Song fresh(bytes);
        PlayerSong freshPlayer(fresh);
        freshPlayer.playing = true;
        fillRing(0xab);
        ring.writtenBytes = c.written;
        ring.playedBytes = c.played;

        EXPECT_EQ(refillPlayedSpan(freshPlayer, ring), c.rendered);
        EXPECT_EQ(fresh.position(), c.rendered / 4);
        EXPECT_EQ(ring.writtenBytes.load(), c.written + c.rendered);
        if (c.rendered == 0) {
            EXPECT_TRUE(ringAllBytes(0, ring.sizeBytes, 0xab));
        }
    }
}

TEST_F(RingFixture, LongSpansAreRenderedInPiecesThatAddUpToTheSameSong) {
    // A drained ring at 8000 Hz: 8000 frames in pieces of at most
    // kMaxPieceFrames, in order, continuing the song without a seam.
    ring.playedBytes = ring.sizeBytes;
    EXPECT_EQ(refillPlayedSpan(player, ring), ring.sizeBytes);
    EXPECT_EQ(masterPosition(), 8000);

    Song reference(bytes);
    std::vector<std::int16_t> expected(16000);
    for (int frame = 0; frame < 8000; frame += kMaxPieceFrames) {
        reference.render(expected.data() + 2 * frame, std::min(kMaxPieceFrames, 8000 - frame));
    }
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), ring.samples.get()));
}

TEST_F(RingFixture, WhileNotPlayingThePlayedSpanBecomesSilenceAndTheSongStands) {
    player.playing = false;
    fillRing(0xab);
    ring.writtenBytes = 2 * ring.sizeBytes - 4000;
    ring.playedBytes = ring.sizeBytes + 6000;

    EXPECT_EQ(refillPlayedSpan(player, ring), 10000);
    EXPECT_TRUE(ringAllBytes(ring.sizeBytes - 4000, ring.sizeBytes, 0));
    EXPECT_TRUE(ringAllBytes(0, 6000, 0));
    EXPECT_TRUE(ringAllBytes(6000, ring.sizeBytes - 4000, 0xab));
    for (const auto& channel : song.mixer().channels) EXPECT_EQ(channel->position, 0);
}

TEST_F(RingFixture, DeviceSidePlaysOnlyWhatWasRenderedAndCountsTheRestAsUnderrun) {
    for (std::int32_t i = 0; i < ring.sizeBytes / 2; ++i) ring.samples[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i | 1);
    const std::int16_t last = static_cast<std::int16_t>(ring.sizeBytes / 2);
    auto value = [](int i) { return static_cast<std::int16_t>(i | 1); };

    // Four rendered frames across the ring's end.
    ring.playedBytes = 5 * ring.sizeBytes - 8;
    ring.writtenBytes = 5 * ring.sizeBytes + 8;
    std::int16_t out[12];
    ring.play(reinterpret_cast<std::uint8_t*>(out), 16);
    const std::int16_t across[8] = {value(last - 4), value(last - 3), value(last - 2), value(last - 1),
                                    value(0), value(1), value(2), value(3)};
    EXPECT_TRUE(std::equal(out, out + 8, across));
    EXPECT_EQ(ring.playedBytes.load(), 5 * ring.sizeBytes + 8);
    EXPECT_EQ(ring.stats.underruns.load(), 0);

    // Nothing rendered: silence, not the audio of a second ago, and the
    // device waits where it is.
    ring.play(reinterpret_cast<std::uint8_t*>(out), 16);
    EXPECT_TRUE(std::all_of(out, out + 8, [](std::int16_t s) { return s == 0; }));
    EXPECT_EQ(ring.playedBytes.load(), 5 * ring.sizeBytes + 8);
    EXPECT_EQ(ring.stats.underruns.load(), 1);
    EXPECT_EQ(ring.stats.underrunFrames.load(), 4);

    // One frame rendered of the three asked for.
    ring.writtenBytes = 5 * ring.sizeBytes + 12;
    ring.play(reinterpret_cast<std::uint8_t*>(out), 12);
    EXPECT_EQ(out[0], value(4));
    EXPECT_EQ(out[1], value(5));
    EXPECT_TRUE(std::all_of(out + 2, out + 6, [](std::int16_t s) { return s == 0; }));
    EXPECT_EQ(ring.stats.underruns.load(), 2);
    EXPECT_EQ(ring.stats.underrunFrames.load(), 6);

    // The silent device's side keeps the same accounting.
    ring.writtenBytes = 5 * ring.sizeBytes + 20;
    ring.skip(24);
    EXPECT_EQ(ring.playedBytes.load(), 5 * ring.sizeBytes + 20);
    EXPECT_EQ(ring.stats.underruns.load(), 3);
    EXPECT_EQ(ring.stats.underrunFrames.load(), 10);
    EXPECT_EQ(ring.bufferedFrames(), 0);
}

TEST_F(RingFixture, StoppedAudioThreadStartsNoFurtherPass) {
    ring.playedBytes = 4000;
    AudioThread audio(player, ring);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ring.writtenBytes.load() != ring.sizeBytes + 4000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(ring.writtenBytes.load(), ring.sizeBytes + 4000);
    EXPECT_EQ(masterPosition(), 1000);

    audio.stop();
    ring.playedBytes = 8000;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ring.writtenBytes.load(), ring.sizeBytes + 4000);
    EXPECT_EQ(masterPosition(), 1000);
}

TEST(OutputRingWait, TheAudioThreadSleepsUntilTheDeviceHasPlayedTheMinimumSpanOrItIsStopped) {
    using Clock = std::chrono::steady_clock;
    // A limit no wait should reach: a lost wake-up shows as a wait this long.
    constexpr std::chrono::milliseconds kLimit{30000};
    OutputRing ring(8000);
    std::atomic<bool> stop{false};
    ASSERT_EQ(ring.freeBytes(), 0) << "the ring starts full of silence";

    // Played in pieces below the minimum, then one that reaches it.
    std::thread device([&ring] {
        for (const std::int32_t bytes : {400, 400, 400}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::vector<std::uint8_t> out(static_cast<std::size_t>(bytes));
            ring.play(out.data(), bytes);
        }
    });
    const Clock::time_point start = Clock::now();
    ring.waitForRoom(stop, kLimit);
    const auto waited = Clock::now() - start;
    device.join();
    EXPECT_LT(waited, kLimit / 2);
    EXPECT_GE(ring.freeBytes(), kMinimumWriteBytes) << "woken before there was a span to render";

    // Rendered up: the next wait ends with the stop, not with the limit.
    ring.writtenBytes.store(ring.playedBytes.load() + ring.sizeBytes);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.store(true);
        ring.wake();
    });
    const Clock::time_point again = Clock::now();
    ring.waitForRoom(stop, kLimit);
    EXPECT_LT(Clock::now() - again, kLimit / 2);
    stopper.join();
    // With room free or the stop set, no wait at all.
    ring.waitForRoom(stop, kLimit);
}

namespace {

// The last device of a song: writes frame numbers instead of sound, so every
// frame that reaches the device says which frame of the song it is, and takes
// `load` seconds of real time per second of audio.
class NumberingSlowDevice : public Device {
public:
    NumberingSlowDevice(double load, int rate) : Device(0), load(load), rate(rate) {}

    void render(BufferSet buffers, int frames) override {
        for (int i = 0; i < frames; ++i, ++next) {
            buffers[0][i] = static_cast<float>(next % kLowSpan + 1) / 32768.0f;
            buffers[1][i] = static_cast<float>(next / kLowSpan + 1) / 32768.0f;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(load * frames / rate));
    }

    // The frame number of a played frame; -1 for silence.
    static std::int64_t frameNumber(std::int16_t left, std::int16_t right) {
        if (left == 0) return -1;
        return std::int64_t{right - 1} * kLowSpan + (left - 1);
    }

private:
    static constexpr std::int64_t kLowSpan = 30000;
    const double load;
    const int rate;
    std::int64_t next = 0;
};

// A sound card stand-in that keeps what it plays: every 5 ms it takes the
// frames due by the clock, as the callback of a real device would.
class CapturingDevice {
public:
    explicit CapturingDevice(OutputRing& ring) : ring(ring) {
        played.reserve(static_cast<std::size_t>(ring.sampleRate) * 2 * 8);
        thread = std::thread([this] { run(); });
    }
    void stop() {
        stopping = true;
        thread.join();
    }

    std::vector<std::int16_t> played;  // interleaved
    std::int64_t shortCalls = 0;       // calls that got silence after the ring's first second

private:
    void run() {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        std::int64_t framesDone = 0;
        while (!stopping) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            const auto due = static_cast<std::int64_t>(elapsed * ring.sampleRate);
            if (due == framesDone) continue;
            const std::size_t from = played.size();
            played.resize(from + static_cast<std::size_t>(due - framesDone) * 2);
            ring.play(reinterpret_cast<std::uint8_t*>(played.data() + from), static_cast<std::int32_t>((due - framesDone) * 4));
            bool silent = false;
            for (std::size_t i = from; i < played.size(); i += 2)
                silent = silent || (i / 2 >= static_cast<std::size_t>(ring.sampleRate) && played[i] == 0);
            shortCalls += silent;
            framesDone = due;
        }
    }

    OutputRing& ring;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

}  // namespace

TEST(RingUnderrun, ASlowRendererIsHeardAsSilenceNeverAsOldAudioAndTheSongKeepsItsPlace) {
    constexpr int kRate = 8000;
    Song song(encodeSongData([] {
        SongData data;
        data.sampleRate = kRate;
        data.channels.resize(1);
        return data;
    }()));
    song.mixer().channels[0]->addDevice(std::make_unique<NumberingSlowDevice>(2.0, kRate));
    PlayerSong player(song);
    player.playing = true;
    OutputRing ring(kRate);

    CapturingDevice device(ring);
    {
        AudioThread audio(player, ring);
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        audio.stop();
    }
    device.stop();

    // The ring's first second is silence; after it, every frame is the song's
    // next frame or an underrun's silence: nothing replayed, nothing skipped.
    const std::vector<std::int16_t>& played = device.played;
    const std::int64_t playedFrames = static_cast<std::int64_t>(played.size() / 2);
    ASSERT_GT(playedFrames, 2 * kRate);
    std::int64_t songFrames = 0, silentFrames = 0;
    for (std::int64_t f = 0; f < playedFrames; ++f) {
        const std::int64_t number = NumberingSlowDevice::frameNumber(played[2 * f], played[2 * f + 1]);
        if (f < kRate) {
            ASSERT_EQ(number, -1) << "frame " << f << " of the initial silence";
        } else if (number < 0) {
            ++silentFrames;
        } else {
            ASSERT_EQ(number, songFrames) << "played frame " << f;
            ++songFrames;
        }
    }

    const PlaybackStats& stats = ring.stats;
    EXPECT_GT(songFrames, 0);
    EXPECT_GT(silentFrames, 0) << "the renderer kept up";
    EXPECT_EQ(stats.underrunFrames.load(), silentFrames);
    EXPECT_EQ(stats.underruns.load(), device.shortCalls);
    // Song time is what was played plus what waits in the ring.
    EXPECT_EQ(song.position(), songFrames + ring.bufferedFrames());
    EXPECT_GT(stats.renderLoad.load(), 1.5);
    EXPECT_LT(stats.renderLoad.load(), 4.0);
    EXPECT_TRUE(ring.stats.takeFallingBehind());
    EXPECT_FALSE(ring.stats.takeFallingBehind()) << "the message is given once";
}

TEST(RingUnderrun, StopCutsACostlyPassShort) {
    // Forty FM synths, each with every one of its 256 voices sounding: a
    // drained ring asks for a minute of work in one pass.
    constexpr int kSynths = 40;
    // What one synth costs for one piece, in this build on this machine.
    double pieceSeconds = 0.0;
    {
        Song one(costlySong(1));
        std::vector<std::int16_t> pcm(2 * kMaxPieceFrames);
        const auto start = std::chrono::steady_clock::now();
        one.render(pcm.data(), kMaxPieceFrames);
        pieceSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    Song song(costlySong(kSynths));
    PlayerSong player(song);
    player.playing = true;
    OutputRing ring(song.sampleRate());
    ring.playedBytes = ring.sizeBytes;

    AudioThread audio(player, ring);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto asked = std::chrono::steady_clock::now();
    audio.stop();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();

    EXPECT_LT(ring.writtenBytes.load(), 2 * ring.sizeBytes) << "the pass ended before the stop request";
    // At most the synth at work finishes its piece.
    EXPECT_LT(seconds, 2 * pieceSeconds + 0.05) << "one synth's piece takes " << pieceSeconds << " s";
    EXPECT_LT(seconds, 1.0);
}

TEST(SilentAudioDevice, ConsumesTheRingAtTheRealTimeByteRateAndThenUnderruns) {
    // Nothing renders: the device plays the ring's second of silence, then
    // counts every further frame as an underrun instead of playing it again.
    using Clock = std::chrono::steady_clock;
    OutputRing ring(8000);
    const Clock::time_point opened = Clock::now();
    {
        const auto device = openSilentAudioDevice(ring);
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - opened).count();
    const std::int64_t consumed = ring.playedBytes.load() + ring.stats.underrunFrames.load() * OutputRing::kFrameBytes;
    EXPECT_EQ(ring.playedBytes.load(), ring.sizeBytes);
    EXPECT_GE(ring.stats.underruns.load(), 1);
    EXPECT_LE(consumed, seconds * 32000 + 4);
    // Generous for a loaded machine: the device's clock runs on when its
    // thread is scheduled late, it only catches up at the next tick.
    EXPECT_GE(consumed, seconds * 32000 * 0.5);
}
