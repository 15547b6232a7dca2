// One mixer channel: note events, automation lanes, routes, a device chain and a gain.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/device.h"
#include "core/processor_features.h"
#include "engine/device_registry.h"

namespace synthplay {

class Mixer;

struct ChannelRoute {
    std::int32_t source;  // index of an earlier channel
    std::int32_t target;  // first buffer of the pair written: 0, 1 or 2
    float gain;
};

struct NoteEvent {
    enum Kind : std::int32_t { NoteOn = 0, NoteOff = 1 };
    std::int32_t time;  // absolute frame
    std::int32_t kind;
    std::int32_t note;
    std::int32_t velocity;
};

struct AutomationPoint {
    std::int32_t time;  // absolute frame
    float value;        // normalised parameter value
};

// Moves one parameter of one device along a polyline of points, evaluated once
// per block at the block's first frame.
class AutomationLane {
public:
    AutomationLane(Device* device, std::int32_t deviceIndex, std::int32_t parameter, std::vector<AutomationPoint> points)
        : device(device), deviceIndex(deviceIndex), parameter(parameter), points(std::move(points)) {}

    // Sets the parameter for the block starting at the lane's position and
    // advances the lane by `frames`. A lane without points sets nothing.
    void apply(int frames);

    Device* const device;
    const std::int32_t deviceIndex;
    const std::int32_t parameter;
    const std::vector<AutomationPoint> points;
    std::int32_t position = 0;  // frames processed so far
    std::int32_t cursor = 0;    // first point not yet passed

private:
    // Moves the cursor past every point at or before the position and returns
    // the value there.
    float advanceToPosition();
};

class Channel {
public:
    static constexpr int kBufferCount = 4;

    Channel(const Mixer& mixer, int bufferFrames);

    // Replaces the buffers by `sets` sets of ones of `frames` frames, the
    // longest pass to come; their contents are lost. With two sets, passes
    // take them in turn: a pass may then start while routes still read the
    // pass before.
    void setBuffers(int frames, int sets);
    // The set the next pass renders into (0 .. sets − 1).
    void useBufferSet(int set);

    // Renders the next `frames` frames (1 .. the buffers' length) into the buffers. When
    // `cancel` is set (checked before each device) the pass stops where it is
    // and returns false; the channel is then fit only for destruction.
    bool process(int frames, const std::atomic<bool>* cancel = nullptr);

    // The same pass in steps, for a render that spreads channels over threads:
    // prepare() hands the block's events and automation to the devices;
    // clearBuffers() clears what the pass reads; addRoute() mixes in each
    // routed channel in turn (each as soon as its source has rendered);
    // renderChain() runs the devices, the gain and the mute.
    void prepare(int frames);
    void clearBuffers(int frames);
    void addRoute(std::size_t route, int frames);
    bool renderChain(int frames, const std::atomic<bool>* cancel);

    // After prepare(): how many values the instruments draw from the
    // channel's random source in this pass.
    std::uint64_t drawsInNextRender(int frames) const;

    // The device chain. Adding or replacing a device plans the chain's render
    // anew. A device added without a type is of a kind the song format does
    // not know (as tests add); a replacement takes the place of its
    // predecessor's type; it is returned.
    void addDevice(std::unique_ptr<Device> device, std::optional<DeviceType> type = std::nullopt);
    std::unique_ptr<Device> replaceDevice(std::size_t index, std::unique_ptr<Device> device);
    std::size_t deviceCount() const { return devices.size(); }
    Device& device(std::size_t index) { return *devices[index]; }
    const Device& device(std::size_t index) const { return *devices[index]; }
    // The types of the devices, when every device has one; empty otherwise.
    std::span<const DeviceType> deviceTypes() const;

    // The mixing loops (routes and gain) of one instruction set; all give the
    // same bits. A channel mixes on the widest set the processor runs, unless
    // a test picks another.
    struct MixingKernels;
    static const MixingKernels& mixingKernelsFor(InstructionSet set);
    void useInstructionSet(InstructionSet set);

