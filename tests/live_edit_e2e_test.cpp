// Live editing as a user meets it: the program plays a song text, the text is saved anew, the new version is heard.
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

#include "tests/program_under_test.h"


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
