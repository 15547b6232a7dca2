// Live editing: the catch-up and swap of a new song version, and the reloader thread fed by real saves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/audio_device.h"
#include "app/audio_output.h"
#include "app/live_reload.h"
#include "lib/thread_pool.h"
#include "engine/song.h"
#include "songtext/song_text.h"

using namespace synthplay;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 8000;

// Two notes an octave apart on an FM synth, at a tempo that tells versions
// apart; no automation, so how the frames are split into passes does not
// change the sound.
std::string songText(int tempo, int rate = kRate, const std::string& lead = "A4") {
    return "tempo " + std::to_string(tempo) + "\nrate " + std::to_string(rate) +
           "\nchannel lead\n  device FmSynth\n  note 1:1 " + lead + " 2\n  note 2:1 A5 4\n"
           "channel master\n  route lead\n";
}

std::unique_ptr<Song> songOf(const std::string& text) {
    return std::make_unique<Song>(songtext::compileSongText(text, "song.txt", {}));
}

// Renders `frames` frames in passes of `pass`.
std::vector<std::int16_t> renderFrames(Song& song, int frames, int pass) {
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames) * 2);
    for (int done = 0; done < frames; done += pass) song.render(pcm.data() + 2 * done, std::min(pass, frames - done));
    return pcm;
}

bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace

TEST(CatchUpAndSwap, TheNewVersionTakesOverAtTheExactPositionAsIfItHadPlayedFromTheStart) {
    std::unique_ptr<Song> playing = songOf(songText(100));
    Song* const first = playing.get();
    PlayerSong player(*playing);
    player.playing = true;
    std::vector<std::int16_t> ring(2 * kRate);
    for (int pass = 0; pass < 3; ++pass) renderOutput(player, ring.data(), 2 * 3001);
    ASSERT_EQ(first->position(), 9003);

    const std::string nextText = songText(100, kRate, "E4");
    std::unique_ptr<Song> fresh = songOf(nextText);
    Song* const next = fresh.get();
    const std::atomic<bool> cancel{false};
    const std::unique_ptr<Song> replaced = catchUpAndSwap(player, playing, std::move(fresh), cancel);

    EXPECT_EQ(replaced.get(), first);
    EXPECT_EQ(playing.get(), next);
    EXPECT_EQ(player.song, next);
    EXPECT_EQ(next->position(), 9003);

    // What follows is what the new version plays at that point when it runs
    // from the start, passes of any length.
    std::unique_ptr<Song> reference = songOf(nextText);
    renderFrames(*reference, 9003, 777);
    const std::vector<std::int16_t> expected = renderFrames(*reference, 4000, 4000);
    std::vector<std::int16_t> heard(2 * 4000);
    renderOutput(player, heard.data(), 2 * 4000);
    EXPECT_EQ(heard, expected);
    EXPECT_NE(expected, std::vector<std::int16_t>(expected.size(), 0));
}

// The new version goes on where the player had the old one: on its render
// threads, and with the channels the listener muted still muted, index for
// index, where the new version has them.
TEST(CatchUpAndSwap, TheNewVersionKeepsTheOldOnesMutesAndThreads) {
    ThreadPool threads(2);
    std::unique_ptr<Song> playing = songOf(songText(100));
    playing->setTaskRunner(&threads);
    playing->setChannelMuted(0, true);
    PlayerSong player(*playing);
    player.playing = true;
    std::vector<std::int16_t> ring(2 * kRate);
    renderOutput(player, ring.data(), 2 * 1000);

    // Three channels where there were two: lead, an added pad, master.
    std::unique_ptr<Song> fresh = songOf(
        "tempo 100\nrate 8000\nchannel lead\n  device FmSynth\n  note 1:1 A4 2\nchannel pad\n  device FmSynth\n"
        "  note 1:1 E4 2\nchannel master\n  route lead\n  route pad\n");
    const std::atomic<bool> cancel{false};
    ASSERT_NE(catchUpAndSwap(player, playing, std::move(fresh), cancel), nullptr);
    EXPECT_EQ(playing->taskRunner(), &threads);
    EXPECT_TRUE(playing->channelMuted(0));
    EXPECT_FALSE(playing->channelMuted(1));
    EXPECT_FALSE(playing->channelMuted(2));
    renderOutput(player, ring.data(), 2 * 1000);
    EXPECT_EQ(playing->position(), 2000);
}

