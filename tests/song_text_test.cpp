// The song text: exact positions, default parameters, located errors, samples and lossless round trips.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "data/embedded_song.h"
#include "engine/device_registry.h"
#include "engine/song.h"
#include "engine/song_data.h"
#include "instruments/sampler_block.h"
#include "sample_files_compile.h"
#include "song_builder.h"
#include "songtext/parameter_names.h"
#include "songtext/song_text.h"
#include "tests/test_context.h"

using namespace synthplay;
using namespace synthplay::songtext;
using synthplay::testing::compileWithSampleFiles;
using synthplay::testing::deviceEntry;
using synthplay::testing::floatBlock;
using synthplay::testing::readingSampleFiles;
using ::testing::HasSubstr;

namespace {

// Builds a float from an exact bit pattern, so NaN payloads, signs and denormals reach the song
// bit for bit; arithmetic on literals could not be relied on to produce, say, a negative NaN.
float bitsToFloat(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// Reads the index-th 4-byte float of a device block by copying its bytes, so the block's alignment
// does not matter; index 3 reads bytes 12..15, and the caller must keep 4 * index + 4 within the
// block.
float blockFloat(const std::vector<std::uint8_t>& block, std::size_t index) {
    float value;
    std::memcpy(&value, block.data() + 4 * index, 4);
    return value;
}

// Builds a device of the type with the test context and reads every parameter it reports. These
// values are the reference for the defaults the compiler fills in where the text sets nothing.
std::vector<float> freshParams(DeviceType type) {
    const std::unique_ptr<Device> device = createDevice(type, testContext());
    std::vector<float> values;
    for (int i = 0; i < device->paramCount; ++i) values.push_back(device->getParam(i));
    return values;
}

// Compiles through compileWithSampleFiles, which searches the given folders for sample files, then
// parses the bytes back into SongData so tests can check fields rather than bytes.
SongData compileText(const std::string& text, const std::vector<std::filesystem::path>& dirs = {},
                     const std::filesystem::path& name = "song.txt") {
    return parseSongData(compileWithSampleFiles(text, name, dirs));
}

// Field order is time, kind, note, velocity; in the expectations below, `on` lines give kind 0 and
// `off` lines give kind 1.
NoteEvent noteEvent(std::int32_t time, int kind, int note, int velocity) { return {time, kind, note, velocity}; }

// A folder of its own under the test temp directory, removed afterwards.
class TempFolder {
public:
    // The process id keeps the folders of parallel test processes apart; create_directories
    // succeeds even if the folder is already there.
    TempFolder() : path(std::filesystem::path(::testing::TempDir()) / ("song_text_" + std::to_string(getpid()))) {
        std::filesystem::create_directories(path);
    }
    // Runs even when an ASSERT returns early, so files written by a failed test are removed as
    // well.
    ~TempFolder() { std::filesystem::remove_all(path); }
    const std::filesystem::path path;
};

// The vector holds interleaved samples (left, right, left, ... for stereo), and its size is passed
// to sf_write_short as a count of items, not frames. libsndfile converts the shorts to whatever
// format is asked for, such as 24-bit FLAC or unsigned 8-bit WAV.
void writeWav(const std::filesystem::path& file, int format, int channels, int rate,
              const std::vector<std::int16_t>& frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* out = sf_open(file.string().c_str(), SFM_WRITE, &info);
    // ASSERT in a void helper only returns from the helper; sf_strerror(nullptr) gives the reason
    // the last open failed.
    ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
    sf_write_short(out, frames.data(), static_cast<sf_count_t>(frames.size()));
    sf_close(out);
}

}  // namespace

// ---------------------------------------------------------------- compiling

TEST(SongTextCompile, SmallSongFieldByField) {
    // Three channels: drums with an FmSynth and an 18-byte Equalizer block, events written out of
    // time order, and one lane; "lead synth" kept in text order; and master with routes but no
    // devices.
    const SongData song = compileText(R"(# A small song.
tempo 102
rate 44100

channel drums
  device FmSynth
    set volume 0.25
  device Equalizer
    block-bytes 18
    set p3 0.5
  note 1:1 C4 1
  note 1:2 D4 1 100
  off 1:4 G4        # written before the on of the same frame, so it stays first
  on 1:4 G4 126
  on 1:2+1/2 Bb3
  event @7 9 255 3
  off @-3 C#-1
  on 91:1 A4
  automate 1 band1Gain
    point 1:1 0.25
    point @100 0x7fc00001

channel "lead synth"
  gain 0.5
  keep-order
  on @10 E4
  on @5 F4

channel master
  route drums
  route "lead synth" buffer 2 gain 0.75
)");
    EXPECT_EQ(song.tempo, 102);
    EXPECT_EQ(song.sampleRate, 44100);
    ASSERT_EQ(song.channels.size(), 3u);

    // drums sets no gain, so the default of 1 applies.
    const ChannelData& drums = song.channels[0];
    EXPECT_EQ(drums.gain, 1.0f);
    ASSERT_EQ(drums.devices.size(), 2u);
    // Unset parameters take what a freshly built device reports.
    const std::vector<float> fm = freshParams(DeviceType::FmSynth);
    // FmSynth volume is parameter 17 (see NameTablesMatchTheDevices), so only index 17 differs
    // from the fresh device. Comparing bit patterns makes a NaN default compare equal to itself.
    ASSERT_EQ(drums.devices[0].block.size(), fm.size() * 4);
    for (std::size_t i = 0; i < fm.size(); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(blockFloat(drums.devices[0].block, i)),
                  std::bit_cast<std::uint32_t>(i == 17 ? 0.25f : fm[i]))
            << "FmSynth parameter " << i;
    }
    const std::vector<float> eq = freshParams(DeviceType::Equalizer);
    const std::vector<std::uint8_t>& eqBlock = drums.devices[1].block;
    // block-bytes 18 fixes the size: four whole floats (16 bytes) plus two tail bytes, which stay
    // zero. set p3 writes index 3, and indices 0 and 2 take the fresh Equalizer's values.
    ASSERT_EQ(eqBlock.size(), 18u);
    EXPECT_EQ(blockFloat(eqBlock, 0), eq[0]);
    EXPECT_EQ(blockFloat(eqBlock, 2), eq[2]);
    EXPECT_EQ(blockFloat(eqBlock, 3), 0.5f);
    EXPECT_EQ(eqBlock[16], 0);
    EXPECT_EQ(eqBlock[17], 0);

