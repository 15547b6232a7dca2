// Signal handling shared by the long-running commands (play, render): a stop request for every
// terminating signal that can be caught, clean-up on faults, and the exit status rule.
#pragma once

#include <atomic>
#include <string>

namespace synthplay {

// While one exists, every catchable signal whose default action ends the
// process (hangup, interrupt, quit, terminate, alarms, user, profiling and
// real-time signals, CPU and file-size limits, ...) records a stop request
// instead: the command stops at its next check and exits with 128 + N.
// SIGPIPE is ignored, so a closed output is a write error with a message.
// Faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP) first run
// the emergency clean-up registered below, then go on to the handler that was
// there before (the default one ends the process as usual). Signals the caller
// ignored stay ignored. Destruction puts every previous handler back; only one
// may exist at a time.
//
// On Windows the console's control events take the signals' place: Ctrl-C is
// SIGINT (exit status 130), Ctrl-Break SIGBREAK (149), and the console
// window closing, the user logging off or the system shutting down SIGTERM
// (143); those last ones give the command a few seconds to stop and clean up
// before the system ends the process. Faults are the exceptions that nothing
// handles, and an abort.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The first stop signal caught, 0 while none.
    static int caught();
    // Set by the same handler: a flag for Song::setCancelFlag, so that a render
    // in progress stops between two devices.
    static const std::atomic<bool>& stopFlag();
    // Records a stop request as a signal would (for a quit key, say, the
    // number is 0 and caught() stays 0).
    static void requestStop(int signalNumber = 0);

    // Keeps the stop signals from the calling thread, so they reach the main
    // thread, whose blocked reads and writes they must cut short. Every helper
    // thread (render, audio, reload) calls it first. (Windows delivers its
    // control events on a thread of their own: nothing to do there.)
    static void blockInThisThread();

    // Sleeps `milliseconds`, less when a stop request comes meanwhile.
    static void waitForStop(int milliseconds);

    // Emergency clean-up on a fault. The terminal settings of standard input,
    // as they are now, are put back (on Windows also what the ConsoleSession
    // changed); the file at `path` (copied; empty: none) is removed. Both
    // calls are cheap and may be repeated.
    static void restoreTerminalOnFault();
    static void removeOnFault(const char* path);
};

// What stopped a command, for its message: "signal 2 (Interrupt)"; on
// Windows the console event, "Ctrl-C".
std::string stopCause(int signalNumber);

// The exit status of a command that a signal stopped: 128 + N, as a shell
// reports a process killed by signal N; 0 when none did.
inline int exitStatusForSignal(int signalNumber) { return signalNumber == 0 ? 0 : 128 + signalNumber; }

}  // namespace synthplay
