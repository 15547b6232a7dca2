// The synthplay program as a listener meets it: pages in a real terminal, keys, signals, the audio stream.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "data/embedded_song.h"
#include "data/pages.h"
#include "engine/song_data.h"
#include "tests/program_under_test.h"
#include "tests/terminal_session.h"
#include "tests/song_builder.h"


using namespace synthplay;
namespace fs = std::filesystem;
using synthplay::testing::programPath;
using synthplay::testing::readFile;
using synthplay::testing::waitFor;
using namespace synthplay::testing::terminal;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> pageLines(int page) { return screenLines(std::string(kPages[static_cast<std::size_t>(page)])); }

// The page exactly, in the thirteen rows at the top of the screen, with the
// panel below it starting with the song's title.
bool pageShown(const std::vector<std::string>& screen, int page) {
    std::vector<std::string> rows = pageLines(page);
    rows.resize(13);
    return screen.size() > rows.size() && std::equal(rows.begin(), rows.end(), screen.begin()) &&
           screen[rows.size()] == "Amber Static";
}

// A fixed pause between presses: longer than a key repeat gap, so each press
// counts as its own, and short of a second, so the decoder's check that a
// press is not the first repeat of a held key is exercised too.
constexpr auto kBetweenPresses = 300ms;

}  // namespace

TEST(PlayerEndToEnd, SpaceTurnsPagesArrowsDoNotQuitEscapeEndsCleanly) {
    if (tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(fs::exists(programPath())) << programPath();
    TempDir dir;
    TerminalSession session(dir.path);

    ASSERT_TRUE(waitFor([&] { return pageShown(session.screen(), 0); })) << "no title page";
    for (int turn = 1; turn <= kPageCount; ++turn) {
        const int page = turn % kPageCount;
        std::this_thread::sleep_for(kBetweenPresses);
        session.press("Space");
        ASSERT_TRUE(waitFor([&] { return pageShown(session.screen(), page); })) << "page " << page + 1 << " not shown";
    }

    // Arrow keys start with the Escape byte but are not Escape.
    session.press("Up");
    session.press("Left");
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(session.finished());
    EXPECT_TRUE(pageShown(session.screen(), 0));

    session.press("Escape");
    ASSERT_TRUE(waitFor([&] { return session.finished(); })) << "Escape did not end the program";
    const auto [code, seconds] = session.result();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(session.screen(), screenLines(std::string(kFarewell)));
    EXPECT_EQ(readFile(dir.path / "stty.after"), readFile(dir.path / "stty.before")) << "terminal not restored";
    EXPECT_EQ(readFile(dir.path / "stderr.txt").find("no audio device"), std::string::npos);

    // The disk device plays in real time from shortly after start to the end,
    // writing each 4096-frame buffer before it waits out the buffer's time, so
    // it may be up to two buffers ahead of the clock; the ring's first second
    // is silence.
    const std::string audio = readFile(dir.path / "audio.raw");
    const double bytesPerSecond = 4.0 * parseSongData(embeddedSong()).sampleRate;
    EXPECT_EQ(audio.size() % 4, 0u);
    EXPECT_LE(static_cast<double>(audio.size()), seconds * bytesPerSecond + 2 * 4096 * 4);
    EXPECT_GE(static_cast<double>(audio.size()), (seconds - 1.5) * bytesPerSecond * 0.7) << seconds << " s";
    const std::size_t firstSecond = std::min(audio.size(), static_cast<std::size_t>(bytesPerSecond));
    EXPECT_TRUE(std::all_of(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(firstSecond),
                            [](char b) { return b == 0; }));
}

TEST(PlayerEndToEnd, SignalKeysEndTheSameCleanWayWithTheSignalsStatus) {
    if (tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(fs::exists(programPath())) << programPath();
    const std::pair<const char*, int> keys[] = {{"C-c", SIGINT}, {"C-\\\\", SIGQUIT}};
    for (const auto& [key, signalNumber] : keys) {
        SCOPED_TRACE(key);
        TempDir dir;
        TerminalSession session(dir.path);

        ASSERT_TRUE(waitFor([&] { return pageShown(session.screen(), 0); })) << "no title page";
        session.press(key);
        ASSERT_TRUE(waitFor([&] { return session.finished(); })) << "the key did not end the program";
        EXPECT_EQ(session.result().first, 128 + signalNumber);
        EXPECT_EQ(session.screen(), screenLines(std::string(kFarewell)));
        EXPECT_EQ(readFile(dir.path / "stty.after"), readFile(dir.path / "stty.before")) << "terminal not restored";
    }
}

TEST(PlayerEndToEnd, WithoutATerminalOrASoundCardItPlaysUntilSigterm) {
    ASSERT_TRUE(fs::exists(programPath())) << programPath();
    TempDir dir;
    const fs::path out = dir.path / "stdout.txt";
    const fs::path err = dir.path / "stderr.txt";

    const pid_t pid = synthplay::testing::spawnProgram({}, {"SDL_AUDIODRIVER=no-such-driver"}, out, err);
    ASSERT_GT(pid, 0);

    // The title page as plain text, then a progress line now and then.
    const std::string title(kPages[0]);
    const bool started = waitFor([&] { return contains(readFile(out), "Amber Static\n"); });
    // Playing on, with nothing on standard input to end it.
    std::this_thread::sleep_for(300ms);
    int status = 0;
    const bool stillPlaying = waitpid(pid, &status, WNOHANG) == 0;
    if (stillPlaying) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }

    ASSERT_TRUE(started) << readFile(out);
    ASSERT_TRUE(stillPlaying) << "ended before the signal";
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    const std::string shown = readFile(out);
    EXPECT_EQ(shown.substr(0, title.size()), title);
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << "escape sequences without a terminal";
    EXPECT_NE(shown.find("0:00.0 / 3:"), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.size() - kFarewell.size()), std::string(kFarewell));
    EXPECT_NE(readFile(err).find("no audio device could be opened"), std::string::npos) << readFile(err);
}

