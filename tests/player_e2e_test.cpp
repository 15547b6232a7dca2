// The synthplay program as a listener meets it: pages in a real terminal, keys, signals, the audio stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

#include "data/embedded_song.h"
#include "data/pages.h"
#include "engine/song_data.h"

extern char** environ;

using namespace synthplay;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Generous: CI may be a loaded two-core machine.
constexpr auto kTimeout = 30s;

// The program under test: $SYNTHPLAY_BINARY, or the one this build made.
fs::path programPath() {
    if (const char* path = std::getenv("SYNTHPLAY_BINARY")) return path;
    return SYNTHPLAY_PROGRAM;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool waitFor(const std::function<bool()>& condition, std::chrono::steady_clock::duration timeout = kTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string runCommand(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, got);
        pclose(pipe);
    }
    return output;
}

std::string rightTrimmed(std::string line) {
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

// A text as the lines a screen shows, trailing blanks dropped.
std::vector<std::string> screenLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(rightTrimmed(line));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "synthplay-e2e-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// The program in a pseudo-terminal of a private tmux server. A bash script in
// the pane saves the terminal settings, runs the program with SDL's disk
// driver writing the audio to a file, saves the settings again and writes the
// exit code and the run's start and end (ns) to "done".
class TerminalSession {
public:
    explicit TerminalSession(const fs::path& dir) : dir(dir), socket(dir / "tmux.sock") {
        std::ofstream script(dir / "run.sh");
        script << "cd '" << dir.string() << "'\n"
               << "stty -g > stty.before\n"
               << "start=$(date +%s%N)\n"
               << "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=audio.raw '" << programPath().string() << "' 2> stderr.txt\n"
               << "rc=$?\n"
               << "end=$(date +%s%N)\n"
               << "stty -g > stty.after\n"
               << "echo \"$rc $start $end\" > done.tmp && mv done.tmp done\n"
               << "exec sleep 600\n";
        script.close();
        tmux("-f /dev/null new-session -d -x 80 -y 24 'bash " + (dir / "run.sh").string() + "'");
    }
    ~TerminalSession() { tmux("kill-server"); }

    std::vector<std::string> screen() { return screenLines(tmux("capture-pane -p")); }
    void press(const std::string& key) { tmux("send-keys " + key); }
    bool finished() const { return fs::exists(dir / "done"); }

    // Exit code, and the seconds the program ran.
    std::pair<int, double> result() const {
        std::istringstream done(readFile(dir / "done"));
        int code = -1;
        long long start = 0, end = 0;
        done >> code >> start >> end;
        return {code, static_cast<double>(end - start) / 1e9};
    }

private:
    std::string tmux(const std::string& arguments) const {
        return runCommand("tmux -S '" + socket.string() + "' " + arguments + " 2>&1");
    }

    const fs::path dir;
    const fs::path socket;
};

bool tmuxMissing() { return std::system("command -v tmux > /dev/null 2>&1") != 0; }

std::vector<std::string> pageLines(int page) { return screenLines(std::string(kPages[static_cast<std::size_t>(page)])); }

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

    ASSERT_TRUE(waitFor([&] { return session.screen() == pageLines(0); })) << "no title page";
    for (int turn = 1; turn <= kPageCount; ++turn) {
        const int page = turn % kPageCount;
        std::this_thread::sleep_for(kBetweenPresses);
        session.press("Space");
        ASSERT_TRUE(waitFor([&] { return session.screen() == pageLines(page); })) << "page " << page + 1 << " not shown";
    }

    // Arrow keys start with the Escape byte but are not Escape.
    session.press("Up");
    session.press("Left");
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(session.finished());
    EXPECT_EQ(session.screen(), pageLines(0));

    session.press("Escape");
    ASSERT_TRUE(waitFor([&] { return session.finished(); })) << "Escape did not end the program";
    const auto [code, seconds] = session.result();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(session.screen(), screenLines(std::string(kFarewell)));
    EXPECT_EQ(readFile(dir.path / "stty.after"), readFile(dir.path / "stty.before")) << "terminal not restored";
    EXPECT_EQ(readFile(dir.path / "stderr.txt").find("no audio device"), std::string::npos);

    // The disk device plays in real time from shortly after start to the end;
    // the ring's first second is silence.
    const std::string audio = readFile(dir.path / "audio.raw");
    const double bytesPerSecond = 4.0 * parseSongData(embeddedSong()).sampleRate;
    EXPECT_EQ(audio.size() % 4, 0u);
    EXPECT_LE(static_cast<double>(audio.size()), seconds * bytesPerSecond + 8192);
    EXPECT_GE(static_cast<double>(audio.size()), (seconds - 1.5) * bytesPerSecond * 0.7) << seconds << " s";
    const std::size_t firstSecond = std::min(audio.size(), static_cast<std::size_t>(bytesPerSecond));
    EXPECT_TRUE(std::all_of(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(firstSecond),
                            [](char b) { return b == 0; }));
}

TEST(PlayerEndToEnd, CtrlCEndsTheSameCleanWay) {
    if (tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(fs::exists(programPath())) << programPath();
    TempDir dir;
    TerminalSession session(dir.path);

    ASSERT_TRUE(waitFor([&] { return session.screen() == pageLines(0); })) << "no title page";
    session.press("C-c");
    ASSERT_TRUE(waitFor([&] { return session.finished(); })) << "Ctrl-C did not end the program";
    EXPECT_EQ(session.result().first, 0);
    EXPECT_EQ(session.screen(), screenLines(std::string(kFarewell)));
    EXPECT_EQ(readFile(dir.path / "stty.after"), readFile(dir.path / "stty.before")) << "terminal not restored";
}

TEST(PlayerEndToEnd, WithoutATerminalOrASoundCardItPlaysUntilSigterm) {
    ASSERT_TRUE(fs::exists(programPath())) << programPath();
    TempDir dir;
    const fs::path out = dir.path / "stdout.txt";
    const fs::path err = dir.path / "stderr.txt";

    std::vector<std::string> environment{"SDL_AUDIODRIVER=no-such-driver"};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("SDL_AUDIODRIVER=", 0) != 0) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string program = programPath().string();
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &files, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&files);

    const std::string clear = "\x1b[H\x1b[2J";
    const std::string titleShown = clear + std::string(kPages[0]);
    const bool started = waitFor([&] { return readFile(out) == titleShown; });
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
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(out), titleShown + clear + std::string(kFarewell));
    EXPECT_NE(readFile(err).find("synthplay: no audio device could be opened"), std::string::npos) << readFile(err);
}
