// The news of a play session: printed at once, kept for the end, or written to a log file as it comes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/output_target.h"

namespace synthplay {

// At most this many errors are kept for the end of a session; a session that
// runs for hours with a broken song open cannot fill the memory. Repeats of
// the error just before are counted, not kept.
inline constexpr std::size_t kMaxKeptErrors = 200;

// Where the news of a session goes, the status line aside: with a log file,
// every piece (errors, and the reloads that end them) is written there as it
// comes, each line after the wall-clock time, and the end says how many
// errors it holds. Without one, everything is printed on standard error at
// once while no screen is drawn; under a screen the errors are kept and
// printed at the end (finish), when the screen that hid them is gone.
class SessionLog {
public:
    // Opens `logFile` (already checked as an output) for writing, replacing
    // what it held; a pipe is written to as it is. Throws CommandError when
    // it cannot be opened. `err` takes what is printed.
    SessionLog(std::FILE* err, bool screenShown, const std::optional<OutputTarget>& logFile);
    ~SessionLog();
    SessionLog(const SessionLog&) = delete;
    SessionLog& operator=(const SessionLog&) = delete;

    // One piece of news: its first line a headline, the lines after it the
    // further errors of the same event. `error` tells a problem from good
    // news (a reload that took over, a file back), which only the log file
    // records.
    void add(const std::string& news, bool error);

    // At the end of the session, with the screen gone: the errors kept, in
    // the order they came, each once with how often it came in a row.
    void finish();

private:
    struct Kept {
        std::string news;
        int times = 1;
    };
    void keep(const std::string& news);
    void print(const std::string& news, int times);
    bool writeToLog(const std::string& news);

    std::FILE* const err;
    const bool keepForEnd;
    int logDescriptor = -1;
    std::string logName;
    std::vector<Kept> kept;
    std::size_t notKept = 0;
    std::size_t errorsLogged = 0;
};

// The system's part of a session log. Opens the log `target` (already checked
// as an output) for writing: a file replaced, a pipe written to as it is,
// without waiting for a reader. Throws CommandError.
int openSessionLog(const OutputTarget& target);
// The wall-clock time `when` in the local zone; false when the system cannot
// tell it.
bool localTime(std::time_t when, std::tm& local);

}  // namespace synthplay