namespace {

// Two FM voices and a master; the last event is at 2 s, so the song ends
// 3 s later (its release tail).
fs::path writeTune(const fs::path& dir) {
    SongData song = synthplay::testing::emptySong(3, 8000);
    for (int c = 0; c < 2; ++c) song.channels[static_cast<std::size_t>(c)].devices = {synthplay::testing::deviceEntry(DeviceType::FmSynth)};
    song.channels[0].events = {{0, NoteEvent::NoteOn, 57, 100}, {16000, NoteEvent::NoteOff, 57, 0}};
    song.channels[1].events = {{0, NoteEvent::NoteOn, 64, 100}, {12000, NoteEvent::NoteOff, 64, 0}};
    song.channels[2].routes = {{0, 0, 1.0f}, {1, 0, 1.0f}};
    const std::vector<std::uint8_t> bytes = encodeSongData(song);
    const fs::path path = dir / "tune.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace

TEST(PlayerEndToEnd, ASongFileShowsItsNamePositionAndMetersAndTakesKeys) {
    if (tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    TerminalSession session(dir.path, "play --loop " + writeTune(dir.path).string());

    // The name, then the position against the length, moving.
    ASSERT_TRUE(waitFor([&] {
        const auto screen = session.screen();
        return screen.size() > 2 && screen[0] == "tune.bin" && contains(screen[1], "0:01.") &&
               contains(screen[1], "/ 0:02.0") && contains(screen[1], "bar ") && contains(screen[1], "playing");
    })) << "no name and position";
    EXPECT_TRUE(waitFor([&] {
        return anyLine(session.screen(), [](const std::string& l) { return l.rfind("master", 0) == 0 && contains(l, "#"); });
    })) << "the master meter does not move";

    session.press("p");
    ASSERT_TRUE(waitFor([&] { return contains(session.screen()[1], "paused"); })) << "p does not pause";
    // The second already in the ring is still heard, then the song stands.
    std::this_thread::sleep_for(1500ms);
    const std::string pausedAt = session.screen()[1];
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(session.screen()[1], pausedAt) << "the position moves while paused";
    session.press("Space");
    ASSERT_TRUE(waitFor([&] { return contains(session.screen()[1], "playing"); })) << "Space does not resume a song file";

    session.press("m");
    session.press("0");
    session.press("Enter");
    ASSERT_TRUE(waitFor([&] {
        const auto screen = session.screen();
        return screen.back() == "channel 0 muted" &&
               anyLine(screen, [](const std::string& l) { return l.rfind("ch 0    M", 0) == 0; });
    })) << "m 0 Enter does not mute channel 0";

    // A smaller window: the panel is drawn again for it, cut, never wrapped.
    session.resize(40, 8);
    ASSERT_TRUE(waitFor([&] {
        const auto screen = session.screen();
        return screen.size() <= 8 && !screen.empty() && screen[0] == "tune.bin" &&
               anyLine(screen, [](const std::string& l) { return l.rfind("master", 0) == 0 && l.size() == 40 && l.back() == ']'; }) &&
               std::all_of(screen.begin(), screen.end(), [](const std::string& l) { return l.size() <= 40; });
    })) << "no redraw for 40x8";

    // Past the end (5 s) it starts again with --loop.
    ASSERT_TRUE(waitFor([&] { return contains(session.screen()[1], "0:04."); })) << "no end reached";
    ASSERT_TRUE(waitFor([&] { return contains(session.screen()[1], "0:00."); })) << "no loop";
    EXPECT_FALSE(session.finished());

    session.press("q");
    ASSERT_TRUE(waitFor([&] { return session.finished(); })) << "q does not quit";
    EXPECT_EQ(session.result().first, 0);
    EXPECT_EQ(session.screen(), screenLines(std::string(kFarewell)));
    EXPECT_EQ(readFile(dir.path / "stty.after"), readFile(dir.path / "stty.before")) << "terminal not restored";
}

TEST(PlayerEndToEnd, ASongFileEndsAfterItsTail) {
    if (tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    TerminalSession session(dir.path, "play " + writeTune(dir.path).string());
    ASSERT_TRUE(waitFor([&] { return session.finished(); })) << "the player did not end with the song";
    const auto [code, seconds] = session.result();
    EXPECT_EQ(code, 0);
    // The last event at 2 s, the 3 s tail, and the second the ring delays it.
    EXPECT_GE(seconds, 5.9);
    EXPECT_LE(seconds, 12.0);
    EXPECT_EQ(session.screen(), screenLines(std::string(kFarewell)));
}

TEST(PlayerEndToEnd, TheLowestAndHighestRatesPlayInRealTime) {
    if (tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
    for (const int rate : {1000, 192000}) {
        SCOPED_TRACE(rate);
        TempDir dir;
        SongData song = synthplay::testing::emptySong(2, rate);
        song.channels[0].devices = {synthplay::testing::deviceEntry(DeviceType::FmSynth)};
        song.channels[0].events = {{0, NoteEvent::NoteOn, 57, 100}, {rate / 2, NoteEvent::NoteOff, 57, 0}};
        song.channels[1].routes = {{0, 0, 1.0f}};
        const std::vector<std::uint8_t> bytes = encodeSongData(song);
        const fs::path path = dir.path / "rate.bin";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

        TerminalSession session(dir.path, "play " + path.string());
        ASSERT_TRUE(waitFor([&] { return session.finished(); })) << "did not end";
        const auto [code, seconds] = session.result();
        EXPECT_EQ(code, 0);
        EXPECT_EQ(readFile(dir.path / "stderr.txt").find("no audio device"), std::string::npos);
        // A second of the ring's silence, then the note: sound in the second
        // second, and about as much audio as time went by.
        const std::string audio = readFile(dir.path / "audio.raw");
        const std::size_t second = static_cast<std::size_t>(rate) * 4;
        ASSERT_GT(audio.size(), 2 * second);
        EXPECT_TRUE(std::all_of(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(second) - 64, [](char b) { return b == 0; }));
        EXPECT_TRUE(std::any_of(audio.begin() + static_cast<std::ptrdiff_t>(second), audio.begin() + static_cast<std::ptrdiff_t>(2 * second),
                                [](char b) { return b != 0; }))
            << "no sound after the ring's first second";
        EXPECT_LE(static_cast<double>(audio.size()), seconds * rate * 4 + 65536);
    }
}

TEST(PlayerEndToEnd, RenderToStandardOutputPipesIntoAReader) {
    TempDir dir;
    const std::string program = programPath().string();
    const std::string file = (dir.path / "file.wav").string();
    ASSERT_EQ(std::system(("'" + program + "' render -o '" + file + "' --seconds 2 --quiet").c_str()), 0);

    // A pipe cannot seek: the reader takes the stream as it comes.
    FILE* pipe = popen(("'" + program + "' render -o - --seconds 2 2> '" + (dir.path / "err.txt").string() + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    SF_INFO info{};
    SNDFILE* stream = sf_open_fd(fileno(pipe), SFM_READ, &info, SF_FALSE);
    ASSERT_NE(stream, nullptr) << sf_strerror(nullptr);
    std::vector<std::int16_t> piped(static_cast<std::size_t>(2 * 44100 * 2));
    EXPECT_EQ(sf_readf_short(stream, piped.data(), 2 * 44100), 2 * 44100);
    sf_close(stream);
    EXPECT_EQ(pclose(pipe), 0);

    SF_INFO fileInfo{};
    SNDFILE* stored = sf_open(file.c_str(), SFM_READ, &fileInfo);
    ASSERT_NE(stored, nullptr);
    std::vector<std::int16_t> written(piped.size());
    EXPECT_EQ(sf_readf_short(stored, written.data(), 2 * 44100), 2 * 44100);
    sf_close(stored);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(piped, written);
    // Standard error is not a terminal: no progress bar there.
    EXPECT_EQ(readFile(dir.path / "err.txt"), "");
}

// A saved version longer and with more channels than the one playing: the
// length, the meters, the channel keys and the mutes follow it, the mutes
// carried over by index.
TEST(PlayerEndToEnd, AWatchedSongSavedWithMoreChannelsTakesTheKeysAndMetersAlong) {
    if (tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    // At 120 bpm a note of `beats` beats from the first one ends at beats / 2 s.
    const auto version = [](int voices, int beats) {
        std::string text = "tempo 120\nrate 8000\n";
        for (int v = 0; v < voices; ++v) {
            text += "channel\n  device FmSynth\n  note 1:1 A4 " + std::to_string(beats) + "\n";
        }
        // Unnamed channels, so that the meters show them by number.
        text += "channel\n";
        for (int v = 0; v < voices; ++v) text += "  route " + std::to_string(v) + "\n";
        return text;
    };
    const fs::path song = dir.path / "song.txt";
    std::ofstream(song) << version(1, 40);
    TerminalSession session(dir.path, "play --watch " + song.string());
    const auto shows = [&](const std::string& prefix) {
        return anyLine(session.screen(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    ASSERT_TRUE(waitFor([&] { return shows("ch 0") && contains(session.screen()[1], "/ 0:20.0"); })) << "no channel meters";
    session.press("m");
    session.press("0");
    ASSERT_TRUE(waitFor([&] { return shows("ch 0    M"); })) << "m 0 does not mute channel 0";

    std::ofstream(song) << version(3, 400);
    ASSERT_TRUE(waitFor([&] {
        return contains(session.screen()[1], "/ 3:20.0") && shows("ch 2") && shows("ch 0    M") && !shows("ch 1    M");
    })) << "the length and the meters do not follow the new version";
    session.press("s");
    session.press("2");
    ASSERT_TRUE(waitFor([&] {
        return session.screen().back() == "channel 2 solo" && shows("ch 0    M") && shows("ch 1    M") && !shows("ch 2    M");
    })) << "s 2 does not solo the new version's channel 2";

    session.press("q");
    ASSERT_TRUE(waitFor([&] { return session.finished(); })) << "q does not quit";
    EXPECT_EQ(session.result().first, 0) << readFile(dir.path / "stderr.txt");
}

namespace {

// 240 FM synths on one channel, or 6 channels of 40, each holding 256 notes:
// about a hundred times slower than real time, so one pass of the audio
// thread takes minutes.
fs::path writeHeavySong(const fs::path& dir, int channels, int synths) {
    SongData song = synthplay::testing::emptySong(channels + 1, 44100);
    for (int c = 0; c < channels; ++c) {
        ChannelData& channel = song.channels[static_cast<std::size_t>(c)];
        for (int s = 0; s < synths; ++s) channel.devices.push_back(synthplay::testing::deviceEntry(DeviceType::FmSynth));
        for (int note = 0; note < 256; ++note) channel.events.push_back({0, NoteEvent::NoteOn, note, 127});
        song.channels.back().routes.push_back({c, 0, 1.0f});
    }
    const std::vector<std::uint8_t> bytes = encodeSongData(song);
    const fs::path path = dir / ("heavy-" + std::to_string(channels) + ".bin");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Far below what the render of one pass of these songs takes (minutes), far
// above the tenth of a second a stop takes, for loaded machines.
constexpr auto kStopBound = 10s;

}  // namespace

TEST(PlayerEndToEnd, EscapeQAndSigtermEndPlayAtOnceOnSongsFarSlowerThanRealTime) {
    if (tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    const std::pair<int, int> shapes[] = {{1, 240}, {6, 40}};
    for (const auto& [channels, synths] : shapes) {
        const fs::path song = writeHeavySong(dir.path, channels, synths);
        for (const std::string key : {"Escape", "q"}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + key);
            const fs::path run = dir.path / (key + std::to_string(channels));
            fs::create_directory(run);
            TerminalSession session(run, "play " + song.string());
            ASSERT_TRUE(waitFor([&] { return !session.screen().empty() && session.screen()[0] == song.filename().string(); }));
            std::this_thread::sleep_for(1500ms);  // passes under way
            session.press(key);
            EXPECT_TRUE(waitFor([&] { return session.finished(); }, kStopBound)) << "the key waited for the render";
            ASSERT_TRUE(waitFor([&] { return session.finished(); }));
            EXPECT_EQ(session.result().first, 0);
        }
        SCOPED_TRACE(std::to_string(channels) + " channels, SIGTERM");
        const pid_t pid = synthplay::testing::spawnProgram({"play", song.string()}, {"SDL_AUDIODRIVER=dummy"},
                                                           dir.path / "out.txt", dir.path / "err.txt");
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(1500ms);
        kill(pid, SIGTERM);
        int status = 0;
        const bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, kStopBound);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(ended) << "SIGTERM waited for the render";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
    }
}

// A saved version whose sample is a pipe with no writer: the reload fails at
// once with the line that names it, the old version plays on, q still quits.
TEST(PlayerEndToEnd, AWatchedSongSavedWithAPipeForASampleIsRefusedAndQStillQuits) {
    if (tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    ASSERT_EQ(mkfifo((dir.path / "kick.wav").c_str(), 0666), 0);
    const fs::path song = dir.path / "song.txt";
    const std::string text = "tempo 120\nrate 8000\nchannel lead\n  device FmSynth\n  note 1:1 A4 400\nchannel master\n  route lead\n";
    std::ofstream(song) << text;
    // Named from the session's folder, so the message fits the 80 columns.
    TerminalSession session(dir.path, "play --watch song.txt");
    ASSERT_TRUE(waitFor([&] { return !session.screen().empty() && session.screen()[0] == "song.txt"; }));

    std::ofstream(song) << "tempo 120\nrate 8000\nchannel drums\n  device Sampler\n    sample kick.wav\n"
                           "channel master\n  route drums\n";
    ASSERT_TRUE(waitFor([&] {
        return anyLine(session.screen(), [](const std::string& l) { return l.rfind("song.txt:5:12: kick.wav is a pipe", 0) == 0; });
    })) << "the pipe was not refused:\n" << [&] {
        std::string shown;
        for (const std::string& line : session.screen()) shown += line + "\n";
        return shown;
    }();
    session.press("q");
    ASSERT_TRUE(waitFor([&] { return session.finished(); }, kStopBound)) << "q does not quit";
    EXPECT_EQ(session.result().first, 0);
}

namespace {

// Twelve bars of quarter notes of an FM synth at 120 bpm and 8000 Hz (a bar
// is 16000 frames); `variant` shifts the notes, so each version of the text
// sounds different. No lanes: where a render's passes fall does not change
// its samples, so what the player plays equals what a render writes.
fs::path writeScale(const fs::path& dir, int variant = 0) {
    static const char* const names[] = {"C4", "D4", "E4", "F4", "G4", "A4", "B4", "C5"};
    std::ostringstream text;
    text << "tempo 120\nrate 8000\n\nchannel lead\n  device FmSynth\n";
    for (int bar = 1; bar <= 12; ++bar) {
        for (int beat = 1; beat <= 4; ++beat)
            text << "  note " << bar << ":" << beat << " " << names[(bar * 4 + beat + variant) % 8] << " 1/2\n";
    }
    const fs::path path = dir / "scale.txt";
    // Written beside and moved into place, so that a reload never reads half a text.
    std::ofstream(dir / "scale.tmp") << text.str();
    fs::rename(dir / "scale.tmp", path);
    return path;
}

// The 16-bit samples of a render of the song from `start` (a --start
// position), `frames` frames long, as interleaved values.
std::vector<std::int16_t> renderedFrom(const fs::path& song, const std::string& start, int frames, const fs::path& dir) {
    const fs::path out = dir / "reference.wav";
    const std::string command = "'" + programPath().string() + "' render '" + song.string() + "' --start " + start +
                                " --frames " + std::to_string(frames) + " -o '" + out.string() + "' --quiet";
    if (std::system(command.c_str()) != 0) return {};
    SF_INFO info{};
    SNDFILE* file = sf_open(out.string().c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    return samples;
}

// Where `part` first occurs in what the disk device played, in frames; −1 if nowhere.
std::int64_t playedAt(const fs::path& audio, const std::vector<std::int16_t>& part) {
    const std::string bytes = readFile(audio);
    std::vector<std::int16_t> played(bytes.size() / 2);
    std::memcpy(played.data(), bytes.data(), played.size() * 2);
    if (part.empty()) return -1;
    const auto at = std::search(played.begin(), played.end(), part.begin(), part.end());
    return at == played.end() ? -1 : (at - played.begin()) / 2;
}

// The frame a status line "at 0:10.792 (frame 86336, bar 6:2); ..." names, or −1.
std::int64_t landedFrame(const std::vector<std::string>& screen, std::string* line = nullptr) {
    for (const std::string& l : screen) {
        const std::size_t at = l.find("(frame ");
        if (l.rfind("at ", 0) == 0 && at != std::string::npos) {
            if (line != nullptr) *line = l;
            return std::stoll(l.substr(at + 7));
        }
    }
    return -1;
}

}  // namespace

TEST(PlayerEndToEnd, SeeksLandOnTheirFrameAndPlayWhatARenderFromThereWrites) {
    if (tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    const fs::path song = writeScale(dir.path);
    TerminalSession session(dir.path, "play '" + song.string() + "' --start bar2:1");
    // Playing starts once the start has been reached: the screen shows bar 2 first.
    ASSERT_TRUE(waitFor([&] {
        const auto screen = session.screen();
        return screen.size() > 1 && contains(screen[1], "bar 2:") && contains(screen[1], "playing");
    })) << "no start at bar 2";

    struct Seek {
        const char* key;
        std::int64_t frame = -1;
    };
    Seek seeks[] = {{"Right"}, {"]"}, {"Left"}};
    std::int64_t before = -1;
    for (Seek& seek : seeks) {
        session.press(seek.key);
        std::string line;
        ASSERT_TRUE(waitFor([&] {
            seek.frame = landedFrame(session.screen(), &line);
            return seek.frame >= 0 && seek.frame != before;
        })) << seek.key << " lands nowhere";
        EXPECT_NE(line.find("snapshots "), std::string::npos) << line;
        before = seek.frame;
        // A second of what follows reaches the disk device a second later.
        std::this_thread::sleep_for(2500ms);
    }
    // ] lands on the first frame of a bar, and says which.
    EXPECT_EQ(seeks[1].frame % 16000, 0);
    session.press("q");
    ASSERT_TRUE(waitFor([&] { return session.finished(); }));
    EXPECT_EQ(session.result().first, 0);

    for (const Seek& seek : seeks) {
        // Half a second from the frame, as render --start writes it.
        char start[32];
        std::snprintf(start, sizeof start, "%.6f", static_cast<double>(seek.frame) / 8000.0);
        const std::vector<std::int16_t> reference = renderedFrom(song, start, 4000, dir.path);
        ASSERT_FALSE(reference.empty());
        EXPECT_GE(playedAt(dir.path / "audio.raw", reference), 0) << seek.key << " to frame " << seek.frame;
    }
}

TEST(PlayerEndToEnd, ALoopRegionPlaysAgainAndAgainAcrossThreeSaves) {
    if (tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    const fs::path song = writeScale(dir.path);
    TerminalSession session(dir.path, "play '" + song.string() + "' --watch --loop bar2:1-bar3:1");
    ASSERT_TRUE(waitFor([&] {
        const auto screen = session.screen();
        return screen.size() > 1 && contains(screen[1], "bar 2:") && contains(screen[1], "playing");
    })) << "the loop does not start at its region";

    for (int version = 1; version <= 3; ++version) {
        writeScale(dir.path, version);
        // The region of the new version, twice in a row: the loop goes on in it.
        std::vector<std::int16_t> twice = renderedFrom(song, "bar2:1", 16000, dir.path);
        ASSERT_EQ(twice.size(), 32000u);
        twice.insert(twice.end(), twice.begin(), twice.end());
        EXPECT_TRUE(waitFor([&] { return playedAt(dir.path / "audio.raw", twice) >= 0; }))
            << "version " << version << " is not heard looping";
        // Heard from bar 2 to the end of bar 2 only.
        for (int look = 0; look < 5; ++look) {
            const auto screen = session.screen();
            ASSERT_GT(screen.size(), 1u);
            EXPECT_TRUE(contains(screen[1], "bar 2:") || contains(screen[1], "bar 3:1")) << screen[1];
            std::this_thread::sleep_for(300ms);
        }
    }
    session.press("q");
    ASSERT_TRUE(waitFor([&] { return session.finished(); }));
    EXPECT_EQ(session.result().first, 0);
}
