// The song the player carries: its mixer layout, and what a full render of it sounds like in numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "data/embedded_song.h"
#include "engine/mixer.h"
#include "engine/song.h"
#include "engine/song_data.h"
#include "instruments/sampler_block.h"

using namespace synthplay;

namespace {

using enum DeviceType;

// Beat 360 at 102 beats per minute (bar 91 in 4/4): the song's last event.
constexpr std::int64_t kLastEventFrame = 9'338'823;
// Channel index of the mix bus, whose single automation lane holds the closing sweep checked
// below.
constexpr int kMixBus = 18;
// The master is the last channel, so gainToMaster ends its recursion here and never scans for
// buses above it.
constexpr int kMaster = 19;

// Expected values for one channel: its gain, its device types in chain order, its note-event
// count, its automation-lane count, and the channels routed into it in route order.
struct ChannelLayout {
    float gain;
    std::vector<DeviceType> chain;
    int events;
    int lanes;
    std::vector<int> sources;  // routed channels, all into buffer 0 with gain 1
};

// Channels 0-11 melodic, 12-16 drums, 17 the drum bus, 18 the mix bus, 19 the master.
const std::array<ChannelLayout, 20> kLayout = {{
    {0.6623f, {AnalogSynth, Crusher, Equalizer}, 8, 1, {}},
    {0.2952f, {AnalogSynth, Crusher, Distortion, Equalizer, Equalizer}, 1392, 1, {}},
    {0.2547f, {FmSynth, Distortion, Equalizer, Equalizer}, 240, 2, {}},
    {1.1394f, {AnalogSynth, Distortion, Crusher, Equalizer, Equalizer, Crusher}, 168, 3, {}},
    {0.6851f, {FmSynth, Crusher, Equalizer, Distortion, Equalizer}, 22, 3, {}},
    {1.5801f, {AnalogSynth, Equalizer, Distortion, Equalizer}, 128, 0, {}},
    {1.0756f, {FmSynth, Equalizer, Equalizer, Equalizer}, 270, 2, {}},
    {0.7629f, {AnalogSynth, Crusher, Equalizer, Equalizer}, 204, 1, {}},
    {1.0813f, {AnalogSynth, Crusher, Equalizer, Equalizer}, 168, 1, {}},
    {1.0870f, {AnalogSynth, Crusher, Equalizer, Distortion, Equalizer}, 110, 1, {}},
    {0.4135f, {FmSynth, Crusher, Equalizer, Distortion, Equalizer, Equalizer}, 204, 2, {}},
    {3.4907f, {FmSynth, Equalizer}, 324, 3, {}},
    {1.0f, {Sampler, Equalizer}, 600, 0, {}},
    {1.5801f, {Sampler, Equalizer}, 250, 0, {}},
    {1.0f, {AnalogSynth, Equalizer}, 746, 0, {}},
    {1.0f, {AnalogSynth, Crusher, Equalizer}, 192, 0, {}},
    {1.0f, {AnalogSynth, Equalizer}, 64, 0, {}},
    {1.0f, {Crusher, Equalizer}, 0, 3, {12, 13, 14, 15, 16}},
    {1.0f, {Crusher}, 0, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 17}},
    {0.347f, {}, 0, 0, {18}},
}};

// Rebuilds the float at slot index from four little-endian bytes of the raw parameter block. Slot
// 4 reads bytes 16 to 19, so a 20-byte block holds exactly five floats.
float blockFloat(const DeviceEntry& device, int index) {
    const auto at = static_cast<std::size_t>(index) * 4;
    const std::uint32_t bits = device.block[at] | device.block[at + 1] << 8 | device.block[at + 2] << 16 |
                               static_cast<std::uint32_t>(device.block[at + 3]) << 24;
    return std::bit_cast<float>(bits);
}

