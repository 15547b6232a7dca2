// Running a task graph: a lock-free queue of ready tasks, and threads that spin, yield, then sleep while idle.
#include "engine/task_graph.h"

#include <algorithm>
#include <thread>

#include "core/wake_word.h"

namespace synthplay {

void TaskGraph::clear() {
    dependents.clear();
    prerequisites.clear();
    waitOwner.clear();
    groups.clear();
    initialTasks.clear();
}

TaskGraph::Task TaskGraph::addTask(std::int32_t group) {
    dependents.emplace_back();
    prerequisites.push_back(0);
    groups.push_back(group);
    return static_cast<Task>(dependents.size() - 1);
}

void TaskGraph::addEdge(Task from, Task to) {
    dependents[static_cast<std::size_t>(from)].push_back({to, -1});
    ++prerequisites[static_cast<std::size_t>(to)];
}

TaskGraph::Wait TaskGraph::addWait(Task to) {
    waitOwner.push_back(to);
    ++prerequisites[static_cast<std::size_t>(to)];
    return static_cast<Wait>(waitOwner.size() - 1);
}

void TaskGraph::addWaitEnder(Task from, Wait wait) {
    dependents[static_cast<std::size_t>(from)].push_back({waitOwner[static_cast<std::size_t>(wait)], wait});
}

void TaskGraph::seal() {
    // A finish readies the tasks of its own group first, so that the thread
    // that runs on with one runs on with its own group's work.
    for (std::size_t t = 0; t < dependents.size(); ++t) {
        std::stable_partition(dependents[t].begin(), dependents[t].end(), [&](const Link& link) {
            return groups[static_cast<std::size_t>(link.task)] == groups[t];
        });
    }
    for (std::size_t t = 0; t < dependents.size(); ++t) {
        if (prerequisites[t] == 0) initialTasks.push_back(static_cast<Task>(t));
    }
    const std::size_t count = dependents.size();
    unmetPrerequisites = std::make_unique<std::atomic<std::int32_t>[]>(count);
    readyTasks = std::make_unique<std::atomic<Task>[]>(count);
    waitOver = std::make_unique<std::atomic<bool>[]>(std::max<std::size_t>(waitOwner.size(), 1));
}

bool TaskGraph::run(std::int32_t count, TaskRunner& runner, Body body, void* context) {
    for (Task t = 0; t < count; ++t) {
        unmetPrerequisites[t].store(prerequisites[static_cast<std::size_t>(t)], std::memory_order_relaxed);
        readyTasks[t].store(-1, std::memory_order_relaxed);
    }
    for (std::size_t w = 0; w < waitOwner.size(); ++w) waitOver[w].store(false, std::memory_order_relaxed);
    runCount = count;
    runBody = body;
    runContext = context;
    readyCount.store(0, std::memory_order_relaxed);
    takenCount.store(0, std::memory_order_relaxed);
    stopped.store(false, std::memory_order_relaxed);
    // The tasks that wait for nothing here, in order: the threads find work
    // as soon as they start. Every later task waits for something.
    const auto initial = std::count_if(initialTasks.begin(), initialTasks.end(), [&](Task t) { return t < count; });
    unfinishedTasks.store(count - static_cast<std::int32_t>(initial), std::memory_order_relaxed);
    for (Task task : initialTasks) {
        if (task >= count) break;
        if (!body(context, task)) return false;
        const Task ready = finishTask(task);
        if (ready >= 0) makeReady(ready);
    }
    runner.run(&TaskGraph::work, this);
    return !stopped.load(std::memory_order_acquire);
}

bool TaskGraph::endWaitOnce(Wait wait) {
    // Whoever comes second leaves the count alone.
    if (waitOver[wait].exchange(true, std::memory_order_acq_rel)) return false;
    return unmetPrerequisites[waitOwner[static_cast<std::size_t>(wait)]].fetch_sub(1, std::memory_order_acq_rel) == 1;
}

void TaskGraph::endWait(Wait wait) {
    const Task owner = waitOwner[static_cast<std::size_t>(wait)];
    if (owner < runCount && endWaitOnce(wait)) makeReady(owner);
}

void TaskGraph::work(void* graph, int) { static_cast<TaskGraph*>(graph)->runTasks(); }

void TaskGraph::makeReady(Task task) {
    const std::int32_t at = readyCount.fetch_add(1);
    readyTasks[at].store(task, std::memory_order_release);
    wakeIdle();
}

void TaskGraph::wakeIdle() {
    // Against a thread going to sleep: it counts itself a sleeper, then
    // looks for work once more. Either it sees what was just published, or
    // this sees it as a sleeper and wakes it (both in one total order).
    if (sleepers.load() == 0) return;
    changes.fetch_add(1);
    wakeAllOnWord(changes);
}

namespace {

// How long a thread without a ready task keeps looking, in rounds, before it
// gives the processor away between looks, and then before it sleeps.
constexpr int kIdleSpins = 1000;
constexpr int kIdleYields = 4000;

void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();  // spins gently, without flooding the shared counters with loads
#endif
}

}  // namespace

