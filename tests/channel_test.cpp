// Channel rendering: when events reach the devices, how lanes move, routing, clearing and gain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/processor_features.h"
#include "engine/channel.h"
#include "tests/test_context.h"
#include "engine/mixer.h"
#include "engine/song.h"
#include "tests/song_builder.h"

using namespace synthplay;
using namespace synthplay::testing;

TEST(ChannelDispatch, EventsReachEveryDeviceAtTheirOffsetInsideTheBlock) {
    std::unique_ptr<Mixer> song = bareSong(1);
    Channel& channel = *song->channels[0];
    std::vector<std::string> log;
    channel.addDevice(std::make_unique<RecordingDevice>(log, "a"));
    channel.addDevice(std::make_unique<RecordingDevice>(log, "b"));
    channel.events = {
        {0, NoteEvent::NoteOn, 60, 127},
        {99, NoteEvent::NoteOff, 60, 0},   // last frame of the first block
        {100, NoteEvent::NoteOn, 61, 126}, // first frame of the next one
        {150, NoteEvent::NoteOff, 61, 0},  // two events on one frame, in list order
        {150, NoteEvent::NoteOn, 62, 127},
        {160, 9, 1, 1},                    // an unknown kind is consumed silently
        {300, NoteEvent::NoteOff, 62, 0},
        {299, NoteEvent::NoteOn, 63, 127}, // listed after a later event: late, at offset 0
    };

    const std::vector<std::vector<std::string>> expected = {
        {"a: on 60 v127 @0", "b: on 60 v127 @0", "a: off 60 @99", "b: off 60 @99", "a: render 100", "b: render 100"},
        {"a: on 61 v126 @0", "b: on 61 v126 @0", "a: off 61 @50", "b: off 61 @50", "a: on 62 v127 @50",
         "b: on 62 v127 @50", "a: render 100", "b: render 100"},
        {"a: render 100", "b: render 100"},
        {"a: off 62 @0", "b: off 62 @0", "a: on 63 v127 @0", "b: on 63 v127 @0", "a: render 100", "b: render 100"},
    };
    for (std::size_t block = 0; block < expected.size(); ++block) {
        log.clear();
        channel.process(100);
        EXPECT_EQ(log, expected[block]) << "block " << block;
    }
    EXPECT_EQ(channel.eventCursor, 8);
    EXPECT_EQ(channel.position, 400);
}

TEST(ChannelDispatch, EventsComeBeforeAutomationAndAutomationBeforeRendering) {
    std::unique_ptr<Mixer> song = bareSong(1);
    Channel& channel = *song->channels[0];
    std::vector<std::string> log;
    channel.addDevice(std::make_unique<RecordingDevice>(log, "a"));
    channel.events = {{0, NoteEvent::NoteOn, 60, 127}};
    channel.lanes.push_back(std::make_unique<AutomationLane>(&channel.device(0), 0, 3,
                                                             std::vector<AutomationPoint>{{0, 0.5f}}));
    channel.process(64);
    EXPECT_EQ(log, (std::vector<std::string>{"a: on 60 v127 @0", "a: param 3=0.500000 automation", "a: render 64"}));
}

namespace {

// Keeps the value of every setParam as a float, with its index and origin.
class ParamProbe : public Device {
public:
    ParamProbe() : Device(0) {}
    void setParam(int index, float value, ParamSource source) override {
        EXPECT_EQ(index, 7);
        EXPECT_EQ(source, ParamSource::Automation);
        values.push_back(value);
    }
    std::vector<float> values;
};

std::vector<float> laneValues(std::vector<AutomationPoint> points, const std::vector<int>& blocks) {
    ParamProbe probe;
    AutomationLane lane(&probe, 0, 7, std::move(points));
    for (int frames : blocks) lane.apply(frames);
    return probe.values;
}

}  // namespace

