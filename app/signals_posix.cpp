// Stop requests from terminating signals, emergency clean-up on faults.
#include "app/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <limits.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>
#include <vector>

namespace synthplay {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set inside a signal handler");

// Catchable signals whose default action ends the process; the real-time
// signals are added at run time.
constexpr std::array kStopSignals{SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGPOLL,
                                  SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGSTKFLT, SIGPWR};
// Faults: the process state cannot be trusted to stop cleanly.
constexpr std::array kFaultSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

volatile std::sig_atomic_t caughtSignal = 0;
std::atomic<bool> stopRequested{false};

// --- emergency clean-up, read only by the fault handler ---
volatile std::sig_atomic_t terminalSaved = 0;
termios savedTerminal{};
char removePath[PATH_MAX] = {};

// The handlers in place before ours, by signal number.
struct sigaction previous[_NSIG];
std::vector<int> installed;

extern "C" void onStopSignal(int signalNumber) {
    if (caughtSignal == 0) caughtSignal = signalNumber;
    stopRequested.store(true, std::memory_order_relaxed);
}

extern "C" void onFault(int signalNumber) {
    // Only async-signal-safe calls here.
    if (terminalSaved) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    if (removePath[0] != '\0') ::unlink(removePath);
    // The previous handler (the default one, or a sanitizer's report) takes
    // the signal once this handler returns: a fault happens again, a raised
    // signal is delivered as soon as it is unblocked.
    sigaction(signalNumber, &previous[signalNumber], nullptr);
    if (signalNumber == SIGABRT || signalNumber == SIGTRAP || signalNumber == SIGSYS) raise(signalNumber);
}

void install(int signalNumber, void (*handler)(int), int flags) {
    struct sigaction current{};
    if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
    struct sigaction action{};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    action.sa_flags = flags;
    if (sigaction(signalNumber, &action, &previous[signalNumber]) == 0) installed.push_back(signalNumber);
}

}  // namespace

StopSignals::StopSignals() {
    caughtSignal = 0;
    stopRequested.store(false);
    // No SA_RESTART: a signal cuts a wait short, so it is seen at once.
    for (const int s : kStopSignals) install(s, onStopSignal, 0);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) install(s, onStopSignal, 0);
    for (const int s : kFaultSignals) install(s, onFault, SA_RESTART);
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    if (sigaction(SIGPIPE, &ignore, &previous[SIGPIPE]) == 0) installed.push_back(SIGPIPE);
}

StopSignals::~StopSignals() {
    for (const int s : installed) sigaction(s, &previous[s], nullptr);
    installed.clear();
    terminalSaved = 0;
    removePath[0] = '\0';
}

int StopSignals::caught() { return caughtSignal; }

const std::atomic<bool>& StopSignals::stopFlag() { return stopRequested; }

void StopSignals::requestStop(int signalNumber) {
    if (caughtSignal == 0) caughtSignal = signalNumber;
    stopRequested.store(true);
}

void StopSignals::blockInThisThread() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int s : kStopSignals) sigaddset(&stops, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&stops, s);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

void StopSignals::waitForStop(int milliseconds) {
    // A signal ends the wait early, unlike sleep_for.
    ::poll(nullptr, 0, milliseconds);
}

void StopSignals::restoreTerminalOnFault() {
    terminalSaved = 0;
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &savedTerminal) == 0) terminalSaved = 1;
}

void StopSignals::removeOnFault(const char* path) {
    removePath[0] = '\0';
    const std::size_t length = std::strlen(path);
    if (length >= sizeof removePath) return;
    std::memcpy(removePath, path, length + 1);
}

std::string stopCause(int signalNumber) {
    return "signal " + std::to_string(signalNumber) + " (" + strsignal(signalNumber) + ")";
}

}  // namespace synthplay
