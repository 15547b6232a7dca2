// The command line end to end: offline renders against the song's own passes, lengths, errors and clean-up.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "app/cli.h"
#include "data/embedded_song.h"
#include "app/render_command.h"
#include "engine/song.h"
#include "tests/mono_wav.h"
#include "tests/song_builder.h"
#include "songtext/song_text.h"

using namespace synthplay;
using namespace synthplay::testing;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 8000;
constexpr std::int64_t kLastEvent = 4000;

// An FM voice pair whose modulation depth an automation lane sweeps (so the
// block length is audible), mixed by a master with a route gain and a gain
// that drives it past full scale (so 16-bit clamping and unclipped floats show).
std::vector<std::uint8_t> smallSong() {
    SongData song = emptySong(2, kRate);
    ChannelData& synth = song.channels[0];
    synth.devices = {deviceEntry(DeviceType::FmSynth)};
    synth.events = {{0, NoteEvent::NoteOn, 69, 127},
                    {2000, NoteEvent::NoteOn, 76, 127},
                    {3000, NoteEvent::NoteOff, 69, 0},
                    {kLastEvent, NoteEvent::NoteOff, 76, 0}};
    synth.lanes = {{0, 4, {{0, 0.0f}, {3000, 1.0f}}}};
    ChannelData& master = song.channels[1];
    master.routes = {{0, 0, 0.75f}};
    master.gain = 16.0f;
    return encodeSongData(song);
}

// Passes of `block` frames of the song, cut to `frames`.
struct Reference {
    std::vector<std::int16_t> pcm;
    std::vector<float> master;
};

Reference referenceRender(const std::vector<std::uint8_t>& bytes, int block, std::int64_t frames) {
    Song song(bytes);
    Reference ref;
    std::vector<std::int16_t> pass(static_cast<std::size_t>(block) * 2);
    const Channel& master = song.mixer().master();
    for (std::int64_t done = 0; done < frames; done += block) {
        song.render(pass.data(), block);
        const std::int64_t keep = std::min<std::int64_t>(block, frames - done);
        ref.pcm.insert(ref.pcm.end(), pass.begin(), pass.begin() + keep * 2);
        for (std::int64_t i = 0; i < keep; ++i) {
            ref.master.push_back(master.buffer(0)[i]);
            ref.master.push_back(master.buffer(1)[i]);
        }
    }
    return ref;
}

struct AudioFile {
    SF_INFO info{};
    std::vector<std::int16_t> pcm;
    std::vector<float> floats;
};

AudioFile readAudio(const fs::path& path) {
    AudioFile file;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &file.info);
    if (f == nullptr) {
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return file;
    }
    const auto samples = static_cast<std::size_t>(file.info.frames * file.info.channels);
    if ((file.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
        file.floats.resize(samples);
        EXPECT_EQ(sf_readf_float(f, file.floats.data(), file.info.frames), file.info.frames);
    } else {
        file.pcm.resize(samples);
        EXPECT_EQ(sf_readf_short(f, file.pcm.data(), file.info.frames), file.info.frames);
    }
    sf_close(f);
    return file;
}

std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const void* data, std::size_t size) {
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

struct CliRun {
    int code;
    std::string out;
    std::string err;
};

CliRun run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = runCli(args, out, err);
    return {code, out.str(), err.str()};
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "synthplay-cli-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        song = smallSong();
        songPath = (dir / "song.bin").string();
        writeFile(songPath, song.data(), song.size());
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    // Names in the folder, temporaries included.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs the command line in a child process: `prepare` runs in the child
    // first, `watch` in the parent while the child runs. Returns the wait status
    // and the child's error text.
    std::pair<int, std::string> runForked(const std::vector<std::string>& args, const std::function<void()>& prepare,
                                          const std::function<void(pid_t)>& watch) {
        int pipeEnds[2];
        EXPECT_EQ(::pipe(pipeEnds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipeEnds[0]);
            prepare();
            std::ostringstream out, err;
            const int code = runCli(args, out, err);
            const std::string text = err.str();
            [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], text.data(), text.size());
            ::_exit(code);
        }
        ::close(pipeEnds[1]);
        watch(pid);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::string err;
        char chunk[4096];
        for (ssize_t n; (n = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;) err.append(chunk, static_cast<std::size_t>(n));
        ::close(pipeEnds[0]);
        return {status, err};
    }

    fs::path dir;
    std::vector<std::uint8_t> song;
    std::string songPath;
};

}  // namespace

