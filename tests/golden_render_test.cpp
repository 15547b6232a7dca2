// Golden renders: two small songs that use every device, played through
// renderOutput in a fixed pattern of block sizes and compared with values
// from an independent model of the engine.
//
// The expected values come from tools/golden/reference_model.py, a Python
// implementation of the engine written apart from the C++ sources; running
// `python3 tools/golden/make_golden.py` renders the same songs and block
// pattern and prints the tables below. The model takes the Sampler's decoded
// samples from the system GSM 06.10 library (the codec is not modelled), and
// both sides use correctly rounded sin, cos and pow and exact fmod, so the
// figures are exact on any platform.
//
// Per song the tables hold: a digest of the encoded song (the C++ songs below
// and the model's must be the same bytes), one FNV-1a 64 digest per block over
// the float bits of the master's buffers 0 and 1, a digest of the whole 16-bit
// output, and a few exact master samples for readable failure messages.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "engine/mixer.h"
#include "engine/song.h"
#include "engine/song_data.h"
#include "instruments/sampler_block.h"
#include "tests/song_builder.h"

using namespace synthplay;
using namespace synthplay::testing;

namespace {

// Frames per renderOutput call: single frames, odd sizes, a full 1024.
constexpr int kBlockPattern[] = {441, 1, 17, 250, 1000, 2, 333, 1024, 7, 999, 128, 301};

// ---------------------------------------------------------------------------
// Expected values, printed by tools/golden/make_golden.py

struct SpotSample { int frame; std::uint32_t left, right; };

// SynthMix: 4503 frames, peak 1.0955, 2 clipped 16-bit samples
constexpr std::uint64_t kSynthMixSongDigest = 0x28e6e2bc1232e242;
constexpr std::uint64_t kSynthMixBlockDigests[] = {
    0x96cf29f63fe501a9, 0x11164cfdc6a3b1ec, 0xf6d8086b904ef4c6, 0xde23691496c7ea7c,
    0xe329da27388dec36, 0x6d48e897341b110e, 0xe126ea8efa0a2646, 0x56e0231b12ca3199,
    0xf1f6f5313eec15b5, 0xb3f2ced00cf9cbbe, 0x8aa4a321bb5125ee, 0xa44feb56b2112610,
};
constexpr std::uint64_t kSynthMixPcmDigest = 0x0317eb3add4f144c;
constexpr SpotSample kSynthMixSpots[] = {
    {0, 0x00000000, 0x00000000},  // 0, 0
    {441, 0x3e8103f4, 0x3e517375},  // 0.251983285, 0.204541996
    {459, 0xbe94f675, 0xbe56dcf3},  // -0.290942818, -0.209827229
    {1709, 0x3c9ef5d3, 0x3d109f44},  // 0.0194043275, 0.0353081375
    {2100, 0x3e3be18a, 0x3eb2b196},  // 0.183477551, 0.349011123
    {3067, 0x3d0bf6c9, 0x3ddb46aa},  // 0.0341708995, 0.107068375
    {3068, 0x3da9d174, 0x3e1e19d6},  // 0.0829190314, 0.154395431
    {4502, 0x3d4af113, 0x3dbf132e},  // 0.0495463125, 0.0932983011
};

// SamplesAndNoise: 4503 frames, peak 1.1592, 9 clipped 16-bit samples
constexpr std::uint64_t kSamplesAndNoiseSongDigest = 0x23521b9ac0ccf46a;
constexpr std::uint64_t kSamplesAndNoiseBlockDigests[] = {
    0xfa647ca48c6f83d0, 0x915d1692ee4a6393, 0x4a6229d5b51a933d, 0x2202d039a47ef46c,
    0x1b263603fda3827d, 0x97c079d596abe058, 0x56e5220f586a796c, 0x632e14666237f82b,
    0xc1395d0d8499eb7b, 0xf81ff0c690670268, 0xe110a6e025c1cd42, 0x6c67e9548127d1bf,
};
constexpr std::uint64_t kSamplesAndNoisePcmDigest = 0x1880b252b8df5ee2;
constexpr SpotSample kSamplesAndNoiseSpots[] = {
    {0, 0x00000000, 0x00000000},  // 0, 0
    {441, 0x3f17a343, 0x3f2f011b},  // 0.592334926, 0.683610618
    {459, 0x3f075e27, 0x3f19f5f6},  // 0.528780401, 0.601409316
    {1709, 0xbd82bc20, 0xbd843033},  // -0.0638353825, -0.0645450577
    {2100, 0xbea5d3fd, 0xbea98698},  // -0.323882967, -0.331104994
    {3067, 0x3d597dc0, 0xbb8f6d87},  // 0.0530984402, -0.00437707035
    {3068, 0xba256754, 0xbd6a543e},  // -0.000630964758, -0.0572092459
    {4502, 0x3d20cd36, 0x3d4336bd},  // 0.0392582044, 0.0476596244
};

// ---------------------------------------------------------------------------
// Digests

class Fnv1a64 {
public:
    void addByte(std::uint8_t b) { hash = (hash ^ b) * 0x100000001b3ull; }
    void addFloat(float v) {
        const auto bits = std::bit_cast<std::uint32_t>(v);
        for (int shift = 0; shift < 32; shift += 8) addByte(static_cast<std::uint8_t>(bits >> shift));
    }
    void addPcm(std::int16_t v) {
        const auto bits = static_cast<std::uint16_t>(v);
        addByte(static_cast<std::uint8_t>(bits));
        addByte(static_cast<std::uint8_t>(bits >> 8));
    }
    std::uint64_t hash = 0xcbf29ce484222325ull;
};

std::uint64_t digestBytes(std::span<const std::uint8_t> bytes) {
    Fnv1a64 h;
    for (std::uint8_t b : bytes) h.addByte(b);
    return h.hash;
}

// ---------------------------------------------------------------------------
// Song building

enum : std::int32_t { On = NoteEvent::NoteOn, Off = NoteEvent::NoteOff };

DeviceEntry device(DeviceType type, std::initializer_list<float> params) {
    return deviceEntry(type, floatBlock(params));
}

LaneData lane(std::int32_t deviceIndex, std::int32_t parameter, std::vector<AutomationPoint> points) {
    return LaneData{deviceIndex, parameter, std::move(points)};
}

ChannelData channel(float gain, std::vector<ChannelRoute> routes, std::vector<DeviceEntry> devices,
                    std::vector<NoteEvent> events, std::vector<LaneData> lanes) {
    return ChannelData{gain, std::move(routes), std::move(devices), std::move(events), std::move(lanes)};
}

SongData synthMixSong() {
    SongData song;
    song.sampleRate = 44100;
    song.channels = {
        // FM: every operator term, unison from automation (0.1 rounds up to
        // three voices where the block's truncation would give two), depth sweep.
        channel(0.85f, {},
                {device(DeviceType::FmSynth, {0.5f, 0.04f, 0.75f, 0.4f, 0.5f, 0.02f, 0.05f, 0.6f, 0.03f,
                                              0.25f, 0.1f, 0.45f, 0.3f, 0.01f, 0.06f, 0.7f, 0.04f, 0.9f,
                                              0.1f, 0.15f, 0.8f, 0.5f, 0.4f, 0.05f}),
                 device(DeviceType::Distortion, {0.35f, 0.5f, 0.6f, 0.8f, 0.0f}),
                 device(DeviceType::Equalizer,
                        {0.05f, 0.3f, 0.2f, 0.7f, 0.6f, 0.35f, 0.5f, 0.5f, 0.6f, 0.3f, 0.8f, 0.9f, 0.45f})},
                {{0, On, 60, 127}, {459, On, 67, 100}, {900, Off, 60, 0}, {1200, Off, 67, 0},
                 {1800, On, 64, 127}, {2500, 2, 50, 0},  // a foreign kind: consumed, no call
                 // A note-on listed one frame before the note-off it follows; a block
                 // boundary falls between them, so it arrives with delay -1.
                 {3068, Off, 64, 0}, {3067, On, 71, 126},
                 {3600, Off, 71, 0}, {3600, On, 71, 127}, {4300, Off, 71, 0}},
                {lane(0, 18, {{0, 0.0f}, {1700, 0.0f}, {1700, 0.1f}}), lane(0, 4, {{0, 0.2f}, {4000, 0.9f}})}),
        // Analog: sawtooth, pulse and blend with tuning offsets, noise, all four
        // filter modes from automation (0.5 ties to band-pass), cutoff sweep on
        // top of the envelope sweep, resonance, two unison voices.
        channel(1.2f, {},
                {device(DeviceType::AnalogSynth,
                        {0.0f, 0.5f, 0.8f, 0.0f, 0.0f, 1.0f, 0.3f, 0.6f, 0.5f, 0.07f, 0.6f, 0.45f, 0.5f, 0.3f, -0.05f,
                         0.3f, 0.0f, 0.35f, 0.7f, 0.8f, 0.02f, 0.1f, 0.6f, 0.06f, 0.03f, 0.08f, 0.2f, 0.05f, 0.6f,
                         0.07f, 0.2f, 0.3f, 0.3f, 0.25f, -0.02f}),
                 device(DeviceType::Distortion, {0.1f, 0.6f, 0.0f, 0.9f, 0.5f}),
                 device(DeviceType::Crusher, {0.55f, 0.3f, 0.8f})},
                {{0, On, 48, 127}, {709, On, 55, 127}, {1500, Off, 48, 0}, {2044, On, 52, 127},
                 {2800, Off, 55, 0}, {3075, Off, 52, 0}, {3100, On, 60, 127}, {4000, Off, 60, 0}},
                {lane(0, 16, {{0, 0.0f}, {1000, 0.0f}, {1000, 0.34f}, {2000, 0.34f}, {2000, 0.5f}, {3000, 0.5f},
                              {3000, 1.0f}}),
                 lane(0, 17, {{0, 0.2f}, {4500, 0.6f}})}),
        // Master: routes into both pairs and across sides, the distortion shape
        // from automation (0.25 ties down to fold-back, 0.75 gives the cube,
        // then 0.5 the extra gain), equalizer band 3 switched on part-way.
        channel(0.45f, {{0, 0, 0.8f}, {1, 0, 1.1f}, {0, 1, 0.25f}, {1, 2, 0.5f}},
                {device(DeviceType::Distortion, {0.25f, 0.9f, 0.5f, 0.6f, 0.0f}),
                 device(DeviceType::Equalizer,
                        {0.02f, 0.5f, 0.25f, 0.62f, 0.5f, 0.4f, 0.45f, 0.55f, 0.7f, 0.5f, 0.5f, 0.95f, 0.5f})},
                {},
                {lane(0, 4, {{0, 0.25f}, {1500, 0.25f}, {1500, 0.75f}, {3000, 0.75f}, {3000, 0.5f}}),
                 lane(1, 9, {{0, 0.5f}, {2000, 0.5f}, {2000, 0.8f}}), lane(1, 11, {{0, 0.95f}, {4500, 0.5f}})}),
    };
    return song;
}

// 1000 samples: a decaying triangle with a little integer noise.
std::vector<std::int16_t> samplerRecording() {
    constexpr int n = 1000;
    std::vector<std::int16_t> pcm;
    for (int i = 0; i < n; ++i) {
        const int amp = 24000 * (n - i) / n;
        const int ph = (i * 29) % 256;
        const int tri = ph < 128 ? ph : 255 - ph;
        pcm.push_back(static_cast<std::int16_t>(amp * tri * 2 / 127 - amp + (i * 7919) % 97 * 40 - 1940));
    }
    return pcm;
}

SongData samplesAndNoiseSong() {
    SongData song;
    song.sampleRate = 48000;
    song.channels = {
        // Noise alone through the high-pass (0.5 truncates to mode 1 from the
        // block), swept down into the cutoff clamp at 0 Hz.
        channel(0.7f, {},
                {device(DeviceType::AnalogSynth,
                        {0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f,
                         0.8f, 0.5f, 0.5f, 0.3f, 0.2f, 0.0f, 0.04f, 0.3f, 0.05f, 0.01f, 0.05f, 0.5f, 0.05f, 0.7f,
                         0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f}),
                 device(DeviceType::Equalizer,
                        {0.1f, 0.5f, 0.3f, 0.8f, 0.5f, 0.4f, 0.5f, 0.5f, 0.6f, 0.5f, 0.5f, 1.0f, 0.5f})},
                {{0, On, 40, 127}, {200, Off, 40, 0}, {1000, On, 40, 127}, {1100, Off, 40, 0},
                 {2044, On, 40, 127}, {2300, Off, 40, 0}, {3500, On, 40, 127}, {3700, Off, 40, 0}},
                {}),
        // FM: non-integer modulator ratio, carrier ratio 2 from the fine offset,
        // four unison voices, a note-on listed one frame before the note-off it
        // follows across a block boundary, vibrato and pitch bend from
        // automation, an equalizer band switched off (0 dB) and on again.
        channel(0.9999999f, {},
                {device(DeviceType::FmSynth, {1.0f, 0.2f, 0.2f, 0.9f, 0.35f, 0.0f, 0.1f, 0.2f, 0.1f,
                                              0.0f, 0.0f, 1.0f, 0.0f, 0.015f, 0.1f, 0.5f, 0.05f, 0.7f,
                                              0.2f, 0.1f, 1.0f, 0.8f, 0.0f, 0.0f}),
                 device(DeviceType::Crusher, {0.37f, 0.0f, 0.5f}),
                 device(DeviceType::Equalizer,
                        {0.03f, 0.5f, 0.3f, 0.3f, 0.7f, 0.4f, 0.5f, 0.5f, 0.6f, 0.5f, 0.5f, 0.9f, 0.5f})},
                {{0, On, 57, 127}, {1709, Off, 57, 0}, {1708, On, 62, 127}, {2500, Off, 62, 0},
                 {2600, On, 64, 127}, {4200, Off, 64, 0}},
                {lane(0, 22, {{0, 0.0f}, {4000, 0.6f}}), lane(0, 23, {{0, 0.0f}, {2000, 0.0f}, {2000, 0.25f}}),
                 lane(2, 3, {{0, 0.3f}, {1000, 0.3f}, {1000, 0.5f}, {2500, 0.5f}, {2500, 0.8f}})}),
        // Sampler: overlapping copies, a note-off that changes nothing, a copy
        // cut off by the end of the render; then the cube.
        channel(1.0f, {},
                {deviceEntry(DeviceType::Sampler, makeSamplerBlock(samplerRecording(), 44100)),
                 device(DeviceType::Distortion, {0.6f, 0.5f, 0.0f, 0.5f, 1.0f})},
                {{100, On, 60, 127}, {600, On, 62, 90}, {700, Off, 60, 0}, {3068, On, 30, 127}, {4400, On, 30, 127}},
                {}),
        // Master: a crusher whose rate rises to a freeze, and an equalizer left
        // at its constructor values (empty block).
        channel(0.75f, {{0, 0, 1.0f}, {1, 0, 0.9f}, {2, 0, 1.3f}, {2, 1, 0.2f}},
                {device(DeviceType::Crusher, {0.1f, 0.1f, 0.9f}), deviceEntry(DeviceType::Equalizer)},
                {},
                {lane(0, 1, {{0, 0.1f}, {3500, 0.1f}, {4200, 1.0f}})}),
    };
    return song;
}

// ---------------------------------------------------------------------------
// The check

struct Golden {
    std::uint64_t songDigest;
    std::span<const std::uint64_t> blockDigests;
    std::uint64_t pcmDigest;
    std::span<const SpotSample> spots;
};

std::string digestText(std::uint64_t digest) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(digest));
    return text;
}

