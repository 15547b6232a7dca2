// Live editing as a user meets it: a song text and the files it is made of saved anew, deleted, moved; the new version heard, the news told.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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

#include "tests/mono_wav.h"
#include "tests/program_under_test.h"
#include "tests/terminal_session.h"


namespace fs = std::filesystem;
using synthplay::testing::programPath;
using synthplay::testing::readFile;
using synthplay::testing::waitFor;
using namespace std::chrono_literals;

namespace {

// Silence, or a long FM note from the first beat: which version plays is
// heard in the audio.
std::string songText(bool withNote) {
    std::string text = "tempo 120\nrate 8000\nchannel lead\n  device FmSynth\n";
    if (withNote) text += "  note 1:1 A4 400\n";
    return text + "channel master\n  route lead\n";
}

}  // namespace

TEST(LiveEditEndToEnd, ASavedTextIsHeardAndABrokenSaveIsReportedWhileTheOldVersionPlaysOn) {
    ASSERT_TRUE(fs::exists(programPath())) << programPath();
    std::string pattern = (fs::temp_directory_path() / "synthplay-live-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const fs::path song = dir / "song.txt";
    const fs::path out = dir / "stdout.txt";
    const fs::path err = dir / "stderr.txt";
    const fs::path audio = dir / "audio.raw";
    std::ofstream(song) << songText(false);

    // SDL's disk driver plays in real time into a file.
    const pid_t pid = synthplay::testing::spawnProgram(
        {song.string(), "--watch"}, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio.string()}, out, err);
    ASSERT_GT(pid, 0);

    const bool started = waitFor([&] { return !readFile(out).empty() && fs::exists(audio); });
    std::ofstream(song) << songText(true);
    const bool reloaded = waitFor([&] { return readFile(err).find(": reloaded, playing on from ") != std::string::npos; });
    // Half a save: the device line cut short.
    std::ofstream(song) << songText(true).substr(0, 40);
    const bool reported = waitFor([&] { return readFile(err).find("song.txt:4:") != std::string::npos; });
    // The new version plays on: sound arrives once the ring has gone round.
    const auto loud = [&] {
        const std::string played = readFile(audio);
        return std::any_of(played.begin(), played.end(), [](char b) { return b != 0; });
    };
    const bool heard = waitFor(loud);
    int status = 0;
    const bool stillPlaying = waitpid(pid, &status, WNOHANG) == 0;
    if (stillPlaying) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    const std::string errors = readFile(err);
    fs::remove_all(dir);

    ASSERT_TRUE(started);
    EXPECT_TRUE(reloaded) << errors;
    EXPECT_TRUE(reported) << errors;
    EXPECT_NE(errors.find("(the previous version plays on)"), std::string::npos) << errors;
    EXPECT_TRUE(heard);
    EXPECT_TRUE(stillPlaying) << errors;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
}

// ---------------------------------------------------------------- in a terminal

namespace {

using namespace synthplay::testing::terminal;

// A drum channel playing a sample, its header in an included text: the
// length shown is where the note of `beats` beats ends (at 120 bpm, beats / 2 s).
struct DrumSong {
    explicit DrumSong(const fs::path& folder) : folder(folder) {
        fs::create_directories(folder / "parts");
        writeHead(120);
        writeSample(400);
        writeSong(8);
    }
    void writeHead(int tempo) const {
        std::ofstream(folder / "parts" / "head.txt") << "tempo " << tempo << "\nrate 8000\n";
    }
    void writeSample(int frames) const {
        std::ofstream(folder / "kick.wav", std::ios::binary) << synthplay::testing::monoWav(frames, 8000);
    }
    void writeSong(int beats, const std::string& extra = "") const {
        std::ofstream(folder / "song.txt") << "include \"parts/head.txt\"\nchannel drums\n  device Sampler\n"
                                              "    sample \"kick.wav\"\n  note 1:1 C4 "
                                           << beats << "\n" << extra << "channel master\n  route drums\n";
    }
    const fs::path folder;
};

// Two errors, the first one's line far wider than the screen.
const std::string kTwoErrors = "  device Reverb" + std::string(60, 'b') + "\n  note 1:1 H4 1\n";

bool startsWith(const std::string& line, const std::string& part) { return line.rfind(part, 0) == 0; }

// Standard error without the notes SDL's disk driver prints there.
std::string withoutSdlNotes(const std::string& text) {
    std::istringstream in(text);
    std::string kept;
    for (std::string line; std::getline(in, line);)
        if (!startsWith(line, "CRITICAL: ")) kept += line + "\n";
    return kept;
}

std::string shown(const std::vector<std::string>& screen) {
    std::string text;
    for (const std::string& line : screen) text += line + "\n";
    return text;
}

}  // namespace