// How much of a channel's output reaches the master: the route and channel
// gains along every path, ignoring what the buses' effects do to it.
double gainToMaster(const SongData& song, int channel) {
    // Base case: the master reaches itself unchanged.
    if (channel == kMaster) return 1.0;
    double sum = 0.0;
    // Only higher-numbered channels are scanned as targets, so each recursive call moves toward
    // the master. Each route from this channel adds route gain times the target's own channel gain
    // times the target's path onward. For example, channel 12 goes to 17, then 18, then 19, all
    // routes at gain 1 and channel gains 1, 1 and 0.347, giving 0.347. The channel's own gain is
    // left out.
    for (int bus = channel + 1; bus <= kMaster; ++bus) {
        const ChannelData& c = song.channels[static_cast<std::size_t>(bus)];
        for (const ChannelRoute& r : c.routes) {
            if (r.source == channel) sum += static_cast<double>(r.gain) * c.gain * gainToMaster(song, bus);
        }
    }
    return sum;
}

// Amplitude ratio to decibels. A zero amplitude gives minus infinity, which fails any lower bound.
double decibels(double amplitude) { return 20.0 * std::log10(amplitude); }

}  // namespace

TEST(EmbeddedSong, HasTheMixerLayoutOfTheSong) {
    const SongData song = parseSongData(embeddedSong());
    EXPECT_EQ(song.tempo, 102);
    EXPECT_EQ(song.sampleRate, 44100);
    ASSERT_EQ(song.channels.size(), kLayout.size());
    for (std::size_t i = 0; i < kLayout.size(); ++i) {
        SCOPED_TRACE("channel " + std::to_string(i));
        const ChannelData& c = song.channels[i];
        const ChannelLayout& want = kLayout[i];
        EXPECT_EQ(c.gain, want.gain);
        std::vector<DeviceType> chain;
        for (const DeviceEntry& d : c.devices) chain.push_back(d.type);
        EXPECT_EQ(chain, want.chain);
        EXPECT_EQ(c.events.size(), static_cast<std::size_t>(want.events));
        EXPECT_EQ(c.lanes.size(), static_cast<std::size_t>(want.lanes));
        std::vector<int> sources;
        for (const ChannelRoute& r : c.routes) {
            sources.push_back(r.source);
            // Every route uses target buffer 0 at gain 1, so the gain to the master reduces to the
            // product of the bus channel gains.
            EXPECT_EQ(r.target, 0);
            EXPECT_EQ(r.gain, 1.0f);
        }
        EXPECT_EQ(sources, want.sources);
    }
}

TEST(EmbeddedSong, DistortionsAndSamplesHaveTheirSettings) {
    const SongData song = parseSongData(embeddedSong());
    struct Drive {
        int channel;
        std::array<float, 5> values;  // drive, level, fold, mix, shape
    };
    const Drive drives[] = {
        {1, {0.36f, 0.4f, 0.71f, 0.64f, 0.0f}},   {2, {0.36f, 0.4f, 0.71f, 0.64f, 0.0f}},
        {3, {0.2f, 0.8f, 0.0f, 0.15f, 0.5f}},     {4, {0.265f, 0.345f, 0.145f, 0.695f, 0.0f}},
        {5, {0.155f, 0.355f, 0.1f, 1.0f, 0.5f}},  {9, {0.7f, 0.305f, 0.88f, 1.0f, 0.5f}},
        {10, {0.4f, 0.585f, 0.52f, 1.0f, 0.0f}},
    };
    int found = 0;
    for (const Drive& d : drives) {
        for (const DeviceEntry& device : song.channels[static_cast<std::size_t>(d.channel)].devices) {
            if (device.type != Distortion) continue;
            ++found;
            SCOPED_TRACE("distortion of channel " + std::to_string(d.channel));
            // Five four-byte floats: drive, level, fold, mix and shape.
            ASSERT_EQ(device.block.size(), 20u);
            // The expected values are rounded to three decimals, so the tolerance covers the
            // stored float's distance from them.
            for (int p = 0; p < 5; ++p) EXPECT_NEAR(blockFloat(device, p), d.values[static_cast<std::size_t>(p)], 5e-4);
            // The shape is chosen from int(2v), truncated when read from a block. A stored value
            // just under 0.5 would select curve 0 instead of 1, so this one must match exactly.
            EXPECT_EQ(blockFloat(device, 4), d.values[4]) << "the shape value is exactly 0 or 0.5";
        }
    }
    // This counts every distortion on the listed channels. With the layout above, that is one per
    // channel.
    EXPECT_EQ(found, 7);

    struct Sample {
        int channel;
        std::size_t blockBytes;
        std::int32_t compressedBytes;
        std::int32_t pcmBytes;
        std::size_t codecBlocks;
    };
    // In both entries the block is 32 bytes longer than its compressed data.
    for (const Sample& s : {Sample{12, 1072, 1040, 9636, 16}, Sample{13, 1592, 1560, 15312, 24}}) {
        SCOPED_TRACE("sampler of channel " + std::to_string(s.channel));
        const DeviceEntry& device = song.channels[static_cast<std::size_t>(s.channel)].devices.front();
        ASSERT_EQ(device.block.size(), s.blockBytes);
        const SamplerBlock block = readSamplerBlock(device.block);
        EXPECT_EQ(block.compressedBytes, s.compressedBytes);
        EXPECT_EQ(block.pcmBytes, s.pcmBytes);
        EXPECT_EQ(block.codecBlocks(), s.codecBlocks);
        EXPECT_EQ(block.samplesPerSec, 44100u);
    }
}

