// Equalizers in a row rendered as one chain, and the chain's two instruction sets: the bits of one by one.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/processor_features.h"
#include "effects/distortion.h"
#include "effects/equalizer.h"
#include "engine/channel.h"
#include "engine/mixer.h"
#include "tests/song_builder.h"
#include "tests/stereo_block.h"

using namespace synthplay;
using synthplay::testing::StereoBlock;

namespace {

// The instruction sets this processor runs; the others are left untested here.
std::span<const InstructionSet> availableKernels() { return runnableInstructionSets(); }
const char* nameOf(InstructionSet set) { return instructionSetName(set); }

// Sound, a silent stretch and sound again: a sine on the left, a rough saw on
// the right. The first `leadingSilence` frames are silent too: there every
// chain is at rest.
StereoBlock testSignal(std::size_t frames, std::size_t leadingSilence, std::size_t quietFrom, std::size_t quietTo) {
    std::vector<float> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        if (i < leadingSilence || (i >= quietFrom && i < quietTo)) continue;
        left[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)) * 0.7);
        right[i] = static_cast<float>(static_cast<double>((i * 7919) % 200) / 100.0 - 1.0);
    }
    return StereoBlock(std::move(left), std::move(right));
}

// Normalised settings of three different equalizers; band gains of 0.5 are 0 dB.
// Short chains first, so that even the kernel that joins at most six stages joins.
constexpr float kSettings[3][13] = {
    {0.08f, 0.6f, 0.2f, 0.3f, 0.4f, 0.5f, 0.5f, 0.5f, 0.65f, 0.5f, 0.5f, 0.7f, 0.5f},
    {0.02f, 0.5f, 0.25f, 0.5f, 0.5f, 0.4f, 0.62f, 0.8f, 0.75f, 0.5f, 0.5f, 0.9f, 0.3f},
    {0.05f, 0.3f, 0.3f, 0.9f, 0.5f, 0.45f, 0.8f, 0.2f, 0.7f, 0.2f, 0.5f, 0.8f, 0.7f},
};
constexpr int kGainIndex[3] = {3, 6, 9};  // the bands' gain parameters

void configure(Equalizer& eq, const float (&settings)[13]) {
    for (int i = 0; i < 13; ++i) eq.setParam(i, settings[i], ParamSource::Block);
}

// Every section's history, to show that state carries on alike too.
std::vector<float> historyOf(const Equalizer& eq) {
    std::vector<float> history;
    for (const auto& stage : eq.sections) {
        for (const Biquad& b : stage) history.insert(history.end(), {b.x1, b.x2, b.y1, b.y2});
    }
    return history;
}

}  // namespace

// Chains of 2..5 stages in blocks of odd sizes, long ones skewed in time, give
// the bits of rendering frame by frame, on every instruction set.
TEST(EqualizerKernels, EveryInstructionSetGivesTheFrameByFrameBits) {
    const std::vector<int> sizes = {1, 3, 7, 61, 333, 1023, 5, 999, 2, 1501};
    std::size_t frames = 0;
    for (int size : sizes) frames += static_cast<std::size_t>(size);
    const StereoBlock input = testSignal(frames, 0, 1400, 2500);

    for (int bands = 0; bands <= 3; ++bands) {
        float settings[13];
        std::copy(std::begin(kSettings[2]), std::end(kSettings[2]), settings);
        for (int b = 0; b < 3; ++b) settings[kGainIndex[b]] = b < bands ? 0.3f + 0.2f * static_cast<float>(b) : 0.5f;

        Equalizer reference{44100.0};
        reference.useInstructionSet(InstructionSet::Sse2);
        configure(reference, settings);
        StereoBlock expected = input;
        expected.renderInSlices(reference, std::vector<int>(frames, 1));

        for (InstructionSet kernel : availableKernels()) {
            Equalizer eq{44100.0};
            eq.useInstructionSet(kernel);
            configure(eq, settings);
            StereoBlock block = input;
            block.renderInSlices(eq, sizes);
            EXPECT_EQ(block.left, expected.left) << nameOf(kernel) << ", " << bands + 2 << " stages";
            EXPECT_EQ(block.right, expected.right) << nameOf(kernel) << ", " << bands + 2 << " stages";
            EXPECT_EQ(historyOf(eq), historyOf(reference)) << nameOf(kernel) << ", " << bands + 2 << " stages";
        }
    }
}

