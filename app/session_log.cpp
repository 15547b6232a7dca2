// Printing, keeping and logging the news of a play session.
#include "app/session_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "app/command_error.h"
#include "app/message_text.h"
#include "app/signals.h"

namespace synthplay {

namespace {

// `remark` after the first line of `news`.
std::string withRemark(const std::string& news, const std::string& remark) {
    // The remark goes at the end of the headline, before any further lines: "A\nB" with " (3 times
    // in a row)" gives "A (3 times in a row)\nB".
    const std::size_t lineEnd = news.find('\n');
    if (lineEnd == std::string::npos) return news + remark;
    return news.substr(0, lineEnd) + remark + news.substr(lineEnd);
}

// "14:03:27 ": the wall-clock time a log line was written at, in the local zone.
std::string clockPrefix() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[16] = "";
    // When the local time cannot be told, the buffer stays empty, and the line is written without
    // a time.
    if (localTime(now, local)) std::strftime(text, sizeof text, "%H:%M:%S ", &local);
    return text;
}

}  // namespace

SessionLog::SessionLog(std::FILE* err, bool screenShown, const std::optional<OutputTarget>& logFile)
    : err(err), keepForEnd(screenShown) {
    if (!logFile) return;
    logDescriptor = openSessionLog(*logFile);
    logName = logFile->name;
}

SessionLog::~SessionLog() {
    if (logDescriptor >= 0) ::close(logDescriptor);
}

// A failed write closes the log for good. The failure notice and this news then take the path of a
// session without a log file.
void SessionLog::add(const std::string& news, bool error) {
    if (logDescriptor >= 0) {
        if (writeToLog(news)) {
            if (error) ++errorsLogged;
            return;
        }
        // errno is read before close, which may change it.
        const std::string why = std::strerror(errno);
        ::close(logDescriptor);
        logDescriptor = -1;
        const std::string failed = logName + ": cannot write: " + why + "; the errors from here on are " +
                                   (keepForEnd ? "printed at the end" : "printed as they come");
        if (keepForEnd) keep(failed);
        else print(failed, 1);
    }
    // Without a screen every piece is printed, as a log of its own.
    if (!keepForEnd) print(news, 1);
    else if (error) keep(news);
}

void SessionLog::finish() {
    if (errorsLogged > 0) {
        std::fprintf(err, "synthplay: %zu error%s of this session %s in %s\n", errorsLogged,
                     errorsLogged == 1 ? "" : "s", errorsLogged == 1 ? "is" : "are", printableMessage(logName).c_str());
        // Reset so that a second finish does not report the same count again.
        errorsLogged = 0;
    }
    for (const Kept& k : kept) print(k.news, k.times);
    if (notKept > 0) {
        std::fprintf(err, "synthplay: %zu more errors came after these and were not kept\n", notKept);
    }
    kept.clear();
    notKept = 0;
}

void SessionLog::keep(const std::string& news) {
    // Only repeats in a row are merged: A, A, B, A is kept as A twice, then B, then A.
    if (!kept.empty() && kept.back().news == news) {
        ++kept.back().times;
    } else if (kept.size() < kMaxKeptErrors) {
        kept.push_back({news, 1});
    } else {
        // Past the limit, a repeat of the last kept error is still counted onto it; only new
        // errors are dropped.
        ++notKept;
    }
}

void SessionLog::print(const std::string& news, int times) {
    const std::string text = times > 1 ? withRemark(news, " (" + std::to_string(times) + " times in a row)") : news;
    std::fputs(programMessage(text).c_str(), err);
    std::fflush(err);
}

bool SessionLog::writeToLog(const std::string& news) {
    // Every line with the time, so the log reads on its own and greps well.
    const std::string prefix = clockPrefix();
    std::string text;
    const std::string printable = printableMessage(news);
    std::size_t from = 0;
    // Each line gets the time prefix, so "a\nb" becomes two prefixed lines. A trailing newline
    // adds no empty line, and an empty message still writes one line.
    do {
        const std::size_t end = printable.find('\n', from);
        text += prefix + printable.substr(from, end == std::string::npos ? std::string::npos : end - from) + "\n";
        from = end == std::string::npos ? printable.size() : end + 1;
    } while (from < printable.size());
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t put = ::write(logDescriptor, rest.data(), rest.size());
        // An interrupted write is retried unless a stop was requested; a partial write continues
        // with what is left.
        if (put < 0 && errno == EINTR && !StopSignals::stopFlag().load()) continue;
        // Returns true when stopping, so an interrupted write does not mark the log as broken.
        if (put < 0) return errno == EINTR;  // stopping: the rest is not waited for
        rest.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

}  // namespace synthplay