TEST(EmbeddedSong, EndsAtBar91WithTheMixBusSweptToAStandstill) {
    const SongData song = parseSongData(embeddedSong());
    // 360 beats at 60/102 seconds each at 44100 frames per second is about 9,338,823.53 frames.
    // The constant is that value without its fraction.
    EXPECT_EQ(lastEventFrame(song), kLastEventFrame);
    std::int64_t lastNoteEvent = 0;
    for (const ChannelData& c : song.channels) {
        for (const NoteEvent& e : c.events) lastNoteEvent = std::max<std::int64_t>(lastNoteEvent, e.time);
    }
    // The song ends on a note event, not on automation alone.
    EXPECT_EQ(lastNoteEvent, kLastEventFrame);

    const ChannelData& mixBus = song.channels[kMixBus];
    ASSERT_EQ(mixBus.lanes.size(), 1u);
    const LaneData& sweep = mixBus.lanes.front();
    // Device 0 of the mix bus is its only device, the crusher. The sweep runs from 0 up to 1,
    // landing exactly on the last event.
    EXPECT_EQ(sweep.deviceIndex, 0);
    EXPECT_EQ(sweep.parameter, 1) << "the crusher's rateReduction";
    ASSERT_FALSE(sweep.points.empty());
    EXPECT_EQ(sweep.points.front().value, 0.0f);
    EXPECT_EQ(sweep.points.back().time, kLastEventFrame);
    EXPECT_EQ(sweep.points.back().value, 1.0f);
}

