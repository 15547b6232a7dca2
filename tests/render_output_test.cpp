// What a render says about its output and how it shapes it: clipping, normalising, resampling and the stems folder.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "app/cli.h"
#include "tests/cli_run.h"
#include "app/clip_meter.h"
#include "app/render_command.h"
#include "engine/song.h"
#include "tests/song_builder.h"

using namespace synthplay;
using namespace synthplay::testing;
namespace fs = std::filesystem;

namespace {

// The song's own rate; 12000 frames make 1.5 s of it.
constexpr int kRate = 8000;
constexpr std::int64_t kFrames = 12000;

// Two FM notes, one swept by an automation lane, and a master that drives the
// sum to several times full scale: a wide spread of peaks to clip.
SongData loudSong(std::int32_t rate = kRate) {
    // Three channels: 0 and 1 play notes, and channel 2 sums both through its routes.
    SongData song = emptySong(3, rate);
    song.channels[0].devices = {deviceEntry(DeviceType::FmSynth)};
    // The first note starts at frame 0 and ends after one second, at frame `rate`.
    song.channels[0].events = {{0, NoteEvent::NoteOn, 57, 127}, {rate, NoteEvent::NoteOff, 57, 0}};
    // The lane's points go from 0.0 at frame 0 to 1.0 at one second.
    song.channels[0].lanes = {{0, 4, {{0, 0.0f}, {rate, 1.0f}}}};
    song.channels[1].devices = {deviceEntry(DeviceType::FmSynth)};
    // The second note enters a quarter second in, so the peaks vary over time.
    song.channels[1].events = {{rate / 4, NoteEvent::NoteOn, 64, 127}, {rate, NoteEvent::NoteOff, 64, 0}};
    song.channels[2].routes = {{0, 0, 1.0f}, {1, 0, 1.0f}};
    // A gain of 16 is about +24 dB (20·log10 16 ≈ 24.1), which drives the sum well past full
    // scale.
    song.channels[2].gain = 16.0f;
    return song;
}

using synthplay::testing::CliRun;
using synthplay::testing::run;

struct AudioFile {
    SF_INFO info{};
    std::vector<float> samples;  // full scale ±1, as the file holds them
};

AudioFile readAudio(const fs::path& path) {
    AudioFile file;
    // A zeroed SF_INFO is what sf_open expects for reading; libsndfile fills it in.
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &file.info);
    if (f == nullptr) {
        // sf_strerror(nullptr) gives the error of the last failed open.
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return file;
    }
    // Samples are interleaved, so the buffer holds frames × channels values.
    file.samples.resize(static_cast<std::size_t>(file.info.frames * file.info.channels));
    // sf_readf_float counts frames, not samples, so a short read shows up here.
    EXPECT_EQ(sf_readf_float(f, file.samples.data(), file.info.frames), file.info.frames);
    sf_close(f);
    return file;
}

std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

float peakOf(const std::vector<float>& samples) {
    float peak = 0.0f;
    // An empty vector gives a peak of 0.
    for (const float s : samples) peak = std::max(peak, std::fabs(s));
    return peak;
}

// The samples a 16-bit file holds at full scale, counted from the floats:
// rounded to the nearest step, ties to even, at or beyond −32768 or 32767.
std::int64_t atFullScale(const std::vector<float>& samples) {
    std::int64_t clipped = 0;
    for (const float s : samples) {
        // nearbyint follows the current rounding mode, round-to-nearest-even by default. So
        // 32766.5 becomes 32766 and is not counted, while 32766.51 becomes 32767 and is.
        const double step = std::nearbyint(static_cast<double>(s) * 32768.0);
        // Anything rounding to the limits or beyond counts, since the conversion clamps it there.
        if (step >= 32767.0 || step <= -32768.0) ++clipped;
    }
    return clipped;
}

// The figures of a clip report line, when `err` has one for `output`.
struct ClipLine {
    long long clipped = 0;
    long long samples = 0;
    double peakDb = 0.0;
    double adviceDb = 0.0;
};