// The status line holds one message at a time, each replacing the last to the
// line's end; saving an included text or a sample reloads the song; the
// errors are printed on standard error once the screen is gone.
TEST(LiveEditEndToEnd, IncludesAndSamplesReloadAndTheStatusLineShowsOneMessageAtATime) {
    if (tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    const DrumSong song(dir.path);
    TerminalSession session(dir.path, "play --watch song.txt");
    const auto status = [&] {
        const std::vector<std::string> screen = session.screen();
        return screen.empty() ? std::string() : screen.back();
    };
    const auto lengthShown = [&](const std::string& length) {
        const std::vector<std::string> screen = session.screen();
        return screen.size() > 1 && contains(screen[1], "/ " + length);
    };
    ASSERT_TRUE(waitFor([&] { return lengthShown("0:04.0"); })) << shown(session.screen());

    song.writeSong(8, kTwoErrors);
    ASSERT_TRUE(waitFor([&] { return startsWith(status(), "song.txt:6:10: unknown device type"); }))
        << shown(session.screen());
    const std::string broken = status();
    EXPECT_EQ(broken.size() - broken.rfind("… (+1 more)"), std::string("… (+1 more)").size()) << broken;
    EXPECT_LE(broken.size(), 80u + 2) << "one line of the screen's width (the … is three bytes)";

    // A short message after the long one: nothing of the long one is left.
    session.press("m");
    session.press("0");
    ASSERT_TRUE(waitFor([&] { return status() == "channel 0 (drums) muted"; })) << shown(session.screen());

    struct Save {
        const char* what;
        std::function<void()> save;
        std::string length;  // shown once the new version plays
    };
    const Save saves[] = {
        {"the song text mended", [&] { song.writeSong(16); }, "0:08.0"},
        {"the included header", [&] { song.writeHead(60); }, "0:16.0"},
        {"the sample", [&] { song.writeSample(800); }, "0:16.0"},
    };
    for (const Save& s : saves) {
        SCOPED_TRACE(s.what);
        session.press("m");
        session.press("0");
        ASSERT_TRUE(waitFor([&] { return startsWith(status(), "channel 0 (drums) "); })) << shown(session.screen());
        s.save();
        ASSERT_TRUE(waitFor([&] { return startsWith(status(), "song.txt: reloaded, playing on from "); }))
            << shown(session.screen());
        EXPECT_TRUE(waitFor([&] { return lengthShown(s.length); })) << shown(session.screen());
    }

    session.press("q");
    ASSERT_TRUE(waitFor([&] { return session.finished(); }));
    EXPECT_EQ(session.result().first, 0);
    const std::string errors = withoutSdlNotes(readFile(dir.path / "stderr.txt"));
    EXPECT_EQ(errors.rfind("synthplay: song.txt:6:10: unknown device type 'Reverbbbb", 0), 0u) << errors;
    EXPECT_NE(errors.find(" (the previous version plays on)\nsynthplay: song.txt:7:"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("reloaded"), std::string::npos) << "errors only: " << errors;
}

// The song deleted and written again, its folder moved away and back: each is
// told, the song is watched again, and --log has every piece as it comes.
TEST(LiveEditEndToEnd, ASongDeletedOrItsFolderMovedAwayIsToldAndWatchedAgainWithALog) {
    if (tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    const fs::path folder = dir.path / "songs";
    const DrumSong song(folder);
    TerminalSession session(dir.path, "play --watch songs/song.txt --log session.log");
    const auto status = [&] {
        const std::vector<std::string> screen = session.screen();
        return screen.empty() ? std::string() : screen.back();
    };
    const fs::path log = dir.path / "session.log";
    const auto logged = [&](const std::string& part) { return contains(readFile(log), part); };
    ASSERT_TRUE(waitFor([&] { return contains(session.screen().size() > 1 ? session.screen()[1] : "", "/ 0:04.0"); }))
        << shown(session.screen());

    fs::remove(folder / "song.txt");
    ASSERT_TRUE(waitFor([&] { return startsWith(status(), "songs/song.txt: deleted or moved away; the song plays on"); }))
        << shown(session.screen());
    EXPECT_TRUE(waitFor([&] { return logged(" songs/song.txt: deleted or moved away"); })) << "as it comes";
    song.writeSong(16);
    ASSERT_TRUE(waitFor([&] { return startsWith(status(), "songs/song.txt: reloaded, playing on from "); }))
        << shown(session.screen());

    fs::rename(folder, dir.path / "away");
    ASSERT_TRUE(waitFor([&] { return startsWith(status(), "songs: the folder was moved away or deleted"); }))
        << shown(session.screen());
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(startsWith(status(), "songs: the folder was moved away or deleted"))
        << "the folder inside it went with it: " << shown(session.screen());
    fs::rename(dir.path / "away", folder);
    ASSERT_TRUE(waitFor([&] { return startsWith(status(), "songs/song.txt: reloaded, playing on from "); }))
        << shown(session.screen());
    song.writeHead(60);
    EXPECT_TRUE(waitFor([&] { return contains(session.screen()[1], "/ 0:16.0"); })) << "watched again";

    session.press("q");
    ASSERT_TRUE(waitFor([&] { return session.finished(); }));
    EXPECT_EQ(session.result().first, 0);
    EXPECT_EQ(withoutSdlNotes(readFile(dir.path / "stderr.txt")), "synthplay: 2 errors of this session are in session.log\n");
    // Each line after the time it came at, in the order things happened.
    const std::string text = readFile(log);
    std::size_t at = 0;
    for (const std::string part : {" songs/song.txt: deleted or moved away", " songs/song.txt: back",
                                   " songs/song.txt: reloaded", " songs: the folder was moved away or deleted",
                                   " songs: the folder is back", " songs/song.txt: reloaded"}) {
        SCOPED_TRACE(part);
        at = text.find(part, at);
        ASSERT_NE(at, std::string::npos) << text;
        const std::size_t lineStart = text.rfind('\n', at) + 1;
        EXPECT_EQ(at - lineStart, 8u) << "HH:MM:SS before it";
    }
}
