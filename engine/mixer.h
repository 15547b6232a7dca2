// The song built for rendering: its channels with their devices, its rate and its random source.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/random_source.h"
#include "engine/channel.h"
#include "engine/song_data.h"
#include "engine/task_graph.h"
#include "engine/task_runner.h"

namespace synthplay {

class Mixer {
public:
    // Builds every channel and device from checked song data, with the random
    // source starting from 1 for the draws made while building, then resets it
    // so playback draws the sequence that starts from 1 too. Throws
    // SongFormatError for a parameter block a device refuses.
    explicit Mixer(SongData data);
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // Sizes every channel's buffers for passes of at most `frames` frames (one
    // second when the song is built); at load time only.
    void setBlockCapacity(int frames);
    int blockCapacity() const { return capacity; }

    // Every channel renders `frames` frames (1 .. blockCapacity()), in index order.
    // Returns false when `cancel` was seen set between channels or devices:
    // the pass is then unfinished and the song fit only for destruction.
    bool process(int frames) { return process(frames, 1, nullptr, nullptr); }

    // Called once a pass's master is complete, pass by pass in order, on any
    // of the runner's threads; the master's buffers hold the pass until the
    // call returns.
    using PassOutput = void (*)(void* context, int pass, const Channel& master);

    // `passes` passes of `frames` frames each (1 .. passCapacity() passes),
    // the same bits as as many calls of process(frames). On several threads
    // a pass's channels start while the buses of the pass before still mix,
    // so no thread waits for the end of a pass, except at the last one. Only
    // the last pass is left in the channels' buffers.
    bool process(int frames, int passes, PassOutput output, void* context);

    // The most passes one call renders: as asked, at load time, but the tasks
    // of all of them together at most kMaxPipelineTasks (at least 1 pass).
    // With more than one, the channels keep two sets of buffers where two
    // fit in one second's frames (the memory the song was allowed).
    void setPassCapacity(int passes);
    int passCapacity() const { return passesBuilt; }
    static constexpr int kMaxPipelineTasks = 4096;

    // Set by another thread to cut a long pass short; null: never.
    const std::atomic<bool>* cancel = nullptr;
    // Threads for the channels of a pass; null or one thread: in index order
    // on the calling thread. Every thread count renders the same bits.
    TaskRunner* runner = nullptr;
    const Channel& master() const { return *channels.back(); }

    std::int32_t tempo = 0;
    std::int32_t sampleRate = 0;
    // The song's sequence between passes; during a pass each channel draws
    // from its own source.
    RandomSource random;
    std::vector<std::unique_ptr<Channel>> channels;

private:
    // Passes on several threads. A channel's part of a pass is a row of tasks:
    // its preparation, a task per route, its render (instruments, effects and
    // gain) and its seed. A task waits for the tasks it reads:
    //   - the preparation (events, automation, and how many values the
    //     channel's render will draw) follows the channel's render in the
    //     pass before;
    //   - the seed finds where the song's random state stands after the
    //     channel: the state after the channel before it (the seed before),
    //     jumped ahead by this channel's count (its preparation). Seeds run in
    //     channel order, pass after pass, as the one-thread pass draws;
    //   - a route adds its source once the source has rendered and the route
    //     before it is added, so the sums keep their order; the render
    //     follows the last route;
    //   - a render that draws also follows the seed of the channel before it,
    //     to start its source where the one-thread pass would. One that draws
    //     nothing does not wait: its preparation stands in for that seed;
    //   - the first task that writes the channel's buffers also follows every
    //     route that read them when they were written last: in the pass
    //     before, or with two sets of buffers taken in turn, the one before it.
    // A bus thus sums its sources while the last of them still render, the
    // next pass's sources render while the buses of this one still mix, and
    // only the channels that draw wait for the ones before them.
    struct Task {
        enum Kind : std::int32_t { Prepare, Route, Render, Seed };
        std::int32_t channel;
        Kind kind;
        std::int32_t route;  // which route, for a Route task
    };
    void buildTaskGraph(int passes);
    void allocateBuffers(int sets);
    bool processParallel(int frames, int passes);
    static bool runTask(void* mixer, TaskGraph::Task task);
    // Task t's entry in the row, and its channel's place in the per-pass arrays.
    const Task& rowEntry(int task) const { return tasks[static_cast<std::size_t>(task % tasksPerPass)]; }
    std::size_t slotOf(int task) const;
    std::int32_t startState(std::int32_t channel, int pass) const;

    TaskGraph graph;          // fixed at load: the passes one after the other
    std::vector<Task> tasks;  // fixed at load: one pass's row
    std::int32_t tasksPerPass = 0;
    int passesBuilt = 0;
    int bufferSets = 1;  // 2: passes take the channels' two sets of buffers in turn
    // Per channel and pass of a call (pass · channels + channel):
    std::unique_ptr<std::uint64_t[]> drawCounts;  // the values its render draws, from its preparation
    std::unique_ptr<std::int32_t[]> endStates;    // the song's random state after it, from its seed
    // The render's wait for the seed before it, which a preparation that
    // counts no draws ends itself (−1: the call's first render, which waits for none).
    std::vector<TaskGraph::Wait> seedWaits;
    // Set before the threads start a call, read only while they run.
    int passFrames = 0;
    std::int32_t callStartState = 0;  // the song's random state where the call's first channel starts
    PassOutput passOutput = nullptr;
    void* passOutputContext = nullptr;
    int capacity = 0;  // frames in each channel buffer
};

}  // namespace synthplay
