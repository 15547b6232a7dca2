// The terminal through its file descriptors: isatty, the window size ioctl, and SIGWINCH and SIGCONT.
#include "app/console.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

#include "app/signals.h"

namespace synthplay {

bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

ConsoleSize consoleSize() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        return {size.ws_col, size.ws_row};
    }
    return {};
}

void writeText(std::string_view text) {
    while (!text.empty()) {
        // Once a stop is asked for, a reader that takes nothing holds the exit
        // up for a tenth of a second at most: a signal ends the blocked write
        // below, and no further write waits.
        if (StopSignals::stopFlag().load()) {
            pollfd ready{STDOUT_FILENO, POLLOUT, 0};
            if (::poll(&ready, 1, 100) <= 0) return;
        }
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// A terminal takes UTF-8 and the sequences as it is.
ConsoleSession::ConsoleSession() = default;
ConsoleSession::~ConsoleSession() = default;
void restoreConsoleSession() {}

namespace {

// Set by signal handlers, which may run on any thread (the audio library's
// threads included): lock-free atomics, safe in a handler and between threads.
std::atomic<bool> continuedAfterStop{false};
std::atomic<bool> windowResized{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onContinue(int) { continuedAfterStop.store(true); }
extern "C" void onResize(int) { windowResized.store(true); }

constexpr int kEventSignals[] = {SIGCONT, SIGWINCH};
struct sigaction previousHandlers[std::size(kEventSignals)];

}  // namespace

ConsoleEvents::ConsoleEvents() {
    continuedAfterStop.store(false);
    windowResized.store(false);
    for (std::size_t i = 0; i < std::size(kEventSignals); ++i) {
        struct sigaction action {};
        action.sa_handler = kEventSignals[i] == SIGCONT ? onContinue : onResize;
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: a signal cuts the key loop's wait short.
        sigaction(kEventSignals[i], &action, &previousHandlers[i]);
    }
}

ConsoleEvents::~ConsoleEvents() {
    for (std::size_t i = 0; i < std::size(kEventSignals); ++i)
        sigaction(kEventSignals[i], &previousHandlers[i], nullptr);
}

bool ConsoleEvents::takeResized() { return windowResized.exchange(false); }
bool ConsoleEvents::takeContinued() { return continuedAfterStop.exchange(false); }

}  // namespace synthplay