TEST(CatchUpAndSwap, ACancelledCatchUpLeavesThePlayingSongInPlace) {
    std::unique_ptr<Song> playing = songOf(songText(100));
    Song* const first = playing.get();
    PlayerSong player(*playing);
    player.playing = true;
    std::vector<std::int16_t> ring(2 * kRate);
    renderOutput(player, ring.data(), 2 * kRate);

    const std::atomic<bool> cancel{true};
    EXPECT_EQ(catchUpAndSwap(player, playing, songOf(songText(120)), cancel), nullptr);
    EXPECT_EQ(playing.get(), first);
    EXPECT_EQ(player.song, first);
}

class LiveReloadFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "synthplay-reload-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        songPath = (dir / "song.txt").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // Written in place: opened, written, closed.
    void saveInPlace(const std::string& text) const { std::ofstream(songPath, std::ios::binary) << text; }

    // Written to a temporary beside it, then renamed over it.
    void saveByRename(const std::string& text) const {
        const std::string temporary = (dir / ".song.txt.swp").string();
        std::ofstream(temporary, std::ios::binary) << text;
        fs::rename(temporary, songPath);
    }

    fs::path dir;
    std::string songPath;
};

TEST_F(LiveReloadFiles, SavedVersionsTakeOverWherePlayingHasGotToAndFailedOnesAreReported) {
    saveInPlace(songText(100));
    std::unique_ptr<Song> playing = songOf(songText(100));
    PlayerSong player(*playing);
    OutputRing ring(kRate);
    const std::unique_ptr<AudioDevice> device = openSilentAudioDevice(ring);
    AudioThread audio(player, ring);
    {
        const std::lock_guard<std::mutex> hold(player.lock);
        player.playing = true;
    }

    std::mutex reportLock;
    std::vector<std::string> reports;
    LiveReload reload(player, playing, {songPath, {}}, [&](const std::string& line) {
        const std::lock_guard<std::mutex> hold(reportLock);
        reports.push_back(line);
    });
    auto reportCount = [&] {
        const std::lock_guard<std::mutex> hold(reportLock);
        return reports.size();
    };
    auto lastReport = [&] {
        const std::lock_guard<std::mutex> hold(reportLock);
        return reports.back();
    };
    struct Playing {
        Song* song;
        std::int32_t tempo;
        std::int64_t position;
    };
    auto now = [&] {
        const std::lock_guard<std::mutex> hold(player.lock);
        return Playing{player.song, player.song->tempo(), player.song->position()};
    };
    ASSERT_TRUE(waitFor([&] { return now().position > kRate; }));

    // A save takes over from where the song is, not from the start.
    struct Save {
        const char* how;
        std::function<void()> save;
        std::int32_t tempo;
    };
    const Save saves[] = {
        {"in place", [&] { saveInPlace(songText(110)); }, 110},
        {"by rename", [&] { saveByRename(songText(120)); }, 120},
    };
    for (const Save& s : saves) {
        SCOPED_TRACE(s.how);
        const std::size_t reportsBefore = reportCount();
        const Playing before = now();
        s.save();
        ASSERT_TRUE(waitFor([&] { return now().tempo == s.tempo; }));
        EXPECT_GE(now().position, before.position);
        ASSERT_TRUE(waitFor([&] { return reportCount() > reportsBefore; }));
        EXPECT_EQ(lastReport().rfind(songPath + ": reloaded, playing on from 0:", 0), 0u) << lastReport();
    }

    // Saves that cannot take over are told, and the playing version goes on.
    const std::string whole = songText(130);
    const Save refused[] = {
        {"half written", [&] { saveInPlace(whole.substr(0, whole.find("FmSynth") + 3)); }, 120},
        {"another rate", [&] { saveInPlace(songText(130, 2 * kRate)); }, 120},
    };
    const char* const why[] = {"song.txt:4:", "the new version's rate 16000 Hz differs from the 8000 Hz"};
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        SCOPED_TRACE(refused[i].how);
        const std::size_t reportsBefore = reportCount();
        const Playing before = now();
        refused[i].save();
        ASSERT_TRUE(waitFor([&] { return reportCount() > reportsBefore; }));
        EXPECT_NE(lastReport().find(why[i]), std::string::npos) << lastReport();
        EXPECT_NE(lastReport().find("the previous version plays on"), std::string::npos) << lastReport();
        EXPECT_EQ(now().song, before.song);
        EXPECT_TRUE(waitFor([&] { return now().position > before.position; }));
    }

    // Other files in the folder are not the song.
    const Playing before = now();
    std::ofstream(dir / "notes.txt") << songText(140);
    saveInPlace(songText(150));
    ASSERT_TRUE(waitFor([&] { return now().tempo == 150; }));
    EXPECT_GE(now().position, before.position);

    reload.stop();
    audio.stop();
}