std::optional<ClipLine> clipLine(const std::string& err, const std::string& output, const std::string& option) {
    const std::size_t at = err.find("synthplay: " + output + ": ");
    // No report for this output means nullopt, with no test failure; the callers decide whether
    // that is expected.
    if (at == std::string::npos) return std::nullopt;
    ClipLine line;
    // The option name goes into the scanf format as literal text, and %lf reads into the doubles.
    const std::string format = "%lld of %lld samples clipped, peak %lf dBFS; " + option + " %lf would have avoided it";
    const char* figures = err.c_str() + at + std::string("synthplay: " + output + ": ").size();
    // sscanf returns how many conversions succeeded; a line that starts right but lacks any of the
    // four figures fails the test.
    if (std::sscanf(figures, format.c_str(), &line.clipped, &line.samples, &line.peakDb, &line.adviceDb) != 4) {
        ADD_FAILURE() << "not a clip report: " << err;
        return std::nullopt;
    }
    return line;
}

class RenderOutput : public ::testing::Test {
protected:
    // Each test gets a fresh directory. An ASSERT failing in SetUp stops the test before its body
    // runs.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "synthplay-render-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // Every test starts with the loud fixture written as song.bin.
        songPath = writeSong("song.bin", loudSong());
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    std::string writeSong(const std::string& name, const SongData& song) const {
        const std::vector<std::uint8_t> bytes = encodeSongData(song);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is handed back.
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path(name);
    }
    // The song rendered to floats with `options`.
    std::vector<float> floats(std::vector<std::string> options) const {
        // The fixed arguments come first, and the caller's options are appended after them.
        std::vector<std::string> args = {
            "render", songPath, "-o", path("floats.wav"), "--float", "--frames", std::to_string(kFrames)};
        args.insert(args.end(), options.begin(), options.end());
        const CliRun result = run(args);
        EXPECT_EQ(result.code, 0) << result.err;
        return readAudio(path("floats.wav")).samples;
    }

    fs::path dir;
    std::string songPath;
};

}  // namespace

// ---------------------------------------------------------------- clipping

TEST(ClipMeter, CountsTheSamplesThe16BitConversionPutsAtFullScale) {
    // One 16-bit step, so each case is written in units of the 16-bit scale.
    const double step = 1.0 / 32768.0;
    struct Case {
        double sample;
        bool clipped;
    };
    const Case cases[] = {
        {1.0, true},   // clamped from 32768
        {-1.0, true},  // exactly the lowest value: a file cannot tell it from a clipped one
        {32767 * step, true},
        {32766.5 * step, false},  // a tie rounds to the even 32766
        {32766.51 * step, true},  // rounds onto the limit
        {-32767.5 * step, true},  // a tie rounds to the even −32768
        {-32767.49 * step, false},
        {std::numeric_limits<float>::infinity(), true},
        {std::numeric_limits<float>::quiet_NaN(), false},  // written as 0
        {0.0, false},
    };
    for (const Case& c : cases) {
        ClipMeter meter;
        // The meter is fed a float, so each double is narrowed the same way a render's float would
        // be.
        const float sample = static_cast<float>(c.sample);
        meter.add(&sample, 1);
        EXPECT_EQ(meter.clipped(), c.clipped ? 1 : 0) << c.sample * 32768.0;
        const std::int16_t written = toPcm16(sample);
        // This cross-checks ClipMeter against toPcm16, so any case where they disagree is
        // reported.
        EXPECT_EQ(meter.clipped() != 0, written == 32767 || written == -32768)
            << "the meter and the conversion disagree at " << c.sample * 32768.0;
    }
}

