// Rendering a song's channels on several threads gives the one-thread bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/mixer.h"
#include "lib/thread_pool.h"
#include "engine/song.h"
#include "tests/song_builder.h"

using namespace synthplay;
using namespace synthplay::testing;

namespace {

// A channel playing a short note pattern: overlapping notes, so several voices
// of each instrument sound (and draw) at once.
ChannelData instrumentChannel(DeviceEntry instrument, int firstNote) {
    ChannelData channel;
    channel.devices.push_back(std::move(instrument));
    for (int k = 0; k < 12; ++k) {
        const std::int32_t on = 137 * k + 11 * firstNote;
        channel.events.push_back({on, NoteEvent::NoteOn, firstNote + (k * 5) % 12, 100});
        channel.events.push_back({on + 400, NoteEvent::NoteOff, firstNote + (k * 5) % 12, 0});
    }
    std::sort(channel.events.begin(), channel.events.end(),
              [](const NoteEvent& a, const NoteEvent& b) { return a.time < b.time; });
    return channel;
}

// Analog voices with a noise level above 0 draw every frame, FM voices at each
// note-on; the drawing channels interleave with silent-noise analog ones, one
// channel holds both kinds, automation turns one channel's noise off and on
// again, and routes join them into a submix and the master.
SongData drawingSong() {
    SongData song = emptySong(0, 8000);
    // Oscillator 1 level 1, noise (index 15) 0.6; a short release (index 23).
    std::vector<float> noisy(24, 0.5f);
    noisy[0] = 0.0f, noisy[2] = 1.0f, noisy[7] = 0.0f, noisy[12] = 0.0f, noisy[15] = 0.6f, noisy[23] = 0.05f;
    std::vector<float> quiet = noisy;
    quiet[15] = 0.0f;
    const auto block = [](const std::vector<float>& v) {
        std::vector<std::uint8_t> bytes(v.size() * 4);
        std::memcpy(bytes.data(), v.data(), bytes.size());
        return bytes;
    };
    song.channels.push_back(instrumentChannel(deviceEntry(DeviceType::AnalogSynth, block(noisy)), 48));
    song.channels.push_back(instrumentChannel(deviceEntry(DeviceType::FmSynth, floatBlock({0.2f, 0.1f, 0.5f, 0.3f, 0.4f})), 60));
    song.channels.push_back(instrumentChannel(deviceEntry(DeviceType::AnalogSynth, block(quiet)), 55));
    song.channels.push_back(instrumentChannel(deviceEntry(DeviceType::AnalogSynth, block(noisy)), 67));
    song.channels.back().devices.push_back(deviceEntry(DeviceType::Equalizer));
    song.channels.push_back(instrumentChannel(deviceEntry(DeviceType::FmSynth, floatBlock({0.0f, 0.3f})), 72));
    song.channels.back().devices.push_back(deviceEntry(DeviceType::Crusher, floatBlock({0.5f, 0.2f, 0.7f})));
    // Noise (index 15) of channel 0 falls to 0, stays there a while and returns.
    song.channels[0].lanes.push_back({0, 15, {{1500, 0.6f}, {2000, 0.0f}, {3000, 0.0f}, {3500, 0.6f}}});
    // Two drawing instruments in one chain.
    song.channels.push_back(instrumentChannel(deviceEntry(DeviceType::FmSynth, floatBlock({0.1f, 0.4f})), 50));
    song.channels.back().devices.insert(song.channels.back().devices.begin(), deviceEntry(DeviceType::AnalogSynth, block(noisy)));
    ChannelData submix;
    submix.routes = {{0, 0, 0.8f}, {2, 0, 0.5f}, {4, 2, 1.0f}, {5, 0, 0.6f}};
    submix.devices.push_back(deviceEntry(DeviceType::Distortion));
    song.channels.push_back(std::move(submix));
    ChannelData master;
    master.gain = 0.7f;
    master.routes = {{1, 0, 1.0f}, {3, 0, 0.9f}, {6, 0, 1.0f}};
    song.channels.push_back(std::move(master));
    return song;
}

struct Rendering {
    std::vector<float> samples;
    // After every pass: the song's random state, then each channel's. A
    // parallel pass sets the song's from the channels' counted draws and
    // leaves each channel where its draws took it.
    std::vector<std::int32_t> randomStates;
    std::vector<float> submix;  // the submix channel's output, pass after pass
};

constexpr int kSubmix = 6;

Rendering render(int threads, int block, int frames) {
    ThreadPool pool(threads);
    Song song(drawingSong());
    song.setTaskRunner(&pool);
    Rendering r;
    std::vector<float> pass(2 * static_cast<std::size_t>(block));
    for (int done = 0; done < frames; done += block) {
        EXPECT_TRUE(song.render(pass.data(), block));
        r.samples.insert(r.samples.end(), pass.begin(), pass.end());
        song.channelOutput(kSubmix, pass.data());
        r.submix.insert(r.submix.end(), pass.begin(), pass.end());
        r.randomStates.push_back(song.mixer().random.state);
        for (const auto& channel : song.mixer().channels) r.randomStates.push_back(channel->random.state);
    }
    return r;
}

}  // namespace

