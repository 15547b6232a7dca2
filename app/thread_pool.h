// A fixed set of helper threads that run the engine's parallel passes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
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
    // no more than a wake-up each.
    explicit ThreadPool(int threads, std::chrono::microseconds linger = std::chrono::microseconds(0));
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
    std::atomic<std::int32_t> unfinished{0};   // helpers still in the current pass
    std::atomic<bool> stopping{false};
    const std::chrono::microseconds linger;
    Work currentWork = nullptr;  // written before the generation step that publishes it
    void* currentContext = nullptr;
};

}  // namespace synthplay