// One full render in blocks of 1024 frames, two seconds past the last event.
TEST(EmbeddedSong, FullRenderIsCleanBalancedAndFreezesSilently) {
    const SongData data = parseSongData(embeddedSong());
    // Each channel's front event is taken as its earliest. Channels without events are skipped.
    std::int64_t firstNote = kLastEventFrame;
    for (const ChannelData& c : data.channels) {
        if (!c.events.empty()) firstNote = std::min<std::int64_t>(firstNote, c.events.front().time);
    }
    // The closing sweep starts where the mix bus lane last stands at 0.
    std::int64_t sweepStart = 0;
    // Later points overwrite earlier ones, so this keeps the time of the last point standing at 0.
    for (const AutomationPoint& p : data.channels[kMixBus].lanes.front().points) {
        if (p.value == 0.0f) sweepStart = p.time;
    }
    std::array<double, 17> toMaster{};
    // Only the 17 source channels, 0 to 16, are measured. The buses and the master are excluded.
    for (int c = 0; c < 17; ++c) toMaster[static_cast<std::size_t>(c)] = gainToMaster(data, c);

    constexpr int kBlock = 1024;
    // Automation moves at block starts: the first block at or after the last
    // point runs with the rate reduction at 1, and the master holds still.
    const std::int64_t frozenFrom = (kLastEventFrame + kBlock - 1) / kBlock * kBlock;
    // Two seconds of tail at the song's rate. Rendering in whole blocks may run a little past
    // this.
    const std::int64_t total = kLastEventFrame + 2 * data.sampleRate;

    Song song(embeddedSong());
    const Channel& master = song.mixer().master();
    // Filled for every channel, but only the first 17 entries are read.
    std::vector<float> blockPeaks(static_cast<std::size_t>(song.channelCount()));
    // Interleaved 16-bit stereo, two samples per frame, indexed as 2 * i + side.
    std::vector<std::int16_t> region(2 * kBlock);
    std::int64_t nonFinite = 0, clipped = 0, samples = 0, musicalSamples = 0;
    double musicalSquares = 0.0;
    std::array<double, 17> peak{};
    std::array<float, 2> frozen{};
    std::int64_t frozenMismatches = 0;
    for (std::int64_t position = 0; position < total; position += kBlock) {
        song.render(region.data(), kBlock);
        for (int i = 0; i < kBlock; ++i) {
            const std::int64_t frame = position + i;
            for (int side = 0; side < 2; ++side) {
                // The master's float buffer is checked for non-finite values; the converted 16-bit
                // samples are checked separately.
                const float v = master.buffer(side)[i];
                if (!std::isfinite(v)) ++nonFinite;
                if (frame == frozenFrom) frozen[static_cast<std::size_t>(side)] = v;
                // Every frame after the first frozen frame must compare equal to it. A NaN would
                // count as a mismatch.
                if (frame > frozenFrom && v != frozen[static_cast<std::size_t>(side)]) ++frozenMismatches;
                const std::int16_t s = region[static_cast<std::size_t>(2 * i + side)];
                // Either extreme of the 16-bit range counts as clipped.
                if (s == 32767 || s == -32768) ++clipped;
                ++samples;
                // The loudness window skips the lead-in before the first note and the closing
                // sweep.
                if (frame >= firstNote && frame < sweepStart) {
                    musicalSquares += static_cast<double>(s) * s;
                    ++musicalSamples;
                }
            }
        }
        song.channelPeaks(blockPeaks);
        // Keeps each channel's running maximum across all blocks.
        for (std::size_t c = 0; c < peak.size(); ++c) peak[c] = std::max(peak[c], static_cast<double>(blockPeaks[c]));
    }

    EXPECT_EQ(nonFinite, 0);
    EXPECT_LT(static_cast<double>(clipped), 0.001 * static_cast<double>(samples)) << clipped << " clipped samples";
    // The RMS is measured relative to full scale at 32768. An RMS of 8192 gives 20 log10(0.25),
    // about -12.04 dB, just inside the upper bound.
    const double rms = decibels(std::sqrt(musicalSquares / static_cast<double>(musicalSamples)) / 32768.0);
    EXPECT_GT(rms, -22.0);
    EXPECT_LT(rms, -12.0);
    for (int c = 0; c < 17; ++c) {
        const auto k = static_cast<std::size_t>(c);
        // Peak times gain to the master, in dB, must exceed -50. For example, a peak of 0.01 at
        // gain 0.347 gives about -49.2 dB and passes.
        EXPECT_GT(decibels(peak[k] * toMaster[k]), -50.0) << "channel " << c << " is never heard";
    }
    EXPECT_EQ(frozenMismatches, 0) << "the master keeps moving after the closing sweep";
    // The held value must also be near silence, not merely constant.
    EXPECT_LT(std::fabs(frozen[0]), 0.001f);
    EXPECT_LT(std::fabs(frozen[1]), 0.001f);
    // Prints the measured figures whether or not the checks pass.
    std::printf("musical part %.2f dBFS, %lld of %lld samples clipped, frozen at %g / %g\n", rms,
                static_cast<long long>(clipped), static_cast<long long>(samples), frozen[0], frozen[1]);
}
