// What the end-to-end tests share: the program they run, reading its output files, waiting for it.
#pragma once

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
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace synthplay::testing {

// Generous: CI may be a loaded two-core machine.
inline constexpr std::chrono::seconds kProgramTimeout{30};

// The program under test: $SYNTHPLAY_BINARY, or the one this build made.
inline std::filesystem::path programPath() {
    if (const char* path = std::getenv("SYNTHPLAY_BINARY")) return path;
    return SYNTHPLAY_PROGRAM;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts the program with `arguments`, standard input from /dev/null and
// standard output and error written to the files `out` and `err`. The entries
// of `environment` ("NAME=value") take the place of the process's own for
// those names. Returns the child's pid, or -1 when it could not be started.
inline pid_t spawnProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                          const std::filesystem::path& out, const std::filesystem::path& err) {
    std::vector<std::string> entries = environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const std::string& own : environment)
            replaced |= entry.compare(0, own.find('=') + 1, own, 0, own.find('=') + 1) == 0;
        if (!replaced) entries.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string program = programPath().string();
    std::vector<std::string> words = arguments;
    std::vector<char*> argv{program.data()};
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    return failed == 0 ? pid : -1;
}

// Polls `condition` every 20 ms until it holds (true) or the time is up (false).
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::steady_clock::duration timeout = kProgramTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace synthplay::testing
