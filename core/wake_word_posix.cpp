// Word waits through the kernel's futex: private to the process, no lock of their own.
#include "core/wake_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace synthplay {

namespace {

// The kernel reads the word through a plain 32-bit address; the assertion keeps the atomic the
// same size as that word.
std::uint32_t* futexWord(std::atomic<std::uint32_t>& word) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return reinterpret_cast<std::uint32_t*>(&word);
}

}  // namespace

// The kernel checks the word against `seen` as the thread goes to sleep and returns at once if
// they differ; the result is ignored, because the caller looks again.
void waitOnWord(std::atomic<std::uint32_t>& word, std::uint32_t seen, std::chrono::milliseconds limit) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    // The limit is split into whole seconds and the nanoseconds left over, for the relative
    // timeout: 2500 ms gives 2 seconds and 500000000 nanoseconds.
    const timespec timeout{static_cast<std::time_t>(seconds.count()),
                           static_cast<long>(std::chrono::nanoseconds(limit - seconds).count())};
    ::syscall(SYS_futex, futexWord(word), FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
}

void waitOnWord(std::atomic<std::uint32_t>& word, std::uint32_t seen) {
    ::syscall(SYS_futex, futexWord(word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void wakeOneOnWord(std::atomic<std::uint32_t>& word) {
    ::syscall(SYS_futex, futexWord(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// INT_MAX as the count wakes every sleeper, where the count of 1 above wakes at most one.
void wakeAllOnWord(std::atomic<std::uint32_t>& word) {
    ::syscall(SYS_futex, futexWord(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace synthplay
