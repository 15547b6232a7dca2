// Channel rendering: event dispatch, automation, routing, the device chain and gain.
#include "engine/channel.h"

#include <algorithm>

#include "core/processor_features.h"
#include "engine/mixer.h"

namespace synthplay {

// Positions are 32-bit frame counters; after about 13 hours at 44.1 kHz they wrap
// around like the hardware's integers instead of overflowing.
static std::int32_t wrappingAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
static std::int32_t wrappingSub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// Which buffers a pass clears and scales. Only routes, the gain and the mute
// touch the second pair (2, 3): the song's own devices work on the main pair
// alone, and routes read only their sources' main pairs. Without a route into
// it nothing ever reads the second pair, so it is left as it is, unless a
// device reads it (a compressor's sidechain, which then hears silence; a device
// of no known kind, as a test may add, could use all four buffers). The main pair
// starts from zero unless an instrument heads the chain and no route adds into
// it: the instrument clears it before its voices add in.
void Channel::findBufferUse() {
    const bool knownDevices = typesKnown;
    bool routedIntoMain = false;
    bool routedIntoSecond = false;
    for (const ChannelRoute& r : routes) {
        // A route adds into buffers target and target + 1.
        if (r.target < 2) routedIntoMain = true;
        if (r.target + 1 >= 2) routedIntoSecond = true;
    }
    const bool instrumentFirst = knownDevices && !types.empty() && isInstrument(types.front());
    const bool secondPairRead = std::any_of(types.begin(), types.end(), readsSecondPair);
    firstClearedBuffer = routedIntoMain || !instrumentFirst ? 0 : 2;
    usedBuffers = routedIntoSecond || secondPairRead || !knownDevices ? kBufferCount : 2;
}

float AutomationLane::advanceToPosition() {
    const auto count = static_cast<std::int32_t>(points.size());
    while (cursor < count && points[static_cast<std::size_t>(cursor)].time <= position) ++cursor;
    if (cursor == count) return points.back().value;
    if (cursor == 0) return points.front().value;
    // Linear between the last passed point P and the next point N. The cursor has
    // passed every point at or before the position, so N.time > position >= P.time.
    const AutomationPoint& p = points[static_cast<std::size_t>(cursor - 1)];
    const AutomationPoint& n = points[static_cast<std::size_t>(cursor)];
    const double x = static_cast<double>(wrappingSub(position, p.time)) / static_cast<double>(wrappingSub(n.time, p.time));
    return static_cast<float>((1.0 - x) * p.value + x * n.value);
}

void AutomationLane::apply(int frames) {
    if (!points.empty()) device->setParam(parameter, advanceToPosition(), ParamSource::Automation);
    position = wrappingAdd(position, frames);
}

Channel::Channel(const Mixer& mixer, int bufferFrames) : mixer(mixer) { setBuffers(bufferFrames, 1); }

void Channel::setBuffers(int frames, int sets) {
    bufferFrames = frames;
    // Left uninitialised: a pass clears what it uses before reading it, and the
    // pages of a long buffer that short passes never reach stay unused.
    storage = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(bufferFrames) * kBufferCount *
                                                      static_cast<std::size_t>(sets));
    useBufferSet(0);
}

void Channel::useBufferSet(int set) {
    bufferSetInUse = set;
    for (int i = 0; i < kBufferCount; ++i) bufferPointers[i] = storage.get() + bufferOffset(set, i);
}

bool Channel::process(int frames, const std::atomic<bool>* cancel) {
    prepare(frames);
    clearBuffers(frames);
    for (std::size_t r = 0; r < routes.size(); ++r) addRoute(r, frames);
    return renderChain(frames, cancel);
}

namespace {

// The mixing loops, built a second time for AVX: four lanes instead of two,
// each rounding as the scalar code does.

// dst += src · gain, every sum rounded to single precision.
[[gnu::always_inline]] inline void addScaledLoop(float* dst, const float* src, double gain, int frames) {
    for (int i = 0; i < frames; ++i) dst[i] = static_cast<float>(dst[i] + static_cast<double>(src[i]) * gain);
}
// samples ·= gain.
[[gnu::always_inline]] inline void scaleLoop(float* samples, double gain, int frames) {
    for (int i = 0; i < frames; ++i) samples[i] = static_cast<float>(static_cast<double>(samples[i]) * gain);
}

void addScaledSse2(float* dst, const float* src, double gain, int frames) { addScaledLoop(dst, src, gain, frames); }
void scaleSse2(float* samples, double gain, int frames) { scaleLoop(samples, gain, frames); }
[[gnu::target("avx")]] void addScaledAvx(float* dst, const float* src, double gain, int frames) {
    addScaledLoop(dst, src, gain, frames);
}
[[gnu::target("avx")]] void scaleAvx(float* samples, double gain, int frames) { scaleLoop(samples, gain, frames); }

}  // namespace

struct Channel::MixingKernels {
    void (*addScaled)(float* dst, const float* src, double gain, int frames);
    void (*scale)(float* samples, double gain, int frames);
};

namespace {

constexpr Channel::MixingKernels kSse2Mixing{addScaledSse2, scaleSse2};
constexpr Channel::MixingKernels kAvxMixing{addScaledAvx, scaleAvx};

}  // namespace

const Channel::MixingKernels& Channel::mixingKernelsFor(InstructionSet set) {
    return set == InstructionSet::Sse2 ? kSse2Mixing : kAvxMixing;
}

void Channel::useInstructionSet(InstructionSet set) { mixing = &mixingKernelsFor(set); }

