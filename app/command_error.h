// Failures of a command and the exit status each one leads to.
#pragma once

#include <stdexcept>
#include <string>

namespace synthplay {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // a file, a song or an output went wrong
inline constexpr int kExitUsage = 2;    // the command line itself is wrong

// A failure with a finished message (without the program name in front).
class CommandError : public std::runtime_error {
public:
    CommandError(int exitCode, const std::string& message) : std::runtime_error(message), exitCode(exitCode) {}
    const int exitCode;
};

// "<file>: <cause>", the form of every message about a file.
inline CommandError fileError(const std::string& file, const std::string& cause, int exitCode = kExitFailure) {
    return CommandError(exitCode, file + ": " + cause);
}

// A command stopped by a terminating signal; its partial output is removed.
class Interrupted : public std::runtime_error {
public:
    explicit Interrupted(int signalNumber) : std::runtime_error("interrupted"), signalNumber(signalNumber) {}
    const int signalNumber;
};

}  // namespace synthplay
