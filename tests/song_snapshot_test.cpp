// A song's state copied at any frame and put back plays on with exactly the bits of an uninterrupted render.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "data/embedded_song.h"
#include "engine/song.h"
#include "engine/song_data.h"
#include "lib/thread_pool.h"
#include "tests/song_builder.h"

using namespace synthplay;
using namespace synthplay::testing;

namespace {

struct Config {
    int block;
    int threads;
};

// Renders `frames` frames in blocks of `block` (the last one shorter).
std::vector<std::int16_t> renderFrames(Song& song, int block, std::int64_t frames) {
    std::vector<std::int16_t> out(2 * static_cast<std::size_t>(frames));
    for (std::int64_t done = 0; done < frames;) {
        const int n = static_cast<int>(std::min<std::int64_t>(block, frames - done));
        EXPECT_TRUE(song.render(out.data() + 2 * done, n));
        done += n;
    }
    return out;
}

// The points, on block boundaries, at which copies are taken: `count`
// distinct random blocks among the first `blocks`, in order.
std::vector<std::int64_t> randomBlockStarts(std::uint32_t seed, int count, std::int64_t blocks, int block) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::int64_t> pick(1, blocks - 1);
    std::vector<std::int64_t> starts;
    while (static_cast<int>(starts.size()) < count) {
        const std::int64_t at = pick(random) * block;
        if (std::find(starts.begin(), starts.end(), at) == starts.end()) starts.push_back(at);
    }
    std::sort(starts.begin(), starts.end());
    return starts;
}

// Renders `data` uninterrupted for `length` frames, taking a copy at each
// point; then puts every copy back, alternately into a second song built from
// the same data (the way a player seeks) and into the first one, now far
// past it, and checks that `window` frames from there are the same samples.
void expectCopiesPlayOnExactly(const SongData& data, Config config, const std::vector<std::int64_t>& points,
                               std::int64_t length, std::int64_t window) {
    SCOPED_TRACE("block " + std::to_string(config.block) + ", threads " + std::to_string(config.threads));
    ThreadPool pool(config.threads);
    Song original{SongData(data)};
    original.setTaskRunner(&pool);
    Song other{SongData(data)};
    other.setTaskRunner(&pool);

    std::vector<std::int16_t> uninterrupted;
    std::vector<SongState> copies;
    for (const std::int64_t point : points) {
        const std::vector<std::int16_t> part = renderFrames(original, config.block, point - original.position());
        uninterrupted.insert(uninterrupted.end(), part.begin(), part.end());
        copies.push_back(original.makeState());
        ASSERT_EQ(copies.back().frame(), point);
    }
    const std::vector<std::int16_t> rest = renderFrames(original, config.block, length - original.position());
    uninterrupted.insert(uninterrupted.end(), rest.begin(), rest.end());

    for (std::size_t k = 0; k < copies.size(); ++k) {
        Song& target = k % 2 == 0 ? other : original;
        ASSERT_TRUE(target.restoreState(copies[k]));
        ASSERT_EQ(target.position(), points[k]);
        // Whole blocks, as the uninterrupted render had them: a last, shorter
        // block would be a different render of its frames.
        const std::int64_t frames = std::min(window, length - points[k]) / config.block * config.block;
        const std::vector<std::int16_t> replay = renderFrames(target, config.block, frames);
        const auto from = uninterrupted.begin() + 2 * points[k];
        const auto mismatch = std::mismatch(replay.begin(), replay.end(), from);
        EXPECT_TRUE(mismatch.first == replay.end())
            << "copy taken at frame " << points[k] << " differs at frame "
            << points[k] + (mismatch.first - replay.begin()) / 2 << (k % 2 == 0 ? " (second song)" : " (same song)");
    }
}

}  // namespace