// The advised gain keeps the loudest sample off the 16-bit limits, and is
// the largest on its 0.1 dB grid that does.
TEST(ClipMeter, TheAdvisedGainIsTheLargestThatFits) {
    for (const double gainDb : {0.0, 12.0, -3.0}) {
        for (const float peak : {1.0f, 1.5f, 40.0f, 0.25f, 1.00002f}) {
            const double advised = gainAvoidingClip(gainDb, peak);
            // The peak before gain is applied. For example, peak 1.5 at 12 dB gives 1.5 / 3.98 ≈
            // 0.377.
            const double unscaled = peak / std::pow(10.0, gainDb / 20.0);
            const auto at = [&](double db) { return static_cast<float>(unscaled * std::pow(10.0, db / 20.0)); };
            ClipMeter meter;
            // Both signs are fed, so the advice has to keep clear of the positive and the negative
            // limit.
            const float loudest[] = {at(advised), -at(advised)};
            meter.add(loudest, 2);
            EXPECT_EQ(meter.clipped(), 0) << gainDb << " " << peak;
            // One grid step more must land above 32766, within a step of the limit, which shows
            // the advice is not needlessly low.
            EXPECT_GT(at(advised + 0.1) * 32768.0, 32766.0) << gainDb << " " << peak << ": 0.1 dB more would fit";
            // advised × 10 must be whole, which puts the advice on the 0.1 dB grid.
            EXPECT_EQ(std::round(advised * 10.0), advised * 10.0) << advised;
        }
    }
}

// The report's count equals the samples at full scale that a 16-bit
// converter makes of the float render at the same gain, and those in the file
// written (what sox's peak count counts); its peak is the float render's, and
// its advice renders without clipping while 0.2 dB more clips again.
TEST_F(RenderOutput, AClippingRenderReportsItsCountPeakAndTheGainThatAvoidsIt) {
    const std::pair<const char*, bool> cases[] = {
        {"0", true}, {"6", true}, {"30", true}, {"-4.5", true}, {"-9", false}};
    for (const auto& [gain, clips] : cases) {
        SCOPED_TRACE(gain);
        // A float render at the same gain keeps the values above full scale, so it gives the exact
        // count a 16-bit file would clip.
        const std::vector<float> expected = floats({"--gain", gain});
        const std::int64_t clipped = atFullScale(expected);
        // This guards the fixture: if the song's level drifts, the case list stops meaning what it
        // says.
        ASSERT_EQ(clipped > 0, clips) << "the fixture's level has changed: peak " << peakOf(expected);
        // With --quiet, standard error is expected to be empty unless something clipped.
        const CliRun result = run({"render", songPath, "-o", path("out.wav"), "--frames", std::to_string(kFrames),
                                   "--gain", gain, "--quiet"});
        ASSERT_EQ(result.code, 0) << result.err;
        const std::optional<ClipLine> line = clipLine(result.err, path("out.wav"), "--gain");
        if (clipped == 0) {
            EXPECT_EQ(result.err, "") << "nothing clipped";
            continue;
        }
        ASSERT_TRUE(line) << result.err;
        EXPECT_EQ(line->clipped, clipped);
        const std::vector<float> written = readAudio(path("out.wav")).samples;
        // Read back as floats, the 16-bit limits are -1.0 and 32767/32768, so these are the
        // clipped samples the file holds.
        EXPECT_EQ(line->clipped, std::count_if(written.begin(), written.end(),
                                               [](float s) { return s == -1.0f || s == 32767.0f / 32768.0f; }));
        // Stereo output, so the sample count is twice the frame count.
        EXPECT_EQ(line->samples, kFrames * 2);
        EXPECT_NEAR(line->peakDb, 20.0 * std::log10(peakOf(expected)), 0.005);

        char advice[32];
        // The advice is formatted to one decimal, as a user would type it back.
        std::snprintf(advice, sizeof advice, "%.1f", line->adviceDb);
        const CliRun avoided =
            run({"render", songPath, "-o", path("out.wav"), "--frames", std::to_string(kFrames), "--gain", advice});
        EXPECT_EQ(avoided.err, "") << "at the advised gain " << advice;
        // 0.2 dB rather than 0.1 dB: the check on the advised gain only proves that 0.1 dB more
        // comes within one step of the limit.
        std::snprintf(advice, sizeof advice, "%.1f", line->adviceDb + 0.2);
        const CliRun louder =
            run({"render", songPath, "-o", path("out.wav"), "--frames", std::to_string(kFrames), "--gain", advice});
        EXPECT_TRUE(clipLine(louder.err, path("out.wav"), "--gain")) << "0.2 dB above the advice: " << louder.err;
    }
}

