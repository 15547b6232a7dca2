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