namespace {

std::vector<std::uint32_t> bitsOf(const std::vector<float>& samples) {
    std::vector<std::uint32_t> bits;
    for (float x : samples) bits.push_back(std::bit_cast<std::uint32_t>(x));
    return bits;
}

std::vector<std::uint32_t> bitsOf(const Equalizer& eq) { return bitsOf(historyOf(eq)); }

// Signals at the edges of the number range: outputs below the normal
// single-precision range, a boost that overflows to infinity (and from there,
// infinity less infinity, to NaN), infinite and NaN input.
struct ExtremeSignal {
    const char* name;
    float (*sample)(int i, int side);
};

float sine(int i, int side) { return static_cast<float>(std::sin(0.07 * i + side) * 0.5); }

constexpr ExtremeSignal kExtremeSignals[] = {
    {"subnormal", [](int i, int side) {
         constexpr float kTiny[] = {1e-38f, -3e-39f, 1.4e-45f, 0.0f, -1e-40f};
         return kTiny[(i + side) % 5];
     }},
    {"overflow", [](int i, int side) { return (i + side) % 3 == 0 ? 3.4e38f : -3.4e38f; }},
    {"infinity", [](int i, int side) {
         return i == 10 ? std::numeric_limits<float>::infinity() : i == 11 ? -std::numeric_limits<float>::infinity()
                                                                           : sine(i, side);
     }},
    {"NaN", [](int i, int side) { return i == 10 + side ? std::numeric_limits<float>::quiet_NaN() : sine(i, side); }},
};

}  // namespace

// Every instruction set gives the bits of the two-lane SSE2 form at the edges
// of the number range too, on a chain of every band (skewed in time) and one
// of the cuts alone (frame by frame).
TEST(EqualizerKernels, ExtremeSignalsGiveTheSameBitsOnEveryInstructionSet) {
    constexpr int kFrames = 400;
    const std::vector<int> sizes = {1, 150, 249};
    for (const ExtremeSignal& signal : kExtremeSignals) {
        std::vector<float> left(kFrames), right(kFrames);
        for (int i = 0; i < kFrames; ++i) {
            left[static_cast<std::size_t>(i)] = signal.sample(i, 0);
            right[static_cast<std::size_t>(i)] = signal.sample(i, 1);
        }
        for (int bands : {0, 3}) {
            float settings[13];
            std::copy(std::begin(kSettings[2]), std::end(kSettings[2]), settings);
            for (int b = bands; b < 3; ++b) settings[kGainIndex[b]] = 0.5f;

            Equalizer reference{44100.0};
            reference.useInstructionSet(InstructionSet::Sse2);
            configure(reference, settings);
            StereoBlock expected(left, right);
            expected.renderInSlices(reference, sizes);

            for (InstructionSet kernel : availableKernels()) {
                Equalizer eq{44100.0};
                eq.useInstructionSet(kernel);
                configure(eq, settings);
                StereoBlock block(left, right);
                block.renderInSlices(eq, sizes);
                const std::string what =
                    std::string(signal.name) + ", " + nameOf(kernel) + ", " + std::to_string(bands + 2) + " stages";
                EXPECT_EQ(bitsOf(block.left), bitsOf(expected.left)) << what;
                EXPECT_EQ(bitsOf(block.right), bitsOf(expected.right)) << what;
                EXPECT_EQ(bitsOf(eq), bitsOf(reference)) << what;
            }
        }
    }
}

// Two and three equalizers joined, with bands switching out (0 dB) and back in
// between blocks, short and long blocks and silent stretches: every block ends
// with the bits and the histories of rendering them one by one.
TEST(EqualizerSeries, JoinedChainGivesTheBitsOfOneByOne) {
    const std::vector<int> sizes = {1, 7, 64, 1024, 1024, 7, 1, 64, 1024, 1024, 1024, 7, 1024, 64};
    std::size_t frames = 0;
    for (int size : sizes) frames += static_cast<std::size_t>(size);
    // Silence first (at rest), then sound, a stretch of silence the chains ring
    // out in, and sound again.
    const StereoBlock input = testSignal(frames, 1100, 3300, 5500);

    for (InstructionSet kernel : availableKernels()) {
        for (std::size_t count : {2u, 3u}) {
            std::vector<std::unique_ptr<Equalizer>> joined, alone;
            std::vector<Equalizer*> row;
            for (std::size_t d = 0; d < count; ++d) {
                for (auto* set : {&joined, &alone}) {
                    set->push_back(std::make_unique<Equalizer>(44100.0));
                    set->back()->useInstructionSet(kernel);
                    configure(*set->back(), kSettings[d]);
                }
                row.push_back(joined.back().get());
            }
            StereoBlock joinedOut = input, aloneOut = input;
            std::size_t first = 0;
            for (std::size_t b = 0; b < sizes.size(); ++b) {
                // Block b switches one band of each equalizer out or back in.
                for (std::size_t d = 0; d < count; ++d) {
                    const int gain = kGainIndex[(b + d) % 3];
                    const float value = b % 2 == 0 ? 0.5f : 0.85f - 0.1f * static_cast<float>(d);
                    joined[d]->setParam(gain, value, ParamSource::Automation);
                    alone[d]->setParam(gain, value, ParamSource::Automation);
                }
                const int n = sizes[b];
                float* joinedSet[4] = {joinedOut.left.data() + first, joinedOut.right.data() + first, nullptr, nullptr};
                Equalizer::renderSeries(row, joinedSet, n);
                for (auto& eq : alone) aloneOut.render(*eq, static_cast<int>(first), n);
                first += static_cast<std::size_t>(n);
            }
            const std::string what = std::string(nameOf(kernel)) + ", " + std::to_string(count) + " equalizers";
            EXPECT_EQ(joinedOut.left, aloneOut.left) << what;
            EXPECT_EQ(joinedOut.right, aloneOut.right) << what;
            for (std::size_t d = 0; d < count; ++d) EXPECT_EQ(historyOf(*joined[d]), historyOf(*alone[d])) << what;
        }
    }
}