TEST_F(Cli, RenderWritesExactlyWhatRenderOutputProduces) {
    struct Case {
        const char* output;
        int block;
        std::int64_t frames;
        bool floats;
        int container;
    };
    const Case cases[] = {
        {"a.wav", kDefaultBlockFrames, 20000, false, SF_FORMAT_WAV},  // the last pass is cut short
        {"b.wav", 100, 20000, false, SF_FORMAT_WAV},
        {"c.wav", 1, 300, false, SF_FORMAT_WAV},
        {"d.wav", kRate, kRate + 1, false, SF_FORMAT_WAV},       // a block of one second is allowed
        {"e.flac", 333, 9000, false, SF_FORMAT_FLAC},
        {"f.wav", 700, 20000, true, SF_FORMAT_WAV},
        {"g.caf", kDefaultBlockFrames, 20000, true, SF_FORMAT_CAF},
    };
    // The fixture must make the block length matter and exceed full scale, or
    // the cases prove little.
    const Reference loud = referenceRender(song, 100, 20000);
    ASSERT_NE(loud.pcm, referenceRender(song, kDefaultBlockFrames, 20000).pcm);
    ASSERT_GT(*std::max_element(loud.master.begin(), loud.master.end()), 1.0f);
    ASSERT_LT(*std::min_element(loud.master.begin(), loud.master.end()), -1.0f);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {"render", songPath, "-o", path(c.output), "--frames", std::to_string(c.frames)};
        if (c.block != kDefaultBlockFrames) args.insert(args.end(), {"--block", std::to_string(c.block)});
        if (c.floats) args.push_back("--float");
        const CliRun result = run(args);
        ASSERT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(result.err, "");

        const AudioFile file = readAudio(path(c.output));
        EXPECT_EQ(file.info.format, c.container | (c.floats ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16));
        EXPECT_EQ(file.info.channels, 2);
        EXPECT_EQ(file.info.samplerate, kRate);
        EXPECT_EQ(file.info.frames, c.frames);
        const Reference ref = referenceRender(song, c.block, c.frames);
        if (c.floats) {
            ASSERT_EQ(file.floats.size(), ref.master.size());
            EXPECT_EQ(std::memcmp(file.floats.data(), ref.master.data(), ref.master.size() * sizeof(float)), 0);
        } else {
            EXPECT_EQ(file.pcm, ref.pcm);
        }
    }
    const std::string header = bytesOf(path("a.wav")).substr(0, 22);
    EXPECT_EQ(header.substr(0, 4), "RIFF");
    EXPECT_EQ(header.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(header[20], 1);  // integer PCM
}

TEST_F(Cli, RenderLengthDefaultsToTheLastEventPlusThreeSeconds) {
    struct Case {
        std::vector<std::string> length;
        std::int64_t frames;
    };
    const Case cases[] = {
        {{}, kLastEvent + 3 * kRate},
        {{"--seconds", "0.5"}, kRate / 2},
        {{"--seconds", "0.00001"}, 0},  // rounds to no frame at all: refused
        {{"--frames", "1"}, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"render", songPath, "-o", path("out.wav")};
        args.insert(args.end(), c.length.begin(), c.length.end());
        const CliRun result = run(args);
        if (c.frames == 0) {
            EXPECT_EQ(result.code, 2);
            continue;
        }
        ASSERT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(readAudio(path("out.wav")).info.frames, c.frames);
    }
}

