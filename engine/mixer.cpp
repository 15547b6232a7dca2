// Building a playable song: channels, devices with their parameter blocks, events and lanes.
#include "engine/mixer.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <thread>

namespace synthplay {

namespace {

void buildChannel(Channel& channel, ChannelData& data, const DeviceContext& context) {
    channel.gain = data.gain;
    channel.routes = std::move(data.routes);
    for (const DeviceEntry& entry : data.devices) {
        std::unique_ptr<Device> device = createDevice(entry.type, context);
        try {
            device->loadParams(entry.block.data(), static_cast<int>(entry.block.size()));
        } catch (const ParamBlockError& e) {
            throw SongFormatError(entry.blockOffset + e.offset,
                                  std::string(deviceTypeName(entry.type)) + " block: " + e.what());
        }
        channel.devices.push_back(std::move(device));
        channel.deviceTypes.push_back(entry.type);
    }
    channel.events = std::move(data.events);
    for (LaneData& lane : data.lanes) {
        Device* target = channel.devices[static_cast<std::size_t>(lane.deviceIndex)].get();
        channel.lanes.push_back(
            std::make_unique<AutomationLane>(target, lane.deviceIndex, lane.parameter, std::move(lane.points)));
    }
}

}  // namespace

Mixer::Mixer(SongData data) : tempo(data.tempo), sampleRate(data.sampleRate), capacity(data.sampleRate) {
    // Analog voices draw their start phases while they are built, from the
    // sequence that starts at 1, in build order: channels, devices, voices.
    // Each channel's devices draw from the channel's source, which carries
    // the sequence on from the channels built before it.
    random.reset();
    channels.reserve(data.channels.size());
    for (ChannelData& c : data.channels) {
        channels.push_back(std::make_unique<Channel>(*this, capacity));
        Channel& channel = *channels.back();
        channel.random.state = random.state;
        buildChannel(channel, c, DeviceContext{static_cast<double>(sampleRate), channel.random});
        random.state = channel.random.state;
    }
    // Playback's sequence starts from 1 whatever the construction consumed.
    random.reset();

    buildTaskGraph(1);
}

void Mixer::buildTaskGraph(int passes) {
    // One pass's tasks, each channel's in a row: its preparation, its
    // routes, its render, its seed. Every pass repeats the row: task t is row
    // entry t mod tasksPerPass of pass t / tasksPerPass.
    const std::size_t channelCount = channels.size();
    std::vector<std::int32_t> prepareOf(channelCount), renderOf(channelCount), seedOf(channelCount);
    std::vector<std::vector<std::int32_t>> readersOf(channelCount);  // the route tasks that read a channel
    tasks.clear();
    for (std::size_t c = 0; c < channelCount; ++c) {
        const auto channel = static_cast<std::int32_t>(c);
        prepareOf[c] = static_cast<std::int32_t>(tasks.size());
        tasks.push_back({channel, Task::Prepare, 0});
        for (std::size_t r = 0; r < channels[c]->routes.size(); ++r) {
            readersOf[static_cast<std::size_t>(channels[c]->routes[r].source)].push_back(static_cast<std::int32_t>(tasks.size()));
            tasks.push_back({channel, Task::Route, static_cast<std::int32_t>(r)});
        }
        renderOf[c] = static_cast<std::int32_t>(tasks.size());
        tasks.push_back({channel, Task::Render, 0});
        seedOf[c] = static_cast<std::int32_t>(tasks.size());
        tasks.push_back({channel, Task::Seed, 0});
    }
    tasksPerPass = static_cast<std::int32_t>(tasks.size());
    passesBuilt = passes;
    firstPassPreparations = prepareOf;

    const auto taskCount = static_cast<std::size_t>(passes) * tasks.size();
    taskDependents.assign(taskCount, {});
    taskPrerequisites.assign(taskCount, 0);
    const auto addEdge = [&](std::int32_t from, std::int32_t to) {
        taskDependents[static_cast<std::size_t>(from)].push_back(to);
        ++taskPrerequisites[static_cast<std::size_t>(to)];
    };
    for (std::int32_t k = 0; k < passes; ++k) {
        const std::int32_t base = k * tasksPerPass;
        for (std::size_t c = 0; c < channelCount; ++c) {
            const std::int32_t prepare = base + prepareOf[c];
            const std::int32_t first = prepare + 1;  // the first route, or the render
            const std::int32_t render = base + renderOf[c];
            const std::int32_t seed = base + seedOf[c];
            if (k > 0) addEdge(render - tasksPerPass, prepare);  // its render in the pass before
            // The seeds run in channel order, one pass after the other; a
            // render may wait for the seed before it. The call's first render
            // starts from the song's state.
            addEdge(prepare, seed);
            if (c > 0 || k > 0) {
                const std::int32_t seedBefore = c > 0 ? base + seedOf[c - 1] : base - tasksPerPass + seedOf.back();
                addEdge(seedBefore, seed);
                addEdge(seedBefore, render);
            }
            // The pass that last wrote the buffers this one will, read by routes.
            if (k >= bufferSets) {
                for (std::int32_t reader : readersOf[c]) addEdge(reader + base - bufferSets * tasksPerPass, first);
            }
            addEdge(prepare, first);
            for (std::int32_t r = 0; r < render - first; ++r) {
                const auto source = static_cast<std::size_t>(channels[c]->routes[static_cast<std::size_t>(r)].source);
                addEdge(base + renderOf[source], first + r);
                addEdge(first + r, first + r + 1);  // the next route, or the render after the last
            }
        }
    }
    // A thread runs on with the first task its work readied: with its own
    // channel's next step first, that channel's passes follow one another
    // on one processor, without a wait in the queue.
    const auto channelOf = [&](std::size_t t) { return tasks[t % tasks.size()].channel; };
    for (std::size_t t = 0; t < taskCount; ++t) {
        std::stable_partition(taskDependents[t].begin(), taskDependents[t].end(),
                              [&](std::int32_t d) { return channelOf(static_cast<std::size_t>(d)) == channelOf(t); });
    }
    const auto slots = static_cast<std::size_t>(passes) * channelCount;
    drawCounts = std::make_unique<std::uint64_t[]>(slots);
    endStates = std::make_unique<std::int32_t[]>(slots);
    seedWaitOver = std::make_unique<std::atomic<bool>[]>(slots);
    unmetPrerequisites = std::make_unique<std::atomic<std::int32_t>[]>(taskCount);
    readyTasks = std::make_unique<std::atomic<std::int32_t>[]>(taskCount);
}

void Mixer::setPassCapacity(int passes) {
    const int fitting = std::max(kMaxPipelineTasks / std::max<std::int32_t>(tasksPerPass, 1), 1);
    const int built = std::clamp(passes, 1, fitting);
    allocateBuffers(built > 1 ? 2 : 1);
    buildTaskGraph(built);
}

void Mixer::allocateBuffers(int sets) {
    // Two sets only within the memory the song was allowed for one second
    // of buffers.
    bufferSets = sets > 1 && 2 * capacity <= sampleRate ? 2 : 1;
    for (auto& channel : channels) channel->setBuffers(capacity, bufferSets);
}

Mixer::~Mixer() {
    // Channels go in index order.
    for (auto& c : channels) c.reset();
}

void Mixer::setBlockCapacity(int frames) {
    capacity = frames;
    // Whether two sets fit depends on the length; the graph follows the sets.
    if (passesBuilt > 1) setPassCapacity(passesBuilt);
    else allocateBuffers(1);
}

bool Mixer::process(int frames, int passes, PassOutput output, void* context) {
    assert(passes >= 1 && passes <= passesBuilt);
    if (runner && runner->threadCount() > 1 && channels.size() > 1) {
        passOutput = output;
        passOutputContext = context;
        return processParallel(frames, passes);
    }
    for (int k = 0; k < passes; ++k) {
        for (auto& channel : channels) {
            channel->random.state = random.state;
            const bool finished = channel->process(frames, cancel);
            random.state = channel->random.state;
            if (!finished) return false;
        }
        if (output) output(context, k, master());
    }
    return true;
}

bool Mixer::processParallel(int frames, int passes) {
    const std::int32_t taskCount = passes * tasksPerPass;
    for (std::int32_t t = 0; t < taskCount; ++t) {
        unmetPrerequisites[t].store(taskPrerequisites[static_cast<std::size_t>(t)], std::memory_order_relaxed);
        readyTasks[t].store(-1, std::memory_order_relaxed);
    }
    const auto channelCount = static_cast<std::int32_t>(channels.size());
    for (std::int32_t slot = 0; slot < passes * channelCount; ++slot) {
        seedWaitOver[slot].store(false, std::memory_order_relaxed);
    }
    callTaskCount = taskCount;
    readyCount.store(0, std::memory_order_relaxed);
    takenCount.store(0, std::memory_order_relaxed);
    stopped.store(false, std::memory_order_relaxed);
    callStartState = random.state;
    passFrames = frames;
    // The first pass's preparations here, in channel order: its channels
    // may start as soon as the threads do. Every later task waits for
    // something.
    unfinishedTasks.store(taskCount - channelCount, std::memory_order_relaxed);
    for (std::int32_t prepare : firstPassPreparations) {
        if (!runTask(prepare, frames)) return false;
        const std::int32_t ready = finishTask(prepare);
        if (ready >= 0) makeReady(ready);
    }
    runner->run(&Mixer::work, this);
    const bool finished = !stopped.load(std::memory_order_acquire);
    if (!finished) return false;
    // Every source where the one-thread pass leaves it, the ones that drew
    // nothing in the last pass included.
    const std::int32_t* lastPass = endStates.get() + static_cast<std::ptrdiff_t>(passes - 1) * channelCount;
    for (std::int32_t c = 0; c < channelCount; ++c) channels[static_cast<std::size_t>(c)]->random.state = lastPass[c];
    random.state = lastPass[channelCount - 1];
    return true;
}

std::int32_t Mixer::startState(std::int32_t channel, int pass) const {
    const auto channelCount = static_cast<std::int32_t>(channels.size());
    if (channel > 0) return endStates[pass * channelCount + channel - 1];
    return pass > 0 ? endStates[pass * channelCount - 1] : callStartState;
}

const Mixer::Task& Mixer::rowEntry(int task) const { return tasks[static_cast<std::size_t>(task % tasksPerPass)]; }

std::size_t Mixer::slotOf(int task) const {
    const auto pass = static_cast<std::size_t>(task / tasksPerPass);
    return pass * channels.size() + static_cast<std::size_t>(rowEntry(task).channel);
}

bool Mixer::releaseSeedWait(int render) {
    // Whoever comes second, the seed or the preparation, leaves the count alone.
    if (seedWaitOver[slotOf(render)].exchange(true, std::memory_order_acq_rel)) return false;
    return unmetPrerequisites[render].fetch_sub(1, std::memory_order_acq_rel) == 1;
}

void Mixer::work(void* mixer, int) { static_cast<Mixer*>(mixer)->runTasks(); }

void Mixer::makeReady(int task) {
    const std::int32_t at = readyCount.fetch_add(1);
    readyTasks[at].store(task, std::memory_order_release);
    wakeIdle();
}

void Mixer::wakeIdle() {
    // Against a thread going to sleep: it counts itself a sleeper, then
    // looks for work once more. Either it sees what was just published, or
    // this sees it as a sleeper and wakes it (both in one total order).
    if (sleepers.load() == 0) return;
    changes.fetch_add(1);
    changes.notify_all();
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
// own work readied, until every task is done or the pass was cancelled.
void Mixer::runTasks() {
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
            // sleep until a task is ready, the last one is done or the pass is
            // cancelled.
            ++idleRounds;
            if (idleRounds <= kIdleSpins) {
                pauseBriefly();
            } else if (idleRounds <= kIdleYields) {
                std::this_thread::yield();
            } else {
                const std::uint32_t seen = changes.load();
                sleepers.fetch_add(1);
                if (!stopped.load() && unfinishedTasks.load() != 0 && takenCount.load() >= readyCount.load())
                    changes.wait(seen);
                sleepers.fetch_sub(1);
            }
            continue;
        }
        if (!takenCount.compare_exchange_weak(taken, taken + 1, std::memory_order_acq_rel)) continue;
        idleRounds = 0;
        std::int32_t task;
        while ((task = readyTasks[taken].load(std::memory_order_acquire)) < 0) pauseBriefly();
        while (task >= 0) {
            if (!runTask(task, passFrames)) {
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
// the data it reads still in that processor's cache (a channel's render after
// its preparation, a bus's route after its source's render); the others go to
// the queue.
std::int32_t Mixer::finishTask(int task) {
    const std::int32_t taskCount = callTaskCount;
    const Task& entry = rowEntry(task);
    std::int32_t next = -1;
    const auto readied = [&](std::int32_t dependent) {
        if (next < 0) next = dependent;
        else makeReady(dependent);
    };
    for (std::int32_t dependent : taskDependents[static_cast<std::size_t>(task)]) {
        if (dependent >= taskCount) continue;  // in a pass beyond this call's
        // A seed's render may have stopped waiting for it already.
        if (entry.kind == Task::Seed && rowEntry(dependent).kind == Task::Render) {
            if (releaseSeedWait(dependent)) readied(dependent);
            continue;
        }
        // A task that waits for this one alone is ready without touching its
        // count, a line of memory the other thread may hold.
        const bool ready = taskPrerequisites[static_cast<std::size_t>(dependent)] == 1 ||
                           unmetPrerequisites[dependent].fetch_sub(1, std::memory_order_acq_rel) == 1;
        if (ready) readied(dependent);
    }
    // A render that draws nothing starts from any state: its preparation ends
    // its wait for the seed before it (the call's first render has none).
    if (entry.kind == Task::Prepare && task > 0 && drawCounts[slotOf(task)] == 0) {
        // The row runs preparation, routes, render.
        const Channel& channel = *channels[static_cast<std::size_t>(entry.channel)];
        const auto render = task + 1 + static_cast<std::int32_t>(channel.routes.size());
        if (releaseSeedWait(render)) readied(render);
    }
    return next;
}

bool Mixer::runTask(int index, int frames) {
    const Task& task = rowEntry(index);
    const int pass = index / tasksPerPass;
    const auto c = static_cast<std::size_t>(task.channel);
    Channel& channel = *channels[c];
    const std::size_t slot = slotOf(index);
    if (cancel && cancel->load(std::memory_order_relaxed)) return false;
    switch (task.kind) {
    case Task::Prepare:
        // Events and automation touch only this channel's devices.
        channel.prepare(frames);
        channel.useBufferSet(pass % bufferSets);
        drawCounts[slot] = channel.drawsInNextRender(frames);
        return true;
    case Task::Seed:
        endStates[slot] = RandomSource::advanced(startState(task.channel, pass), drawCounts[slot]);
        return true;
    case Task::Route:
        if (task.route == 0) channel.clearBuffers(frames);
        channel.addRoute(static_cast<std::size_t>(task.route), frames);
        return true;
    default: {
        if (channel.routes.empty()) channel.clearBuffers(frames);
        // The channel's source starts where the one-thread pass would have
        // it; one that draws nothing is set right at the end of the call.
        const bool draws = drawCounts[slot] > 0;
        if (draws) channel.random.state = startState(task.channel, pass);
        [[maybe_unused]] const std::int32_t before = channel.random.state;
        if (!channel.renderChain(frames, cancel)) return false;
        assert(channel.random.state == (draws ? RandomSource::advanced(before, drawCounts[slot]) : before) &&
               "a channel drew other than its count");
        if (passOutput && c + 1 == channels.size()) passOutput(passOutputContext, pass, channel);
        return true;
    }
    }
}

}  // namespace synthplay