// Each thread takes ready tasks from the queue, and runs on with a task its
// own work readied, until every task is done or a task stopped the run.
void TaskGraph::runTasks() {
    int idleRounds = 0;
    // Tasks this thread finished and has not yet counted off `unfinishedTasks`:
    // it does so only when it finds nothing to do, so that the threads do not
    // share a counter at every task. The last tasks are thus counted by a
    // thread with nothing left, which then lets the others leave.
    std::int32_t uncounted = 0;
    for (;;) {
        if (stopped.load() || unfinishedTasks.load() == uncounted) {
            if (uncounted > 0 && unfinishedTasks.fetch_sub(uncounted) == uncounted) wakeIdle();  // the idle may leave
            return;
        }
        std::int32_t taken = takenCount.load(std::memory_order_acquire);
        if (taken >= readyCount.load()) {
            if (uncounted > 0) {
                if (unfinishedTasks.fetch_sub(uncounted) == uncounted) wakeIdle();
                uncounted = 0;
                continue;
            }
            // Nothing ready yet: spin briefly, then give the processor away for
            // a while (a sleeping thread may wake late on a busy machine), then
            // sleep until a task is ready, the last one is done or the run stops.
            ++idleRounds;
            if (idleRounds <= kIdleSpins) {
                pauseBriefly();
            } else if (idleRounds <= kIdleYields) {
                std::this_thread::yield();
            } else {
                const std::uint32_t seen = changes.load();
                sleepers.fetch_add(1);
                if (!stopped.load() && unfinishedTasks.load() != 0 && takenCount.load() >= readyCount.load())
                    waitOnWord(changes, seen);
                sleepers.fetch_sub(1);
            }
            continue;
        }
        if (!takenCount.compare_exchange_weak(taken, taken + 1, std::memory_order_acq_rel)) continue;
        idleRounds = 0;
        Task task;
        while ((task = readyTasks[taken].load(std::memory_order_acquire)) < 0) pauseBriefly();
        while (task >= 0) {
            if (!runBody(runContext, task)) {
                stopped.store(true);
                wakeIdle();
                return;
            }
            task = finishTask(task);
            ++uncounted;
        }
    }
}

// Counts a finished task off its dependents. Of those it was the last wait
// of, the first is returned (−1: none) for the same thread to run next, with
// the data it reads still in that processor's cache; the others go to the
// queue.
TaskGraph::Task TaskGraph::finishTask(Task task) {
    Task next = -1;
    for (const Link& link : dependents[static_cast<std::size_t>(task)]) {
        if (link.task >= runCount) continue;  // beyond this run's tasks
        bool ready;
        if (link.wait >= 0) {
            ready = endWaitOnce(link.wait);
        } else {
            // A task that waits for this one alone is ready without touching
            // its count, a line of memory another thread may hold.
            ready = prerequisites[static_cast<std::size_t>(link.task)] == 1 ||
                    unmetPrerequisites[link.task].fetch_sub(1, std::memory_order_acq_rel) == 1;
        }
        if (!ready) continue;
        if (next < 0) next = link.task;
        else makeReady(link.task);
    }
    return next;
}

}  // namespace synthplay
