// Stop requests from the console's control events, emergency clean-up on unhandled exceptions and aborts.
#include "app/signals.h"

#include <windows.h>

#include <algorithm>
#include <csignal>
#include <iterator>

#include "app/console.h"

namespace synthplay {

namespace {

std::atomic<int> caughtSignal{0};
std::atomic<bool> stopRequested{false};

// Manual-reset events, made once for the process: the first is set with the
// stop request, so that waits end at once; the second when the StopSignals
// is gone, the command having stopped and cleaned up.
HANDLE stopEvent() {
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}
HANDLE finishedEvent() {
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

// Once the handler of a closing console returns, the system ends the
// process; it does so anyway after about five seconds. The command gets most
// of them to stop and clean up.
constexpr DWORD kCloseGraceMilliseconds = 4000;

// --- emergency clean-up, read by the fault handlers ---
std::atomic<bool> inputModeSaved{false};
std::atomic<DWORD> savedInputMode{0};
std::atomic<bool> removeWanted{false};
wchar_t removePath[32768];  // the longest path the wide calls take

LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;
void (*previousAbortHandler)(int) = SIG_DFL;

void record(int signalNumber) {
    int none = 0;
    caughtSignal.compare_exchange_strong(none, signalNumber);
    stopRequested.store(true);
    SetEvent(stopEvent());
}

void emergencyCleanUp() {
    if (inputModeSaved.load()) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), savedInputMode.load());
    restoreConsoleSession();
    if (removeWanted.load()) DeleteFileW(removePath);
}

// Runs on a thread of its own, which the system starts for each event.
BOOL WINAPI onControlEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT: record(SIGINT); return TRUE;
    case CTRL_BREAK_EVENT: record(SIGBREAK); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        record(SIGTERM);
        WaitForSingleObject(finishedEvent(), kCloseGraceMilliseconds);
        restoreConsoleSession();
        return TRUE;
    default: return FALSE;
    }
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* exception) {
    emergencyCleanUp();
    return previousFilter != nullptr ? previousFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

// std::abort and std::terminate raise SIGABRT, which no exception filter sees.
extern "C" void onAbort(int signalNumber) {
    emergencyCleanUp();
    std::signal(signalNumber, previousAbortHandler);
    std::raise(signalNumber);
}

}  // namespace

StopSignals::StopSignals() {
    caughtSignal.store(0);
    stopRequested.store(false);
    ResetEvent(stopEvent());
    ResetEvent(finishedEvent());
    // A console whose Ctrl-C the parent ignores never calls the handler for
    // it: ignored stays ignored.
    SetConsoleCtrlHandler(onControlEvent, TRUE);
    previousFilter = SetUnhandledExceptionFilter(onUnhandledException);
    const auto previous = std::signal(SIGABRT, onAbort);
    previousAbortHandler = previous == SIG_ERR ? SIG_DFL : previous;
}

StopSignals::~StopSignals() {
    SetConsoleCtrlHandler(onControlEvent, FALSE);
    SetUnhandledExceptionFilter(previousFilter);
    std::signal(SIGABRT, previousAbortHandler);
    inputModeSaved.store(false);
    removeWanted.store(false);
    SetEvent(finishedEvent());
}

int StopSignals::caught() { return caughtSignal.load(); }

const std::atomic<bool>& StopSignals::stopFlag() { return stopRequested; }

void StopSignals::requestStop(int signalNumber) { record(signalNumber); }

void StopSignals::blockInThisThread() {}

void StopSignals::waitForStop(int milliseconds) {
    WaitForSingleObject(stopEvent(), static_cast<DWORD>(std::max(milliseconds, 0)));
}

void StopSignals::restoreTerminalOnFault() {
    DWORD mode = 0;
    inputModeSaved.store(false);
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) return;
    savedInputMode.store(mode);
    inputModeSaved.store(true);
}

void StopSignals::removeOnFault(const char* path) {
    removeWanted.store(false);
    if (path[0] == '\0') return;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, removePath,
                            static_cast<int>(std::size(removePath))) > 0)
        removeWanted.store(true);
}

std::string stopCause(int signalNumber) {
    switch (signalNumber) {
    case SIGINT: return "Ctrl-C";
    case SIGBREAK: return "Ctrl-Break";
    case SIGTERM: return "the console closing";
    default: return "signal " + std::to_string(signalNumber);
    }
}

}  // namespace synthplay