TEST(AutomationLane, HoldsBeforeTheFirstPointInterpolatesBetweenAndHoldsAfterTheLast) {
    // Blocks start at 0, 100, 150, 200, 300, 400.
    EXPECT_EQ(laneValues({{100, 0.0f}, {200, 1.0f}}, {100, 50, 50, 100, 100, 100}),
              (std::vector<float>{0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 1.0f}));
    // Later points steer the value once the earlier ones are passed.
    EXPECT_EQ(laneValues({{0, 0.0f}, {100, 1.0f}, {300, 0.0f}}, {25, 75, 100, 100}),
              (std::vector<float>{0.0f, 0.25f, 1.0f, 0.5f}));
}

TEST(AutomationLane, SinglePointGivesItsValueBeforeAndAfter) {
    EXPECT_EQ(laneValues({{500, 0.3f}}, {100, 400, 1000}), (std::vector<float>{0.3f, 0.3f, 0.3f}));
}

TEST(AutomationLane, PointsOnOneFrameJumpToTheLaterValue) {
    EXPECT_EQ(laneValues({{100, 0.2f}, {100, 0.8f}, {200, 0.0f}}, {100, 50}), (std::vector<float>{0.2f, 0.8f}));
}

TEST(AutomationLane, InterpolatesInDoublePrecision) {
    // A third of the way along a flat segment: the blend in double precision
    // gives the value back exactly, the same blend in floats would not.
    const float x = 1.0f / 3.0f;
    ASSERT_NE((1.0f - x) * 0.1f + x * 0.1f, 0.1f);
    EXPECT_EQ(laneValues({{0, 0.1f}, {3, 0.1f}}, {1, 1}).back(), 0.1f);
}

TEST(AutomationLane, WithoutPointsSetsNothingButKeepsTime) {
    ParamProbe probe;
    AutomationLane lane(&probe, 0, 7, {});
    lane.apply(100);
    lane.apply(28);
    EXPECT_TRUE(probe.values.empty());
    EXPECT_EQ(lane.position, 128);
}

TEST(ChannelMix, RoutesAddScaledSourcesIntoTheTargetPair) {
    std::unique_ptr<Mixer> song = bareSong(3);
    Channel& a = *song->channels[0];
    Channel& b = *song->channels[1];
    Channel& bus = *song->channels[2];
    a.addDevice(std::make_unique<RampDevice>(0.25f));
    b.addDevice(std::make_unique<RampDevice>(0.5f));
    // a into the main pair twice (the second adds to the first), b into 2/3.
    bus.routes = {{0, 0, 1.0f}, {0, 0, 0.5f}, {1, 2, 0.25f}};

    for (int pass = 0; pass < 2; ++pass) {
        for (auto& c : song->channels) c->process(4);
        for (int i = 0; i < 4; ++i) {
            const float frame = static_cast<float>(pass * 4 + i + 1);
            EXPECT_EQ(bus.buffer(0)[i], frame * 0.375f) << pass << " " << i;
            EXPECT_EQ(bus.buffer(1)[i], -frame * 0.375f);
            EXPECT_EQ(bus.buffer(2)[i], frame * 0.125f);
            EXPECT_EQ(bus.buffer(3)[i], -frame * 0.125f);
        }
    }
}

TEST(ChannelMix, RoutesIntoTheSecondPairAndTheMiddleBuffer) {
    std::unique_ptr<Mixer> song = bareSong(2);
    song->channels[0]->addDevice(std::make_unique<RampDevice>(1.0f));
    Channel& bus = *song->channels[1];
    bus.routes = {{0, 1, 1.0f}};  // left into buffer 1, right into buffer 2
    for (auto& c : song->channels) c->process(3);
    EXPECT_EQ(bus.buffer(0)[2], 0.0f);
    EXPECT_EQ(bus.buffer(1)[2], 3.0f);
    EXPECT_EQ(bus.buffer(2)[2], -3.0f);
    EXPECT_EQ(bus.buffer(3)[2], 0.0f);
}