TEST_F(RenderOutput, EachClippingStemAndStandardOutputReportItsOwn) {
    const std::vector<float> master = floats({"--gain", "6"});
    const std::vector<float> first = floats({"--gain", "6", "--channel", "0"});
    fs::create_directory(path("stems"));
    // "-o -" sends the master to standard output, which the report names as "standard output".
    const CliRun result = run(
        {"render", songPath, "-o", "-", "--stems", path("stems"), "--frames", std::to_string(kFrames), "--gain", "6"});
    ASSERT_EQ(result.code, 0) << result.err;
    const std::optional<ClipLine> piped = clipLine(result.err, "standard output", "--gain");
    ASSERT_TRUE(piped) << result.err;
    EXPECT_EQ(piped->clipped, atFullScale(master));
    // The 02-Mix stem is channel 2, the master, so its count matches the master render.
    const std::optional<ClipLine> mix = clipLine(result.err, path("stems/02-Mix.wav"), "--gain");
    ASSERT_TRUE(mix) << result.err;
    EXPECT_EQ(mix->clipped, atFullScale(master));
    const std::optional<ClipLine> stem = clipLine(result.err, path("stems/00-FmSynth.wav"), "--gain");
    // A report for channel 0's stem must appear exactly when that channel alone clips at this
    // gain.
    ASSERT_EQ(stem.has_value(), atFullScale(first) > 0) << result.err;
    if (stem) {
        EXPECT_EQ(stem->clipped, atFullScale(first));
    }
}

TEST_F(RenderOutput, FloatAndLossyOutputsKeepWhatIsAboveFullScaleAndSayNothing) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-o", path("out.wav"), "--float"}, {"-o", path("out.ogg")}}) {
        std::vector<std::string> args = {"render", songPath, "--frames", std::to_string(kFrames), "--gain", "6"};
        args.insert(args.end(), options.begin(), options.end());
        const CliRun result = run(args);
        ASSERT_EQ(result.code, 0) << result.err;
        // options[1] is the output path, so the trace names which format spoke.
        EXPECT_EQ(result.err, "") << options[1];
    }
}

// ---------------------------------------------------------------- normalising

TEST_F(RenderOutput, NormalizePutsThePeakAtTheTargetAndRepeatsBitForBit) {
    struct Case {
        std::vector<std::string> options;
        double targetDb;
    };
    const Case cases[] = {
        {{"--normalize"}, kDefaultNormalizeDb},
        {{"--normalize", "-6"}, -6.0},
        {{"--normalize", "-0.3", "--float"}, -0.3},
        {{"--normalize", "4", "--float"}, 4.0},  // floats may go above full scale
        {{"--normalize", "-12", "--channel", "1"}, -12.0},
        {{"--normalize", "-3", "--rate", "11025"}, -3.0},
        {{"--normalize", "-1", "--start", "0.5"}, -1.0},  // the peak of what is written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.back());
        std::vector<std::string> args = {"render", songPath, "--frames", std::to_string(kFrames)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::string first;
        // Each case renders twice, to a.wav and b.wav, so the bytes can be compared.
        for (const char* name : {"a.wav", "b.wav"}) {
            std::vector<std::string> named = args;
            named.insert(named.end(), {"-o", path(name)});
            const CliRun result = run(named);
            ASSERT_EQ(result.code, 0) << result.err;
            // A --normalize line must appear on standard error, and nothing may be reported as
            // clipped.
            EXPECT_NE(result.err.find("synthplay: --normalize "), std::string::npos) << result.err;
            EXPECT_EQ(result.err.find("clipped"), std::string::npos) << result.err;
        }
        EXPECT_TRUE(bytesOf(path("a.wav")) == bytesOf(path("b.wav"))) << "two runs differ";
        // The peak of the written file must sit within 0.01 dB of the target.
        EXPECT_NEAR(20.0 * std::log10(peakOf(readAudio(path("a.wav")).samples)), c.targetDb, 0.01);
    }
}

TEST_F(RenderOutput, NormalizeRefusesWhatContradictsIt) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--normalize", "--gain", "3"}, "--gain and --normalize do not go together"},
        {{"--gain", "0", "--normalize", "-2"}, "--gain and --normalize do not go together"},
        {{"--normalize", "1"}, "16-bit samples end at 0 dBFS"},
        {{"--normalize", "loud"}, "loud"},
    };
    for (const auto& [options, message] : cases) {
        std::vector<std::string> args = {"render", songPath, "-o", path("out.wav")};
        args.insert(args.end(), options.begin(), options.end());
        const CliRun result = run(args);
        EXPECT_EQ(result.code, 2) << options.back();
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
        // Each refusal happens before rendering, so no output file exists afterwards.
        EXPECT_FALSE(fs::exists(path("out.wav")));
    }
}

