// What the end-to-end tests in a terminal share: a private tmux server running the program, and reading its screen.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "tests/program_under_test.h"

namespace synthplay::testing::terminal {

namespace fs = std::filesystem;

inline std::string runCommand(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, got);
        pclose(pipe);
    }
    return output;
}

inline std::string rightTrimmed(std::string line) {
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

// A text as the lines a screen shows, trailing blanks dropped.
inline std::vector<std::string> screenLines(const std::string& text) {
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
    // `arguments` follow the program's name, as a shell would read them.
    explicit TerminalSession(const fs::path& dir, const std::string& arguments = "")
        : dir(dir), socket(dir / "tmux.sock") {
        std::ofstream script(dir / "run.sh");
        script << "cd '" << dir.string() << "'\n"
               << "stty -g > stty.before\n"
               << "start=$(date +%s%N)\n"
               << "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=audio.raw '" << programPath().string() << "' " << arguments
               << " 2> stderr.txt\n"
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
    void resize(int columns, int rows) {
        tmux("resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
    }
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

inline bool tmuxMissing() { return std::system("command -v tmux > /dev/null 2>&1") != 0; }

inline bool anyLine(const std::vector<std::string>& screen, const std::function<bool(const std::string&)>& test) {
    return std::any_of(screen.begin(), screen.end(), test);
}

inline bool contains(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

}  // namespace synthplay::testing::terminal