TEST_F(Cli, RenderWithoutASongFileRendersTheEmbeddedSong) {
    const std::vector<std::uint8_t> embedded(embeddedSong().begin(), embeddedSong().end());
    ASSERT_EQ(run({"render", "-o", path("out.wav"), "--frames", "3000", "--block", "500"}).code, 0);
    EXPECT_EQ(readAudio(path("out.wav")).pcm, referenceRender(embedded, 500, 3000).pcm);
}

TEST_F(Cli, ErrorsNameTheFileAndExitWithTheirStatus) {
    std::vector<std::uint8_t> damaged = song;
    damaged.push_back(0);
    writeFile(path("damaged.bin"), damaged.data(), damaged.size());
    fs::create_directory(path("folder"));
    fs::create_directory(path("folder.wav"));
    // Sparse: one byte over the input bound costs no disk space.
    { std::ofstream(path("huge.bin")); }
    fs::resize_file(path("huge.bin"), (std::uintmax_t{64} << 20) + 1);
    ASSERT_EQ(run({"render", songPath, "-o", path("take.wav"), "--frames", "10"}).code, 0);
    { std::ofstream(path("broken.txt")) << "tempo 90\nrate fast\n"; }
    const std::string notASong = " looks like a WAV audio file; synthplay plays song files (.bin) and song texts (.txt)\n";
    const std::string brokenText = "synthplay: " + path("broken.txt") + ":2:6: ";

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;  // the start of the error output
    };
    const std::string out = path("out.wav");
    const Case cases[] = {
        {{"render", songPath, "-o", out, "--bogus"}, 2, "synthplay: The following argument was not expected: --bogus"},
        {{"frobnicate"}, 2, "synthplay: frobnicate is neither a command nor a file\n"},
        {{"frobnicate", "x.txt"}, 2, "synthplay: The following argument was not expected: x.txt"},
        {{"render", songPath}, 2, "synthplay: --output is required"},
        {{"render", songPath, "-o", out, "--frames", "10", "--seconds", "1"}, 2, "synthplay: --frames excludes --seconds"},
        {{"render", songPath, "-o", out, "--block", "0"}, 2, "synthplay: --block"},
        {{"render", songPath, "-o", out, "--block", std::to_string(kRate + 1)}, 2,
         "synthplay: --block 8001 is outside 1..8000 (one second of " + songPath + ")"},
        {{"render", songPath, "-o", out, "--frames", "2147483648"}, 2, "synthplay: a render is at most 2147483647 frames"},
        {{"render", songPath, "-o", out, "--frames", "0"}, 2, "synthplay: --frames: 0 is not a positive number\n"},
        {{"render", songPath, "-o", out, "--seconds", "-1.5"}, 2, "synthplay: --seconds: -1.5 is not a positive number\n"},
        {{"render", songPath, "-o", path("out.mp3")}, 2, "synthplay: " + path("out.mp3") + ": unknown audio file type"},
        {{"render", songPath, "-o", path("out.flac"), "--float"}, 2,
         "synthplay: " + path("out.flac") + ": a .flac file cannot hold 32-bit float samples"},
        {{"render", path("missing.bin"), "-o", out}, 1,
         "synthplay: " + path("missing.bin") + ": cannot open: No such file or directory"},
        {{"render", path("damaged.bin"), "-o", out}, 1,
         "synthplay: " + path("damaged.bin") + ": byte " + std::to_string(song.size()) + ": 1 bytes after the last channel"},
        {{"render", path("huge.bin"), "-o", out}, 1, "synthplay: " + path("huge.bin") + ": larger than the 64 MiB"},
        {{"render", path("folder"), "-o", out}, 1, "synthplay: " + path("folder") + ": is a directory"},
        {{"render", songPath, "-o", path("no/such/folder/out.wav")}, 1,
         "synthplay: " + path("no/such/folder/out.wav") + ": cannot create a file in " + path("no/such/folder") +
             ": No such file or directory"},
        {{"render", songPath, "-o", path("folder.wav")}, 1, "synthplay: " + path("folder.wav") + ": is a directory"},
        {{"render", songPath, "-o", path("folder.wav/")}, 1, "synthplay: " + path("folder.wav/") + ": is a directory"},
        {{"info", path("damaged.bin")}, 1, "synthplay: " + path("damaged.bin") + ": byte "},
        {{"decompile", path("missing.bin")}, 1, "synthplay: " + path("missing.bin") + ": cannot open"},
        {{"compile", path("missing.txt"), "-o", path("x.bin")}, 1, "synthplay: " + path("missing.txt") + ": cannot open"},
        {{"compile", path("song.bin")}, 2, "synthplay: --output is required"},
        {{"play", path("missing.bin")}, 1, "synthplay: " + path("missing.bin") + ": cannot open"},
        {{"play", path("damaged.bin")}, 1, "synthplay: " + path("damaged.bin") + ": byte "},
        {{"play", path("take.wav")}, 1, "synthplay: " + path("take.wav") + notASong},
        {{"render", path("take.wav"), "-o", out}, 1, "synthplay: " + path("take.wav") + notASong},
        {{"info", path("take.wav")}, 1, "synthplay: " + path("take.wav") + notASong},
        {{path("take.wav")}, 1, "synthplay: " + path("take.wav") + notASong},
        {{"play", path("broken.txt"), "--watch"}, 1, brokenText},
        {{"render", path("broken.txt"), "-o", out}, 1, brokenText},
        {{"info", path("broken.txt"), "-I", path("folder")}, 1, brokenText},
        {{path("broken.txt"), "--watch"}, 1, brokenText},
        {{songPath, "info"}, 2, "synthplay: the song, -I and --watch go after the command"},
        {{"-I", path("folder"), "render", songPath, "-o", out}, 2, "synthplay: the song, -I and --watch go after"},
        {{"play", "--watch"}, 2, "synthplay: --watch needs a song file or song text"},
        {{"--watch"}, 2, "synthplay: --watch needs a song file or song text"},
    };
    const std::vector<std::string> before = entries();
    for (const Case& c : cases) {
        const CliRun result = run(c.args);
        EXPECT_EQ(result.code, c.code) << c.args[0] << " " << result.err;
        EXPECT_EQ(result.err.substr(0, c.message.size()), c.message);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(entries(), before) << result.err;
    }
}

