// A graph of tasks, each run on a runner's threads as soon as the tasks it waits for are done.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/task_runner.h"

namespace synthplay {

// Built once (at load time), run many times without allocating. Tasks are
// numbered in the order they are added; a run takes a prefix of them, which
// must hold every task its tasks wait for. Besides plain edges a task may
// have a shared wait: one prerequisite that whichever of its enders comes
// first meets (a finished task, or a running task that finds the wait
// needless).
class TaskGraph {
public:
    using Task = std::int32_t;
    using Wait = std::int32_t;
    // Runs one task; false stops the run: no task starts after it.
    using Body = bool (*)(void* context, Task task);

    // --- building ---
    void clear();
    // A new task. After finishing a task a thread runs on with the first task
    // that the finish readied, one of the same `group` first: work on the same
    // data stays on one processor, its data still in that processor's cache.
    Task addTask(std::int32_t group);
    // `to` waits for `from`.
    void addEdge(Task from, Task to);
    // A shared wait of `to`, and a task whose finish ends it.
    Wait addWait(Task to);
    void addWaitEnder(Task from, Wait wait);
    // Ends the building: sizes what a run keeps.
    void seal();
    std::int32_t taskCount() const { return static_cast<std::int32_t>(dependents.size()); }

    // --- running ---
    // Runs tasks 0 .. count − 1 with `runner`'s threads, and returns when all
    // are done (true) or a task returned false (false). The tasks that wait
    // for nothing run first, in index order, on the calling thread.
    bool run(std::int32_t count, TaskRunner& runner, Body body, void* context);
    // Called by a running task: ends the shared wait now.
    void endWait(Wait wait);

private:
    static void work(void* graph, int thread);
    void runTasks();
    Task finishTask(Task task);
    void makeReady(Task task);
    bool endWaitOnce(Wait wait);
    void wakeIdle();

    // What finishing a task does for another: meets an edge, or ends a shared wait.
    struct Link {
        Task task;  // the task that waits
        Wait wait;  // −1 for an edge
    };

    // --- the graph, fixed once sealed ---
    std::vector<std::vector<Link>> dependents;  // in the order a finish readies them
    std::vector<std::int32_t> prerequisites;    // edges and shared waits into each task
    std::vector<Task> waitOwner;                // the task each shared wait holds
    std::vector<std::int32_t> groups;
    std::vector<Task> initialTasks;  // those without prerequisites, in index order

    // --- one run ---
    std::unique_ptr<std::atomic<std::int32_t>[]> unmetPrerequisites;
    std::unique_ptr<std::atomic<bool>[]> waitOver;
    std::unique_ptr<std::atomic<Task>[]> readyTasks;  // in the order they became ready; −1: not yet written
    // The counters the threads share, each on a cache line of its own, so
    // that counting one does not take the others' lines from a thread.
    alignas(64) std::atomic<std::int32_t> readyCount{0};
    alignas(64) std::atomic<std::int32_t> takenCount{0};
    alignas(64) std::atomic<std::int32_t> unfinishedTasks{
        0};                                             // of this run's tasks, those the threads have still to run
    alignas(64) std::atomic<std::int32_t> sleepers{0};  // threads asleep or about to sleep on `changes`
    std::atomic<std::uint32_t> changes{0};  // steps, while a thread sleeps, whenever it may have work or may leave
    std::atomic<bool> stopped{false};
    // Set before the threads start a run, read only while they run.
    alignas(64) std::int32_t runCount = 0;
    Body runBody = nullptr;
    void* runContext = nullptr;
};

}  // namespace synthplay
