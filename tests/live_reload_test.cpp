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
#include "tests/mono_wav.h"
#include "tests/song_builder.h"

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
    return std::make_unique<Song>(songtext::compileSongText(text, "song.txt"));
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

std::unique_ptr<SongVersion> versionOf(const std::string& text) {
    return std::make_unique<SongVersion>(songOf(text), true);
}

TEST(SwapBetweenPieces, TheNewVersionTakesOverAtTheExactPositionAsIfItHadPlayedFromTheStart) {
    auto first = versionOf(songText(100));
    SongVersion* const firstVersion = first.get();
    PlayerSong player(std::move(first));
    player.playing = true;
    std::vector<std::int16_t> ring(2 * kRate);
    for (int pass = 0; pass < 3; ++pass) renderOutput(player, ring.data(), 2 * 3001);
    ASSERT_EQ(player.position.load(), 9003);

    // Caught up to within the slack on another thread, the rest is the audio
    // thread's, between two pieces.
    const std::string nextText = songText(100, kRate, "E4");
    auto fresh = versionOf(nextText);
    renderFrames(*fresh->song, 9003 - 1500, 1024);
    SongVersion* const next = fresh.get();
    player.offered.store(fresh.release());
    applyBetweenPieces(player, nullptr);

    EXPECT_EQ(player.current.load(), next);
    EXPECT_EQ(player.song, next->song.get());
    EXPECT_EQ(player.retired.load(), firstVersion);
    EXPECT_EQ(next->song->position(), 9003);
    EXPECT_EQ(player.position.load(), 9003);
    delete player.retired.exchange(nullptr);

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
TEST(SwapBetweenPieces, TheNewVersionKeepsTheOldOnesMutesAndThreads) {
    ThreadPool threads(2);
    auto first = versionOf(songText(100));
    first->song->setTaskRunner(&threads);
    PlayerSong player(std::move(first));
    player.playing = true;
    ASSERT_TRUE(player.controls.push({SongControl::Kind::Mute, 0}));
    std::vector<std::int16_t> ring(2 * kRate);
    applyBetweenPieces(player, nullptr);
    EXPECT_TRUE(player.current.load()->mutes[0].load()) << "the mute is not published";
    EXPECT_EQ(player.controlsApplied.load(), 1u);
    renderOutput(player, ring.data(), 2 * 1000);

    // Three channels where there were two: lead, an added pad, master.
    auto fresh = versionOf(
        "tempo 100\nrate 8000\nchannel lead\n  device FmSynth\n  note 1:1 A4 2\nchannel pad\n  device FmSynth\n"
        "  note 1:1 E4 2\nchannel master\n  route lead\n  route pad\n");
    player.offered.store(fresh.release());
    applyBetweenPieces(player, nullptr);
    delete player.retired.exchange(nullptr);
    const SongVersion& playing = *player.current.load();
    EXPECT_EQ(playing.song->taskRunner(), &threads);
    EXPECT_TRUE(playing.mutes[0].load());
    EXPECT_FALSE(playing.mutes[1].load());
    EXPECT_FALSE(playing.mutes[2].load());
    renderOutput(player, ring.data(), 2 * 1000);
    EXPECT_EQ(playing.song->position(), 2000);
}

TEST(SwapBetweenPieces, AVersionTooFarBehindIsHandedBackAndTheNextWaitsForTheMainThread) {
    auto first = versionOf(songText(100));
    SongVersion* const firstVersion = first.get();
    PlayerSong player(std::move(first));
    player.playing = true;
    std::vector<std::int16_t> ring(2 * kRate);
    renderOutput(player, ring.data(), 2 * kRate);

    // Further behind than the audio thread renders between two pieces.
    auto behind = versionOf(songText(120));
    SongVersion* const offered = behind.get();
    player.offered.store(behind.release());
    applyBetweenPieces(player, nullptr);
    EXPECT_EQ(player.handedBack.load(), offered);
    EXPECT_EQ(player.current.load(), firstVersion);
    EXPECT_EQ(offered->song->position(), 0) << "the audio thread rendered a version it then refused";

    // A version from the start (the loop) swaps in at once, but not while the
    // one replaced before still waits to be freed.
    auto restart = versionOf(songText(100));
    restart->fromStart = true;
    SongVersion* const again = restart.get();
    player.retired.store(new SongVersion(songOf(songText(90)), true));
    player.offered.store(restart.release());
    applyBetweenPieces(player, nullptr);
    EXPECT_EQ(player.current.load(), firstVersion);
    delete player.retired.exchange(nullptr);
    applyBetweenPieces(player, nullptr);
    EXPECT_EQ(player.current.load(), again);
    EXPECT_EQ(player.position.load(), 0);
}

TEST(SwapBetweenPieces, SoloAndAllOnArePublishedOnceApplied) {
    // Two voices into a bus into the master.
    PlayerSong player(versionOf("tempo 100\nrate 8000\nchannel a\n  device FmSynth\nchannel b\n  device FmSynth\n"
                                "channel master\n  route a\n  route b\n"));
    const SongVersion& version = *player.current.load();
    ASSERT_TRUE(player.controls.push({SongControl::Kind::Solo, 1}));
    applyBetweenPieces(player, nullptr);
    EXPECT_TRUE(version.mutes[0].load());
    EXPECT_FALSE(version.mutes[1].load());
    EXPECT_FALSE(version.mutes[2].load());
    ASSERT_TRUE(player.controls.push({SongControl::Kind::AllOn, 0}));
    // A channel the version does not have is passed over.
    ASSERT_TRUE(player.controls.push({SongControl::Kind::Mute, 7}));
    applyBetweenPieces(player, nullptr);
    EXPECT_FALSE(version.mutes[0].load());
    EXPECT_EQ(player.controlsApplied.load(), 3u);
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

// The reloader and a real audio thread; the test thread is the main thread,
// which frees the versions the audio thread replaces.
struct ReloadingPlayer {
    // `files`: what the playing version was made from besides `songPath`.
    ReloadingPlayer(const std::string& text, const std::string& songPath, std::vector<fs::path> files = {})
        : player(versionOf(text)), ring(kRate), device(openSilentAudioDevice(ring)), audio(player, ring),
          reload(player, kRate, {songPath, {}, {}, std::move(files)}, true, [this](const std::string& line, bool) {
              const std::lock_guard<std::mutex> hold(reportLock);
              reports.push_back(line);
          }) {
        player.playing = true;
    }
    ~ReloadingPlayer() {
        reload.stop();
        audio.stop();
    }

    std::size_t reportCount() {
        const std::lock_guard<std::mutex> hold(reportLock);
        return reports.size();
    }
    std::string lastReport() {
        const std::lock_guard<std::mutex> hold(reportLock);
        return reports.back();
    }
    // Whether a report since the first `from` holds `part`.
    bool reportedSince(std::size_t from, const std::string& part) {
        const std::lock_guard<std::mutex> hold(reportLock);
        for (std::size_t i = from; i < reports.size(); ++i)
            if (reports[i].find(part) != std::string::npos) return true;
        return false;
    }
    struct Playing {
        const SongVersion* version;
        std::int32_t tempo;
        std::int64_t position;
    };
    Playing now() {
        delete player.retired.exchange(nullptr);
        const SongVersion* version = player.current.load();
        return Playing{version, version->tempo, player.position.load()};
    }

    PlayerSong player;
    OutputRing ring;
    std::unique_ptr<AudioDevice> device;
    AudioThread audio;
    std::mutex reportLock;
    std::vector<std::string> reports;
    LiveReload reload;
};

TEST_F(LiveReloadFiles, SavedVersionsTakeOverWherePlayingHasGotToAndFailedOnesAreReported) {
    saveInPlace(songText(100));
    ReloadingPlayer p(songText(100), songPath);
    ASSERT_TRUE(waitFor([&] { return p.now().position > kRate; }));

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
        const std::size_t reportsBefore = p.reportCount();
        const auto before = p.now();
        s.save();
        ASSERT_TRUE(waitFor([&] { return p.now().tempo == s.tempo; }));
        EXPECT_GE(p.now().position, before.position);
        ASSERT_TRUE(waitFor([&] { return p.reportCount() > reportsBefore; }));
        EXPECT_EQ(p.lastReport().rfind(songPath + ": reloaded, playing on from 0:", 0), 0u) << p.lastReport();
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
        const std::size_t reportsBefore = p.reportCount();
        const auto before = p.now();
        refused[i].save();
        ASSERT_TRUE(waitFor([&] { return p.reportCount() > reportsBefore; }));
        EXPECT_NE(p.lastReport().find(why[i]), std::string::npos) << p.lastReport();
        EXPECT_NE(p.lastReport().find("the previous version plays on"), std::string::npos) << p.lastReport();
        EXPECT_EQ(p.now().version, before.version);
        EXPECT_TRUE(waitFor([&] { return p.now().position > before.position; }));
    }

    // Other files in the folder are not the song.
    const auto before = p.now();
    std::ofstream(dir / "notes.txt") << songText(140);
    saveInPlace(songText(150));
    ASSERT_TRUE(waitFor([&] { return p.now().tempo == 150; }));
    EXPECT_GE(p.now().position, before.position);
}

// A version far slower than real time never reaches the playing position: it
// is given up after the limit with its render load, the old version playing
// on; a lighter save after it takes over.
TEST_F(LiveReloadFiles, AVersionTooHeavyToCatchUpIsReportedWithItsLoadAndALaterSaveReplacesIt) {
    const auto writeSong = [&](const SongData& song) {
        const std::vector<std::uint8_t> bytes = encodeSongData(song);
        std::ofstream(songPath, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
    };
    saveInPlace(songText(100));
    ReloadingPlayer p(songText(100), songPath);
    // Far enough in that the heavy version cannot render its way there.
    ASSERT_TRUE(waitFor([&] { return p.now().position > 2 * kRate; }));

    SongData heavy = synthplay::testing::costlySong(200, kRate);
    heavy.tempo = 110;
    const auto before = p.now();
    writeSong(heavy);
    ASSERT_TRUE(waitFor([&] { return p.reportCount() > 0; }));
    EXPECT_NE(p.lastReport().find("did not catch up with the playing position within 2 s (render load "),
              std::string::npos)
        << p.lastReport();
    EXPECT_NE(p.lastReport().find("the previous version plays on"), std::string::npos);
    EXPECT_EQ(p.now().version, before.version);

    saveInPlace(songText(120));
    ASSERT_TRUE(waitFor([&] { return p.now().tempo == 120; })) << p.lastReport();
}

// Stopping never waits for a catch-up under way.
TEST_F(LiveReloadFiles, StoppingAbandonsACatchUpAtOnce) {
    saveInPlace(songText(100));
    auto p = std::make_unique<ReloadingPlayer>(songText(100), songPath);
    ASSERT_TRUE(waitFor([&] { return p->now().position > kRate; }));
    const std::vector<std::uint8_t> heavy = encodeSongData(synthplay::testing::costlySong(400, kRate));
    std::ofstream(songPath, std::ios::binary).write(reinterpret_cast<const char*>(heavy.data()),
                                                    static_cast<std::streamsize>(heavy.size()));
    std::this_thread::sleep_for(500ms);  // loading, then rendering
    const auto asked = std::chrono::steady_clock::now();
    p->reload.stop();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_LT(seconds, 0.5);
    p.reset();
}

// Every file the song is made from is followed: the texts it includes and its
// samples reload it when saved, an include added by a version that does not
// compile is followed too (so that fixing it is seen), and the song deleted
// or its folder moved away is told of and watched for its return.
TEST_F(LiveReloadFiles, SavingAnyFileOfTheSongReloadsAndGoneFilesAreWatchedForTheirReturn) {
    fs::create_directory(dir / "parts");
    const auto writeFile = [&](const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    };
    const auto head = [](int tempo) { return "tempo " + std::to_string(tempo) + "\nrate 8000\n"; };
    const std::string body = "channel drums\n  device Sampler\n    sample \"kick.wav\"\n  note 1:1 C4 2\n"
                             "channel master\n  route drums\n";
    writeFile(dir / "parts" / "head.txt", head(100));
    writeFile(dir / "kick.wav", synthplay::testing::monoWav(400, kRate));
    saveInPlace("include \"parts/head.txt\"\n" + body);
    ReloadingPlayer p(songText(100), songPath, {dir / "parts" / "head.txt", dir / "kick.wav"});
    ASSERT_TRUE(waitFor([&] { return p.now().position > 0; }));

    SCOPED_TRACE("an included text saved");
    writeFile(dir / "parts" / "head.txt", head(110));
    ASSERT_TRUE(waitFor([&] { return p.now().tempo == 110; })) << p.lastReport();

    SCOPED_TRACE("a sample saved");
    std::size_t reports = p.reportCount();
    const SongVersion* before = p.now().version;
    writeFile(dir / "kick.wav", synthplay::testing::monoWav(800, kRate));
    ASSERT_TRUE(waitFor([&] { return p.now().version != before; })) << p.lastReport();
    EXPECT_TRUE(waitFor([&] { return p.reportedSince(reports, ": reloaded, playing on from "); }));

    SCOPED_TRACE("an include added with an error, then fixed");
    reports = p.reportCount();
    writeFile(dir / "parts" / "more.txt", "pattern riff\n  on 1:1 H4\n  on 2:1 J4\nend\n");
    saveInPlace("include \"parts/head.txt\"\ninclude \"parts/more.txt\"\n" + body);
    ASSERT_TRUE(waitFor([&] { return p.reportedSince(reports, "more.txt:2:"); })) << p.lastReport();
    const std::string broken = p.lastReport();
    EXPECT_EQ(broken.find('\n'), broken.find(" (the previous version plays on)\n") + 32)
        << "the remark belongs after the first error, not the last: " << broken;
    EXPECT_NE(broken.find("more.txt:3:"), std::string::npos) << broken;
    before = p.now().version;
    writeFile(dir / "parts" / "more.txt", "pattern riff\n  on 1:1 A4\nend\n");
    EXPECT_TRUE(waitFor([&] { return p.now().version != before; })) << p.lastReport();

    SCOPED_TRACE("the song deleted, then written again");
    reports = p.reportCount();
    fs::remove(songPath);
    ASSERT_TRUE(waitFor([&] { return p.reportedSince(reports, "song.txt: deleted or moved away"); }))
        << p.lastReport();
    saveInPlace("include \"parts/head.txt\"\n" + body);
    writeFile(dir / "parts" / "head.txt", head(120));
    ASSERT_TRUE(waitFor([&] { return p.now().tempo == 120; })) << p.lastReport();
    EXPECT_TRUE(p.reportedSince(reports, "song.txt: back"));

    SCOPED_TRACE("the folder moved away and back");
    reports = p.reportCount();
    const fs::path away = dir.string() + "-away";
    fs::rename(dir, away);
    ASSERT_TRUE(waitFor([&] { return p.reportedSince(reports, "the folder was moved away or deleted"); }))
        << p.lastReport();
    // Saves in the folder that went away are not the song's.
    std::ofstream(away / "parts" / "head.txt") << head(130);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(p.now().tempo, 120);
    fs::rename(away, dir);
    EXPECT_TRUE(waitFor([&] { return p.reportedSince(reports, ": the folder is back"); })) << p.lastReport();
    // Back, and what it holds now is loaded.
    ASSERT_TRUE(waitFor([&] { return p.now().tempo == 130; })) << p.lastReport();
    writeFile(dir / "parts" / "head.txt", head(140));
    EXPECT_TRUE(waitFor([&] { return p.now().tempo == 140; })) << p.lastReport();
}