TEST(ParallelRender, ThreadCountsGiveTheSameBytesAndRandomStates) {
    for (const int block : {1, 97, 1024}) {
        const int frames = block == 1 ? 4000 : 8000;
        const Rendering one = render(1, block, frames);
        // Threads interleave differently from run to run: a few runs give a
        // misplaced draw more chances to show.
        for (const int threads : {2, 4, 4}) {
            const Rendering many = render(threads, block, frames);
            ASSERT_EQ(one.samples.size(), many.samples.size());
            EXPECT_EQ(std::memcmp(one.samples.data(), many.samples.data(), one.samples.size() * sizeof(float)), 0)
                << "block " << block << ", " << threads << " threads";
            EXPECT_EQ(one.randomStates, many.randomStates) << "block " << block << ", " << threads << " threads";
        }
        float peak = 0.0f;
        for (float s : one.samples) peak = std::max(peak, std::fabs(s));
        EXPECT_GT(peak, 0.01f) << "block " << block;  // the song is heard, not silence
    }
}

// Calls of several passes each: a pass's channels start on the threads while
// the buses of the pass before still mix, into the other of two buffer sets.
// Each call leaves the song's random state and every channel's where the same
// passes rendered one by one on one thread leave them, and the channels' own
// outputs those of the call's last pass.
TEST(ParallelRender, SeveralPassesACallGiveTheOnePassBytes) {
    const int passPattern[] = {3, 1, 8, 2, 5, 8, 7};
    struct Case {
        int block;
        bool blockCapacity;  // buffers of one pass (two sets fit), or of one second (one set)
    };
    for (const Case c : {Case{1, true}, Case{97, true}, Case{1024, true}, Case{97, false}}) {
        int passes = 0;
        for (const int p : passPattern) passes += p;
        const Rendering one = render(1, c.block, passes * c.block);
        for (const int threads : {1, 2, 4, 4}) {
            const std::string where = "block " + std::to_string(c.block) + (c.blockCapacity ? "" : " (one-second buffers)") +
                                      ", " + std::to_string(threads) + " threads";
            ThreadPool pool(threads);
            Song song(drawingSong());
            if (c.blockCapacity) song.setMaxRenderFrames(c.block);
            song.setMaxPassesPerRender(8);
            ASSERT_EQ(song.maxPassesPerRender(), 8);
            song.setTaskRunner(&pool);
            const std::size_t stateCount = song.mixer().channels.size() + 1;
            std::vector<float> out, call(2 * static_cast<std::size_t>(8 * c.block)), bus(2 * static_cast<std::size_t>(c.block));
            int done = 0;
            for (const int p : passPattern) {
                ASSERT_TRUE(song.render(call.data(), c.block, p)) << where;
                out.insert(out.end(), call.begin(), call.begin() + 2 * p * c.block);
                done += p;
                // The states after the call's last pass.
                const auto states = one.randomStates.begin() + static_cast<std::ptrdiff_t>((done - 1) * stateCount);
                EXPECT_EQ(song.mixer().random.state, states[0]) << where << ", after pass " << done;
                for (std::size_t k = 0; k + 1 < stateCount; ++k) {
                    EXPECT_EQ(song.mixer().channels[k]->random.state, states[static_cast<std::ptrdiff_t>(k + 1)])
                        << where << ", channel " << k << " after pass " << done;
                }
                song.channelOutput(kSubmix, bus.data());
                EXPECT_EQ(std::memcmp(bus.data(), one.submix.data() + 2 * static_cast<std::ptrdiff_t>((done - 1) * c.block),
                                      bus.size() * sizeof(float)),
                          0)
                    << where << ", submix after pass " << done;
                EXPECT_EQ(song.position(), static_cast<std::int64_t>(done) * c.block);
            }
            ASSERT_EQ(one.samples.size(), out.size()) << where;
            EXPECT_EQ(std::memcmp(one.samples.data(), out.data(), out.size() * sizeof(float)), 0) << where;
        }
    }
}

TEST(ParallelRender, CancelledPassReturnsFalseOnEveryThreadCount) {
    for (const int threads : {1, 2, 4}) {
        ThreadPool pool(threads);
        Song song(drawingSong());
        song.setTaskRunner(&pool);
        std::atomic<bool> cancel{false};
        song.setCancelFlag(&cancel);
        std::vector<float> pass(2 * 256);
        EXPECT_TRUE(song.render(pass.data(), 256)) << threads;
        cancel.store(true);
        EXPECT_FALSE(song.render(pass.data(), 256)) << threads;
        EXPECT_EQ(song.position(), 256) << threads;
    }
}

TEST(ParallelRender, LoadSpreadThreadsJoinForAHeavyLoadLeaveForALightOneAndKeepTheBytes) {
    ThreadPool pool(4);
    LoadSpreadThreads threads(pool);
    EXPECT_EQ(threads.threadCount(), 1) << "a song starts on one thread";
    // The load seen before each pass, and the threads that pass uses: on at
    // kSpreadFromLoad, off only below kGatherBelowLoad.
    struct Step {
        double load;
        int threadCount;
    };
    const Step steps[] = {{0.05, 1}, {0.49, 1}, {0.5, 4}, {0.3, 4}, {0.2, 4}, {0.19, 1},
                          {0.3, 1},  {2.0, 4},  {0.0, 1}, {0.7, 4}, {0.1, 1}};
    constexpr int kBlock = 733;
    Song song(drawingSong());
    song.setTaskRunner(&threads);
    std::vector<float> out, pass(2 * kBlock);
    for (const Step& step : steps) {
        threads.observeLoad(step.load);
        EXPECT_EQ(threads.threadCount(), step.threadCount) << "load " << step.load;
        ASSERT_TRUE(song.render(pass.data(), kBlock));
        out.insert(out.end(), pass.begin(), pass.end());
    }
    const std::vector<float> one = render(1, kBlock, kBlock * static_cast<int>(std::size(steps))).samples;
    ASSERT_EQ(one.size(), out.size());
    EXPECT_EQ(std::memcmp(one.data(), out.data(), one.size() * sizeof(float)), 0);
}