TEST_F(Cli, AFailedWriteLeavesTheOldOutputAndNoTemporary) {
    writeFile(path("out.wav"), "old", 3);
    const std::vector<std::string> before = entries();
    const auto [status, err] = runForked(
        {"render", songPath, "-o", path("out.wav")},
        [] {
            // The file system refuses to grow the file past 20 kB.
            const rlimit limit{20000, 20000};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, SIG_IGN);
        },
        [](pid_t) {});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(err.rfind("synthplay: " + path("out.wav") + ": cannot write audio", 0), 0u) << err;
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(bytesOf(path("out.wav")), "old");
}

TEST_F(Cli, AnInterruptedRenderRemovesItsTemporaryAndDiesOfTheSignal) {
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        const std::vector<std::string> before = entries();
        const auto [status, err] = runForked(
            {"render", songPath, "-o", path("out.wav"), "--seconds", "100000"}, [] {},
            [&](pid_t child) {
                // Wait for the render to be under way: its temporary exists.
                for (int i = 0; i < 1000 && entries().size() == before.size(); ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                EXPECT_EQ(entries().size(), before.size() + 1);
                ::kill(child, signalNumber);
            });
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signalNumber);
        EXPECT_EQ(entries(), before);
    }
}

TEST_F(Cli, InfoShowsHeaderLengthAndChannels) {
    const CliRun result = run({"info", songPath});
    ASSERT_EQ(result.code, 0) << result.err;
    const std::string expected = songPath + "\n"
                                 "  tempo        120 bpm\n"
                                 "  sample rate  8000 Hz\n"
                                 "  length       4000 frames to the last event (0.500 s)\n"
                                 "  channels     2 (the last is the master)\n"
                                 "\n"
                                 "  channel  gain  events  lanes  routes  devices\n"
                                 "        0  1          4      1  -       FmSynth\n"
                                 "        1  16         0      0  0*0.75  -\n";
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(run({"info"}).out.substr(0, 14), "embedded song\n");
}