std::string sampleText(std::uint32_t bits) {
    char text[48];
    std::snprintf(text, sizeof text, "0x%08x (%.9g)", bits, static_cast<double>(std::bit_cast<float>(bits)));
    return text;
}

void expectGoldenRender(const SongData& data, const Golden& golden) {
    const std::vector<std::uint8_t> bytes = encodeSongData(data);
    ASSERT_EQ(digestText(digestBytes(bytes)), digestText(golden.songDigest)) << "the song is not the one the model rendered";
    Song song(bytes);

    std::vector<float> left, right;
    Fnv1a64 pcmDigest;
    int start = 0;
    for (std::size_t b = 0; b < std::size(kBlockPattern); ++b) {
        const int frames = kBlockPattern[b];
        std::vector<std::int16_t> region(static_cast<std::size_t>(2 * frames));
        song.render(region.data(), frames);
        for (std::int16_t v : region) pcmDigest.addPcm(v);

        const Channel& master = song.mixer().master();
        Fnv1a64 block;
        for (int k = 0; k < 2; ++k) {
            for (int i = 0; i < frames; ++i) block.addFloat(master.buffer(k)[i]);
        }
        EXPECT_EQ(digestText(block.hash), digestText(golden.blockDigests[b])) << "block " << b << ", frames " << start << ".." << start + frames - 1;
        left.insert(left.end(), master.buffer(0), master.buffer(0) + frames);
        right.insert(right.end(), master.buffer(1), master.buffer(1) + frames);
        start += frames;
    }
    EXPECT_EQ(digestText(pcmDigest.hash), digestText(golden.pcmDigest)) << "16-bit output";
    for (const SpotSample& spot : golden.spots) {
        const auto f = static_cast<std::size_t>(spot.frame);
        EXPECT_EQ(sampleText(std::bit_cast<std::uint32_t>(left[f])), sampleText(spot.left)) << "left, frame " << f;
        EXPECT_EQ(sampleText(std::bit_cast<std::uint32_t>(right[f])), sampleText(spot.right)) << "right, frame " << f;
    }
}

}  // namespace