    // Notes played from outside the song (an embedding program's keys), at
    // absolute frames. A pass hands the ones inside it to the devices after
    // the song's own events, in the order of their frames (notes of one frame
    // in the order they came), exactly as if the song listed them there; one
    // whose frame has passed plays at the pass's first frame. Returns false,
    // keeping nothing, when kLiveNoteRoom notes are waiting already.
    static constexpr int kLiveNoteRoom = 256;
    bool addLiveNote(const NoteEvent& note);

    // The channel's place in the song (event cursor, position, random
    // source, live notes waiting, its lanes' places) and every device's
    // state. Not the mute, which is the listener's, nor the buffers: a pass
    // clears what it reads before reading it.
    void visitState(StateVisitor& visitor);

    // Buffer i of the set in use, which holds the latest pass.
    float* buffer(int i) { return bufferPointers[static_cast<std::size_t>(i)]; }
    const float* buffer(int i) const { return bufferPointers[static_cast<std::size_t>(i)]; }

    const Mixer& mixer;  // the other channels, which routes read
    float gain = 1.0f;
    std::vector<ChannelRoute> routes;
    std::vector<NoteEvent> events;
    std::vector<std::unique_ptr<AutomationLane>> lanes;
    std::int32_t eventCursor = 0;  // next event to dispatch
    std::int32_t position = 0;     // frames rendered so far
    // A muted channel still renders (its voices and automation move on) but
    // leaves silence in its buffers, so nothing of it reaches a route.
    bool muted = false;
    // The source this channel's devices draw from. A one-thread pass hands it
    // the song's state before the channel renders and takes it back after; a
    // parallel pass starts it where the one-thread pass would have it.
    RandomSource random;

private:
    bool renderDevices(int frames, const std::atomic<bool>* cancel);
    void dispatch(const NoteEvent& event, int delay);

    // The live notes waiting, in the order they are due: a fixed array, so
    // that adding and dispatching them allocates nothing.
    std::array<NoteEvent, kLiveNoteRoom> liveNotes{};
    int liveNoteCount = 0;

    // Which buffers a pass clears and scales. Only routes, the gain and the mute
    // touch the second pair (2, 3): the song's own devices work on the main pair
    // alone, and routes read only their sources' main pairs. Without a route into
    // it nothing ever reads the second pair, so it is left as it is, unless a
    // device reads it (a compressor's sidechain, which then hears silence; a
    // device of no known kind, as a test may add, could use all four buffers). The main pair
    // starts from zero unless an instrument heads the chain and no route adds into
    // it: the instrument clears it before its voices add in.
    void findBufferUse();

    // The render plan: the chain's steps, planned when its devices change. A
    // step renders one device, or a run of adjacent devices that offer the
    // same join (the equalizers) as one.
    struct Step {
        std::size_t first;       // index of its first device
        std::size_t count;       // 1, or 2 .. join->maxDevices
        const ChainJoin* join;   // for a run of more than one
    };
    void planChain();
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<DeviceType> types;  // one per device while every device has a type
    bool typesKnown = true;
    std::vector<Device*> chain;  // the devices in order, which a joined step takes as a span
    std::vector<Step> plan;
    const MixingKernels* mixing = &mixingKernelsFor(widestInstructionSet());

    int firstClearedBuffer = 0;    // buffers firstClearedBuffer .. usedBuffers − 1 start the pass at zero
    int usedBuffers = kBufferCount;  // the gain and the mute touch buffers 0 .. usedBuffers − 1
    // The buffers of a pass are read where they were written. A route reads
    // its source's set of the same pass, the one its bus uses.
    const float* bufferOfSet(int set, int i) const { return storage.get() + bufferOffset(set, i); }
    std::size_t bufferOffset(int set, int i) const {
        return static_cast<std::size_t>(set * kBufferCount + i) * static_cast<std::size_t>(bufferFrames);
    }
    int bufferFrames = 0;
    int bufferSetInUse = 0;
    std::unique_ptr<float[]> storage;  // the four buffers of each set, back to back
    float* bufferPointers[kBufferCount];  // the set in use
};

}  // namespace synthplay
