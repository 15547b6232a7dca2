// Word waits through WaitOnAddress and WakeByAddressAll (Windows 8 and later).
#include "core/wake_word.h"

#include <windows.h>

#include <algorithm>

namespace synthplay {

namespace {

volatile void* address(std::atomic<std::uint32_t>& word) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return reinterpret_cast<volatile void*>(&word);
}

}  // namespace

void waitOnWord(std::atomic<std::uint32_t>& word, std::uint32_t seen, std::chrono::milliseconds limit) {
    // INFINITE is all ones: a limit that large is clamped just below it.
    const auto milliseconds =
        static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INFINITE - 1));
    WaitOnAddress(address(word), &seen, sizeof seen, milliseconds);
}

void waitOnWord(std::atomic<std::uint32_t>& word, std::uint32_t seen) {
    WaitOnAddress(address(word), &seen, sizeof seen, INFINITE);
}

void wakeOneOnWord(std::atomic<std::uint32_t>& word) { WakeByAddressSingle(const_cast<void*>(address(word))); }

void wakeAllOnWord(std::atomic<std::uint32_t>& word) { WakeByAddressAll(const_cast<void*>(address(word))); }

}  // namespace synthplay