namespace {

// Writes a sine pair into the main pair, as an instrument would.
class ToneSource : public Device {
public:
    ToneSource() : Device(0) {}
    void render(BufferSet buffers, int frames) override {
        for (int i = 0; i < frames; ++i, ++position) {
            const bool quiet = position % 6000 >= 3500;  // a silent stretch now and then
            buffers[0][i] = quiet ? 0.0f : static_cast<float>(std::sin(0.031 * position) * 0.8);
            buffers[1][i] = quiet ? 0.0f : static_cast<float>(std::sin(0.017 * position + 1.0) * 0.6);
        }
    }
    int position = 0;
};

// An equalizer the channel cannot see as one, so it renders on its own.
class SeparateEqualizer : public Device {
public:
    SeparateEqualizer() : Device(13) {}
    void render(BufferSet buffers, int frames) override { eq.render(buffers, frames); }
    void setParam(int index, float value, ParamSource source) override { eq.setParam(index, value, source); }
    Equalizer eq{44100.0};
};

}  // namespace

// A channel joins the equalizers next to each other (a run of four splits into
// three and one) and still sounds as one that renders each on its own, with
// automation switching bands in and out per block.
TEST(EqualizerSeries, ChannelJoinsAdjacentEqualizersWithTheSameBits) {
    std::unique_ptr<Mixer> song = synthplay::testing::bareSong(2);
    Channel& joined = *song->channels[0];
    Channel& separate = *song->channels[1];
    // Source, Eq, Eq, Distortion, Eq, Eq, Eq, Eq.
    const bool isEqualizer[] = {false, true, true, false, true, true, true, true};
    for (Channel* channel : {&joined, &separate}) {
        channel->addDevice(std::make_unique<ToneSource>());
        for (std::size_t k = 1; k < std::size(isEqualizer); ++k) {
            if (!isEqualizer[k]) {
                channel->addDevice(std::make_unique<Distortion>());
            } else if (channel == &joined) {
                channel->addDevice(std::make_unique<Equalizer>(44100.0));
            } else {
                channel->addDevice(std::make_unique<SeparateEqualizer>());
            }
        }
        int e = 0;
        for (std::size_t k = 0; k < std::size(isEqualizer); ++k) {
            if (!isEqualizer[k]) continue;
            Device& device = channel->device(k);
            for (int i = 0; i < 13; ++i) device.setParam(i, kSettings[e % 3][i], ParamSource::Block);
            // A band gain that jumps between 0 dB and a boost every 1500 frames.
            std::vector<AutomationPoint> points;
            for (int t = 0; t < 12000; t += 1500) {
                const float value = (t / 1500 + e) % 2 == 0 ? 0.5f : 0.8f;
                points.push_back({t, value});
                points.push_back({t + 1499, value});
            }
            channel->lanes.push_back(std::make_unique<AutomationLane>(&device, static_cast<std::int32_t>(k),
                                                                      kGainIndex[e % 3], std::move(points)));
            ++e;
        }
    }
    for (int frames : {1, 7, 64, 1024, 1024, 1024, 7, 1024, 1024, 1024, 1024, 64, 1024, 1}) {
        ASSERT_TRUE(joined.process(frames));
        ASSERT_TRUE(separate.process(frames));
        for (int side = 0; side < 2; ++side) {
            ASSERT_EQ(std::vector<float>(joined.buffer(side), joined.buffer(side) + frames),
                      std::vector<float>(separate.buffer(side), separate.buffer(side) + frames))
                << "side " << side << " at frame " << joined.position;
        }
    }
}

// The channel plans its chain again when a device is replaced between passes:
// the removed equalizer is not rendered, and the new device is.
TEST(EqualizerSeries, ChannelSeesDevicesReplacedBetweenPasses) {
    std::unique_ptr<Mixer> song = synthplay::testing::bareSong(1);
    Channel& channel = *song->channels[0];
    channel.addDevice(std::make_unique<ToneSource>());
    channel.addDevice(std::make_unique<Equalizer>(44100.0));
    channel.addDevice(std::make_unique<Equalizer>(44100.0));
    ASSERT_TRUE(channel.process(256));

    // A distortion at level 0 silences whatever reaches it.
    auto silencer = std::make_unique<Distortion>();
    silencer->level = 0.0f;
    channel.replaceDevice(2, std::move(silencer));
    ASSERT_TRUE(channel.process(256));
    for (int side = 0; side < 2; ++side) {
        EXPECT_EQ(std::vector<float>(channel.buffer(side), channel.buffer(side) + 256), std::vector<float>(256, 0.0f));
    }
}
