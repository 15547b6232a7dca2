// The song built for rendering: its channels with their devices, its rate and its random source.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/random_source.h"
#include "engine/channel.h"
#include "engine/song_data.h"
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
    bool process(int frames);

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
    // A pass on several threads. Every channel is a task per route, one for
    // its front and one for its back; a task waits for the tasks it reads. A
    // route's task adds its source into the channel once the source's back is
    // done and the route before it is added (so the sums keep their order);
    // the front follows the last route, the back the front. A bus thus sums its
    // sources while the last of them still render. The random values a channel
    // draws do not order it: before the threads start, each channel's draws are
    // counted and its source starts from the song's state jumped ahead by the
    // draws of the channels before it.
    struct Task {
        enum Kind : std::int32_t { Route, Front, Back };
        std::int32_t channel;
        Kind kind;
        std::int32_t route;  // which route, for a Route task
    };
    bool processParallel(int frames);
    static void work(void* mixer, int thread);
    void runTasks();
    bool runTask(int task, int frames);
    void makeReady(int task);
    void wakeIdle();

    std::vector<Task> tasks;                                // fixed at load
    std::vector<std::vector<std::int32_t>> taskDependents;  // fixed at load
    std::vector<std::int32_t> taskPrerequisites;            // fixed at load
    std::vector<std::int32_t> channelEndStates;             // per pass: where each channel's source must end
    std::unique_ptr<std::atomic<std::int32_t>[]> unmetPrerequisites;
    std::unique_ptr<std::atomic<std::int32_t>[]> readyTasks;  // in the order they became ready; −1: not yet written
    std::atomic<std::int32_t> readyCount{0};
    std::atomic<std::int32_t> takenCount{0};
    std::atomic<bool> stopped{false};
    std::atomic<std::uint32_t> changes{0};  // steps whenever an idle thread may have work or may leave
    int passFrames = 0;
    int capacity = 0;  // frames in each channel buffer
};

}  // namespace synthplay