TEST(GoldenRender, SynthMix) {
    expectGoldenRender(synthMixSong(), {kSynthMixSongDigest, kSynthMixBlockDigests, kSynthMixPcmDigest, kSynthMixSpots});
}

TEST(GoldenRender, SamplesAndNoise) {
    expectGoldenRender(samplesAndNoiseSong(), {kSamplesAndNoiseSongDigest, kSamplesAndNoiseBlockDigests,
                                               kSamplesAndNoisePcmDigest, kSamplesAndNoiseSpots});
}

// Every pass of the golden songs, one frame and 1024 frames at a time: what a
// channel's preparation counts its instruments will draw is what they draw.
// A parallel render starts each channel's random source from these counts.
TEST(GoldenRender, DrawCountsMatchTheDrawsOfEveryPass) {
    for (const SongData& data : {synthMixSong(), samplesAndNoiseSong()}) {
        for (const int frames : {1, 1024}) {
            Song song(encodeSongData(data));
            Mixer& mixer = song.mixer();
            int passesThatDraw = 0;
            for (int done = 0; done < 4503; done += frames) {
                for (std::size_t c = 0; c < mixer.channels.size(); ++c) {
                    Channel& channel = *mixer.channels[c];
                    channel.random.state = mixer.random.state;
                    channel.prepare(frames);
                    const std::uint64_t counted = channel.drawsInNextRender(frames);
                    channel.clearBuffers(frames);
                    for (std::size_t r = 0; r < channel.routes.size(); ++r) channel.addRoute(r, frames);
                    ASSERT_TRUE(channel.renderChain(frames, nullptr));
                    ASSERT_EQ(channel.random.state, RandomSource::advanced(mixer.random.state, counted))
                        << "block " << frames << ", frame " << done << ", channel " << c;
                    mixer.random.state = channel.random.state;
                    if (counted > 0) ++passesThatDraw;
                }
            }
            EXPECT_GT(passesThatDraw, 0);
        }
    }
}
