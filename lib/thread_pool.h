// A fixed set of helper threads that run the engine's parallel passes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "engine/task_runner.h"

namespace synthplay {

// The threads start once and sleep between passes on an atomic generation
// counter; a pass wakes them, the caller works alongside, and run() returns
// when every helper has finished. Nothing is allocated or locked per pass.
class ThreadPool final : public TaskRunner {
public:
    // threads: the calling thread plus threads − 1 helpers (at least 1 in all).
    // After a pass the helpers keep looking for the next one for `linger`
    // before they sleep: passes that follow each other closely (an offline
    // render) then find them awake, while a player's passes, far apart, cost
    // no more than a wake-up each. Each helper calls `helperStart` (when
    // given) before anything else: the program's way to keep its signals
    // from the helpers.
    explicit ThreadPool(int threads, std::chrono::microseconds linger = std::chrono::microseconds(0),
                        std::function<void()> helperStart = {});
    ~ThreadPool() override;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threadCount() const override { return static_cast<int>(helpers.size()) + 1; }
    void run(Work work, void* context) override;

    // The processor count the system reports, at least 1.
    static int machineThreads();

private:
    void helperLoop(int thread);

    std::vector<std::thread> helpers;
    std::atomic<std::uint32_t> generation{0};  // one step per pass
    std::atomic<std::uint32_t> unfinished{0};  // helpers still in the current pass
    std::atomic<bool> stopping{false};
    const std::chrono::microseconds linger;
    const std::function<void()> helperStart;
    Work currentWork = nullptr;  // written before the generation step that publishes it
    void* currentContext = nullptr;
};

// The pool as the player uses it: a pass is spread over the helpers only while
// the song is heavy. A light song's passes cost less processor time on the
// calling thread alone (waking a helper for a pass of a few milliseconds costs
// more than it saves), while a heavy one needs the helpers to keep up in real
// time. The render load (render time over audio time, as the player measures
// it) decides, with a gap between the two thresholds so that the lower load
// measured once the helpers join does not send them away again.
class LoadSpreadThreads final : public TaskRunner {
public:
    // Spread from this load up (one thread would be busy half of the time) ...
    static constexpr double kSpreadFromLoad = 0.5;
    // ... and back on one thread below this one.
    static constexpr double kGatherBelowLoad = 0.2;

    explicit LoadSpreadThreads(ThreadPool& pool) : pool(pool) {}

    // 1 while the passes stay on the calling thread.
    int threadCount() const override { return spread.load(std::memory_order_relaxed) ? pool.threadCount() : 1; }
    void run(Work work, void* context) override { pool.run(work, context); }

    // The latest render load; any thread, between or during passes (a pass
    // that has begun finishes as it began: the sound is the same either way).
    void observeLoad(double load);

private:
    ThreadPool& pool;
    std::atomic<bool> spread{false};
};

}  // namespace synthplay
