// Helper threads for parallel render passes: start-up, wake-up per pass, shutdown.
#include "lib/thread_pool.h"

#include <algorithm>
#include <utility>

#include "core/wake_word.h"

namespace synthplay {

// With threads = 4 the pool starts three helpers, numbered 1 to 3, and the caller works as thread
// 0; a threads value of 0 or less still gives one thread in all and no helpers.
ThreadPool::ThreadPool(int threads, std::chrono::microseconds linger, std::function<void()> helperStart)
    : linger(linger), helperStart(std::move(helperStart)) {
    const int helperCount = std::max(threads, 1) - 1;
    helpers.reserve(static_cast<std::size_t>(helperCount));
    for (int t = 1; t <= helperCount; ++t) helpers.emplace_back([this, t] { helperLoop(t); });
}

ThreadPool::~ThreadPool() {
    // Stopping is set before the generation step, so a helper that wakes for that step reads it as
    // true and returns instead of running stale work.
    stopping.store(true, std::memory_order_release);
    generation.fetch_add(1, std::memory_order_acq_rel);
    wakeAllOnWord(generation);
    for (std::thread& helper : helpers) helper.join();
}

int ThreadPool::machineThreads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

// With no helpers the work runs inline as thread 0, and the shared state is left untouched.
void ThreadPool::run(Work work, void* context) {
    if (helpers.empty()) {
        work(context, 0);
        return;
    }
    currentWork = work;
    currentContext = context;
    // The count is in place before the generation step publishes the pass, so no helper can
    // decrement it early.
    unfinished.store(static_cast<std::uint32_t>(helpers.size()), std::memory_order_relaxed);
    generation.fetch_add(1, std::memory_order_acq_rel);
    wakeAllOnWord(generation);
    work(context, 0);
    // The loop re-checks after each wake-up and ends only when the last helper has brought the
    // count to zero.
    for (std::uint32_t left; (left = unfinished.load(std::memory_order_acquire)) != 0;) waitOnWord(unfinished, left);
}

void ThreadPool::helperLoop(int thread) {
    if (helperStart) helperStart();
    std::uint32_t seen = 0;
    for (;;) {
        const auto until = std::chrono::steady_clock::now() + linger;
        // With the default zero linger this spin ends at once and the helper goes straight to
        // sleep.
        while (generation.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        while (generation.load(std::memory_order_acquire) == seen) waitOnWord(generation, seen);
        // Seen is read after waking, so each generation step runs the work once in each helper.
        seen = generation.load(std::memory_order_acquire);
        if (stopping.load(std::memory_order_acquire)) return;
        currentWork(currentContext, thread);
        // Only the helper that takes the count from 1 to 0 wakes the caller.
        if (unfinished.fetch_sub(1, std::memory_order_acq_rel) == 1) wakeOneOnWord(unfinished);
    }
}

// Loads from 0.2 up to below 0.5 leave spread as it was, so a load of 0.3 keeps helpers that have
// already joined.
void LoadSpreadThreads::observeLoad(double load) {
    if (load >= kSpreadFromLoad) spread.store(true, std::memory_order_relaxed);
    else if (load < kGatherBelowLoad) spread.store(false, std::memory_order_relaxed);
}

}  // namespace synthplay