TEST_F(Cli, CompileAndDecompileGoThroughTheSongText) {
    const std::string text = "tempo 90\nrate 22050\nchannel master\n  gain 0.5\n";
    writeFile(path("song.txt"), text.data(), text.size());
    ASSERT_EQ(run({"compile", path("song.txt"), "-o", path("compiled.bin"), "-I", path("folder")}).code, 0);
    const std::vector<std::uint8_t> compiled = songtext::compileSongText(text, path("song.txt"), {path("folder")});
    EXPECT_EQ(bytesOf(path("compiled.bin")), std::string(compiled.begin(), compiled.end()));

    const CliRun decompiled = run({"decompile", path("compiled.bin")});
    ASSERT_EQ(decompiled.code, 0) << decompiled.err;
    EXPECT_EQ(decompiled.out, songtext::decompileSong(compiled));
    EXPECT_EQ(run({"decompile"}).out, songtext::decompileSong(embeddedSong()));

    const std::string broken = "tempo 90\nrate fast\n";
    writeFile(path("broken.txt"), broken.data(), broken.size());
    const CliRun failed = run({"compile", path("broken.txt"), "-o", path("broken.bin")});
    EXPECT_EQ(failed.code, 1);
    EXPECT_EQ(failed.err.substr(0, 13 + path("broken.txt").size()), "synthplay: " + path("broken.txt") + ":2");
    EXPECT_FALSE(fs::exists(path("broken.bin")));
}

TEST_F(Cli, RenderAndInfoTakeASongTextAsItsCompiledSong) {
    // A text that needs its sample folder, so -I must reach the compiler.
    fs::create_directory(path("samples"));
    const std::string hit = monoWav(2000, kRate);
    writeFile(path("samples/hit.wav"), hit.data(), hit.size());
    const std::string text = "tempo 120\nrate 8000\nchannel lead\n  device FmSynth\n  note 1:1 A4 1\n"
                             "channel drums\n  device Sampler\n    sample \"hit.wav\"\n  note 1:2 C4 1\n"
                             "channel master\n  route lead\n  route drums\n";
    writeFile(path("song.txt"), text.data(), text.size());
    const std::vector<std::uint8_t> compiled = songtext::compileSongText(text, path("song.txt"), {path("samples")});
    writeFile(path("compiled.bin"), compiled.data(), compiled.size());

    ASSERT_EQ(run({"render", path("song.txt"), "-o", path("text.wav"), "--frames", "9000", "-I", path("samples")}).code, 0);
    ASSERT_EQ(run({"render", path("compiled.bin"), "-o", path("song.wav"), "--frames", "9000"}).code, 0);
    EXPECT_EQ(bytesOf(path("text.wav")), bytesOf(path("song.wav")));

    const CliRun textInfo = run({"info", path("song.txt"), "--samples", path("samples")});
    ASSERT_EQ(textInfo.code, 0) << textInfo.err;
    const std::string songInfo = run({"info", path("compiled.bin")}).out;
    EXPECT_EQ(textInfo.out.substr(textInfo.out.find('\n')), songInfo.substr(songInfo.find('\n')));
}

TEST_F(Cli, HelpAndVersion) {
    EXPECT_EQ(run({"--version"}).out, "synthplay 1.0.0\n");
    const CliRun help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* command : {"play", "render", "info", "compile", "decompile"}) {
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
    }
    const CliRun renderHelp = run({"render", "--help"});
    EXPECT_EQ(renderHelp.code, 0);
    EXPECT_NE(renderHelp.out.find("default: 1024"), std::string::npos) << renderHelp.out;
    EXPECT_NE(renderHelp.out.find("plus a 3 s tail"), std::string::npos) << renderHelp.out;
}
