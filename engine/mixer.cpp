// Building a playable song: channels, devices with their parameter blocks, events and lanes.
#include "engine/mixer.h"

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

    // The task graph of a parallel pass, built once.
    std::vector<std::int32_t> frontOf(channels.size()), backOf(channels.size());
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const auto channel = static_cast<std::int32_t>(c);
        for (std::size_t r = 0; r < channels[c]->routes.size(); ++r) {
            tasks.push_back({channel, Task::Route, static_cast<std::int32_t>(r)});
        }
        frontOf[c] = static_cast<std::int32_t>(tasks.size());
        tasks.push_back({channel, Task::Front, 0});
        backOf[c] = static_cast<std::int32_t>(tasks.size());
        tasks.push_back({channel, Task::Back, 0});
    }
    taskDependents.resize(tasks.size());
    taskPrerequisites.assign(tasks.size(), 0);
    const auto addEdge = [&](std::int32_t from, std::int32_t to) {
        taskDependents[static_cast<std::size_t>(from)].push_back(to);
        ++taskPrerequisites[static_cast<std::size_t>(to)];
    };
    for (std::size_t c = 0; c < channels.size(); ++c) {
        // A channel's tasks lie in a row: its routes, its front, its back.
        const std::int32_t front = frontOf[c];
        const auto routeCount = static_cast<std::int32_t>(channels[c]->routes.size());
        for (std::int32_t r = 0; r < routeCount; ++r) {
            const std::int32_t task = front - routeCount + r;
            addEdge(backOf[static_cast<std::size_t>(channels[c]->routes[static_cast<std::size_t>(r)].source)], task);
            addEdge(task, task + 1);  // the next route, or the front after the last
        }
        addEdge(front, backOf[c]);
    }
    channelEndStates.assign(channels.size(), 0);
    unmetPrerequisites = std::make_unique<std::atomic<std::int32_t>[]>(tasks.size());
    readyTasks = std::make_unique<std::atomic<std::int32_t>[]>(tasks.size());
}

Mixer::~Mixer() {
    // Channels go in index order.
    for (auto& c : channels) c.reset();
}

void Mixer::setBlockCapacity(int frames) {
    capacity = frames;
    for (auto& channel : channels) channel->setBufferFrames(frames);
}

bool Mixer::process(int frames) {
    if (runner && runner->threadCount() > 1 && channels.size() > 1) return processParallel(frames);
    for (auto& channel : channels) {
        channel->random.state = random.state;
        const bool finished = channel->process(frames, cancel);
        random.state = channel->random.state;
        if (!finished) return false;
    }
    return true;
}

bool Mixer::processParallel(int frames) {
    // Events and automation touch only their own channel's devices: all first.
    for (auto& channel : channels) channel->prepare(frames);

    // Every channel starts its source where the one-thread pass would: the
    // song's state jumped ahead by the draws of the channels before it.
    std::int32_t state = random.state;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        channels[c]->random.state = state;
        state = RandomSource::advanced(state, channels[c]->drawsInNextRender(frames));
        channelEndStates[c] = state;
    }
    random.state = state;

    const auto taskCount = static_cast<std::int32_t>(tasks.size());
    for (std::int32_t t = 0; t < taskCount; ++t) {
        unmetPrerequisites[t].store(taskPrerequisites[static_cast<std::size_t>(t)], std::memory_order_relaxed);
        readyTasks[t].store(-1, std::memory_order_relaxed);
    }
    readyCount.store(0, std::memory_order_relaxed);
    takenCount.store(0, std::memory_order_relaxed);
    stopped.store(false, std::memory_order_relaxed);
    passFrames = frames;
    for (std::int32_t t = 0; t < taskCount; ++t) {
        if (unmetPrerequisites[t].load(std::memory_order_relaxed) == 0) makeReady(t);
    }
    runner->run(&Mixer::work, this);
    const bool finished = !stopped.load(std::memory_order_acquire);
#ifndef NDEBUG
    for (std::size_t c = 0; finished && c < channels.size(); ++c) {
        assert(channels[c]->random.state == channelEndStates[c] && "a channel drew other than its count");
    }
#endif
    return finished;
}

void Mixer::work(void* mixer, int) { static_cast<Mixer*>(mixer)->runTasks(); }

void Mixer::makeReady(int task) {
    const std::int32_t at = readyCount.fetch_add(1, std::memory_order_acq_rel);
    readyTasks[at].store(task, std::memory_order_release);
    wakeIdle();
}

void Mixer::wakeIdle() {
    changes.fetch_add(1, std::memory_order_acq_rel);
    changes.notify_all();
}

namespace {

// How long a thread without a ready task keeps looking before it sleeps.
constexpr int kIdleSpins = 64;
constexpr int kIdleYields = 4096;

}  // namespace

// Each thread takes ready tasks in turn until every task is taken or the pass
// was cancelled; a finished task readies the dependents it was the last wait of.
void Mixer::runTasks() {
    const auto taskCount = static_cast<std::int32_t>(tasks.size());
    int idleRounds = 0;
    for (;;) {
        // Read before the tests: a change after them makes the wait return at once.
        const std::uint32_t seen = changes.load(std::memory_order_acquire);
        if (stopped.load(std::memory_order_acquire)) return;
        std::int32_t taken = takenCount.load(std::memory_order_acquire);
        if (taken >= taskCount) return;
        if (taken >= readyCount.load(std::memory_order_acquire)) {
            // Nothing ready yet: spin briefly, then give the processor away for
            // a while (a sleeping thread may wake late on a busy machine), then
            // sleep until a task is ready, the last one is taken or the pass is
            // cancelled.
            ++idleRounds;
            if (idleRounds > kIdleYields) changes.wait(seen, std::memory_order_acquire);
            else if (idleRounds > kIdleSpins) std::this_thread::yield();
            continue;
        }
        if (!takenCount.compare_exchange_weak(taken, taken + 1, std::memory_order_acq_rel)) continue;
        if (taken + 1 == taskCount) wakeIdle();  // the idle may leave
        idleRounds = 0;
        std::int32_t task;
        while ((task = readyTasks[taken].load(std::memory_order_acquire)) < 0) std::this_thread::yield();
        if (!runTask(task, passFrames)) {
            stopped.store(true, std::memory_order_release);
            wakeIdle();
            return;
        }
        for (std::int32_t dependent : taskDependents[static_cast<std::size_t>(task)]) {
            if (unmetPrerequisites[dependent].fetch_sub(1, std::memory_order_acq_rel) == 1) makeReady(dependent);
        }
    }
}

bool Mixer::runTask(int index, int frames) {
    const Task& task = tasks[static_cast<std::size_t>(index)];
    Channel& channel = *channels[static_cast<std::size_t>(task.channel)];
    if (cancel && cancel->load(std::memory_order_relaxed)) return false;
    switch (task.kind) {
    case Task::Route:
        if (task.route == 0) channel.clearBuffers(frames);
        channel.addRoute(static_cast<std::size_t>(task.route), frames);
        return true;
    case Task::Front:
        if (channel.routes.empty()) channel.clearBuffers(frames);
        return channel.renderInstruments(frames, cancel);
    default:
        return channel.renderBack(frames, cancel);
    }
}

}  // namespace synthplay