TEST_F(RenderOutput, NormalizingSilenceWritesItUnchanged) {
    // emptySong(1) has no devices or notes, so every sample is zero.
    const std::string silent = writeSong("silent.bin", emptySong(1));
    const CliRun result = run({"render", silent, "-o", path("out.wav"), "--frames", "100", "--normalize"});
    ASSERT_EQ(result.code, 0) << result.err;
    // Silence has no peak to scale, so the render says so and writes the zeros unchanged.
    EXPECT_NE(result.err.find("the render is silent"), std::string::npos) << result.err;
    EXPECT_EQ(peakOf(readAudio(path("out.wav")).samples), 0.0f);
}

// ---------------------------------------------------------------- rates

TEST_F(RenderOutput, RateResamplesToTheLengthAndLevelOfTheSong) {
    const std::vector<float> original = floats({});
    const auto rms = [](const std::vector<float>& samples) {
        double sum = 0.0;
        for (const float s : samples) sum += static_cast<double>(s) * s;
        return std::sqrt(sum / static_cast<double>(samples.size()));
    };
    for (const int rate : {16000, 22050, 44100, 96000, 11025}) {
        SCOPED_TRACE(rate);
        const CliRun result = run({"render", songPath, "-o", path("out.wav"), "--float", "--frames",
                                   std::to_string(kFrames), "--rate", std::to_string(rate)});
        ASSERT_EQ(result.code, 0) << result.err;
        const AudioFile file = readAudio(path("out.wav"));
        EXPECT_EQ(file.info.samplerate, rate);
        // The length scales with the rate. For example, 12000 × 11025 / 8000 = 16537.5, which
        // llround makes 16538.
        EXPECT_EQ(file.info.frames, std::llround(static_cast<double>(kFrames) * rate / kRate));
        // The song's band is below its own Nyquist frequency, so a rate
        // above it keeps nearly all of the energy.
        EXPECT_NEAR(rms(file.samples) / rms(original), 1.0, 0.02);
    }
    // Stems go through resamplers of their own: the mix's stem is the master.
    const CliRun stems = run({"render", songPath, "-o", path("master.wav"), "--stems", path("stems"), "--frames",
                              std::to_string(kFrames), "--rate", "22050", "--float"});
    ASSERT_EQ(stems.code, 0) << stems.err;
    const AudioFile mix = readAudio(path("stems/02-Mix.wav"));
    EXPECT_EQ(mix.info.samplerate, 22050);
    // Exact equality: the mix stem and the master must come out of resampling sample for sample
    // the same.
    EXPECT_EQ(mix.samples, readAudio(path("master.wav")).samples);
    // The song's own rate is no resampling at all.
    ASSERT_EQ(run({"render", songPath, "-o", path("own.wav"), "--frames", "5000", "--rate", "8000"}).code, 0);
    ASSERT_EQ(run({"render", songPath, "-o", path("plain.wav"), "--frames", "5000"}).code, 0);
    // Asking for the song's own rate of 8000 Hz must give a file byte-identical to giving no
    // --rate at all.
    EXPECT_TRUE(bytesOf(path("own.wav")) == bytesOf(path("plain.wav")));
}