// The embedded song has every instrument, noise that draws every frame,
// routes into buses and automation lanes. Twenty points over its first
// half minute, half a second of sound after each.
TEST(SongSnapshot, TheEmbeddedSongPlaysOnExactlyFromTwentyRandomPoints) {
    const SongData data = parseSongData(embeddedSong());
    constexpr std::int64_t kLength = 30 * 44100;
    for (const Config config : {Config{441, 1}, Config{1024, 1}, Config{441, 2}, Config{1024, 2}}) {
        const auto points = randomBlockStarts(20260 + static_cast<std::uint32_t>(config.block), 20,
                                              kLength / config.block - 20, config.block);
        expectCopiesPlayOnExactly(data, config, points, kLength, 22050);
    }
}

// The studio effects keep long memories (delay lines, a reverb's network, a
// chorus sweep, a compressor's detector and lookahead), moved by lanes.
TEST(SongSnapshot, EveryStudioEffectPlaysOnExactly) {
    SongData data = emptySong(0, 8000);
    ChannelData channel;
    channel.devices.push_back(deviceEntry(DeviceType::FmSynth, floatBlock({0.2f, 0.1f, 0.5f, 0.3f, 0.6f})));
    for (const DeviceType type :
         {DeviceType::Chorus, DeviceType::Compressor, DeviceType::Delay, DeviceType::Reverb, DeviceType::Panner,
          DeviceType::Equalizer, DeviceType::Crusher, DeviceType::Distortion})
        channel.devices.push_back(deviceEntry(type));
    for (int k = 0; k < 40; ++k) {
        channel.events.push_back({700 * k, NoteEvent::NoteOn, 48 + (k * 7) % 24, 100});
        channel.events.push_back({700 * k + 500, NoteEvent::NoteOff, 48 + (k * 7) % 24, 0});
    }
    std::sort(channel.events.begin(), channel.events.end(),
              [](const NoteEvent& a, const NoteEvent& b) { return a.time < b.time; });
    // The delay's time (device 3), the reverb's size (4) and the chorus's
    // rate (1) move, so their settings are found again mid-song.
    channel.lanes.push_back({3, 0, {{0, 0.1f}, {14000, 0.4f}, {28000, 0.05f}}});
    channel.lanes.push_back({4, 2, {{0, 0.2f}, {20000, 0.9f}}});
    channel.lanes.push_back({1, 0, {{0, 0.0f}, {28000, 1.0f}}});
    data.channels.push_back(std::move(channel));
    ChannelData master;
    master.routes = {{0, 0, 1.0f}};
    master.devices.push_back(deviceEntry(DeviceType::Reverb, floatBlock({0.6f, 0.3f})));
    data.channels.push_back(std::move(master));

    constexpr std::int64_t kLength = 32000;
    for (const Config config : {Config{1, 1}, Config{250, 1}, Config{250, 2}}) {
        const auto points = randomBlockStarts(7, 20, kLength / config.block - 10, config.block);
        expectCopiesPlayOnExactly(data, config, points, kLength, 4000);
    }
}

// Notes played live and still waiting when the copy is taken are part of it.
TEST(SongSnapshot, LiveNotesWaitingAreCopiedAndACopyOfAnotherShapeIsRefused) {
    SongData data = emptySong(0, 8000);
    ChannelData channel;
    channel.devices.push_back(deviceEntry(DeviceType::AnalogSynth));
    data.channels.push_back(std::move(channel));
    Song song{SongData(data)};
    renderFrames(song, 100, 1000);
    ASSERT_TRUE(song.playNote(0, true, 60, 100, 1500));
    ASSERT_TRUE(song.playNote(0, false, 60, 0, 2500));
    const SongState copy = song.makeState();
    const std::vector<std::int16_t> played = renderFrames(song, 100, 3000);
    ASSERT_TRUE(std::any_of(played.begin(), played.end(), [](std::int16_t s) { return s != 0; }));

    Song fresh{SongData(data)};
    ASSERT_TRUE(fresh.restoreState(copy));
    EXPECT_EQ(renderFrames(fresh, 100, 3000), played);

    // Another song's copy, and an empty one, leave the song as it is.
    SongData bigger = data;
    bigger.channels.push_back(ChannelData{});
    Song other{std::move(bigger)};
    EXPECT_FALSE(other.restoreState(copy));
    EXPECT_FALSE(other.restoreState(SongState{}));
    EXPECT_EQ(other.position(), 0);
}