TEST(ChannelMix, BuffersAreClearedBeforeEveryBlock) {
    std::unique_ptr<Mixer> song = bareSong(1);
    struct Accumulator : Device {
        Accumulator() : Device(0) {}
        void render(BufferSet out, int frames) override {
            for (int i = 0; i < frames; ++i) out[0][i] += 1.0f;
        }
    };
    Channel& channel = *song->channels[0];
    channel.addDevice(std::make_unique<Accumulator>());
    channel.process(10);
    channel.process(10);
    EXPECT_EQ(channel.buffer(0)[9], 1.0f);
}

TEST(ChannelMix, GainOfExactlyOneLeavesAllFourBuffersAloneAnyOtherScalesThem) {
    struct Case {
        float gain;
        float expected;  // for a buffer value of 1.0
    };
    for (const Case& c : {Case{1.0f, 1.0f}, Case{0.9999999f, 0.9999999f}, Case{-2.0f, -2.0f}}) {
        std::unique_ptr<Mixer> song = bareSong(1);
        Channel& channel = *song->channels[0];
        channel.addDevice(std::make_unique<RampDevice>(1.0f, true));
        channel.gain = c.gain;
        channel.process(1);
        EXPECT_EQ(channel.buffer(0)[0], c.expected) << c.gain;
        EXPECT_EQ(channel.buffer(1)[0], -c.expected);
        EXPECT_EQ(channel.buffer(2)[0], c.expected);
        EXPECT_EQ(channel.buffer(3)[0], c.expected);
    }
    // A bus without devices outputs its gained sum: (0.25 + 0.5) * 0.5.
    std::unique_ptr<Mixer> song = bareSong(3);
    song->channels[0]->addDevice(std::make_unique<RampDevice>(0.25f));
    song->channels[1]->addDevice(std::make_unique<RampDevice>(0.5f));
    song->channels[2]->routes = {{0, 0, 1.0f}, {1, 0, 1.0f}};
    song->channels[2]->gain = 0.5f;
    for (auto& c : song->channels) c->process(1);
    EXPECT_EQ(song->channels[2]->buffer(0)[0], 0.375f);
}

namespace {

std::vector<std::uint32_t> bitsOf(const float* buffer, int frames) {
    std::vector<std::uint32_t> bits(static_cast<std::size_t>(frames));
    std::memcpy(bits.data(), buffer, bits.size() * sizeof(float));
    return bits;
}

}  // namespace

