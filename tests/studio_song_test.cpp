// The studio effects in songs: a golden render of bench/songs/studio.txt at several block sizes and
// thread counts, the sidechain through a route, beat-length times and the memory their lines take.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/thread_pool.h"
#include "effects/delay.h"
#include "engine/song.h"
#include "engine/song_data.h"
#include "songtext/param_values.h"
#include "songtext/parameter_names.h"
#include "songtext/song_text.h"

using namespace synthplay;
using namespace synthplay::songtext;

namespace {

// The FNV-1a 64 digest of the master's float samples, 3 seconds of
// bench/songs/studio.txt. The studio effects call exactSin, exactCos and
// exactPow: should those change in their last bits, this figure changes with
// them, and the failure message prints the new one to put here.
constexpr std::uint64_t kStudioSongDigest = 0x3a22b42930ae6067;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::uint8_t> studioSong() {
    const std::string path = std::string(SYNTHPLAY_SOURCE_DIR) + "/bench/songs/studio.txt";
    return compileSongText(readFile(path), path);
}

std::uint64_t digestOf(const std::vector<float>& samples) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const float v : samples) {
        const auto bits = std::bit_cast<std::uint32_t>(v);
        for (int shift = 0; shift < 32; shift += 8) hash = (hash ^ ((bits >> shift) & 0xffu)) * 0x100000001b3ull;
    }
    return hash;
}

std::vector<float> renderSong(const std::vector<std::uint8_t>& bytes, int frames, int block, int threads) {
    ThreadPool pool(threads);
    Song song(bytes);
    if (threads > 1) song.setTaskRunner(&pool);
    std::vector<float> out(2 * static_cast<std::size_t>(frames));
    for (int done = 0; done < frames; done += block) {
        EXPECT_TRUE(song.render(out.data() + 2 * static_cast<std::size_t>(done), std::min(block, frames - done)));
    }
    return out;
}

std::string hex(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(v));
    return text;
}

}  // namespace

TEST(StudioSong, GoldenRenderAtEveryBlockSizeAndThreadCount) {
    const std::vector<std::uint8_t> bytes = studioSong();
    const int frames = 3 * 44100;
    for (const int threads : {1, 2}) {
        for (const int block : {1, 441, 4096}) {
            const std::vector<float> samples = renderSong(bytes, frames, block, threads);
            EXPECT_EQ(hex(digestOf(samples)), hex(kStudioSongDigest)) << "block " << block << ", threads " << threads;
            // Loud, and held by the master's limiter under its -1 dB.
            double peak = 0.0;
            for (const float v : samples) peak = std::max(peak, std::fabs(static_cast<double>(v)));
            EXPECT_GT(peak, 0.3);
            EXPECT_LE(peak, std::pow(10.0, -1.0 / 20.0) * (1.0 + 1e-6));
        }
    }
}

namespace {

// A pad through a sidechained compressor, and a kick that reaches the pad
// channel's second pair, or no channel at all.
std::string duckingSong(bool kickRouted, bool compressor) {
    std::string text =
        "tempo 120\nrate 44100\n"
        "channel kick\n  device AnalogSynth\n    set ampDecay 150ms\n    set ampSustain 0%\n    set volume 100%\n"
        "  note 1:2 C2 1/4\n"
        "channel pad\n  device AnalogSynth\n    set ampSustain 100%\n    set volume 100%\n";
    if (compressor) {
        text += "  device Compressor\n    set sidechain on\n    set threshold -40dB\n    set ratio 20x\n"
                "    set attack 1ms\n    set release 50ms\n";
    }
    if (kickRouted) text += "  route kick buffer 2\n";
    text += "  note 1:1 C4 4\n";
    text += "channel master\n  route pad\n";
    if (!kickRouted) text += "  route kick gain 0\n";
    return text;
}

// The pad channel's left output, one pass of 441 frames after another.
std::vector<float> padOutput(const std::string& text, int frames) {
    Song song(compileSongText(text, "song.txt"));
    std::vector<float> out;
    std::vector<float> pass(2 * 441);
    for (int done = 0; done < frames; done += 441) {
        EXPECT_TRUE(song.render(pass.data(), 441));
        song.channelOutput(1, pass.data());
        for (int i = 0; i < 441; ++i) out.push_back(pass[2 * static_cast<std::size_t>(i)]);
    }
    return out;
}

double peakBetween(const std::vector<float>& v, std::size_t first, std::size_t last) {
    double peak = 0.0;
    for (std::size_t i = first; i < last; ++i) peak = std::max(peak, std::fabs(static_cast<double>(v[i])));
    return peak;
}

}  // namespace