    // Stable by frame: text order decides within a frame. A beat is
    // 44100 * 60 / 102 = 25941.18 frames; beat 360 (bar 91) is frame 9338823.
    const std::vector<std::array<std::int32_t, 4>> expected = {
        {-3, 1, 1, 0},       {0, 0, 60, 127},   {7, 9, 255, 3},    {25941, 1, 60, 0},   {25941, 0, 62, 100},
        {38911, 0, 58, 127}, {51882, 1, 62, 0}, {77823, 1, 67, 0}, {77823, 0, 67, 126}, {9338823, 0, 69, 127},
    };
    // Frames are floored: 1:2 is beat 1, frame 25941; 1:2+1/2 is 38911.76, giving 38911; 1:4 is
    // 77823.5, giving 77823; D4's one-beat note ends at beat 2, 51882.35, giving 51882. C#-1 is
    // note 1, and velocity defaults to 127. At frame 25941, C4's off is on an earlier line than
    // D4's on, so it sorts first.
    ASSERT_EQ(drums.events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const NoteEvent& e = drums.events[i];
        EXPECT_EQ((std::array<std::int32_t, 4>{e.time, e.kind, e.note, e.velocity}), expected[i]) << "event " << i;
    }
    ASSERT_EQ(drums.lanes.size(), 1u);
    // Device 1 is the Equalizer, and band1Gain resolves to its parameter 3, the same slot `set p3`
    // wrote.
    EXPECT_EQ(drums.lanes[0].deviceIndex, 1);
    EXPECT_EQ(drums.lanes[0].parameter, 3);
    ASSERT_EQ(drums.lanes[0].points.size(), 2u);
    EXPECT_EQ(drums.lanes[0].points[0].time, 0);
    EXPECT_EQ(drums.lanes[0].points[0].value, 0.25f);
    EXPECT_EQ(drums.lanes[0].points[1].time, 100);
    // A value written as 0x... is taken as raw float bits, so this NaN payload survives exactly.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(drums.lanes[0].points[1].value), 0x7fc00001u);

    const ChannelData& lead = song.channels[1];
    EXPECT_EQ(lead.gain, 0.5f);
    ASSERT_EQ(lead.events.size(), 2u);  // keep-order: as written
    EXPECT_EQ(lead.events[0].time, 10);
    EXPECT_EQ(lead.events[1].time, 5);

    const ChannelData& master = song.channels[2];
    ASSERT_EQ(master.routes.size(), 2u);
    // A bare `route drums` means source channel 0, buffer 0, gain 1; the second route names its
    // buffer and gain.
    EXPECT_EQ(master.routes[0].source, 0);
    EXPECT_EQ(master.routes[0].target, 0);
    EXPECT_EQ(master.routes[0].gain, 1.0f);
    EXPECT_EQ(master.routes[1].source, 1);
    EXPECT_EQ(master.routes[1].target, 2);
    EXPECT_EQ(master.routes[1].gain, 0.75f);
    EXPECT_TRUE(master.devices.empty());
}

TEST(SongTextCompile, PositionsAndLengthsBecomeExactFrames) {
    struct Case {
        const char* header;
        const char* note;  // one `note` line
        std::int32_t on;
        std::int32_t off;
    };
    // Each case checks the floored on and off frames. At tempo 102 and rate 44100 a beat is
    // 25941.18 frames: 1/3 beat is 8647, and an end at beat 2 is 51882. An @ length counts frames
    // (9338823 + 5), and an @ start plus a one-beat length gives 100 + 25941. With 3 beats per
    // bar, 2:1 is beat 3 (77823), and 3.75 beats floors to 97279. At 120/48000 a beat is 24000
    // frames, so 1/3 beat is 8000 and 7/3 beats is 56000. At 60/1000, bar 536871 beat 4 is beat
    // 2147483, which is frame 2147483000, just below INT32_MAX.
    const Case cases[] = {
        {"tempo 102\nrate 44100", "note 1:1 C4 1", 0, 25941},
        // The end is measured in beats from the exact start: 1.5 + 0.5 beats is
        // frame 25941, although each half beat alone is 12970 frames.
        {"tempo 102\nrate 44100", "note 1:1+1/2 C4 1/2", 12970, 25941},
        {"tempo 102\nrate 44100", "note 1:1+1/3 C4 1+2/3", 8647, 51882},
        {"tempo 102\nrate 44100", "note 91:1 C4 @5", 9338823, 9338828},
        {"tempo 102\nrate 44100", "note @100 C4 1", 100, 26041},
        {"tempo 102\nrate 44100\nbeats-per-bar 3", "note 2:1 C4 3/4", 77823, 97279},
        {"tempo 120\nrate 48000", "note 1:1+1/3 C4 2", 8000, 56000},
        {"tempo 60\nrate 1000", "note 536871:4 C4 1/2", 2147483000, 2147483500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        // An unnamed `channel` is enough; the one note line yields exactly one on and one off.
        const SongData song = compileText(std::string(c.header) + "\nchannel\n  " + c.note + "\n");
        const std::vector<NoteEvent>& events = song.channels[0].events;
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].time, c.on);
        EXPECT_EQ(events[1].time, c.off);
    }
}