TEST(ChannelMix, WhatAPassLeavesUnclearedIsNeverRead) {
    // A sounding source (0), the bus under test (1) and the master (2), which
    // takes the bus's main pair. The song renders twice: once with every buffer
    // filled with NaN before each pass, once with zeros. A pass clears only
    // what it reads, so the bus's and the master's main pairs, and the bus's
    // second pair where a route writes it, come out the same to the bit.
    struct Case {
        const char* name;
        std::vector<ChannelRoute> routes;
        std::vector<DeviceType> chain;
        float gain;
        bool muted;
    };
    const Case cases[] = {
        {"an instrument alone", {}, {DeviceType::FmSynth}, 1.0f, false},
        {"an instrument after a route into the main pair", {{0, 0, 0.5f}}, {DeviceType::FmSynth, DeviceType::Equalizer},
         0.5f, false},
        {"an effect on a routed main pair", {{0, 0, 0.5f}}, {DeviceType::Equalizer}, 0.5f, false},
        {"a route across the pairs", {{0, 1, 1.0f}}, {DeviceType::Crusher}, 0.5f, false},
        {"a route into the second pair", {{0, 2, 1.0f}}, {DeviceType::FmSynth}, 2.0f, false},
        {"a bus without devices", {{0, 2, 1.0f}, {0, 0, 1.0f}}, {}, 0.25f, false},
        {"an effect on nothing", {}, {DeviceType::Equalizer}, 0.5f, false},
        {"muted", {{0, 2, 1.0f}}, {DeviceType::FmSynth}, 1.0f, true},
    };
    for (const Case& c : cases) {
        SongData data = emptySong(3);
        data.channels[0].devices.push_back(deviceEntry(DeviceType::FmSynth));
        data.channels[0].events.push_back({0, NoteEvent::NoteOn, 57, 127});
        ChannelData& bus = data.channels[1];
        bus.routes = c.routes;
        for (DeviceType type : c.chain) bus.devices.push_back(deviceEntry(type));
        bus.events.push_back({0, NoteEvent::NoteOn, 64, 127});
        bus.gain = c.gain;
        data.channels[2].routes = {{1, 0, 1.0f}};
        bool secondPairWritten = false;
        for (const ChannelRoute& r : c.routes) secondPairWritten |= r.target >= 1;

        Song poisoned(data), clean(data);
        poisoned.setChannelMuted(1, c.muted);
        clean.setChannelMuted(1, c.muted);
        constexpr int kFrames = 64;
        for (int pass = 0; pass < 3; ++pass) {
            for (int ch = 0; ch < 3; ++ch) {
                for (int b = 0; b < Channel::kBufferCount; ++b) {
                    std::fill_n(poisoned.mixer().channels[ch]->buffer(b), kFrames, std::nanf(""));
                    std::fill_n(clean.mixer().channels[ch]->buffer(b), kFrames, 0.0f);
                }
            }
            ASSERT_TRUE(poisoned.mixer().process(kFrames));
            ASSERT_TRUE(clean.mixer().process(kFrames));
            for (int ch = 1; ch < 3; ++ch) {
                const int checked = ch == 1 && secondPairWritten ? 4 : 2;
                for (int b = 0; b < checked; ++b) {
                    EXPECT_EQ(bitsOf(poisoned.mixer().channels[ch]->buffer(b), kFrames),
                              bitsOf(clean.mixer().channels[ch]->buffer(b), kFrames))
                        << c.name << ": pass " << pass << ", channel " << ch << ", buffer " << b;
                }
            }
        }
    }
}

// The mixing loops of every instruction set the processor runs give the bits
// of the two-lane form: routes with gains that round, a gain on the bus, odd
// block lengths that leave a remainder after the widest lanes, and values that
// overflow, underflow to subnormals, or are infinite or NaN.
TEST(ChannelMix, EveryInstructionSetMixesWithTheSameBits) {
    struct RoughSource : Device {
        explicit RoughSource(float scale) : Device(0), scale(scale) {}
        void render(BufferSet out, int frames) override {
            const float specials[] = {3.0e38f, -3.0e38f, 1.0e-39f, -0.0f, INFINITY, NAN};
            for (int i = 0; i < frames; ++i, ++at) {
                out[0][i] = at % 29 == 0 ? specials[at / 29 % 6] : static_cast<float>(std::sin(at * 0.37) * scale);
                out[1][i] = static_cast<float>(std::cos(at * 0.11) * scale / 3.0);
            }
        }
        float scale;
        int at = 0;
    };
    const auto mix = [](InstructionSet set) {
        std::unique_ptr<Mixer> song = bareSong(3);
        song->channels[0]->addDevice(std::make_unique<RoughSource>(0.7f));
        song->channels[1]->addDevice(std::make_unique<RoughSource>(1.3f));
        song->channels[1]->gain = 0.3f;
        song->channels[2]->routes = {{0, 0, 0.1f}, {1, 0, 1.0f / 3.0f}, {1, 2, 0.77f}};
        song->channels[2]->gain = 0.9f;
        std::vector<std::uint32_t> bits;
        for (auto& c : song->channels) c->useInstructionSet(set);
        for (int frames : {1, 3, 7, 64, 1001}) {
            for (auto& c : song->channels) c->process(frames);
            for (int k = 0; k < 4; ++k) {
                const std::vector<std::uint32_t> buffer = bitsOf(song->channels[2]->buffer(k), frames);
                bits.insert(bits.end(), buffer.begin(), buffer.end());
            }
        }
        return bits;
    };
    const std::vector<std::uint32_t> twoLanes = mix(InstructionSet::Sse2);
    for (InstructionSet set : runnableInstructionSets()) EXPECT_EQ(mix(set), twoLanes) << instructionSetName(set);
}