TEST(StudioSong, KickRoutedIntoTheSecondPairDucksThePad) {
    const int frames = 44100;
    const std::vector<float> plain = padOutput(duckingSong(false, false), frames);
    const std::vector<float> unrouted = padOutput(duckingSong(false, true), frames);
    const std::vector<float> ducked = padOutput(duckingSong(true, true), frames);
    // Without the kick the sidechain hears silence: the pad, loud far above
    // the threshold, passes bit for bit.
    ASSERT_EQ(plain.size(), unrouted.size());
    EXPECT_EQ(std::memcmp(plain.data(), unrouted.data(), plain.size() * sizeof(float)), 0);
    // The kick starts at beat 2 (frame 22050) and lowers the pad while it sounds.
    EXPECT_EQ(std::memcmp(plain.data(), ducked.data(), 22050 * sizeof(float)), 0);
    const double during = peakBetween(ducked, 22050 + 500, 22050 + 3000);
    const double before = peakBetween(plain, 22050 + 500, 22050 + 3000);
    EXPECT_LT(during, before * 0.5);
}

TEST(StudioSong, TimesInBeatsFollowTheTempo) {
    struct Case {
        const char* value;
        int tempo;
        double ms;
    };
    for (const Case c : {Case{"1/8beat", 120, 62.5}, Case{"3/16beat", 128, 87.890625}, Case{"1beat", 60, 1000.0},
                         Case{"0.5beat", 100, 300.0}}) {
        const std::string text = "tempo " + std::to_string(c.tempo) + "\nrate 44100\nchannel master\n  device Delay\n" +
                                 "    set time " + c.value + "\n";
        const SongData song = parseSongData(compileSongText(text, "song.txt"));
        float x;
        std::memcpy(&x, song.channels[0].devices[0].block.data(), 4);
        const ParamRow& row = parameterTable(DeviceType::Delay)[0];
        EXPECT_NEAR(unitValue(row, x, ParamSource::Block), c.ms, 0.01) << c.value;
    }
    // A reverb's decay reads seconds and milliseconds alike.
    const SongData song = parseSongData(
        compileSongText("tempo 120\nrate 44100\nchannel master\n  device Reverb\n    set decay 2500ms\n", "song.txt"));
    float x;
    std::memcpy(&x, song.channels[0].devices[0].block.data(), 4);
    EXPECT_NEAR(unitValue(parameterTable(DeviceType::Reverb)[0], x, ParamSource::Block), 2.5, 1e-4);
}

TEST(StudioSong, BeatLengthsNeedAPositiveTempoAndATimeParameter) {
    const struct {
        const char* text;
        const char* cause;
    } cases[] = {
        {"tempo 0 raw\nrate 44100\nchannel master\n  device Delay\n    set time 1/8beat\n", "positive tempo"},
        {"tempo 120\nrate 44100\nchannel master\n  device Delay\n    set mix 1/8beat\n", "not measured in beat"},
        {"tempo 120\nrate 44100\nchannel master\n  device Delay\n    set time 1/0beat\n", "bad value"},
    };
    for (const auto& c : cases) {
        try {
            compileSongText(c.text, "song.txt");
            ADD_FAILURE() << "compiled: " << c.text;
        } catch (const TextError& e) {
            EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos) << e.what();
        }
    }
}

// The delay lines are sized from the song's rate and counted before
// anything is built: the same song needs more at a higher rate, and a song of
// many delays at the highest rate is refused.
TEST(StudioSong, DelayLinesCountInTheMemoryBudget) {
    const auto song = [](int rate, int delays) {
        std::string text = "tempo 120\nrate " + std::to_string(rate) + "\nchannel master\n";
        for (int i = 0; i < delays; ++i) text += "  device Delay\n";
        return compileSongText(text, "song.txt");
    };
    const std::size_t low = songMemoryNeed(song(44100, 1));
    const std::size_t high = songMemoryNeed(song(192000, 1));
    const std::size_t lineBytes = 2 * DelayLine::sizeFor(Delay::capacityFrames(192000.0)) * sizeof(float);
    EXPECT_GE(high - low, lineBytes - 2 * DelayLine::sizeFor(Delay::capacityFrames(44100.0)) * sizeof(float));
    const std::size_t two = songMemoryNeed(song(192000, 2));
    EXPECT_GE(two - high, lineBytes);
    EXPECT_THROW(parseSongData(song(192000, 2), high + lineBytes / 2), SongFormatError);
}

// The decompiled text, with its units and names, compiles back to the same bytes.
TEST(StudioSong, DecompiledTextCompilesToTheSameSong) {
    const std::vector<std::uint8_t> bytes = studioSong();
    const std::string text = decompileSong(bytes);
    for (const char* shown : {"set time ", "set decay 1.8s", "set pingPong on", "set law mono", "set limit on",
                              "set voices 3x", "set damping 6000Hz", "set pan -30%"}) {
        EXPECT_NE(text.find(shown), std::string::npos) << shown;
    }
    EXPECT_EQ(compileSongText(text, "song.txt"), bytes);
}