TEST(SongTextCompile, SamplesComeFromSoundFilesAtTheSongsRate) {
    TempFolder folder;
    std::vector<std::int16_t> pcm(700);
    // Values span -10000..9999 in steps of 997, so the data is not silence, and a copy taken
    // sample for sample can be compared exactly.
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>((i * 997) % 20000 - 10000);
    const std::filesystem::path samples = folder.path / "samples";
    std::filesystem::create_directories(samples);
    // The same data twice: at 22050 Hz beside the text, so it must be resampled, and at the song's
    // 44100 Hz in the sample folder, so it can be taken as it is.
    writeWav(folder.path / "near.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050, pcm);
    writeWav(samples / "far.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, pcm);

    // One file beside the text, one in a sample folder. A 16-bit mono file at
    // the song's rate is taken sample for sample; another rate is resampled.
    const std::string text =
        "tempo 120\nrate 44100\nchannel\n  device Sampler\n    sample near.wav\n"
        "  device Sampler\n    sample \"far.wav\"\n";
    const std::vector<std::uint8_t> bytes = compileWithSampleFiles(text, folder.path / "song.txt", {samples});
    const SongData song = parseSongData(bytes);
    const SamplerBlock resampled = readSamplerBlock(song.channels[0].devices[0].block);
    EXPECT_EQ(resampled.samplesPerSec, 44100);
    // 700 frames at 22050 Hz become about 1400 at 44100 Hz; pcmBytes counts two bytes per sample,
    // and the tolerance of 2 allows for the resampler's ends.
    EXPECT_NEAR(resampled.pcmBytes / 2, 1400, 2);
    EXPECT_EQ(song.channels[0].devices[1].block, makeSamplerBlock(pcm, 44100));
    EXPECT_NO_THROW(Song{bytes});  // the samplers accept their blocks

    // A text file found by name in the sample folder must be refused as sound. Column 12 is where
    // the name starts: four spaces plus "sample " take eleven columns.
    std::ofstream(samples / "notes.txt") << "not a sound\n";
    try {
        compileText("tempo 120\nrate 44100\nchannel\n  device Sampler\n    sample notes.txt\n", {samples},
                    folder.path / "song.txt");
        ADD_FAILURE() << "a text file compiled as a sample";
    } catch (const TextError& e) {
        EXPECT_EQ(e.line, 5);
        EXPECT_EQ(e.column, 12);
        EXPECT_THAT(e.what(), HasSubstr("as a WAV, FLAC or AIFF file"));
    }
}

// Any container, channel count and sample format: mixed to mono, brought to
// the song's rate with its pitch kept, then trimmed, amplified or normalised.
TEST(SampleFile, AnyRecordingBecomesMonoAtTheSongsRate) {
    TempFolder folder;
    // A 1000 Hz sine in the left channel of a stereo recording at 8000 Hz, the right silent.
    std::vector<std::int16_t> stereo;
    for (int i = 0; i < 800; ++i) {
        // A period of 8 samples at 8000 Hz is 1000 Hz; left is at 16000 peak and right is silent,
        // so the mono mix should peak near 8000.
        stereo.push_back(static_cast<std::int16_t>(std::lround(16000.0 * std::sin(2.0 * 3.141592653589793 * i / 8.0))));
        stereo.push_back(0);
    }
    for (const auto& [name, format] : {std::pair{"sine.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
                                       std::pair{"sine.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                                       std::pair{"sine.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8}}) {
        SCOPED_TRACE(name);
        writeWav(folder.path / name, format, 2, 8000, stereo);
        // 800 frames at 8000 Hz is 0.1 s, which is about 4410 frames at 44100 Hz.
        const Recording r = readRecording(folder.path / name, 44100, {});
        EXPECT_EQ(r.rate, 44100);
        EXPECT_NEAR(static_cast<double>(r.samples.size()), 4410.0, 2.0);
        // Away from the ends: half the level (the mean of the channels) and
        // 1000 Hz, so 2 zero crossings per 44.1 frames.
        int crossings = 0;
        int peak = 0;
        // The window of 2205 frames is 50 ms, so 50 periods of 1000 Hz, which is 100 sign changes.
        // The peak tolerance of 200 allows for the coarse steps of unsigned 8-bit WAV.
        for (std::size_t i = 1000; i < 3205; ++i) {
            if ((r.samples[i - 1] < 0) != (r.samples[i] < 0)) ++crossings;
            peak = std::max(peak, std::abs(static_cast<int>(r.samples[i])));
        }
        EXPECT_NEAR(crossings, 100, 2);
        EXPECT_NEAR(peak, 8000, 200);
    }

    std::vector<std::int16_t> pcm(441);
    // A ramp from -11000 in steps of 50; 441 frames is 10 ms at 44100 Hz.
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(static_cast<int>(i) * 50 - 11000);
    writeWav(folder.path / "ramp.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, pcm);
    SampleOptions trim;
    trim.trimStart = 0.001;
    trim.trimEnd = 0.002;
    // Trimming from 0.001 s to 0.002 s at 44100 Hz takes frames 44.1 to 88.2, floored to the
    // half-open range 44..88.
    EXPECT_EQ(readRecording(folder.path / "ramp.wav", 44100, trim).samples,
              std::vector<std::int16_t>(pcm.begin() + 44, pcm.begin() + 88));
    SampleOptions half;
    // 20 log10(0.5), about -6.02 dB, halves the level, so each checked sample lies within 0.5 of
    // half the original.
    half.gainDb = 20.0 * std::log10(0.5);
    const std::vector<std::int16_t> quiet = readRecording(folder.path / "ramp.wav", 44100, half).samples;
    for (std::size_t i = 0; i < pcm.size(); i += 40) EXPECT_NEAR(quiet[i], pcm[i] / 2.0, 0.5) << i;
    SampleOptions loud;
    loud.normalize = true;
    const std::vector<std::int16_t> full = readRecording(folder.path / "ramp.wav", 44100, loud).samples;
    // With normalize the test expects the most negative sample to reach -32768.
    EXPECT_EQ(*std::min_element(full.begin(), full.end()), -32768);
}

// The program's resolver looks for a relative name beside the text the line
// is in, then in the folders in order, and takes an absolute one as it is;
// the file it read is named in the answer, the folders it tried in the error.
TEST(SampleFile, TheResolverSearchesBesideTheTextThenTheFolders) {
    TempFolder folder;
    const std::filesystem::path songs = folder.path / "songs";
    const std::filesystem::path a = folder.path / "a";
    const std::filesystem::path b = folder.path / "b";
    for (const auto& dir : {songs, a, b}) std::filesystem::create_directories(dir);
    // Every file holds the same value, 1234, but each has its own length, so the frame count shows
    // which copy the resolver read.
    const auto pcm = [](int length) { return std::vector<std::int16_t>(static_cast<std::size_t>(length), 1234); };
    writeWav(songs / "near.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, pcm(10));
    writeWav(a / "both.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, pcm(20));
    writeWav(b / "both.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, pcm(30));
    writeWav(b / "far.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, pcm(40));
    // The folders are passed in order; a comes before b.
    const songtext::SampleResolver resolve = sampleFileResolver({a, b});

    struct Case {
        std::string name;
        std::filesystem::path textFile;
        std::filesystem::path found;  // empty: not found
        std::size_t frames;
        std::string error;
    };
    // both.wav is not beside songs/part.txt and exists in a and b, so a's 20-frame copy is
    // expected. An absolute path is used as it is. The name "song.txt" has an empty parent, which
    // the error lists as ".". For a missing absolute path no folders are listed.
    const Case cases[] = {
        {"near.wav", songs / "part.txt", songs / "near.wav", 10, ""},
        {"both.wav", songs / "part.txt", a / "both.wav", 20, ""},
        {"far.wav", songs / "part.txt", b / "far.wav", 40, ""},
        {(b / "far.wav").string(), "song.txt", b / "far.wav", 40, ""},
        {"near.wav", folder.path / "song.txt", {}, 0,
         "sample file near.wav not found (looked in " + folder.path.string() + ", " + a.string() + ", " + b.string() + ")"},
        {"gone.wav", "song.txt", {}, 0, "sample file gone.wav not found (looked in ., " + a.string() + ", " + b.string() + ")"},
        {(a / "gone.wav").string(), "song.txt", {}, 0, "sample file " + (a / "gone.wav").string() + " not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " from " + c.textFile.string());
        // The rate asked for is 8000, the same as the files, so the recordings come back
        // unresampled.
        const songtext::SampleRequest request{c.name, c.textFile, 8000, {}};
        if (c.found.empty()) {
            try {
                resolve(request);
                ADD_FAILURE() << "found";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), c.error);
            }
            continue;
        }
        const songtext::ResolvedSample resolved = resolve(request);
        EXPECT_EQ(resolved.file, c.found);
        EXPECT_EQ(resolved.recording.samples, pcm(static_cast<int>(c.frames)));
        EXPECT_EQ(resolved.recording.rate, 8000);
    }
}

TEST(SongTextCompile, SampleLineOptions) {
    TempFolder folder;
    // 4410 frames at 44100 Hz is 100 ms of a constant level.
    std::vector<std::int16_t> pcm(4410, 1000);
    writeWav(folder.path / "hit.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, pcm);
    const std::string head = "tempo 120\nrate 44100\nchannel\n  device Sampler\n    sample hit.wav ";
    const SongData trimmed = compileText(head + "trim 10ms 0.03 gain -6dB normalize\n", {}, folder.path / "song.txt");
    // trim 10ms 0.03 keeps 441..1323 at 44100 Hz, which is 882 frames, two bytes each. Gain and
    // normalize change levels but not length.
    EXPECT_EQ(readSamplerBlock(trimmed.channels[0].devices[0].block).pcmBytes, 2 * 882);
    // trim 1 2 lies wholly past the file's 0.1 s, so nothing is left; a time may not be negative,
    // and each option may appear only once.
    const std::pair<const char*, const char*> wrong[] = {
        {"trim 0.2 0.1", "trim: the end must come after the start"},
        {"trim 1 2", "trim leaves nothing of"},
        {"gain loud", "bad gain 'loud'"},
        {"trim -1 2", "bad time '-1'"},
        {"normalize normalize", "expected `trim START END`, `gain DB` or `normalize` (each once)"},
    };
    for (const auto& [options, message] : wrong) {
        try {
            compileText(head + options + "\n", {}, folder.path / "song.txt");
            ADD_FAILURE() << options << " compiled";
        } catch (const TextError& e) {
            EXPECT_THAT(e.what(), HasSubstr(message)) << options;
        }
    }
}

// The compiler opens no sound itself: each `sample` line asks the resolver,
// with the name as written, the file the line is in (an included file's own
// path, so that its samples are looked for beside it), the song's rate and the
// line's options. The files it answers from are listed; its failure is placed
// at the line's name; without a resolver a `sample` line is an error.
TEST(SongTextCompile, SampleLinesAskTheResolver) {
    TempFolder folder;
    // The included text comes from memory: the compiler opens no file.
    const IncludeResolver serveKit = [&](const IncludeRequest& request) {
        EXPECT_EQ(request.name, "kit/drums.txt");
        return IncludedText{folder.path / "kit/drums.txt",
                            "channel drums\n  device Sampler\n    sample \"snare 2.wav\" normalize\n"};
    };
    const std::string text = "tempo 120\nrate 22050\nchannel lead\n  device Sampler\n"
                             "    sample kick.wav trim 0.5 1 gain -6dB\ninclude \"kit/drums.txt\"\n";
    // Each answer's level is 100 times its position in the order of calls, so the two sampler
    // blocks show which request fed which device.
    const auto recording = [](std::int16_t level) { return Recording{std::vector<std::int16_t>(100, level), 22050}; };
    std::vector<SampleRequest> asked;
    CompileOptions options;
    options.resolveInclude = serveKit;
    options.resolveSample = [&](const SampleRequest& request) {
        asked.push_back(request);
        ResolvedSample answer{recording(static_cast<std::int16_t>(100 * asked.size())), {}};
        // Only the first answer names a file; the second leaves it empty and is not listed in
        // sampleFiles below.
        if (asked.size() == 1) answer.file = "/sounds/kick.wav";
        return answer;
    };
    const CompileResult result = compileSong(text, folder.path / "song.txt", options);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].name, "kick.wav");
    EXPECT_EQ(asked[0].textFile, folder.path / "song.txt");
    EXPECT_EQ(asked[0].songRate, 22050);
    EXPECT_EQ(asked[0].options.trimStart, 0.5);
    EXPECT_EQ(asked[0].options.trimEnd, 1.0);
    EXPECT_EQ(asked[0].options.gainDb, -6.0);
    EXPECT_FALSE(asked[0].options.normalize);
    EXPECT_EQ(asked[1].name, "snare 2.wav");
    EXPECT_EQ(asked[1].textFile, folder.path / "kit/drums.txt");
    // Options the line does not give stay at their defaults: no trim, 0 dB, no normalize.
    EXPECT_FALSE(asked[1].options.trimStart);
    EXPECT_EQ(asked[1].options.gainDb, 0.0);
    EXPECT_TRUE(asked[1].options.normalize);
    EXPECT_EQ(result.sampleFiles, std::vector<std::filesystem::path>{"/sounds/kick.wav"});
    const SongData song = parseSongData(result.bytes);
    EXPECT_EQ(song.channels[0].devices[0].block, makeSamplerBlock(recording(100).samples, 22050));
    EXPECT_EQ(song.channels[1].devices[0].block, makeSamplerBlock(recording(200).samples, 22050));

    struct Case {
        const char* what;
        bool readSampleFiles;
        bool withResolver;
        const char* failingName;  // the name the resolver refuses
        std::string place;
        const char* cause;
    };
    const std::string main = (folder.path / "song.txt").string();
    const std::string kit = (folder.path / "kit/drums.txt").string();
    const Case cases[] = {
        {"refused in the song", true, true, "kick.wav", main + ":5:12: ", "no such drum: kick.wav"},
        {"refused in the include", true, true, "snare 2.wav", kit + ":3:12: ", "no such drum: snare 2.wav (included from"},
        {"no resolver", true, false, "", main + ":5:12: ", "sample files are not read in this compile"},
        {"a compile that reads no files", false, true, "", main + ":5:12: ", "sample files are not read in this compile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CompileOptions refusing;
        refusing.readSampleFiles = c.readSampleFiles;
        refusing.resolveInclude = serveKit;
        bool called = false;
        if (c.withResolver) {
            refusing.resolveSample = [&](const SampleRequest& request) {
                called = true;
                if (request.name == c.failingName) throw std::runtime_error("no such drum: " + request.name);
                return ResolvedSample{recording(1), {}};
            };
        }
        try {
            compileSong(text, folder.path / "song.txt", refusing);
            ADD_FAILURE() << "compiled";
        } catch (const TextError& e) {
            // rfind with position 0 checks that the message begins with the place and the cause.
            EXPECT_EQ(std::string(e.what()).rfind(c.place + c.cause, 0), 0u) << e.what();
        }
        // The resolver is consulted only when the compile reads sample files and a resolver is
        // set; otherwise the `sample` line fails without asking it.
        EXPECT_EQ(called, c.readSampleFiles && c.withResolver);
    }
}

// Each `include` line asks the resolver with the chain of texts being read;
// the compiler places the resolver's failures at the line's name, names the
// files it found even when they could not be read, and refuses a text the
// resolver finds among those being read.
TEST(SongTextCompile, IncludeLinesAskTheResolver) {
    const std::map<std::string, std::string> texts = {
        {"parts/head.txt", "tempo 120\nrate 44100\ninclude \"riffs.txt\"\n"},
        {"parts/riffs.txt", "pattern riff\n  note 1:1 A2 1\nend\n"},
        {"loop.txt", "include \"song.txt\"\n"},
    };
    std::vector<IncludeRequest> asked;
    CompileOptions options;
    // The resolver looks beside the text doing the include (the last reader), so riffs.txt
    // included from parts/head.txt maps to parts/riffs.txt. song.txt is answered with its own
    // path, so the compiler finds it among the readers. locked.txt fails with a file name
    // attached, gone.txt without one.
    options.resolveInclude = [&](const IncludeRequest& request) {
        asked.push_back(request);
        const std::filesystem::path beside = request.readers.back().parent_path() / request.name;
        if (request.name == "song.txt") return IncludedText{"song.txt", "", 0};
        if (request.name == "locked.txt") throw IncludeError("cannot read 'locked.txt'", "locked.txt");
        const auto found = texts.find(beside.generic_string());
        if (found == texts.end()) throw IncludeError("include file " + quoteWord(request.name) + " not found");
        return IncludedText{beside, found->second};
    };
    const std::string song = "include \"parts/head.txt\"\nchannel lead\n  device FmSynth\n  play riff at 1:1\n";
    // The pattern defined in riffs.txt is played at 1:1 in the lead channel, which should give the
    // same bytes as writing its note directly there.
    const CompileResult compiled = compileSong(song, "song.txt", options);
    ASSERT_EQ(asked.size(), 2u);
    // The first request comes from song.txt alone; the nested one carries the whole chain,
    // song.txt then parts/head.txt.
    EXPECT_EQ(asked[0].readers, std::vector<std::filesystem::path>{"song.txt"});
    EXPECT_EQ(asked[1].name, "riffs.txt");
    EXPECT_EQ(asked[1].readers, (std::vector<std::filesystem::path>{"song.txt", "parts/head.txt"}));
    EXPECT_EQ(compiled.includedFiles, (std::vector<std::filesystem::path>{"parts/head.txt", "parts/riffs.txt"}));
    EXPECT_EQ(compiled.bytes, compileSongText("tempo 120\nrate 44100\nchannel lead\n  device FmSynth\n"
                                              "  note 1:1 A2 1\n",
                                              "song.txt"));

    try {
        compileSong(song + "include \"loop.txt\"\ninclude \"locked.txt\"\ninclude \"gone.txt\"\n", "song.txt", options);
        ADD_FAILURE() << "compiled";
    } catch (const TextError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "loop.txt:1:9: include 'song.txt' makes a cycle: song.txt is already being read (included from "
                  "song.txt:5)\n"
                  "song.txt:6:9: cannot read 'locked.txt'\n"
                  "song.txt:7:9: include file 'gone.txt' not found");
        // locked.txt is listed because its error named the file; gone.txt's error named none, so
        // it is absent.
        EXPECT_EQ(e.filesRead, (std::vector<std::filesystem::path>{"parts/head.txt", "parts/riffs.txt", "loop.txt",
                                                                   "song.txt", "locked.txt"}));
    }
    // Without a resolver the line is refused, as in a compile that reads no files.
    try {
        // No options means no include resolver.
        compileSong(song, "song.txt");
        ADD_FAILURE() << "compiled";
    } catch (const TextError& e) {
        EXPECT_THAT(e.what(), HasSubstr("song.txt:1:9: included files are not read in this compile"));
    }
}

TEST(SongTextCompile, ErrorsNameFileLineAndColumn) {
    struct Case {
        const char* text;
        int line;
        int column;
        const char* cause;
    };
    const std::string head = "tempo 120\nrate 44100\nchannel a\n";  // statements below start on line 4
    // Sample columns: "  note @2147483000 C4 1" fails at 23, the length, because at 22050 frames a
    // beat the end passes INT32_MAX. Crusher's usual block is 3 values, so p5 is out of bounds.
    // block-bytes 40000 plus 30000 passes the song-wide 65536 limit at the second device.
    const Case cases[] = {
        {"  bogus 1", 4, 3, "unknown keyword 'bogus'"},
        {"  device Crusher\n    set cutoff 0.5", 5, 9, "Crusher has no parameter 'cutoff'"},
        {"  device Crusher\n    set p5 0.5", 5, 9, "past the end of this device's block of 3 values"},
        {"  device Crusher\n    set mix 0.5\n    set mix 0.6", 6, 9, "set twice (first on line 5)"},
        {"  device Sampler\n    set p0 1", 5, 5, "Sampler has no parameters"},
        {"  device Sampler\n    hex 00000000", 5, 5, "not a sampler block"},
        {"  device Sampler\n    sample \"missing.wav\"", 5, 12, "sample file missing.wav not found"},
        {"  device Crusher\n    block-bytes 2147483647", 5, 17, "past 65536 bytes in all"},
        {"  device Crusher\n    block-bytes 40000\n  device Crusher\n    block-bytes 30000", 7, 17,
         "block-bytes 30000 takes the song's block-bytes past 65536 bytes in all"},
        {"  device Equalizer\n    hex 0a0", 5, 9, "odd number of digits"},
        {"  device Equalizer\n    hex 0a0g", 5, 12, "'g' is not a hex digit"},
        {"  device Flanger", 4, 10, "unknown device type 'Flanger'"},
        {"  gain 0.5x", 4, 8, "bad number '0.5x'"},
        {"  gain inf", 4, 8, "bad number 'inf'"},
        {"  on 1:1 H4", 4, 10, "bad note 'H4'"},
        {"  on 1:1 C4 256", 4, 13, "velocity 256 is outside 0..255"},
        {"  on 0:1 C4", 4, 6, "before the song start"},
        {"  on 1:0 C4", 4, 6, "before the song start"},
        {"  on 1:5 C4", 4, 6, "beat 5 is past the 4 beats of a bar"},
        {"  on 1:1+3/2 C4", 4, 6, "not below one beat"},
        {"  on 1:1+1/0 C4", 4, 6, "needs N >= 0 and D >= 1"},
        {"  on 99999999:1 C4", 4, 6, "lies past the last frame"},
        {"  note @2147483000 C4 1", 4, 23, "ends past the last frame"},
        {"  note 1:1 C4 0", 4, 15, "positive length"},
        {"  on 1:1", 4, 9, "on: missing note"},
        {"  off 1:1 C4 9", 4, 14, "unexpected '9'"},
        {"  route 0", 4, 9, "route source 0 is not an earlier channel"},
        {"  route b\nchannel b", 4, 9, "no earlier channel is named 'b'"},
        {"  route a", 4, 9, "route source a is not an earlier channel (this is channel 0)"},
        {"channel b\n  route a buffer 3", 5, 18, "target buffer 3 is outside 0..2"},
        {"channel a", 4, 9, "channel name 'a' is already channel 0"},
        {"  device Crusher\n  automate 1 mix", 5, 12, "device 1 is not in this channel"},
        {"  device Crusher\n  automate 0 cutoff", 5, 14, "Crusher has no parameter 'cutoff'"},
        {"  point 1:1 0.5", 4, 3, "point belongs to a lane"},
        {"  set mix 0.5", 4, 3, "set belongs to a device"},
        {"  rate 48000", 4, 3, "belongs to the song header"},
        {"  gain 1\n  name \"unclosed", 5, 8, "quote not closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            compileWithSampleFiles(head + c.text + "\n", "dir/song.txt", {});
            ADD_FAILURE() << "compiled";
        } catch (const TextError& e) {
            EXPECT_EQ(e.file, "dir/song.txt");
            EXPECT_EQ(e.line, c.line);
            EXPECT_EQ(e.column, c.column);
            EXPECT_THAT(e.what(), HasSubstr(c.cause));
            // The file name must occur only at the start of the message, so a location is not
            // added twice.
            EXPECT_EQ(std::string(e.what()).find("dir/song.txt", 1), std::string::npos) << "located twice";
        }
    }
}

// The letter comes first, so a b after it is always a flat, in either case;
// a refused name says what it stands for or what it was likely meant as.
TEST(SongTextCompile, NoteNamesInEitherCaseAndWhatARefusedOneMeant) {
    struct Case {
        const char* word;
        int note;           // -1: refused
        const char* cause;  // for a refused one
    };
    // Note numbers are 12 times (octave + 1) plus the semitone and any accidental: A4 is 69, c-1
    // is 0, D#20 is 12*21 + 3 = 255, E20 is 256 and Cb-1 is -1. In "bb2" and "BB2" the first b is
    // the letter and the second a flat, giving 46. Zero padding still reads octave 30 (12*31 =
    // 372), and the message shortens the long word.
    const Case cases[] = {
        {"A4", 69, ""},
        {"a4", 69, ""},
        {"c#3", 49, ""},
        {"Bb2", 46, ""},
        {"bb2", 46, ""},
        {"BB2", 46, ""},
        {"bB2", 46, ""},
        {"b2", 47, ""},  // the letter B, not a flat
        {"cb4", 59, ""},
        {"E#4", 65, ""},
        {"c-1", 0, ""},
        {"D#20", 255, ""},
        {"E20", -1, "note 'E20' is 256, outside 0..255"},
        {"Cb-1", -1, "note 'Cb-1' is -1, outside 0..255"},
        {"A4#", -1, "bad note 'A4#' (did you mean 'A#4'?)"},
        {"e3b", -1, "bad note 'e3b' (did you mean 'eb3'?)"},
        {"C\u266f4", -1, "(did you mean 'C#4'?)"},
        {"B\u266d3", -1, "(did you mean 'Bb3'?)"},
        {"H4", -1, "bad note 'H4': write 0..255 or a name such as C4, F#3 or Bb2"},
        {"C", -1, "bad note 'C': write 0..255"},
        {"Cbb4", -1, "bad note 'Cbb4': write 0..255"},
        {"A4x", -1, "bad note 'A4x': write 0..255"},
        {"C000000000000000000000000000000000000000000000000000030", -1, "...' is 372, outside 0..255"},  // cut
    };
    const std::string head = "tempo 120\nrate 44100\nchannel a\n  device FmSynth\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const std::string text = head + "  on 1:1 " + c.word + "\n";
        if (c.note >= 0) {
            SongData song;
            ASSERT_NO_THROW(song = compileText(text));
            ASSERT_EQ(song.channels[0].events.size(), 1u);
            EXPECT_EQ(song.channels[0].events[0].note, c.note);
            continue;
        }
        try {
            compileText(text);
            ADD_FAILURE() << "compiled";
        } catch (const TextError& e) {
            // Column 10 is the note word: "  on 1:1 " takes nine columns.
            EXPECT_EQ(e.line, 5);
            EXPECT_EQ(e.column, 10);
            EXPECT_THAT(e.what(), HasSubstr(c.cause));
        }
    }
}

TEST(SongTextCompile, HeaderErrors) {
    struct Case {
        const char* text;
        int line;
        int column;
        const char* cause;
    };
    // A raw tempo 0 is accepted in the header, but any bar:beat position or beat length then fails
    // at that word: column 6 for the position and column 14 for the length.
    const Case cases[] = {
        {"rate 44100\nchannel a\n", 2, 1, "tempo missing"},
        {"tempo 120\n\n", 1, 1, "rate missing"},
        {"tempo 0\nrate 44100\nchannel a\n", 1, 7, "tempo 0 is not positive"},
        {"tempo 120\nrate 0\nchannel a\n", 2, 6, "rate 0 is outside 1000..192000"},
        {"tempo 120\nrate 44100\n", 2, 1, "no channel"},
        {"tempo 0 raw\nrate 44100\nchannel a\n  on 1:1 C4\n", 4, 6, "need a positive tempo"},
        {"tempo 0 raw\nrate 44100\nchannel a\n  note @0 C4 1\n", 4, 14, "need a positive tempo"},
        {"tempo 120\ntempo 121\n", 2, 1, "tempo given twice"},
        {"tempo 120\nrate 44100\non 1:1 C4\n", 3, 1, "on belongs to a channel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            compileSongText(c.text, "song.txt");
            ADD_FAILURE() << "compiled";
        } catch (const TextError& e) {
            EXPECT_EQ(e.line, c.line);
            EXPECT_EQ(e.column, c.column);
            EXPECT_THAT(e.what(), HasSubstr(c.cause));
        }
    }
}

TEST(SongTextCompile, NameTablesMatchTheDevices) {
    // Each device type's name table must be as long as its parameter count, so a name always maps
    // to a slot the device has.
    for (int t = 0; t < kDeviceTypeCount; ++t) {
        const auto type = static_cast<DeviceType>(t);
        EXPECT_EQ(static_cast<int>(parameterTable(type).size()), createDevice(type, testContext())->paramCount)
            << deviceTypeName(type);
    }
    const std::tuple<DeviceType, const char*, int> spots[] = {
        {DeviceType::FmSynth, "modulationDepth", 4},
        {DeviceType::FmSynth, "volume", 17},
        {DeviceType::FmSynth, "pitchBend", 23},
        {DeviceType::AnalogSynth, "osc2PulseWidth", 6},
        {DeviceType::AnalogSynth, "filterMode", 16},
        {DeviceType::AnalogSynth, "volume", 28},
        {DeviceType::AnalogSynth, "unisonVoices", 29},
        {DeviceType::Distortion, "shape", 4},
        {DeviceType::Equalizer, "band3Gain", 9},
        {DeviceType::Equalizer, "highCutQ", 12},
        {DeviceType::Crusher, "mix", 2},
        {DeviceType::Crusher, "p40", 40},
    };
    // Spot checks of indices, including the pN form, which the test expects to give index 40 on
    // Crusher.
    for (const auto& [type, name, index] : spots) EXPECT_EQ(parameterIndex(type, name), index) << name;
}

// ---------------------------------------------------------------- round trips

namespace {

struct RoundTripCase {
    const char* name;
    SongData song;
};

std::vector<RoundTripCase> roundTripSongs() {
    std::vector<RoundTripCase> cases;
    // Edge floats by bit pattern: a NaN with payload, a negative NaN, +infinity and the smallest
    // denormal.
    const float nan = bitsToFloat(0x7fc00001u);
    const float negativeNan = bitsToFloat(0xffa00000u);
    const float infinity = bitsToFloat(0x7f800000u);
    const float tiny = bitsToFloat(0x00000001u);

    cases.push_back({"one empty channel", synthplay::testing::emptySong(1, 44100)});

    SongData devices = synthplay::testing::emptySong(2, 44100);
    // A negative zero gain must come back negative, not as 0.
    devices.channels[0].gain = -0.0f;
    // Blocks of the usual size, shorter, longer, empty, partly covering floats with zero or
    // non-zero tail bytes, a sampler with and without data, and two large zero blocks. Together
    // the two zero blocks pass 65536 bytes, so the second must be written out as hex.
    devices.channels[0].devices = {
        deviceEntry(DeviceType::FmSynth, floatBlock({0.1f, nan, -0.0f, tiny, infinity, -infinity, 3.4028235e38f,
                                                     1.0f / 3, negativeNan})),
        deviceEntry(DeviceType::Crusher, floatBlock({0.25f, nan, 1.0f})),  // the usual length
        deviceEntry(DeviceType::AnalogSynth, floatBlock({0.5f, 1e-7f})),                // shorter than the table
        deviceEntry(DeviceType::Crusher, floatBlock({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})),  // longer
        deviceEntry(DeviceType::Equalizer),                                             // empty
        deviceEntry(DeviceType::Distortion, {0, 0, 128, 63, 0, 0, 0}),                  // 7 bytes, zero tail
        deviceEntry(DeviceType::Distortion, {0, 0, 128, 63, 1, 0, 2}),                  // non-zero tail
        deviceEntry(DeviceType::Sampler, makeSamplerBlock(std::vector<std::int16_t>(500, 1234), 44100)),
        deviceEntry(DeviceType::Sampler),
        // zeros: the first by block-bytes, the second past its total as hex
        deviceEntry(DeviceType::Distortion, std::vector<std::uint8_t>(40000, 0)),
        deviceEntry(DeviceType::Distortion, std::vector<std::uint8_t>(30000, 0)),
    };
    devices.channels[1].gain = nan;
    devices.channels[1].routes = {{0, 2, 0.5f}, {0, 0, infinity}, {0, 1, 1.0f}};
    cases.push_back({"devices, blocks and odd floats", devices});

    SongData events = synthplay::testing::emptySong(2, 44100);
    events.tempo = 102;
    // Extreme times, kinds other than 0 and 1, note 128 and velocity 255, and same-frame pairs at
    // 0 and 25941. The second channel's times go backwards and must come back in that order.
    events.channels[0].events = {
        noteEvent(INT32_MIN, 0, 0, 0),  noteEvent(-1, 1, 255, 0),      noteEvent(0, 0, 60, 127),
        noteEvent(0, 1, 60, 5),         noteEvent(0, 2, 61, 6),        noteEvent(12970, 255, 128, 255),
        noteEvent(25941, 1, 127, 0),    noteEvent(25941, 0, 127, 126), noteEvent(9338823, 0, 69, 127),
        noteEvent(INT32_MAX, 1, 69, 0),
    };
    events.channels[1].events = {noteEvent(100, 0, 60, 127), noteEvent(99, 1, 60, 0), noteEvent(99, 0, 62, 127)};
    cases.push_back({"sorted and unsorted events", events});

    SongData lanes = synthplay::testing::emptySong(1, 192000);
    lanes.channels[0].devices = {deviceEntry(DeviceType::Crusher), deviceEntry(DeviceType::Sampler),
                                 deviceEntry(DeviceType::AnalogSynth)};
    // Lanes whose points are out of order and whose parameter lies outside any table (negative or
    // 1000), plus an empty lane.
    lanes.channels[0].lanes = {
        {2, 17, {{0, 0.5f}, {-5, nan}, {INT32_MAX, -1.0f}}},
        {0, -7, {}},
        {1, 3, {{1, 0.25f}}},
        {2, 1000, {{7, 2.0f}}},
    };
    cases.push_back({"lanes", lanes});

    // Tempos that no bar:beat position can use, so the event times must be written as frames.
    const std::pair<const char*, std::int32_t> tempos[] = {
        {"tempo 0", 0}, {"negative tempo", -120}, {"largest tempo", INT32_MAX}};
    for (const auto& [name, tempo] : tempos) {
        SongData odd = synthplay::testing::emptySong(1, 1000);
        odd.tempo = tempo;
        odd.channels[0].events = {noteEvent(0, 0, 60, 127), noteEvent(60000, 1, 60, 0), noteEvent(INT32_MAX, 0, 1, 1)};
        cases.push_back({name, odd});
    }
    return cases;
}

// Both forms of the text compile back to the bytes: the readable one (units,
// names, note lines) on its own, not only through the plain fallback.
void expectRoundTrip(std::span<const std::uint8_t> bytes) {
    // Both forms are checked: readable and plain. Each must compile back to the same bytes on its
    // own.
    const SongData song = parseSongData(bytes);
    for (const bool readable : {true, false}) {
        const std::string text = decompileSongAs(song, readable);
        std::vector<std::uint8_t> again;
        ASSERT_NO_THROW(again = compileSongText(text, "decompiled.txt")) << text;
        if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) {
            // Show where the texts part: the plain text of both songs, line by line.
            std::istringstream want(decompileSongAs(song, false));
            std::istringstream got(decompileSongAs(parseSongData(again), false));
            std::string a, b;
            // Advances past equal lines; the loop stops at the first difference or when either
            // text ends.
            int line = 1;
            while (std::getline(want, a) && std::getline(got, b) && a == b) ++line;
            ADD_FAILURE() << (readable ? "readable" : "plain") << " text differs at line " << line << ": want '" << a
                          << "', got '" << b << "'";
        }
    }
    EXPECT_EQ(decompileSong(bytes), decompileSongAs(song, true));
}

}  // namespace

TEST(SongTextRoundTrip, DecompiledTextCompilesToTheSameBytes) {
    for (const RoundTripCase& c : roundTripSongs()) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes = encodeSongData(c.song);
        // Confirms the encoding parses before any text is made from it.
        ASSERT_NO_THROW(parseSongData(bytes));
        expectRoundTrip(bytes);
    }
}

TEST(SongTextRoundTrip, EmbeddedSong) { expectRoundTrip(embeddedSong()); }

TEST(SongTextRoundTrip, DecompiledTextIsReadable) {
    SongData song = synthplay::testing::emptySong(2, 44100);
    song.tempo = 102;
    std::vector<float> analog = freshParams(DeviceType::AnalogSynth);
    // AnalogSynth's parameter 17 is written as a cutoff in Hz; the expected text shows 0.25 as
    // 1268.75Hz.
    analog[17] = 0.25f;
    std::vector<std::uint8_t> block(analog.size() * 4);
    std::memcpy(block.data(), analog.data(), block.size());
    song.channels[0].devices = {deviceEntry(DeviceType::AnalogSynth, block)};
    // At tempo 102 a half beat is 12970 frames, so ons at 0 with offs at 12970 should read as
    // `note 1:1 ... 1/2`. The off at 7 has no on, and stays an `off` line. 38911 to 38912 is a
    // one-frame length after 1:2+1/2. The final on has no off, so it stays an `on` line with
    // velocity 100.
    song.channels[0].events = {noteEvent(0, 0, 62, 127),     noteEvent(0, 0, 64, 127),
                               noteEvent(7, 1, 60, 0),       noteEvent(12970, 1, 62, 0),
                               noteEvent(12970, 1, 64, 0),   noteEvent(38911, 0, 70, 127),
                               noteEvent(38912, 1, 70, 0),   noteEvent(9338823, 0, 69, 100)};
    song.channels[0].lanes = {{0, 18, {{0, 0.5f}}}};
    song.channels[1].routes = {{0, 2, 0.5f}};
    // Times going backwards can only be kept with keep-order.
    song.channels[1].events = {noteEvent(1, 0, 60, 127), noteEvent(0, 0, 60, 127)};

    const std::string text = decompileSong(encodeSongData(song));
    for (const char* expected :
         {"tempo 102\n", "# channel 0 (analog): AnalogSynth\n", "  device AnalogSynth ", "    set cutoff 1268.75Hz\n",
          "  note 1:1 D4 1/2\n", "  note 1:1 E4 1/2\n", "  off @7 C4\n", "  note 1:2+1/2 A#4 @1\n",
          "  on 91:1 A4 100\n", "  automate 0 resonance\n", "    point 1:1 50%\n",
          "# channel 1 (bus)\n", "  route 0 buffer 2 gain 0.5\n", "  keep-order "}) {
        EXPECT_THAT(text, HasSubstr(expected));
    }
    // What a fresh device holds anyway goes unsaid.
    EXPECT_THAT(text, ::testing::Not(HasSubstr("set ampDecay")));
}

// ---------------------------------------------------------------- warnings and several errors

// Each doubtful construct compiles, with a warning at its place; --strict refuses it.
TEST(SongTextWarnings, DoubtfulSongsCompileWithAWarningAtThePlace) {
    const std::string head = "tempo 120\nrate 44100\n";
    const std::string fm = "channel lead\n  device FmSynth\n";
    struct Case {
        const char* what;
        std::string text;
        const char* place;
        const char* cause;
    };
    // Each place points at the doubtful word: in "    set volume 50" the value starts at column
    // 16. Structural warnings point at the channel line or at the route.
    const Case cases[] = {
        {"value outside the range", fm + "    set volume 50\n", "song.txt:5:16: warning: ",
         "volume 50 lies outside its meaningful range 0..1 (0 % .. 100 %); did you mean 50%?"},
        {"lane point outside the range", fm + "  automate 0 pitchBend\n    point 1:1 -3\n", "song.txt:6:15: warning: ",
         "pitchBend -3 lies outside its meaningful range -1..1"},
        {"unit value beyond the range", fm + "    set carrierAttack 9s\n", "song.txt:5:23: warning: ",
         "carrierAttack 9s lies beyond its range (1 ms .. 5001 ms); set to 5001ms"},
        {"points out of time order", fm + "  automate 0 volume\n    point 2:1 0.5\n    point 1:3 0.2\n",
         "song.txt:7:11: warning: ", "point 1:3 lies before the lane's previous point"},
        {"notes without an instrument", "channel fx\n  device Crusher\n  note 1:1 C4 1\nchannel master\n  route fx\n",
         "song.txt:5:3: warning: ", "channel fx has note events but no instrument"},
        {"a channel that reaches nothing", fm + "channel master\n  device FmSynth\n", "song.txt:3:1: warning: ",
         "the output of channel lead reaches nothing"},
        {"a master nothing feeds", "channel master\n  device Equalizer\n", "song.txt:3:1: warning: ",
         "nothing feeds the master channel master"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = head + c.text;
        const CompileResult result = compileSong(text, "song.txt");
        ASSERT_EQ(result.warnings.size(), 1u) << ::testing::PrintToString(result.warnings);
        EXPECT_THAT(result.warnings[0], HasSubstr(std::string(c.place) + c.cause));
        // A warning leaves the bytes unchanged, identical to a plain compile of the same text.
        EXPECT_EQ(result.bytes, compileSongText(text, "song.txt"));
        try {
            CompileOptions strict;
            strict.strict = true;
            compileSong(text, "song.txt", strict);
            ADD_FAILURE() << "strict compile succeeded";
        } catch (const TextError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.cause));
            EXPECT_THAT(e.what(), HasSubstr("an error with --strict"));
        }
    }
}

// The song carries a sample GSM-compressed, and the codec's prediction
// overshoots a loud pulse's edges to full scale, where the decoder clips. The
// warning names the sample's line and a gain that, written there, avoids it.
TEST(SongTextWarnings, ASampleThatClipsInItsCodecFormIsReportedWithAGainThatAvoidsIt) {
    TempFolder folder;
    // 6400 frames, with samples 100..399 held at the given fraction of full scale and the rest
    // silent.
    const auto pulse = [](double level) {
        std::vector<std::int16_t> pcm(6400, 0);
        for (std::size_t i = 100; i < 400; ++i) pcm[i] = static_cast<std::int16_t>(std::lround(32767 * level));
        return pcm;
    };
    writeWav(folder.path / "loud.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, pulse(0.9));
    writeWav(folder.path / "soft.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, pulse(0.5));
    const std::string head = "tempo 120\nrate 44100\nchannel drums\n  device Sampler\n    sample ";
    struct Case {
        const char* sample;  // the file and its options
        bool clips;
        const char* advice;
    };
    // loud.wav clips as it is and with +2 dB, not at -6 dB. soft.wav clips only once normalize
    // raises it; with normalize the advice replaces it with a gain.
    const Case cases[] = {
        {"loud.wav", true, "dB` avoids it"},
        {"loud.wav gain 2dB", true, "dB` avoids it"},
        {"loud.wav gain -6dB", false, ""},
        {"loud.wav normalize", true, "dB` instead of `normalize` avoids it"},
        {"soft.wav", false, ""},
        {"soft.wav normalize", true, "dB` instead of `normalize` avoids it"},
    };
    const auto compile = [&](const std::string& sample) {
        return compileSong(head + sample + "\n", folder.path / "song.txt", readingSampleFiles({}));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        const CompileResult result = compile(c.sample);
        if (!c.clips) {
            EXPECT_TRUE(result.warnings.empty()) << ::testing::PrintToString(result.warnings);
            continue;
        }
        ASSERT_EQ(result.warnings.size(), 1u) << ::testing::PrintToString(result.warnings);
        const std::string& warning = result.warnings[0];
        // The file is the text before the first space; options follow it.
        const std::string file = std::string(c.sample).substr(0, std::string(c.sample).find(' '));
        EXPECT_THAT(warning, HasSubstr("song.txt:5:5: warning: sample " + file + " clips in its GSM 06.10 form: "));
        EXPECT_THAT(warning, HasSubstr(c.advice));
        const std::size_t at = warning.rfind("`gain ");
        ASSERT_NE(at, std::string::npos) << warning;
        // Takes the number between the last "`gain " and the following "dB`", then recompiles with
        // only that gain to check that the advice works.
        const std::string gain = warning.substr(at + 6, warning.find("dB`", at) - at - 6);
        const CompileResult advised = compile(file + " gain " + gain + "dB");
        EXPECT_TRUE(advised.warnings.empty())
            << "with gain " << gain << ": " << ::testing::PrintToString(advised.warnings);
    }
}

TEST(SongTextWarnings, ACleanSongHasNoneAndKeepsItsTitle) {
    const CompileResult result = compileSong(
        "title \"Night Drive\"\ntempo 120\nrate 44100\nchannel lead\n  device AnalogSynth\n    set cutoff 800Hz\n"
        "  note 1:1 C4 1\nchannel master\n  route lead\n",
        "song.txt");
    EXPECT_TRUE(result.warnings.empty()) << ::testing::PrintToString(result.warnings);
    EXPECT_EQ(result.title, "Night Drive");
}

// Every faulty line is reported, in line order, and compiling resumes at the
// next line; misspelt words get the nearest right one.
TEST(SongTextErrors, SeveralErrorsAreReportedWithSuggestions) {
    const std::string text =
        "tempo 120\nrate 44100\nchanel lead\nchannel lead\n  device AnalogSynt\n  device AnalogSynth\n"
        "    set cutof 800Hz\n    set cutoff 800Hz\n  note 1:1 C4 1\nchannel master\n  route laed\n";
    try {
        compileSong(text, "song.txt");
        FAIL() << "compiled";
    } catch (const TextError& e) {
        // line holds the first error's line; the message lists every error in line order, one per
        // line.
        EXPECT_EQ(e.line, 3);
        EXPECT_EQ(std::string(e.what()),
                  "song.txt:3:1: unknown keyword 'chanel' (did you mean 'channel'?)\n"
                  "song.txt:5:10: unknown device type 'AnalogSynt' (did you mean 'AnalogSynth'?) (FmSynth, "
                  "AnalogSynth, Sampler, Distortion, Equalizer, Crusher, Delay, Reverb, Chorus, Compressor or Panner)\n"
                  "song.txt:7:9: AnalogSynth has no parameter 'cutof' (did you mean 'cutoff'?)\n"
                  "song.txt:11:9: no earlier channel is named 'laed' (did you mean 'lead'?)");
    }
    std::string many = "tempo 120\nrate 44100\n";
    for (int i = 0; i < 30; ++i) many += "bogus\n";
    try {
        compileSong(many, "song.txt");
        FAIL() << "compiled";
    } catch (const TextError& e) {
        const std::string message = e.what();
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), static_cast<long>(kMaxReportedErrors));
        EXPECT_THAT(message, HasSubstr("song.txt:22:1: unknown keyword 'bogus'\n(more errors follow"));
    }
}