TEST_F(RenderOutput, RateRefusesNonsense) {
    const std::pair<const char*, const char*> cases[] = {
        {"0", "--rate 0 is outside 1000..384000 Hz"},
        {"-44100", "--rate -44100 is outside 1000..384000 Hz"},
        {"384001", "--rate 384001 is outside 1000..384000 Hz"},
        {"999", "--rate 999 is outside"},
        {"44.1k", "44.1k"},
    };
    for (const auto& [rate, message] : cases) {
        const CliRun result = run({"render", songPath, "-o", path("out.wav"), "--rate", rate});
        EXPECT_EQ(result.code, 2) << rate;
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(path("out.wav")));
    }
    // Opus takes only the listed rates, so an explicit --rate outside them is an error rather than
    // a silent change.
    const CliRun opus = run({"render", songPath, "-o", path("out.opus"), "--rate", "44100"});
    EXPECT_EQ(opus.code, 2);
    EXPECT_NE(opus.err.find("cannot write a .opus file at 44100 Hz (it takes 8000, 12000, 16000, 24000, 48000)"),
              std::string::npos)
        << opus.err;
}

// A file type that cannot take the song's rate gets the nearest it takes.
TEST_F(RenderOutput, AFileTypeWithoutTheSongsRateIsResampledWithANote) {
    struct Case {
        std::int32_t songRate;
        const char* name;
        int written;
    };
    const Case cases[] = {
        {44100, "out.opus", 48000},
        {22050, "out.opus", 24000},
        {1000, "out.opus", 8000},
        {96000, "out.mp3", 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::to_string(c.songRate));
        const std::string song = writeSong("rate.bin", loudSong(c.songRate));
        // The -20 dB gain keeps these renders from clipping, so the only note expected is the one
        // about resampling.
        const CliRun result = run({"render", song, "-o", path(c.name), "--seconds", "1", "--gain", "-20"});
        ASSERT_EQ(result.code, 0) << result.err;
        EXPECT_NE(result.err.find("cannot be written at " + std::to_string(c.songRate) + " Hz; resampled to " +
                                  std::to_string(c.written) + " Hz"),
                  std::string::npos)
            << result.err;
        const AudioFile file = readAudio(path(c.name));
        EXPECT_EQ(file.info.samplerate, c.written);
        // Encoders pad to their frames; the length stays a second.
        EXPECT_NEAR(static_cast<double>(file.info.frames), c.written, c.written * 0.05);
        EXPECT_GT(peakOf(file.samples), 0.01f);
        fs::remove(path(c.name));
        // With -q the same render writes nothing to standard error, not even the resampling note.
        EXPECT_EQ(run({"render", song, "-o", path(c.name), "--seconds", "1", "--gain", "-20", "-q"}).err, "");
    }
}

// ---------------------------------------------------------------- the stems folder

TEST_F(RenderOutput, StemsMakeTheirFolderAndSayWhyWhenTheyCannot) {
    // Missing parent folders are created, as many levels deep as needed.
    const CliRun made = run({"render", songPath, "--stems", path("new/stems/here"), "--frames", "100"});
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_TRUE(fs::exists(path("new/stems/here/02-Mix.wav")));
    // A trailing slash on a folder that already exists is accepted as well.
    const CliRun again = run({"render", songPath, "--stems", path("new/stems/here/"), "--frames", "100"});
    EXPECT_EQ(again.code, 0) << "an existing folder is taken as it is: " << again.err;

    // A 300-character path component is longer than common file systems allow in one name, which
    // gives "File name too long".
    const std::string tooLong(300, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {path("song.bin/stems"), "cannot create the folder: " + songPath + " is a file"},
        {path("deep/" + tooLong + "/stems"),
         "cannot create the folder " + path("deep/" + tooLong) + ": File name too long"},
    };
    for (const auto& [stems, message] : cases) {
        const CliRun result = run({"render", songPath, "--stems", stems, "-o", path("out.wav"), "--frames", "100"});
        // These failures exit with 1, whereas refused options exit with 2.
        EXPECT_EQ(result.code, 1) << stems;
        EXPECT_NE(result.err.find("synthplay: " + stems + ": " + message), std::string::npos) << result.err;
        // The stems folder is checked before rendering, so out.wav is never started.
        EXPECT_FALSE(fs::exists(path("out.wav"))) << "nothing is written";
    }
}
