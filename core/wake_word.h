// Sleeping on a 32-bit word until another thread changes it and wakes the sleepers.
// The render threads and the audio thread sleep this way: no lock is taken,
// and no wake-up is lost (the C++ library's own atomic waits lose some on
// Windows, where they fall back to a pool of condition variables).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace synthplay {

// Sleeps while `word` still holds `seen`, until wakeAllOnWord() on the same
// word or until `limit` has passed. Returns at once if the word has changed
// already, so a wake between the caller's last look and the sleep is never
// lost. It may also return early for no reason: the caller looks again. The
// word is shared by this process's threads only.
void waitOnWord(std::atomic<std::uint32_t>& word, std::uint32_t seen, std::chrono::milliseconds limit);

// The same with no time limit.
void waitOnWord(std::atomic<std::uint32_t>& word, std::uint32_t seen);

// Wakes every thread sleeping on `word`, or one of them; the caller changes
// the word first.
void wakeAllOnWord(std::atomic<std::uint32_t>& word);
void wakeOneOnWord(std::atomic<std::uint32_t>& word);

}  // namespace synthplay
