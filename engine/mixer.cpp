// Building a playable song (channels, devices with their parameter blocks, events and lanes) and the tasks of its passes.
#include "engine/mixer.h"

#include <algorithm>
#include <cassert>
#include <string>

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
        channel.addDevice(std::move(device), entry.type);
    }
    channel.events = std::move(data.events);
    for (LaneData& lane : data.lanes) {
        Device* target = &channel.device(static_cast<std::size_t>(lane.deviceIndex));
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

    // The tasks of a channel are a group: a thread runs on with its own
    // channel's next step first, so that channel's passes follow one another
    // on one processor, without a wait in the queue.
    graph.clear();
    for (std::int32_t k = 0; k < passes; ++k) {
        for (const Task& task : tasks) graph.addTask(task.channel);
    }
    seedWaits.assign(static_cast<std::size_t>(passes) * channelCount, -1);
    for (std::int32_t k = 0; k < passes; ++k) {
        const std::int32_t base = k * tasksPerPass;
        for (std::size_t c = 0; c < channelCount; ++c) {
            const std::int32_t prepare = base + prepareOf[c];
            const std::int32_t first = prepare + 1;  // the first route, or the render
            const std::int32_t render = base + renderOf[c];
            const std::int32_t seed = base + seedOf[c];
            if (k > 0) graph.addEdge(render - tasksPerPass, prepare);  // its render in the pass before
            // The seeds run in channel order, one pass after the other; a
            // render may wait for the seed before it. The call's first render
            // starts from the song's state.
            graph.addEdge(prepare, seed);
            if (c > 0 || k > 0) {
                const std::int32_t seedBefore = c > 0 ? base + seedOf[c - 1] : base - tasksPerPass + seedOf.back();
                graph.addEdge(seedBefore, seed);
                const TaskGraph::Wait wait = graph.addWait(render);
                graph.addWaitEnder(seedBefore, wait);
                seedWaits[static_cast<std::size_t>(k) * channelCount + c] = wait;
            }
            // The pass that last wrote the buffers this one will, read by routes.
            if (k >= bufferSets) {
                for (std::int32_t reader : readersOf[c]) graph.addEdge(reader + base - bufferSets * tasksPerPass, first);
            }
            graph.addEdge(prepare, first);
            for (std::int32_t r = 0; r < render - first; ++r) {
                const auto source = static_cast<std::size_t>(channels[c]->routes[static_cast<std::size_t>(r)].source);
                graph.addEdge(base + renderOf[source], first + r);
                graph.addEdge(first + r, first + r + 1);  // the next route, or the render after the last
            }
        }
    }
    graph.seal();
    const auto slots = static_cast<std::size_t>(passes) * channelCount;
    drawCounts = std::make_unique<std::uint64_t[]>(slots);
    endStates = std::make_unique<std::int32_t[]>(slots);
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
    callStartState = random.state;
    passFrames = frames;
    if (!graph.run(passes * tasksPerPass, *runner, &Mixer::runTask, this)) return false;
    // Every source where the one-thread pass leaves it, the ones that drew
    // nothing in the last pass included.
    const auto channelCount = static_cast<std::int32_t>(channels.size());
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

std::size_t Mixer::slotOf(int task) const {
    const auto pass = static_cast<std::size_t>(task / tasksPerPass);
    return pass * channels.size() + static_cast<std::size_t>(rowEntry(task).channel);
}

// The tasks' work, on any thread; the graph keeps the order.
bool Mixer::runTask(void* context, TaskGraph::Task index) {
    Mixer& mixer = *static_cast<Mixer*>(context);
    const int frames = mixer.passFrames;
    const Task& task = mixer.rowEntry(index);
    const int pass = index / mixer.tasksPerPass;
    const auto c = static_cast<std::size_t>(task.channel);
    Channel& channel = *mixer.channels[c];
    const std::size_t slot = mixer.slotOf(index);
    if (mixer.cancel && mixer.cancel->load(std::memory_order_relaxed)) return false;
    switch (task.kind) {
    case Task::Prepare:
        // Events and automation touch only this channel's devices.
        channel.prepare(frames);
        channel.useBufferSet(pass % mixer.bufferSets);
        mixer.drawCounts[slot] = channel.drawsInNextRender(frames);
        // A render that draws nothing starts from any state: it need not
        // wait for the seed before it.
        if (mixer.drawCounts[slot] == 0 && mixer.seedWaits[slot] >= 0) mixer.graph.endWait(mixer.seedWaits[slot]);
        return true;
    case Task::Seed:
        mixer.endStates[slot] = RandomSource::advanced(mixer.startState(task.channel, pass), mixer.drawCounts[slot]);
        return true;
    case Task::Route:
        if (task.route == 0) channel.clearBuffers(frames);
        channel.addRoute(static_cast<std::size_t>(task.route), frames);
        return true;
    default: {
        if (channel.routes.empty()) channel.clearBuffers(frames);
        // The channel's source starts where the one-thread pass would have
        // it; one that draws nothing is set right at the end of the call.
        const bool draws = mixer.drawCounts[slot] > 0;
        if (draws) channel.random.state = mixer.startState(task.channel, pass);
        [[maybe_unused]] const std::int32_t before = channel.random.state;
        if (!channel.renderChain(frames, mixer.cancel)) return false;
        assert(channel.random.state == (draws ? RandomSource::advanced(before, mixer.drawCounts[slot]) : before) &&
               "a channel drew other than its count");
        if (mixer.passOutput && c + 1 == mixer.channels.size()) mixer.passOutput(mixer.passOutputContext, pass, channel);
        return true;
    }
    }
}

}  // namespace synthplay