void Channel::prepare(int frames) {
    // 1. Dispatch every event that falls inside this block. An event listed
    // earlier than the block (a song may list a note-on one frame before the
    // preceding note-off) reaches the devices at offset 0.
    const auto eventCount = static_cast<std::int32_t>(events.size());
    while (eventCursor < eventCount) {
        const NoteEvent& e = events[static_cast<std::size_t>(eventCursor)];
        const std::int32_t offset = wrappingSub(e.time, position);
        if (offset >= frames) break;
        dispatch(e, std::max(offset, 0));
        ++eventCursor;
    }
    // Then the live notes due in this block, as if listed after the song's.
    int due = 0;
    while (due < liveNoteCount) {
        const NoteEvent& e = liveNotes[static_cast<std::size_t>(due)];
        const std::int32_t offset = wrappingSub(e.time, position);
        if (offset >= frames) break;
        dispatch(e, std::max(offset, 0));
        ++due;
    }
    std::copy(liveNotes.begin() + due, liveNotes.begin() + liveNoteCount, liveNotes.begin());
    liveNoteCount -= due;

    // 2. Automation: once per block, at its first frame.
    for (auto& lane : lanes) lane->apply(frames);

    findBufferUse();
}

void Channel::addDevice(std::unique_ptr<Device> device, std::optional<DeviceType> type) {
    devices.push_back(std::move(device));
    if (type && typesKnown) types.push_back(*type);
    else typesKnown = false;
    if (!typesKnown) types.clear();
    planChain();
}

void Channel::dispatch(const NoteEvent& e, int delay) {
    if (e.kind == NoteEvent::NoteOn) {
        for (auto& d : devices) d->noteOn(e.note, e.velocity, delay);
    } else if (e.kind == NoteEvent::NoteOff) {
        for (auto& d : devices) d->noteOff(e.note, delay);
    }
}

bool Channel::addLiveNote(const NoteEvent& note) {
    if (liveNoteCount == kLiveNoteRoom) return false;
    // After every note due no later, measured from the channel's position
    // (frames wrap like its position does).
    const std::int32_t offset = wrappingSub(note.time, position);
    int at = liveNoteCount;
    while (at > 0 && wrappingSub(liveNotes[static_cast<std::size_t>(at - 1)].time, position) > offset) --at;
    std::copy_backward(liveNotes.begin() + at, liveNotes.begin() + liveNoteCount,
                       liveNotes.begin() + liveNoteCount + 1);
    liveNotes[static_cast<std::size_t>(at)] = note;
    ++liveNoteCount;
    return true;
}

void Channel::visitState(StateVisitor& visitor) {
    visitor(eventCursor);
    visitor(position);
    visitor(random.state);
    visitor(liveNotes);
    visitor(liveNoteCount);
    for (auto& lane : lanes) {
        visitor(lane->position);
        visitor(lane->cursor);
    }
    for (auto& device : devices) device->visitState(visitor);
}

std::unique_ptr<Device> Channel::replaceDevice(std::size_t index, std::unique_ptr<Device> device) {
    std::swap(devices[index], device);
    planChain();
    return device;
}

std::span<const DeviceType> Channel::deviceTypes() const { return types; }

void Channel::planChain() {
    chain.clear();
    for (const auto& device : devices) chain.push_back(device.get());
    plan.clear();
    for (std::size_t k = 0; k < chain.size();) {
        const ChainJoin* join = chain[k]->chainJoin();
        std::size_t count = 1;
        while (join && count < join->maxDevices && k + count < chain.size() && chain[k + count]->chainJoin() == join) {
            ++count;
        }
        plan.push_back({k, count, count > 1 ? join : nullptr});
        k += count;
    }
}

// 3. Clear what will be read.
void Channel::clearBuffers(int frames) {
    for (int i = firstClearedBuffer; i < usedBuffers; ++i) std::fill_n(bufferPointers[i], frames, 0.0f);
}

// 4. Mix in a routed channel, after the routes before it.
void Channel::addRoute(std::size_t route, int frames) {
    const ChannelRoute& r = routes[route];
    const Channel& source = *mixer.channels[static_cast<std::size_t>(r.source)];
    for (int k = 0; k < 2; ++k) mixing->addScaled(bufferPointers[r.target + k], source.bufferOfSet(bufferSetInUse, k), r.gain, frames);
}

bool Channel::renderChain(int frames, const std::atomic<bool>* cancel) {
    // 5. The device chain, in place.
    if (!renderDevices(frames, cancel)) return false;

    // 6. Gain, on the pairs in use.
    if (gain != 1.0f) {
        for (int k = 0; k < usedBuffers; ++k) mixing->scale(bufferPointers[k], gain, frames);
    }

    // 7. Mute: silence after the work, so the channel's state stays in time.
    if (muted) {
        for (int k = 0; k < usedBuffers; ++k) std::fill_n(bufferPointers[k], frames, 0.0f);
    }

    position = wrappingAdd(position, frames);
    return true;
}

bool Channel::renderDevices(int frames, const std::atomic<bool>* cancel) {
    for (const Step& step : plan) {
        if (cancel && cancel->load(std::memory_order_relaxed)) return false;
        if (step.count == 1) chain[step.first]->render(bufferPointers, frames);
        else step.join->render(std::span<Device* const>(chain.data() + step.first, step.count), bufferPointers, frames);
    }
    return true;
}

std::uint64_t Channel::drawsInNextRender(int frames) const {
    std::uint64_t draws = 0;
    for (const Device* device : chain) draws += device->drawsInNextRender(frames);
    return draws;
}

}  // namespace synthplay
