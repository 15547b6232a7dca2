// The command line end to end: offline renders against the song's own passes, lengths, errors and clean-up.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "app/cli.h"
#include "tests/cli_run.h"
#include "app/message_text.h"
#include "data/embedded_song.h"
#include "app/render_command.h"
#include "engine/mixer.h"
#include "engine/song.h"
#include "tests/mono_wav.h"
#include "tests/program_under_test.h"
#include "tests/sample_files_compile.h"
#include "tests/song_builder.h"
#include "songtext/song_text.h"

using namespace synthplay;
using namespace synthplay::testing;
namespace fs = std::filesystem;

namespace {

// A low rate keeps every render short; at 8000 Hz one second is 8000 frames, which is also the
// largest --block the error cases accept (8001 is refused as outside 1..8000).
constexpr int kRate = 8000;
// The frame of smallSong's last note-off; the default render length is this plus three seconds:
// 4000 + 3 * 8000 = 28000 frames, which info and the errors print as 0.500 s to the last event and
// 0:03.500 with the tail.
constexpr std::int64_t kLastEvent = 4000;

// An FM voice pair whose modulation depth an automation lane sweeps (so the
// block length is audible), mixed by a master with a route gain and a gain
// that drives it past full scale (so 16-bit clamping and unclipped floats show).
std::vector<std::uint8_t> smallSong() {
    // Two channels, of which the last is the master, as info reports it.
    SongData song = emptySong(2, kRate);
    ChannelData& synth = song.channels[0];
    synth.devices = {deviceEntry(DeviceType::FmSynth)};
    // Event times are frames: the second note starts at 2000 (a quarter second in) and both notes
    // are off by kLastEvent, so nothing follows frame 4000.
    synth.events = {{0, NoteEvent::NoteOn, 69, 127},
                    {2000, NoteEvent::NoteOn, 76, 127},
                    {3000, NoteEvent::NoteOff, 69, 0},
                    {kLastEvent, NoteEvent::NoteOff, 76, 0}};
    // The lane's points run from 0.0 at frame 0 to 1.0 at frame 3000, so the swept value changes
    // during the first 3000 frames, where block lengths of 100 and the default give different
    // output.
    synth.lanes = {{0, 4, {{0, 0.0f}, {3000, 1.0f}}}};
    ChannelData& master = song.channels[1];
    // Channel 0 into the master at 0.75; info prints this route as 0*0.75.
    master.routes = {{0, 0, 0.75f}};
    // Info prints this gain as 16; the render test asserts that the master's floats pass both +1.0
    // and -1.0 with it.
    master.gain = 16.0f;
    return encodeSongData(song);
}

// Passes of `block` frames of the song, cut to `frames`.
struct Reference {
    // Interleaved stereo, two samples per frame, exactly as Song::render writes its 16-bit output.
    std::vector<std::int16_t> pcm;
    // The master channel's float buffers, interleaved left then right, the layout sf_readf_float
    // returns, so a float file can be compared to it directly.
    std::vector<float> master;
};

// Renders a fresh Song in passes of `block` frames and keeps only `frames` of them. For block 1024
// and 20000 frames: 19 full passes make 19456 frames, then a 20th pass of 1024 of which 544 are
// kept.
Reference referenceRender(const std::vector<std::uint8_t>& bytes, int block, std::int64_t frames) {
    Song song(bytes);
    Reference ref;
    // Room for one pass of stereo 16-bit samples, two per frame.
    std::vector<std::int16_t> pass(static_cast<std::size_t>(block) * 2);
    // Taken once; its buffers are read after each render call, so they must hold the pass just
    // rendered.
    const Channel& master = song.mixer().master();
    for (std::int64_t done = 0; done < frames; done += block) {
        // A whole block is rendered even on the last pass, so the song advances in the same steps
        // however many frames are then kept.
        song.render(pass.data(), block);
        // The frames still wanted, at most one block: 544 on the last pass of the example above.
        const std::int64_t keep = std::min<std::int64_t>(block, frames - done);
        ref.pcm.insert(ref.pcm.end(), pass.begin(), pass.begin() + keep * 2);
        // Only the kept frames of the master are copied, left then right, so ref.master has two
        // floats per frame like ref.pcm.
        for (std::int64_t i = 0; i < keep; ++i) {
            ref.master.push_back(master.buffer(0)[i]);
            ref.master.push_back(master.buffer(1)[i]);
        }
    }
    return ref;
}

// What libsndfile reports about a file, with its samples in just one of the two vectors, chosen by
// the sample subformat.
struct AudioFile {
    SF_INFO info{};
    std::vector<std::int16_t> pcm;
    std::vector<float> floats;
};

// Opens the file with libsndfile and reads all its frames; a file that does not open records a
// test failure and returns a zeroed info, so the caller's checks on frames and format fail in
// turn.
AudioFile readAudio(const fs::path& path) {
    AudioFile file;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &file.info);
    if (f == nullptr) {
        // Passing no handle asks libsndfile for the error of the last failed open.
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return file;
    }
    // Frames times channels: 20000 stereo frames are 40000 samples.
    const auto samples = static_cast<std::size_t>(file.info.frames * file.info.channels);
    // Float files are read as floats so values beyond full scale survive; every other subformat,
    // FLAC and the lossy ones included, is read as 16-bit samples converted by libsndfile.
    if ((file.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
        file.floats.resize(samples);
        // A short read, fewer frames than the header promised, shows up as a failed expectation.
        EXPECT_EQ(sf_readf_float(f, file.floats.data(), file.info.frames), file.info.frames);
    } else {
        file.pcm.resize(samples);
        EXPECT_EQ(sf_readf_short(f, file.pcm.data(), file.info.frames), file.info.frames);
    }
    sf_close(f);
    return file;
}

// The file's bytes as a string; a file that cannot be opened gives an empty string.
std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is closed at the end of the statement, so the bytes are on disk before the
// next line runs; an existing file is truncated.
void writeFile(const fs::path& path, const void* data, std::size_t size) {
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

using synthplay::testing::CliRun;
using synthplay::testing::run;

// Each test gets its own temporary folder holding song.bin with smallSong's bytes, and the folder
// is removed afterwards whatever the test left in it.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, which is why the pattern is a writable string
        // rather than a literal.
        std::string pattern = (fs::temp_directory_path() / "synthplay-cli-XXXXXX").string();
        // Without a folder the test cannot run, so an assertion in SetUp stops it here.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        song = smallSong();
        songPath = (dir / "song.bin").string();
        writeFile(songPath, song.data(), song.size());
    }
    // Removes every kind of entry the tests make here: files, folders, links, fifos and device
    // nodes.
    void TearDown() override { fs::remove_all(dir); }

    // The name is joined as is, so names with slashes such as no/such/folder/out.wav name paths
    // below the folder.
    std::string path(const std::string& name) const { return (dir / name).string(); }

    // Names in the folder, temporaries included.
    std::vector<std::string> entries() const {
        // Hidden names, such as temporaries beginning with a dot, are listed too, so comparing
        // listings catches a left-over temporary.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        // Sorted, so two listings compare equal whatever order the directory yields.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs the command line in a child process: `prepare` runs in the child
    // first, `watch` in the parent while the child runs. Returns the wait status
    // and the child's error text.
    std::pair<int, std::string> runForked(const std::vector<std::string>& args, const std::function<void()>& prepare,
                                          const std::function<void(pid_t)>& watch) {
        // The child's runCli writes its errors into a string stream; the pipe is what carries that
        // text back to the parent.
        int pipeEnds[2];
        EXPECT_EQ(::pipe(pipeEnds), 0);
        // The child is a copy of the test process, so limits and signal handling set there leave
        // the test runner untouched.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipeEnds[0]);
            // Runs before runCli, so a resource limit set here applies to the whole command.
            prepare();
            std::ostringstream out, err;
            // The command's return value becomes the child's exit status through _exit, which also
            // skips the copied test framework's exit handlers.
            const int code = runCli(args, out, err);
            const std::string text = err.str();
            // The whole error text is written once, after the command has finished; a failed or
            // partial write is not checked.
            [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], text.data(), text.size());
            ::_exit(code);
        }
        ::close(pipeEnds[1]);
        // Runs while the child renders, for instance to send it a signal; the parent waits for the
        // child only after it returns.
        watch(pid);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Read after the child has been reaped; the parent closed its write end, so the read loop
        // ends at the child's last byte.
        std::string err;
        char chunk[4096];
        for (ssize_t n; (n = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;) err.append(chunk, static_cast<std::size_t>(n));
        ::close(pipeEnds[0]);
        // The raw wait status, for WIFEXITED, WEXITSTATUS and WIFSIGNALED in the tests.
        return {status, err};
    }

    // Created fresh in SetUp and removed in TearDown.
    fs::path dir;
    // The bytes of song.bin, also what referenceRender is given to compute expected output.
    std::vector<std::uint8_t> song;
    std::string songPath;
};

}  // namespace

// Renders through the command line with several block lengths, lengths, containers and sample
// types, and compares each file with referenceRender's output for the same block and length.
TEST_F(Cli, RenderWritesExactlyWhatRenderOutputProduces) {
    struct Case {
        const char* output;
        int block;
        std::int64_t frames;
        bool floats;
        int container;
    };
    // Case c renders 300 passes of one frame; case d renders one full second and a second pass of
    // which one frame is kept; e cuts 9000 frames into passes of 333.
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
    // The whole 16-bit output of two block lengths over 20000 frames must differ, or a command
    // that ignored --block would still pass.
    ASSERT_NE(loud.pcm, referenceRender(song, kDefaultBlockFrames, 20000).pcm);
    ASSERT_GT(*std::max_element(loud.master.begin(), loud.master.end()), 1.0f);
    ASSERT_LT(*std::min_element(loud.master.begin(), loud.master.end()), -1.0f);

    // Every case writes its own file, so a later case cannot hide an earlier one's output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {"render", songPath, "-o", path(c.output), "--frames", std::to_string(c.frames)};
        // --block is left out for the default, so the default case also checks what an absent
        // --block means.
        if (c.block != kDefaultBlockFrames) args.insert(args.end(), {"--block", std::to_string(c.block)});
        if (c.floats) args.push_back("--float");
        const CliRun result = run(args);
        ASSERT_EQ(result.code, 0) << result.err;
        // Rendered with the same block and length as the command, the expected bytes of this case.
        const Reference ref = referenceRender(song, c.block, c.frames);
        // 16 bits say when they clip what exceeds full scale; floats keep it.
        const bool clips = !c.floats && std::any_of(ref.master.begin(), ref.master.end(), [](float s) {
            const double step = std::nearbyint(s * 32768.0);
            return step >= 32767.0 || step <= -32768.0;
        });
        // A clipping notice names the output followed by ": ", and it must appear exactly when
        // clipping was expected.
        EXPECT_EQ(result.err.find(path(c.output) + ": ") != std::string::npos, clips) << result.err;
        // Without clipping stderr must be empty, so a successful render prints nothing else.
        EXPECT_EQ(result.err.empty(), !clips) << result.err;

        const AudioFile file = readAudio(path(c.output));
        // The whole format word is compared: the container's major type joined with the subtype,
        // 16-bit PCM even for FLAC unless --float is given.
        EXPECT_EQ(file.info.format, c.container | (c.floats ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16));
        EXPECT_EQ(file.info.channels, 2);
        EXPECT_EQ(file.info.samplerate, kRate);
        // The length asked for, not rounded up to whole passes.
        EXPECT_EQ(file.info.frames, c.frames);
        if (c.floats) {
            ASSERT_EQ(file.floats.size(), ref.master.size());
            // memcmp compares the stored bits, so the floats must be written unscaled and
            // unclipped, with nothing lost on the way.
            EXPECT_EQ(std::memcmp(file.floats.data(), ref.master.data(), ref.master.size() * sizeof(float)), 0);
        } else {
            // The 16-bit file must hold exactly what Song::render produced.
            EXPECT_EQ(file.pcm, ref.pcm);
        }
    }
    // The first 22 bytes of a canonical WAV header, up to and including the first byte of the
    // format tag.
    const std::string header = bytesOf(path("a.wav")).substr(0, 22);
    // Offset 0 is the RIFF chunk id; offset 8 starts the WAVE form type directly followed by the
    // fmt chunk id.
    EXPECT_EQ(header.substr(0, 4), "RIFF");
    EXPECT_EQ(header.substr(8, 8), "WAVEfmt ");
    // The format tag is little-endian, so its low byte sits at offset 20.
    EXPECT_EQ(header[20], 1);  // integer PCM
}

// Checks the length of a render made with no length, with --seconds and with --frames.
TEST_F(Cli, RenderLengthDefaultsToTheLastEventPlusThreeSeconds) {
    struct Case {
        std::vector<std::string> length;
        std::int64_t frames;
    };
    // 4000 + 3 * 8000 = 28000 frames by default; 0.5 s is 4000 frames; 0.00001 s is 0.08 frames,
    // which rounds to none.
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
        // A zero in the table marks a length the command must refuse with status 2; only the
        // status is checked.
        if (c.frames == 0) {
            EXPECT_EQ(result.code, 2);
            continue;
        }
        ASSERT_EQ(result.code, 0) << result.err;
        // Every case writes out.wav again, so the file read here is this case's.
        EXPECT_EQ(readAudio(path("out.wav")).info.frames, c.frames);
    }
}

// With no song argument, render uses the song built into the program.
TEST_F(Cli, RenderWithoutASongFileRendersTheEmbeddedSong) {
    // Copied into a vector so referenceRender can build a Song from it; 3000 frames in blocks of
    // 500 are six whole passes.
    const std::vector<std::uint8_t> embedded(embeddedSong().begin(), embeddedSong().end());
    ASSERT_EQ(run({"render", "-o", path("out.wav"), "--frames", "3000", "--block", "500"}).code, 0);
    EXPECT_EQ(readAudio(path("out.wav")).pcm, referenceRender(embedded, 500, 3000).pcm);
}

// Each bad command must fail with its status and a message that starts with the expected text,
// print nothing on standard output and leave the folder as it was.
TEST_F(Cli, ErrorsNameTheFileAndExitWithTheirStatus) {
    // A valid song with one extra zero byte; the expected message places the fault at byte
    // song.size(), where that extra byte starts.
    std::vector<std::uint8_t> damaged = song;
    damaged.push_back(0);
    writeFile(path("damaged.bin"), damaged.data(), damaged.size());
    // A folder used where a song is expected, and one named like an audio file used where an
    // output is expected.
    fs::create_directory(path("folder"));
    fs::create_directory(path("folder.wav"));
    // Sparse: one byte over the input bound costs no disk space.
    { std::ofstream(path("huge.bin")); }
    // 64 << 20 is 67108864 bytes, 64 MiB; one more byte is just over the bound the error names.
    fs::resize_file(path("huge.bin"), (std::uintmax_t{64} << 20) + 1);
    // A real WAV file, used below as an input to commands that expect a song.
    ASSERT_EQ(run({"render", songPath, "-o", path("take.wav"), "--frames", "10"}).code, 0);
    { std::ofstream(path("broken.txt")) << "tempo 90\nrate fast\n"; }
    // Every command given a WAV where a song belongs must say the same thing after the file's
    // name.
    const std::string notASong = " looks like a WAV audio file; synthplay plays song files (.bin) and song texts (.txt)\n";
    const std::string brokenText = "synthplay: " + path("broken.txt") + ":2:6: ";

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;  // the start of the error output
    };
    const std::string out = path("out.wav");
    // Status 2 marks a bad command line and status 1 a file that cannot be read or written. The
    // player's position errors name the song by its file name alone, render's by the path given.
    const Case cases[] = {
        {{"render", songPath, "-o", out, "--bogus"}, 2, "synthplay: The following argument was not expected: --bogus"},
        {{"frobnicate"}, 2, "synthplay: frobnicate is neither a command nor a file\n"},
        {{"frobnicate", "x.txt"}, 2, "synthplay: The following argument was not expected: x.txt"},
        {{"render", songPath}, 2, "synthplay: render needs an output: -o FILE, -o -, --stems, --spectrogram or --waveform\n"
                                  "Run 'synthplay render --help'"},
        {{"render", songPath, "-o", out, "--frames", "10", "--seconds", "1"}, 2, "synthplay: --frames excludes --seconds"},
        {{"render", songPath, "-o", out, "--block", "0"}, 2, "synthplay: --block"},
        {{"render", songPath, "-o", out, "--block", std::to_string(kRate + 1)}, 2,
         "synthplay: --block 8001 is outside 1..8000 (one second of " + songPath + ")\nRun 'synthplay render --help'"},
        {{"render", songPath, "-o", out, "--frames", "2147483648"}, 2, "synthplay: a render ends at most 2147483647 frames in"},
        {{"render", songPath, "-o", out, "--start", "1", "--frames", "2147483647"}, 2,
         "synthplay: a render ends at most 2147483647 frames in"},
        {{"render", songPath, "-o", out, "--start", "8"}, 2,
         "synthplay: --start 8 (read as 8 s) is past the end of " + songPath + " at 0:03.500 (its last event plus the "
         "tail); give a length"},
        // A time written like a bar and beat says how it was read, and how to write the bar.
        {{"render", songPath, "-o", out, "--start", "5:1"}, 2,
         "synthplay: --start 5:1 (read as 5 min 1 s) is past the end of " + songPath +
             " at 0:03.500 (its last event plus the tail); for bar 5, beat 1 write bar5:1; give a length"},
        {{"render", songPath, "-o", out, "--start", "bar3:1"}, 2,
         "synthplay: --start bar3:1 (read as bar 3, beat 1) is past the end of " + songPath + " at 0:03.500"},
        {{"render", songPath, "-o", out, "--start", "bar1:5"}, 2,
         "synthplay: --start bar1:5 (read as bar 1, beat 5): a bar has 4 beats"},
        {{"render", songPath, "-o", out, "--start", "1:x"}, 2,
         "synthplay: --start: 1:x is not a position (S, M:SS, H:MM:SS or barBAR:BEAT)"},
        {{"render", songPath, "-o", out, "--start", "-1"}, 2, "synthplay: --start: -1 is not a position"},
        {{"render", songPath, "-o", out, "--start", "bar0:1"}, 2, "synthplay: --start: bar0:1 is not a position"},
        {{"render", songPath, "-o", out, "--channel", "2"}, 2, "synthplay: --channel 2: " + songPath + " has channels 0..1"},
        {{"render", songPath, "-o", out, "--gain", "nan"}, 2, "synthplay: --gain must be a number of dB"},
        {{"render", songPath, "-o", path("out"), "--format", "xyz"}, 2,
         "synthplay: " + path("out") + ": unknown audio file type 'xyz' (known: wav, flac,"},
        {{"render", songPath, "-o", path("out")}, 2, "synthplay: " + path("out") + ": no extension to tell the audio file type"},
        {{"render", songPath, "--stems", path("song.bin")}, 1, "synthplay: " + path("song.bin") + ": is a file, not a folder"},
        {{"render", songPath, "-o", out, "--block", "10", "--bogus"}, 2,
         "synthplay: The following argument was not expected: --bogus\nRun 'synthplay render --help'"},
        {{"render", songPath, "-o", out, "--frames", "0"}, 2, "synthplay: --frames: 0 is not a positive number\n"},
        {{"render", songPath, "-o", out, "--seconds", "-1.5"}, 2, "synthplay: --seconds: -1.5 is not a positive number\n"},
        {{"render", songPath, "-o", path("out.xyz")}, 2, "synthplay: " + path("out.xyz") + ": unknown audio file type '.xyz'"},
        {{"render", songPath, "-o", path("out.flac"), "--float"}, 2,
         "synthplay: " + path("out.flac") + ": this libsndfile cannot write a .flac file of 32-bit float samples at 8000 Hz"},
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
        {{"play", songPath, "--device", "no such device"}, 1, "synthplay: audio device 'no such device': "},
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
        // Positions of the player, refused before any sound, saying how they were read.
        {{"play", songPath, "--start", "5:1"}, 2,
         "synthplay: --start 5:1 (read as 5 min 1 s) is past the end of song.bin at 0:03.500; for bar 5, beat 1 "
         "write bar5:1"},
        {{"play", songPath, "--start", "bar1:7"}, 2, "synthplay: --start bar1:7 (read as bar 1, beat 7): a bar has 4 beats"},
        {{"play", songPath, "--loop", "bar1:3-bar1:2"}, 2,
         "synthplay: --loop bar1:3-bar1:2 (read as bar 1, beat 3, read as bar 1, beat 2): the region ends before it "
         "starts"},
        {{"play", songPath, "--loop", "0:05-0:06", "--watch"}, 2,
         "synthplay: --loop 0:05 (read as 0 min 5 s) is past the end of song.bin at 0:03.500"},
        {{"play", songPath, "--start", "x"}, 2, "synthplay: --start: x is not a position"},
        {{"--watch"}, 2, "synthplay: --watch needs a song file or song text"},
    };
    // Taken before any case runs: no failing case may leave an output or a temporary behind.
    const std::vector<std::string> before = entries();
    for (const Case& c : cases) {
        const CliRun result = run(c.args);
        EXPECT_EQ(result.code, c.code) << c.args[0] << " " << result.err;
        // Only the start of the error text is compared, the length of the expected message.
        EXPECT_EQ(result.err.substr(0, c.message.size()), c.message);
        // A failure prints nothing on standard output, in every case.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(entries(), before) << result.err;
    }
}

// Limits the command to files of 20000 bytes and checks that the failed render leaves out.wav as
// it was and no other name in the folder.
TEST_F(Cli, AFailedWriteLeavesTheOldOutputAndNoTemporary) {
    // Three bytes that a finished render would replace.
    writeFile(path("out.wav"), "old", 3);
    const std::vector<std::string> before = entries();
    const auto [status, err] = runForked(
        {"render", songPath, "-o", path("out.wav")},
        [] {
            // The file system refuses to grow the file past 20 kB.
            const rlimit limit{20000, 20000};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // With SIGXFSZ ignored, a write past the size limit fails with an error instead of
            // ending the process, so the command itself sees the failure. The default render is
            // 28000 stereo 16-bit frames, 112000 bytes of samples, well past the limit.
            std::signal(SIGXFSZ, SIG_IGN);
        },
        [](pid_t) {});
    // The command must exit normally, reporting the failure itself.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // rfind with position 0 tests that the error text starts with the given words.
    EXPECT_EQ(err.rfind("synthplay: " + path("out.wav") + ": cannot write audio", 0), 0u) << err;
    // The listing includes hidden names, so no temporary may remain after the failure.
    EXPECT_EQ(entries(), before);
    // The old bytes survive, so the output was not being written in place.
    EXPECT_EQ(bytesOf(path("out.wav")), "old");
}

// Sends each of six signals to a render that is under way and checks how it ends, how fast, and
// that the folder stays unchanged.
TEST_F(Cli, ASignalStopsACostlyRenderPromptlyAndLeavesNoFile) {
    // Each pass of this song takes seconds; the render must stop inside one.
    const std::vector<std::uint8_t> costly = encodeSongData(costlySong(40, kRate));
    writeFile(path("costly.bin"), costly.data(), costly.size());
    const std::vector<std::string> before = entries();
    // SIGKILL cannot be caught, so for it only the kind of ending and the folder are checked.
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGKILL}) {
        SCOPED_TRACE(strsignal(signalNumber));
        std::chrono::steady_clock::time_point sent;
        const auto [status, err] = runForked(
            {"render", path("costly.bin"), "-o", path("out.wav"), "--seconds", "60"}, [] {},
            [&](pid_t child) {
                // Under way, with nothing to see in the folder.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                // The listing includes hidden names, so 300 ms into the render not even a
                // temporary may show in the folder.
                EXPECT_EQ(entries(), before);
                // Taken just before the signal goes out; the elapsed time is measured when
                // runForked returns, after the child has been reaped.
                sent = std::chrono::steady_clock::now();
                ::kill(child, signalNumber);
            });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        // Even after SIGKILL, which leaves no chance to clean up, the folder must match.
        EXPECT_EQ(entries(), before);
        if (signalNumber == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status));
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status)) << status;
        // A caught signal ends in a normal exit with 128 plus its number: SIGTERM, 15, gives 143.
        EXPECT_EQ(WEXITSTATUS(status), 128 + signalNumber);
        // The whole error text: the signal's number and name, and that nothing was written.
        EXPECT_EQ(err, "synthplay: stopped by signal " + std::to_string(signalNumber) + " (" +
                           strsignal(signalNumber) + "); nothing written\n");
        // A pass of this song takes seconds, so ending within half a second requires the pass
        // itself to stop.
        EXPECT_LT(seconds, 0.5);
    }
}

// Plants temporaries named after a dead process, a live one and some near-miss names, then checks
// that one render to out.wav removes the dead one's only.
TEST_F(Cli, TemporariesOfEndedProcessesAreRemoved) {
    // A process that has ended, and one that runs (this one's parent).
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    // The name a temporary of out.wav has in the folder: a dot, the output's name, .tmp-, a pid
    // and a counter.
    const std::string stale = ".out.wav.tmp-" + std::to_string(ended) + "-0";
    // The test process's parent is still running, so a temporary naming it must be kept.
    const std::string live = ".out.wav.tmp-" + std::to_string(::getppid()) + "-0";
    // Three near misses: another output's name, a counter that is not a number, and no leading
    // dot; all must survive.
    const std::string unrelated[] = {".other.wav.tmp-" + std::to_string(ended) + "-0",
                                     ".out.wav.tmp-" + std::to_string(ended) + "-x", "out.wav.tmp-" + std::to_string(ended) + "-0"};
    for (const std::string& name : {stale, live}) writeFile(path(name), "x", 1);
    for (const std::string& name : unrelated) writeFile(path(name), "x", 1);

    // A render to out.wav is what triggers the clean-up of that output's stale temporaries.
    ASSERT_EQ(run({"render", songPath, "-o", path("out.wav"), "--frames", "100"}).code, 0);
    EXPECT_FALSE(fs::exists(path(stale)));
    EXPECT_TRUE(fs::exists(path(live)));
    for (const std::string& name : unrelated) EXPECT_TRUE(fs::exists(path(name))) << name;
    // The render itself still writes its output.
    EXPECT_TRUE(fs::exists(path("out.wav")));
}

// Loads a song in a child limited to 100 MiB more address space than it has, and expects a
// one-line message and status 1 instead of a crash.
TEST_F(Cli, RunningOutOfMemoryEndsWithAClearMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Sanitizer runtimes reserve large ranges of address space, so the limit would end the child
    // before the song is read.
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    // Within the song budget (100 channels of one second at 192 kHz: 300 MiB),
    // beyond what the process may map.
    const std::vector<std::uint8_t> big = encodeSongData(emptySong(100, kMaxSampleRate));
    writeFile(path("big.bin"), big.data(), big.size());
    // Both commands load the song, so both must meet the limit.
    const std::vector<std::string> commands[] = {{"info", path("big.bin")}, {"render", path("big.bin"), "-o", path("big.wav")}};
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0]);
        const auto [status, err] = runForked(
            args,
            [] {
                // The first field of /proc/self/statm is the process's total size in pages.
                long pages = 0;
                std::ifstream("/proc/self/statm") >> pages;
                // The current size in bytes plus 100u << 20, 104857600 bytes, leaving room for the
                // command but not for the song.
                const rlim_t bytes = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (100u << 20);
                const rlimit limit{bytes, bytes};
                ::setrlimit(RLIMIT_AS, &limit);
            },
            [](pid_t) {});
        // A normal exit, so the allocation failure was caught and reported rather than ending the
        // process.
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        // The whole error text, nothing more.
        EXPECT_EQ(err, "synthplay: out of memory\n");
    }
}

// Compares info's full output for smallSong, line by line.
TEST_F(Cli, InfoShowsHeaderLengthAndChannels) {
    const CliRun result = run({"info", songPath});
    ASSERT_EQ(result.code, 0) << result.err;
    // 4000 frames at 8000 Hz print as 0.500 s; routes show source channel and gain as 0*0.75, and
    // a dash marks none.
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
    // Without a file, info's first line names the embedded song; the 14 characters compared are
    // "embedded song" and the newline.
    EXPECT_EQ(run({"info"}).out.substr(0, 14), "embedded song\n");
}

TEST_F(Cli, CompileAndDecompileGoThroughTheSongText) {
    const std::string text = "tempo 90\nrate 22050\nchannel master\n  gain 0.5\n";
    writeFile(path("song.txt"), text.data(), text.size());
    // The text needs no samples, yet -I must still be accepted.
    ASSERT_EQ(run({"compile", path("song.txt"), "-o", path("compiled.bin"), "-I", path("folder")}).code, 0);
    const std::vector<std::uint8_t> compiled = songtext::compileSongText(text, path("song.txt"));
    EXPECT_EQ(bytesOf(path("compiled.bin")), std::string(compiled.begin(), compiled.end()));

    const CliRun decompiled = run({"decompile", path("compiled.bin")});
    ASSERT_EQ(decompiled.code, 0) << decompiled.err;
    EXPECT_EQ(decompiled.out, songtext::decompileSong(compiled));
    EXPECT_EQ(run({"decompile"}).out, songtext::decompileSong(embeddedSong()));

    const std::string broken = "tempo 90\nrate fast\n";
    writeFile(path("broken.txt"), broken.data(), broken.size());
    const CliRun failed = run({"compile", path("broken.txt"), "-o", path("broken.bin")});
    EXPECT_EQ(failed.code, 1);
    // "synthplay: " is 11 characters and ":2" two more, so 13 plus the path covers the message up
    // to the line number.
    EXPECT_EQ(failed.err.substr(0, 13 + path("broken.txt").size()), "synthplay: " + path("broken.txt") + ":2");
    // A failed compile leaves no output file.
    EXPECT_FALSE(fs::exists(path("broken.bin")));
}

// A song whose sampler block would be refused is still printed, with the fault
// marked where it is; stderr says so and the exit status is 1.
TEST_F(Cli, DecompileMarksWhatDoesNotLoad) {
    // A song of one channel whose only device is a sampler with thirty identical bytes of data.
    SongData song = synthplay::testing::emptySong(1, 22050);
    song.channels[0].devices = {deviceEntry(DeviceType::Sampler, std::vector<std::uint8_t>(30, 0x7f))};
    const std::vector<std::uint8_t> bytes = encodeSongData(song);
    writeFile(path("broken.bin"), bytes.data(), bytes.size());
    const CliRun result = run({"decompile", path("broken.bin")});
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.out.find("  # does not load: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  device Sampler"), std::string::npos) << result.out;
    // The error names the file, the channel and the device by their numbers.
    EXPECT_NE(result.err.find(path("broken.bin") + ": channel 0 device 0: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("does not load; the text above marks each fault"), std::string::npos) << result.err;
    EXPECT_EQ(run({"info", path("broken.bin")}).code, 1);  // the same file the other commands refuse

    // A header whose rate reads as valid, then nothing.
    writeFile(path("noise.bin"), "\x01\x02\x03\x04\xff\xfe\x00\x00", 8);
    // Bytes that are no song still get a printed comment saying so, with status 1.
    const CliRun notASong = run({"decompile", path("noise.bin")});
    EXPECT_EQ(notASong.code, 1);
    EXPECT_EQ(notASong.out.rfind("# This file is not a song: ", 0), 0u) << notASong.out;
}

// A value out of range is a warning by default and an error with --strict.
TEST_F(Cli, CompileWarnsAndStrictRefuses) {
    const std::string text = "tempo 90\nrate 22050\nchannel master\n  device FmSynth\n    set volume 80\n";
    writeFile(path("loud.txt"), text.data(), text.size());
    // The warning does not stop the compile: status 0.
    const CliRun warned = run({"compile", path("loud.txt"), "-o", path("loud.bin")});
    EXPECT_EQ(warned.code, 0);
    EXPECT_EQ(warned.err.rfind("synthplay: " + path("loud.txt") + ":5:16: warning: volume 80 lies outside", 0), 0u)
        << warned.err;
    // --strict turns the same warning into an error: status 1, no output and a note saying why.
    const CliRun strict = run({"compile", "--strict", path("loud.txt"), "-o", path("strict.bin")});
    EXPECT_EQ(strict.code, 1);
    EXPECT_NE(strict.err.find("(an error with --strict)"), std::string::npos) << strict.err;
    EXPECT_FALSE(fs::exists(path("strict.bin")));
}

// Every command says what it has to say in one form: the program's name on
// every line, then the song text's place where there is one. A text's
// warnings read the same from every command that compiles it.
TEST_F(Cli, EveryMessageLineStartsWithTheProgramNameThenThePlace) {
    // Checks each command's error text line by line: a warning every compiling command repeats,
    // two errors from one compile, a missing file and a usage error.
    const std::string warning = "tempo 90\nrate 8000\nchannel master\n  device FmSynth\n    set volume 80\n";
    writeFile(path("loud.txt"), warning.data(), warning.size());
    const std::string errors = "tempo 90\nrate 8000\nchannel a\n  bogus 1\n  on 1:1 A4#\n";
    writeFile(path("broken.txt"), errors.data(), errors.size());
    const std::string loudWarning = "synthplay: " + path("loud.txt") + ":5:16: warning: volume 80 lies outside";

    struct Case {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> lines;  // the starts of the error output's lines, in order
    };
    // The broken text gives two lines, so the compiler goes on past its first error.
    const Case cases[] = {
        {{"compile", path("loud.txt"), "-o", path("loud.bin")}, 0, {loudWarning}},
        {{"info", path("loud.txt")}, 0, {loudWarning}},
        {{"render", path("loud.txt"), "-o", path("loud.wav"), "--frames", "10"}, 0, {loudWarning}},
        {{"compile", path("broken.txt"), "-o", path("broken.bin")},
         1,
         {"synthplay: " + path("broken.txt") + ":4:3: unknown keyword 'bogus'",
          "synthplay: " + path("broken.txt") + ":5:10: bad note 'A4#' (did you mean 'A#4'?)"}},
        {{"info", path("missing.txt")}, 1, {"synthplay: " + path("missing.txt") + ": "}},
        {{"render", songPath}, 2, {"synthplay: render needs an output", "Run 'synthplay render --help'"}},
    };
    // Each case must print exactly as many lines as listed, and each line must start with its
    // expected text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const CliRun result = run(c.args);
        EXPECT_EQ(result.code, c.code) << result.err;
        std::vector<std::string> lines;
        std::istringstream text(result.err);
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), c.lines.size()) << result.err;
        // rfind at position 0 is a test of how the line starts.
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << lines[i];
    }
}

// Standard output holds the names alone, for scripts and the completion of
// --device; having none is said on standard error, and is no failure.
TEST_F(Cli, ListingNoAudioDevicesSaysSo) {
    // SDL reads SDL_AUDIODRIVER to choose its audio driver, so a driver that does not exist leaves
    // no devices to list.
    const char* before = std::getenv("SDL_AUDIODRIVER");
    // Copied, since the pointer from getenv may not survive the setenv below.
    const std::string saved = before != nullptr ? before : "";
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    const CliRun none = run({"play", "--list-devices"});
    // The variable is restored before any expectation is checked, so other tests see it as it was.
    if (before != nullptr) ::setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    else ::unsetenv("SDL_AUDIODRIVER");
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err.rfind("synthplay: no audio output devices found (", 0), 0u) << none.err;
    EXPECT_NE(none.err.find("no-such-driver"), std::string::npos) << none.err;
    // Exactly one line: the message naming the driver and nothing else.
    EXPECT_EQ(std::count(none.err.begin(), none.err.end(), '\n'), 1) << none.err;
}

// Renders a text that uses a sample from another folder and its compiled song, and expects the
// same bytes; info on both must agree after the first line.
TEST_F(Cli, RenderAndInfoTakeASongTextAsItsCompiledSong) {
    // A text that needs its sample folder, so -I must reach the compiler.
    fs::create_directory(path("samples"));
    // A mono WAV of 2000 frames, the sample the text's sampler loads.
    const std::string hit = monoWav(2000, kRate);
    writeFile(path("samples/hit.wav"), hit.data(), hit.size());
    const std::string text = "tempo 120\nrate 8000\nchannel lead\n  device FmSynth\n  note 1:1 A4 1\n"
                             "channel drums\n  device Sampler\n    sample \"hit.wav\"\n  note 1:2 C4 1\n"
                             "channel master\n  route lead\n  route drums\n";
    writeFile(path("song.txt"), text.data(), text.size());
    // The compiled song built with the same sample folder the command line gets through -I.
    const std::vector<std::uint8_t> compiled = synthplay::testing::compileWithSampleFiles(text, path("song.txt"), {path("samples")});
    writeFile(path("compiled.bin"), compiled.data(), compiled.size());

    ASSERT_EQ(run({"render", path("song.txt"), "-o", path("text.wav"), "--frames", "9000", "-I", path("samples")}).code, 0);
    ASSERT_EQ(run({"render", path("compiled.bin"), "-o", path("song.wav"), "--frames", "9000"}).code, 0);
    // Byte for byte, header included.
    EXPECT_EQ(bytesOf(path("text.wav")), bytesOf(path("song.wav")));

    // For info the sample folder is given as --samples.
    const CliRun textInfo = run({"info", path("song.txt"), "--samples", path("samples")});
    ASSERT_EQ(textInfo.code, 0) << textInfo.err;
    const std::string songInfo = run({"info", path("compiled.bin")}).out;
    // The first line names the file, which differs; everything after it must match.
    EXPECT_EQ(textInfo.out.substr(textInfo.out.find('\n')), songInfo.substr(songInfo.find('\n')));
}

// The version line, every command named in the general help, and the default block and tail in
// render's help.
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

namespace {

// Two FM voices summed by a master at unit route gains and unit gain: the
// master is exactly the sum of the two channels.
std::vector<std::uint8_t> summedSong() {
    // Three channels: two FM voices and the master, which is the last.
    SongData song = emptySong(3, kRate);
    for (int c = 0; c < 2; ++c) song.channels[static_cast<std::size_t>(c)].devices = {deviceEntry(DeviceType::FmSynth)};
    song.channels[0].events = {{0, NoteEvent::NoteOn, 57, 127}, {3000, NoteEvent::NoteOff, 57, 0}};
    song.channels[1].events = {{1000, NoteEvent::NoteOn, 64, 127}, {4000, NoteEvent::NoteOff, 64, 0}};
    // Only the second voice's parameter is swept, so the two stems differ.
    song.channels[1].lanes = {{0, 4, {{0, 0.0f}, {3000, 1.0f}}}};
    // Both voices reach the master at gain 1.0.
    song.channels[2].routes = {{0, 0, 1.0f}, {1, 0, 1.0f}};
    return encodeSongData(song);
}

// The float output of `channel` (-1: the master) in passes of `block`, cut to `frames`.
std::vector<float> channelRender(const std::vector<std::uint8_t>& bytes, int channel, int block, std::int64_t frames) {
    Song song(bytes);
    std::vector<float> pass(static_cast<std::size_t>(block) * 2), all;
    for (std::int64_t done = 0; done < frames; done += block) {
        song.render(pass.data(), block);
        if (channel >= 0) song.channelOutput(channel, pass.data());
        const std::int64_t keep = std::min<std::int64_t>(block, frames - done);
        all.insert(all.end(), pass.begin(), pass.begin() + keep * 2);
    }
    return all;
}

}  // namespace

// --start, --gain and --channel are checked against float renders made from frame 0, so a render
// starting mid-song must give exactly the samples a render from the beginning has at that frame.
TEST_F(Cli, StartGainAndChannelSelectWhatIsWritten) {
    // 30000 frames covers every slice below; the longest ends at 28000.
    const std::vector<float> master = channelRender(song, -1, kDefaultBlockFrames, 30000);
    const std::vector<float> synth = channelRender(song, 0, kDefaultBlockFrames, 30000);
    // Frames become sample indices by doubling, for the two channels.
    auto slice = [](const std::vector<float>& v, std::size_t fromFrame, std::size_t frames) {
        return std::vector<float>(v.begin() + static_cast<std::ptrdiff_t>(fromFrame * 2),
                                  v.begin() + static_cast<std::ptrdiff_t>((fromFrame + frames) * 2));
    };
    // dB to amplitude is 10^(dB/20): -6 dB gives about 0.501, 3.5 dB about 1.496.
    auto gained = [](std::vector<float> v, double db) {
        for (float& x : v) x = static_cast<float>(x * std::pow(10.0, db / 20.0));
        return v;
    };
    struct Case {
        std::vector<std::string> options;
        std::vector<float> expected;
    };
    // 0.25 s is 2000 frames; 0:01.5 is 12000; with a beat of 4000 frames, bar1:2 starts at 4000
    // and BAR1:1.5 half a beat in, at 2000; the last case starts at 4000 and keeps 2000 frames.
    const Case cases[] = {
        {{"--start", "0.25", "--frames", "3000"}, slice(master, 2000, 3000)},  // 0.25 s at 8000 Hz: from a pass's middle
        {{"--start", "1"}, slice(master, 8000, kLastEvent + 3 * kRate - 8000)},  // the default end stays where it was
        {{"--start", "0:01.5", "--frames", "100"}, slice(master, 12000, 100)},
        // Bars of four beats at 120 bpm: a beat is 4000 frames at 8000 Hz.
        {{"--start", "bar1:2", "--frames", "100"}, slice(master, 4000, 100)},
        {{"--start", "BAR1:1.5", "--frames", "100"}, slice(master, 2000, 100)},
        {{"--start", "bar1", "--frames", "100"}, slice(master, 0, 100)},
        {{"--gain", "-6", "--frames", "5000"}, gained(slice(master, 0, 5000), -6.0)},
        {{"--channel", "0", "--frames", "5000"}, slice(synth, 0, 5000)},
        {{"--channel", "0", "--gain", "3.5", "--start", "0.5", "--seconds", "0.25"}, gained(slice(synth, 4000, 2000), 3.5)},
    };
    for (const Case& c : cases) {
        // --float keeps the samples unclipped, so exact comparison holds even past full scale.
        std::vector<std::string> args = {"render", songPath, "-o", path("out.wav"), "--float"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliRun result = run(args);
        ASSERT_EQ(result.code, 0) << result.err;
        // Exact equality, gain included, so the command must scale in the same way as gained.
        EXPECT_EQ(readAudio(path("out.wav")).floats, c.expected) << c.options[0] << " " << c.options[1];
    }
}

// Renders summedSong with stems and checks that the two voices' stems add up to the master and
// that the master's stem is the -o file.
TEST_F(Cli, StemsOfAPlainMixAddUpToTheMaster) {
    const std::vector<std::uint8_t> summed = summedSong();
    writeFile(path("summed.bin"), summed.data(), summed.size());
    fs::create_directory(path("stems"));
    // Blocks of 300 frames, neither the default nor a divisor of the length.
    const CliRun result = run({"render", path("summed.bin"), "-o", path("master.wav"), "--float", "--stems", path("stems"), "--block", "300"});
    ASSERT_EQ(result.code, 0) << result.err;

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path("stems"))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // Stems are named by a two-digit channel number and then the device's name, or Mix for the
    // master.
    ASSERT_EQ(names, (std::vector<std::string>{"00-FmSynth.wav", "01-FmSynth.wav", "02-Mix.wav"}));

    const AudioFile master = readAudio(path("master.wav"));
    const AudioFile first = readAudio(path("stems/00-FmSynth.wav"));
    const AudioFile second = readAudio(path("stems/01-FmSynth.wav"));
    ASSERT_EQ(first.floats.size(), master.floats.size());
    ASSERT_EQ(second.floats.size(), master.floats.size());
    float loudest = 0.0f;
    for (std::size_t i = 0; i < master.floats.size(); ++i) {
        // Tolerance is one part in a million of the master plus 1e-9, room for the float rounding
        // of a different order of addition.
        EXPECT_NEAR(first.floats[i] + second.floats[i], master.floats[i], 1e-6f * std::fabs(master.floats[i]) + 1e-9f) << i;
        // Holds minus the largest magnitude found in either stem.
        loudest = std::min({loudest, -std::fabs(first.floats[i]), -std::fabs(second.floats[i])});
    }
    // A peak of more than 0.01 shows the stems carry sound.
    EXPECT_LT(loudest, -0.01f) << "the stems are silent and prove nothing";
    // The master's stem must equal the -o file exactly.
    EXPECT_EQ(readAudio(path("stems/02-Mix.wav")).floats, master.floats);
}

// Renders every format twice, more than a second apart, and expects identical bytes; lossless ones
// are also checked sample for sample.
TEST_F(Cli, EveryFormatGivesTheSameBytesOnEveryRun) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int major;
        bool exact;  // samples as rendered
    };
    const Case cases[] = {
        {"a.wav", {"--float"}, SF_FORMAT_WAV, true},  // float WAV carries a PEAK chunk unless told not to
        {"b.aiff", {"--float"}, SF_FORMAT_AIFF, true},
        {"c.flac", {}, SF_FORMAT_FLAC, true},
        {"d.caf", {}, SF_FORMAT_CAF, true},
        {"e.rf64", {"--float"}, SF_FORMAT_RF64, true},
        {"f.w64", {}, SF_FORMAT_W64, true},
        {"g.ogg", {}, SF_FORMAT_OGG, false},  // a random stream serial unless fixed
        {"h.opus", {}, SF_FORMAT_OGG, false},
        {"i.mp3", {}, SF_FORMAT_MPEG, false},
        {"j", {"--format", "au"}, SF_FORMAT_AU, true},
    };
    // Two rounds apart in time, as a clock in a header would show.
    for (const char* round : {"1", "2"}) {
        // Each case writes a file named after its round, so both rounds are kept for comparison.
        for (const Case& c : cases) {
            std::vector<std::string> args = {"render", songPath, "--frames", "16000", "-o", path(round + std::string(c.name))};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const CliRun result = run(args);
            ASSERT_EQ(result.code, 0) << c.name << ": " << result.err;
        }
        // 1.1 s is just over one second, so any time stamp of one-second resolution in a header
        // would differ between rounds.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    const Reference ref = referenceRender(song, kDefaultBlockFrames, 16000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Plain equality on the strings, so a failure does not print two whole files.
        EXPECT_TRUE(bytesOf(path(std::string("1") + c.name)) == bytesOf(path(std::string("2") + c.name))) << "the runs differ";
        const AudioFile file = readAudio(path(std::string("1") + c.name));
        // Only the major type is compared; .opus also lives in an Ogg container.
        EXPECT_EQ(file.info.format & SF_FORMAT_TYPEMASK, c.major);
        EXPECT_GT(file.info.frames, 0);
        // Only formats that keep samples as rendered are compared: floats against the master,
        // 16-bit against Song::render's output.
        if (c.exact) {
            if (file.floats.empty()) EXPECT_EQ(file.pcm, ref.pcm);
            else EXPECT_EQ(file.floats, ref.master);
        }
    }
}

// -o - must give standard output the same bytes as a file, and compile must do the same with its
// song.
TEST_F(Cli, StandardOutputGetsTheFileAndCompileToo) {
    ASSERT_EQ(run({"render", songPath, "-o", path("file.wav"), "--frames", "9000"}).code, 0);
    const CliRun piped = run({"render", songPath, "-o", "-", "--frames", "9000"});
    ASSERT_EQ(piped.code, 0) << piped.err;
    EXPECT_TRUE(piped.out == bytesOf(path("file.wav")));
    // Only the two named files may remain.
    EXPECT_EQ(entries(), (std::vector<std::string>{"file.wav", "song.bin"})) << "no file named - nor a spool left";

    const std::string text = run({"decompile", songPath}).out;
    writeFile(path("song.txt"), text.data(), text.size());
    ASSERT_EQ(run({"compile", path("song.txt"), "-o", path("again.bin")}).code, 0);
    const CliRun compiled = run({"compile", path("song.txt"), "-o", "-"});
    ASSERT_EQ(compiled.code, 0) << compiled.err;
    EXPECT_TRUE(compiled.out == bytesOf(path("again.bin")));
    EXPECT_FALSE(fs::exists(path("-")));
    // Checked in the process's working folder too, where a relative "-" would land.
    EXPECT_FALSE(fs::exists("-"));
}

// A song whose only event is at frame 2147483647 at 1000 Hz: the default length stops at 60
// minutes with a notice, while an asked-for length is kept.
TEST_F(Cli, TheDefaultLengthIsCappedAndAnExplicitOneHonoured) {
    // A channel without devices, its one event at the end of time: nothing to
    // hear, nothing that costs time to render.
    SongData far = emptySong(1, 1000);
    far.channels[0].events = {{2147483647, NoteEvent::NoteOn, 60, 100}};
    const std::vector<std::uint8_t> bytes = encodeSongData(far);
    writeFile(path("far.bin"), bytes.data(), bytes.size());

    const CliRun capped = run({"render", path("far.bin"), "-o", path("far.wav")});
    ASSERT_EQ(capped.code, 0) << capped.err;
    // 3600 s at 1000 Hz is 3600000 frames.
    EXPECT_EQ(readAudio(path("far.wav")).info.frames, 3600 * 1000);
    EXPECT_NE(capped.err.find("rendering 60 minutes (ask for more with --seconds or --frames)"), std::string::npos)
        << capped.err;
    // --quiet silences the notice.
    EXPECT_EQ(run({"render", path("far.bin"), "-o", path("far.wav"), "--quiet"}).err, "");

    const CliRun longer = run({"render", path("far.bin"), "-o", path("far.w64"), "--seconds", "3700"});
    ASSERT_EQ(longer.code, 0) << longer.err;
    // 3700 s at 1000 Hz is 3700000 frames, past the cap, and no notice.
    EXPECT_EQ(readAudio(path("far.w64")).info.frames, 3700 * 1000);
    EXPECT_EQ(longer.err, "");
}

// Renders at the lowest and highest rates with no options and expects the default length of the
// last event plus three seconds.
TEST_F(Cli, TheLowestAndHighestRatesRenderWithTheDefaults) {
    for (const int rate : {1000, 192000}) {
        SongData data = emptySong(2, rate);
        data.channels[0].devices = {deviceEntry(DeviceType::FmSynth)};
        // The note-off falls half a second in, at rate / 2 frames.
        data.channels[0].events = {{0, NoteEvent::NoteOn, 57, 100}, {rate / 2, NoteEvent::NoteOff, 57, 0}};
        data.channels[1].routes = {{0, 0, 1.0f}};
        const std::vector<std::uint8_t> bytes = encodeSongData(data);
        writeFile(path("rate.bin"), bytes.data(), bytes.size());
        const CliRun result = run({"render", path("rate.bin"), "-o", path("rate.wav")});
        ASSERT_EQ(result.code, 0) << rate << ": " << result.err;
        const AudioFile file = readAudio(path("rate.wav"));
        EXPECT_EQ(file.info.samplerate, rate);
        EXPECT_EQ(file.info.frames, rate / 2 + 3 * rate);
        // The expected render uses the smaller of the rate and the default block, since a block
        // may not exceed one second: at 1000 Hz that is 1000 frames.
        EXPECT_EQ(file.pcm, referenceRender(bytes, std::min(rate, kDefaultBlockFrames), rate / 2 + 3 * rate).pcm) << rate;
    }
}

// Accepted: plain seconds, M:SS and H:MM:SS with fractions in the last field only; refused: empty,
// negative, an empty field, fractional minutes, two dots, four fields, an exponent and a lone dot.
TEST(ClockTime, SecondsMinutesAndHours) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"90", 90.0}, {"2.25", 2.25}, {"1:30.5", 90.5}, {"0:00.25", 0.25}, {"1:02:03", 3723.0},
        {"", std::nullopt}, {"-1", std::nullopt}, {":5", std::nullopt}, {"1:", std::nullopt}, {"1.5:00", std::nullopt},
        {"1.2.3", std::nullopt}, {"1:2:3:4", std::nullopt}, {"1e3", std::nullopt}, {".", std::nullopt},
    };
    for (const auto& [text, seconds] : cases) EXPECT_EQ(parseClockTime(text), seconds) << text;
}

namespace {

// smallSong with a title, channel names and a device label.
std::vector<std::uint8_t> namedSong(std::vector<std::string> channelNames) {
    // smallSong's data with names added; each channel's list of labels matches its devices: bell
    // for channel 0's one device, none for the master.
    SongData song = parseSongData(smallSong());
    song.names.title = "Amber Static";
    song.names.channels = std::move(channelNames);
    song.names.deviceLabels = {{"bell"}, {}};
    return encodeSongData(song);
}

// The kind of a name without following a link: what is there after a command.
char kindOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return '-';
    if (S_ISLNK(info.st_mode)) return 'l';
    if (S_ISCHR(info.st_mode)) return 'c';
    if (S_ISFIFO(info.st_mode)) return 'p';
    if (S_ISDIR(info.st_mode)) return 'd';
    return S_ISREG(info.st_mode) ? 'f' : '?';
}

// Reads a pipe to its end on a thread of its own, from before the writer
// opens it; release() ends the wait of a reader whose writer never came.
class PipeReader {
public:
    // The thread starts in the initializer list; fifo and got are declared before thread, so both
    // exist before it runs. The open for reading blocks until a writer opens the fifo.
    explicit PipeReader(fs::path fifo) : fifo(std::move(fifo)), thread([this] {
        const int fd = ::open(this->fifo.c_str(), O_RDONLY);
        char chunk[65536];
        // Reads until every writer has closed, so got holds all that was written.
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
        ::close(fd);
    }) {}
    // A non-blocking open for writing succeeds only while the fifo has a reader, including one
    // still waiting in open, and closing it at once ends that wait with no data; when the reader
    // has already finished the open fails and nothing is done.
    std::string release() {
        const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (unblock >= 0) ::close(unblock);
        // Joined before returning, so got is complete and no longer being appended to.
        thread.join();
        return got;
    }

private:
    fs::path fifo;
    std::string got;
    std::thread thread;
};

}  // namespace

// Outputs that are not plain new files: each kept as what it is and written
// through, or refused before any rendering with nothing written.
TEST_F(Cli, OutputsNeverReplaceWhatTheirPathPointsAt) {
    // A device node of our own in the folder: the null device, never /dev/null itself.
    const bool haveDevice = ::mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    const std::string text = "tempo 90\nrate 8000\nchannel a\n  device FmSynth\n  note 1:1 A4 1\n";
    writeFile(path("song.txt"), text.data(), text.size());
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(const std::string& target)> command;
        std::string magic;  // what the output starts with
    };
    // Four writers of files, each with the bytes its output must start with; "\x89PNG" begins
    // every PNG file.
    const Case commands[] = {
        {"render -o", [&](const std::string& t) { return std::vector<std::string>{"render", songPath, "-o", t, "--format", "wav"}; }, "RIFF"},
        {"--spectrogram", [&](const std::string& t) { return std::vector<std::string>{"render", songPath, "--spectrogram", t}; }, "\x89PNG"},
        {"--waveform", [&](const std::string& t) { return std::vector<std::string>{"render", songPath, "--waveform", t}; }, "\x89PNG"},
        {"compile -o", [&](const std::string& t) { return std::vector<std::string>{"compile", path("song.txt"), "-o", t}; }, std::string("Z\0\0\0", 4)},
    };
    for (const Case& c : commands) {
        SCOPED_TRACE(c.name);
        const std::string& magic = c.magic;
        if (haveDevice) {
            // Writing to the device must succeed and leave a character device in its place.
            const CliRun device = run(c.command(path("null")));
            EXPECT_EQ(device.code, 0) << device.err;
            EXPECT_EQ(kindOf(path("null")), 'c') << "the device node was replaced";
        }
        // A pipe gets the whole output, as it is.
        ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0666), 0);
        // The reader waits before the command starts, so the command's open for writing finds a
        // reader.
        PipeReader reader(path("fifo"));
        const CliRun piped = run(c.command(path("fifo")));
        // The command has returned and closed its end, so the reader has read to the end.
        const std::string got = reader.release();
        EXPECT_EQ(piped.code, 0) << piped.err;
        EXPECT_EQ(kindOf(path("fifo")), 'p');
        EXPECT_EQ(got.substr(0, magic.size()), magic);
        fs::remove(path("fifo"));

        // A link stays a link; its target is replaced, or made when missing.
        writeFile(path("target"), "old", 3);
        fs::create_symlink("target", path("link"));
        fs::create_symlink("missing", path("dangling"));
        EXPECT_EQ(run(c.command(path("link"))).code, 0);
        EXPECT_EQ(run(c.command(path("dangling"))).code, 0);
        EXPECT_EQ(kindOf(path("link")), 'l');
        EXPECT_EQ(kindOf(path("dangling")), 'l');
        // The output went through each link: the old file was replaced and the missing one
        // created.
        EXPECT_EQ(bytesOf(path("target")).substr(0, magic.size()), magic);
        EXPECT_EQ(bytesOf(path("missing")).substr(0, magic.size()), magic);
        // Removed so the next command starts with none of them.
        for (const char* name : {"target", "link", "dangling", "missing"}) fs::remove(path(name));
    }
}

// Each output that names an input, one of a text's samples or included files, or another output,
// must fail with status 1 before anything is written or changed.
TEST_F(Cli, OutputsNamingAnInputOrEachOtherAreRefusedBeforeAnythingIsWritten) {
    const std::string kick = synthplay::testing::monoWav(400, kRate);
    writeFile(path("kick.wav"), kick.data(), kick.size());
    const std::string text = "tempo 90\nrate 8000\nchannel drums\n  device Sampler\n    sample kick.wav\n  note 1:1 C4 1\n";
    writeFile(path("song.txt"), text.data(), text.size());
    // main.txt includes song.txt, so song.txt and its sample kick.wav are inputs of main.txt too.
    const std::string includer = "include \"song.txt\"\n";
    writeFile(path("main.txt"), includer.data(), includer.size());
    // A link to the song, and one to x.wav, which does not exist yet.
    fs::create_symlink("song.bin", path("song-link.bin"));
    fs::create_symlink("x.wav", path("x-link.wav"));
    fs::create_directory(path("stems"));
    // The name the first stem of smallSong would get in stems.
    const std::string stem = (dir / "stems" / "00-FmSynth.wav").string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The same file is recognized through a link, through ./ in a path, and through a link whose
    // target does not exist yet.
    const Case cases[] = {
        {{"render", songPath, "-o", songPath, "--format", "wav"}, songPath + ": -o names the same file as the input"},
        {{"render", songPath, "-o", path("song-link.bin"), "--format", "wav"}, "-o names the same file as the input"},
        {{"render", songPath, "--waveform", songPath}, "--waveform names the same file as the input"},
        {{"render", path("song.txt"), "-o", path("kick.wav")}, "-o names the same file as the input " + path("kick.wav")},
        {{"compile", path("song.txt"), "-o", path("song.txt")}, "-o names the same file as the input"},
        {{"compile", path("song.txt"), "-o", path("kick.wav")}, "-o names the same file as the input"},
        {{"render", path("main.txt"), "-o", path("song.txt"), "--format", "wav"},
         "-o names the same file as the input " + path("song.txt")},
        {{"compile", path("main.txt"), "-o", path("song.txt")}, "-o names the same file as the input"},
        {{"play", path("main.txt"), "--log", path("kick.wav")}, "--log names the same file as the input"},
        {{"play", path("song.txt"), "--log", path("nodir/log.txt")}, "cannot create a file in " + path("nodir")},
        {{"render", songPath, "-o", path("x.wav"), "--spectrogram", path("x.wav")}, "--spectrogram names the same file as -o"},
        {{"render", songPath, "-o", path("x.wav"), "--waveform", path("x-link.wav")}, "--waveform names the same file as -o"},
        {{"render", songPath, "-o", path("w.png"), "--format", "wav", "--spectrogram", path("s.png"), "--waveform", path("./s.png")},
         "--waveform names the same file as --spectrogram"},
        {{"render", songPath, "-o", stem, "--stems", path("stems")}, "--stems names the same file as -o"},
        // A picture's missing folder is found before the render, not after it.
        {{"render", songPath, "-o", path("x.wav"), "--spectrogram", path("nodir/s.png")},
         path("nodir/s.png") + ": cannot create a file in " + path("nodir")},
    };
    // Every case must leave this listing unchanged.
    const std::vector<std::string> before = entries();
    const std::string songBytes = bytesOf(songPath);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 1]);
        const CliRun result = run(c.args);
        EXPECT_EQ(result.code, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(entries(), before);
        // No stem is written before the refusal.
        EXPECT_TRUE(fs::is_empty(path("stems")));
    }
    // The inputs named as outputs keep their bytes.
    EXPECT_EQ(bytesOf(songPath), songBytes);
    EXPECT_EQ(bytesOf(path("song.txt")), text);
}

// Inputs that would block an open or are not files at all are refused at
// once, a text's samples with the line that names them.
TEST_F(Cli, InputsThatAreNotRegularFilesAreRefusedWithoutWaiting) {
    // A fifo, a folder named like a sample, and two links that point at each other.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0666), 0);
    fs::create_directory(path("folder.wav"));
    fs::create_symlink("loop-b.wav", path("loop-a.wav"));
    fs::create_symlink("loop-a.wav", path("loop-b.wav"));
    struct Case {
        std::string sample;  // written into song.txt first, when given
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {"", {"info", path("fifo")}, path("fifo") + ": is a pipe, not a file"},
        {"", {"render", path("fifo"), "-o", path("x.wav")}, path("fifo") + ": is a pipe, not a file"},
        {"", {"compile", path("fifo"), "-o", path("x.bin")}, path("fifo") + ": is a pipe, not a file"},
        {"", {"info", path("loop-a.wav")}, path("loop-a.wav") + ": is a loop of symbolic links"},
        {"fifo", {"compile", path("song.txt"), "-o", path("x.bin")}, path("song.txt") + ":5:12: " + path("fifo") + " is a pipe, not a sound file"},
        {"folder.wav", {"info", path("song.txt")}, path("song.txt") + ":5:12: " + path("folder.wav") + " is a directory"},
        {"loop-a.wav", {"info", path("song.txt")}, path("song.txt") + ":5:12: " + path("loop-a.wav") + " is a loop of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // song.txt is rewritten only for the cases that give a sample.
        if (!c.sample.empty()) {
            const std::string text = "tempo 90\nrate 8000\nchannel drums\n  device Sampler\n    sample " + c.sample + "\n";
            writeFile(path("song.txt"), text.data(), text.size());
        }
        // A fifo opened for reading with no writer would block, so this call would not return if
        // it were opened.
        const CliRun result = run(c.args);
        EXPECT_EQ(result.code, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // No case writes the compiled output.
    EXPECT_FALSE(fs::exists(path("x.bin")));
}

// The compiler and the loader of a text must both refuse a byte that is not text, at the same line
// and column.
TEST_F(Cli, CompileRefusesTextsTheLoaderRefusesAtTheSamePlace) {
    struct Case {
        std::string text;
        std::string compileError;  // after "<file>:"
        std::string loaderError;
    };
    // The length of 29 keeps the NUL byte a plain string literal would end at, and ends the text
    // on it; "channel a" is nine characters, so it sits at column 10.
    const Case cases[] = {
        {"tempo 90\nrate 8000\n# caf\xe9\n", "3:6: byte 0xe9 is not UTF-8", "line 3, column 6 holds byte 0xe9"},
        {std::string("tempo 90\nrate 8000\nchannel a\0\n", 29), "3:10: a NUL byte", "line 3, column 10 holds byte 0x00"},
        {"tempo 90\nrate 8000\n# \xed\xa0\x80\n", "3:3: byte 0xed is not UTF-8", "line 3, column 3 holds byte 0xed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compileError);
        writeFile(path("bad.txt"), c.text.data(), c.text.size());
        const CliRun compiled = run({"compile", path("bad.txt"), "-o", path("bad.bin")});
        EXPECT_EQ(compiled.code, 1);
        // The compiler gives the place as line:column right after the file's name.
        EXPECT_EQ(compiled.err.rfind("synthplay: " + path("bad.txt") + ":" + c.compileError, 0), 0u) << compiled.err;
        EXPECT_FALSE(fs::exists(path("bad.bin")));
        const CliRun loaded = run({"info", path("bad.txt")});
        EXPECT_EQ(loaded.code, 1);
        // The loader, used by info, gives the same place in words.
        EXPECT_NE(loaded.err.find(c.loaderError), std::string::npos) << loaded.err;
    }
}

// A 5005-byte word beginning with a terminal escape must come out escaped and cut, and the whole
// error text stays short.
TEST_F(Cli, MessagesCutLongWordsAndShowControlCharactersEscaped) {
    const std::string word = "\x1b[31m" + std::string(5000, 'x');
    const std::string text = "tempo 90\nrate 8000\nchannel a\n  device FmSynth\n  note 1:1 " + word + " 1\n";
    writeFile(path("song.txt"), text.data(), text.size());
    const CliRun result = run({"compile", path("song.txt"), "-o", path("x.bin")});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
    // The escape byte becomes the four characters \x1b, and ESC, [, 3, 1 and m are five
    // characters, so 35 x make up the 40 kept before the dots.
    EXPECT_NE(result.err.find("'\\x1b[31m" + std::string(35, 'x') + "...'"), std::string::npos) << result.err;
    EXPECT_LT(result.err.size(), 400u);
}

// Prefixes every line with the program's name, adds one final newline without doubling it, and
// escapes control bytes.
TEST(ProgramMessage, PutsTheProgramNameBeforeEveryLineOfAPrintableMessage) {
    const struct {
        const char* message;
        const char* printed;
    } cases[] = {
        {"song.bin: byte 4: bad rate", "synthplay: song.bin: byte 4: bad rate\n"},
        {"a.txt:1:1: one\na.txt:2:1: two", "synthplay: a.txt:1:1: one\nsynthplay: a.txt:2:1: two\n"},
        {"ends in a newline\n", "synthplay: ends in a newline\n"},
        {"bell \x07\nnext", "synthplay: bell \\x07\nsynthplay: next\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(programMessage(c.message), c.printed) << c.message;
}

// A quoted word is kept up to 40 characters; a longer one is cut to 40 and followed by three dots.
TEST(PrintableMessage, CutsLongQuotedWordsAndEscapesWhatATerminalWouldObey) {
    const std::string forty(40, 'a');
    struct Case {
        std::string in;
        std::string out;
    };
    // 39 a and two two-byte characters are 41 characters, so one character is dropped and the cut
    // falls after the first of them, 41 bytes in. Tab, CR, DEL, a two-byte C1 control and a lone
    // byte that is not UTF-8 are escaped byte by byte, while newlines and valid UTF-8 text are
    // kept.
    const Case cases[] = {
        {"bad note 'C#4'", "bad note 'C#4'"},
        {"bad note '" + forty + "'", "bad note '" + forty + "'"},
        {"bad note '" + forty + "b': write", "bad note '" + forty + "...': write"},
        // Characters, not bytes: a cut never splits one.
        {"'" + std::string(45, 'a') + "\xc3\xa9'", "'" + forty + "...'"},
        {"'" + std::string(39, 'a') + "\xc3\xa9\xc3\xa9'", "'" + std::string(39, 'a') + "\xc3\xa9...'"},
        // An apostrophe inside prose opens no word to cut.
        {"the new version's rate " + std::string(60, 'x') + " differs", "the new version's rate " + std::string(60, 'x') + " differs"},
        {"name \x1b]0;title\x07 here", "name \\x1b]0;title\\x07 here"},
        {"tab\there\r\x7f", "tab\\x09here\\x0d\\x7f"},
        {"C1 \xc2\x9b" "31m and \xe9 alone", "C1 \\xc2\\x9b31m and \\xe9 alone"},
        {"two lines\nkept", "two lines\nkept"},
        {"Überleitung ♪", "Überleitung ♪"},
    };
    for (const Case& c : cases) EXPECT_EQ(printableMessage(c.in), c.out) << c.in;
}

namespace {

// Runs the program through the shell; returns its exit status and error text.
std::pair<int, std::string> shell(const std::string& command, const fs::path& errFile) {
    // Standard error goes to errFile; an end by signal gives -1 instead of an exit status.
    const int status = std::system((command + " 2> '" + errFile.string() + "'").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, synthplay::testing::readFile(errFile)};
}

}  // namespace

// With channel names the table gains a name column and the title line appears; device labels show
// after as.
TEST_F(Cli, InfoShowsTheTitleChannelNamesAndDeviceLabels) {
    const std::vector<std::uint8_t> named = namedSong({"lead", "master"});
    writeFile(path("named.bin"), named.data(), named.size());
    const CliRun result = run({"info", path("named.bin")});
    ASSERT_EQ(result.code, 0) << result.err;
    const std::string expected = path("named.bin") + "\n"
                                 "  title        Amber Static\n"
                                 "  tempo        120 bpm\n"
                                 "  sample rate  8000 Hz\n"
                                 "  length       4000 frames to the last event (0.500 s)\n"
                                 "  channels     2 (the last is the master)\n"
                                 "\n"
                                 "  channel  name    gain  events  lanes  routes  devices\n"
                                 "        0  lead    1          4      1  -       FmSynth as bell\n"
                                 "        1  master  16         0      0  0*0.75  -\n";
    EXPECT_EQ(result.out, expected);

    // Labels alone add no name column; a channel without a name shows "-".
    SongData labelled = parseSongData(named);
    labelled.names.channels = {"", "master"};
    const std::vector<std::uint8_t> bytes = encodeSongData(labelled);
    writeFile(path("labelled.bin"), bytes.data(), bytes.size());
    EXPECT_NE(run({"info", path("labelled.bin")}).out.find("        0  -       1          4"), std::string::npos);
}

// Stem files take the channel's name in file-name form, or the device's name when the channel has
// none; --channel takes a name as well as a number.
TEST_F(Cli, StemsAndChannelTakeTheChannelNames) {
    SongData song = parseSongData(summedSong());
    song.names.channels = {"", "bass line/2", "master"};
    const std::vector<std::uint8_t> bytes = encodeSongData(song);
    writeFile(path("named.bin"), bytes.data(), bytes.size());
    fs::create_directory(path("stems"));
    ASSERT_EQ(run({"render", path("named.bin"), "--stems", path("stems"), "--frames", "100"}).code, 0);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path("stems"))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"00-FmSynth.wav", "01-bass_line_2.wav", "02-master.wav"}));

    // A name selects the same channel as its number.
    ASSERT_EQ(run({"render", path("named.bin"), "--channel", "bass line/2", "-o", path("by-name.wav"), "--float"}).code, 0);
    ASSERT_EQ(run({"render", path("named.bin"), "--channel", "1", "-o", path("by-number.wav"), "--float"}).code, 0);
    EXPECT_EQ(bytesOf(path("by-name.wav")), bytesOf(path("by-number.wav")));

    song.names.channels = {"drums", "drums", "master"};
    const std::vector<std::uint8_t> twice = encodeSongData(song);
    writeFile(path("twice.bin"), twice.data(), twice.size());
    struct Case {
        std::string song;
        std::string channel;
        std::string message;
    };
    // An unknown name lists the names there are and the number range, a duplicate name asks for a
    // number, and a song with no names asks for a number.
    const Case refused[] = {
        {path("named.bin"), "bass", "--channel bass: " + path("named.bin") +
                                        " has no channel of that name (its names: bass line/2, master; or a number 0..2)"},
        {path("named.bin"), "3", "--channel 3: " + path("named.bin") + " has channels 0..2"},
        {path("twice.bin"), "drums", "--channel drums: " + path("twice.bin") +
                                         " has 2 channels of that name (0 and 1); give its number"},
        {songPath, "lead", "--channel lead: " + songPath + " names no channels; give a number 0..1"},
    };
    for (const Case& c : refused) {
        const CliRun result = run({"render", c.song, "--channel", c.channel, "-o", path("refused.wav")});
        // Each refusal is status 2 and writes no output.
        EXPECT_EQ(result.code, 2) << c.channel;
        EXPECT_NE(result.err.find("synthplay: " + c.message + "\n"), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(path("refused.wav")));
    }
}

// Separators, leading dots and characters many file systems refuse become nothing or an
// underscore; the result is at most 64 bytes.
TEST(StemNames, ChannelNamesBecomeSafeFileNameParts) {
    const std::pair<std::string, std::string> cases[] = {
        {"lead", "lead"},
        {"bass line", "bass_line"},
        {"Kick+Snare v1.2", "Kick+Snare_v1.2"},
        {"../../etc/passwd", "etc_passwd"},
        {".hidden", "hidden"},
        {"a:b*c?d\"e<f>g|h\\i", "a_b_c_d_e_f_g_h_i"},
        {"ドラム", "ドラム"},
        {"", ""},
        {"_ _ _", ""},
        {"..", ""},
        {std::string(70, 'x'), std::string(64, 'x')},
        // Cut at 64 bytes, but never inside a character: 21 three-byte ones.
        {std::string("a") + [] { std::string s; for (int i = 0; i < 30; ++i) s += "ド"; return s; }(),
         std::string("a") + [] { std::string s; for (int i = 0; i < 21; ++i) s += "ド"; return s; }()},
    };
    for (const auto& [name, part] : cases) EXPECT_EQ(fileNamePart(name), part) << name;
}

// Once the compiler writes the names of a text, they reach the compiled file;
// --no-metadata leaves them out and the records stay the same.
TEST_F(Cli, CompiledTextsCarryTheirNamesUnlessAskedNotTo) {
    // A title, channel names and a device label, all of which the compiled song can carry.
    const std::string text = "title \"Amber Static\"\ntempo 120\nrate 8000\nchannel lead\n  device FmSynth as bell\n"
                             "  note 1:1 A4 1\nchannel master\n  route lead\n";
    writeFile(path("song.txt"), text.data(), text.size());
    ASSERT_EQ(run({"compile", path("song.txt"), "-o", path("named.bin")}).code, 0);
    ASSERT_EQ(run({"compile", "--no-metadata", path("song.txt"), "-o", path("bare.bin")}).code, 0);
    const std::string named = bytesOf(path("named.bin")), bare = bytesOf(path("bare.bin"));
    // The names make the named file longer than the bare one.
    ASSERT_GT(named.size(), bare.size());
    // The bare file is a prefix of the named one, so the names follow the records as a chunk
    // starting with NAME.
    EXPECT_EQ(named.substr(0, bare.size()), bare);
    EXPECT_EQ(named.substr(bare.size(), 4), "NAME");
    // Parsed back from the named file's bytes to read the names.
    const SongData parsed = parseSongData(std::span(reinterpret_cast<const std::uint8_t*>(named.data()), named.size()));
    EXPECT_EQ(parsed.names.title, "Amber Static");
    EXPECT_EQ(parsed.names.channels, (std::vector<std::string>{"lead", "master"}));
    EXPECT_EQ(parsed.names.deviceLabels, (std::vector<std::vector<std::string>>{{"bell"}, {}}));

    // The text and its compiled file show the same names.
    const CliRun fromText = run({"info", path("song.txt")});
    const CliRun fromFile = run({"info", path("named.bin")});
    // Compared from the first newline on, past the line naming each file.
    EXPECT_EQ(fromText.out.substr(fromText.out.find('\n')), fromFile.out.substr(fromFile.out.find('\n')));
    EXPECT_NE(fromFile.out.find("FmSynth as bell"), std::string::npos) << fromFile.out;
}

// Runs the program with standard output sent to /dev/full, where each write fails with no space
// left, and expects status 1 and the cause for every command that prints.
TEST_F(Cli, AFailedWriteToStandardOutputFailsTheCommandWithItsCause) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // The real program, run through the shell so its standard output can be redirected.
    const std::string program = "'" + synthplay::testing::programPath().string() + "'";
    const std::string commands[] = {"decompile", "info", "info --params", "--help", "compile '" + path("t.txt") + "' -o -"};
    for (const std::string& args : commands) {
        SCOPED_TRACE(args);
        // 29 bytes: the three lines, newlines included; rewritten on every round.
        writeFile(path("t.txt"), "tempo 90\nrate 8000\nchannel a\n", 29);
        const auto [code, err] = shell(program + " " + args + " > /dev/full", dir / "err.txt");
        EXPECT_EQ(code, 1);
        EXPECT_NE(err.find("standard output: cannot write"), std::string::npos) << err;
        EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    }
    // Written whole, it succeeds.
    EXPECT_EQ(shell(program + " decompile > /dev/null", dir / "err.txt").first, 0);
}

// The whole file of -o - is spooled in TMPDIR first, so a TMPDIR that does not exist fails with
// status 1 naming it, and one that exists succeeds.
TEST_F(Cli, TheSpoolOfStandardOutputIsInTmpdirAndNamedWhenItFails) {
    const std::string program = "'" + synthplay::testing::programPath().string() + "'";
    const auto [code, err] = shell("TMPDIR='" + path("no-such-folder") + "' " + program + " render '" + songPath +
                                       "' -o - > /dev/null",
                                   dir / "err.txt");
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find("cannot create a spool file in " + path("no-such-folder")), std::string::npos) << err;
    EXPECT_EQ(shell("TMPDIR='" + dir.string() + "' " + program + " render '" + songPath + "' -o - > /dev/null",
                    dir / "err.txt")
                  .first,
              0);
}

// The whole file waits in the spool, then the pipe fills and the write
// blocks: SIGTERM still ends it, with the signal's status.
TEST_F(Cli, AStalledReaderOfStandardOutputCannotHoldOffSigterm) {
    // The child's standard output will be this pipe, which the parent does not read.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    // In the child: standard output becomes the pipe's write end, then the process is replaced by
    // the program.
    if (child == 0) {
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[0]);
        ::close(ends[1]);
        // If exec fails, the child ends with 127, and the test then finds no full pipe and no
        // signal status.
        const std::string program = synthplay::testing::programPath().string();
        ::execl(program.c_str(), program.c_str(), "render", songPath.c_str(), "-o", "-", "--seconds", "30", "--quiet",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ends[1]);
    // Full: the writer is blocked.
    const bool full = synthplay::testing::waitFor([&] {
        int queued = 0;
        // FIONREAD gives the bytes waiting in the pipe; 65536 is the usual pipe capacity on Linux,
        // so the writer cannot write more.
        return ::ioctl(ends[0], FIONREAD, &queued) == 0 && queued >= 65536;
    });
    // A moment more, so the writer is inside its blocked write when the signal arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(child, SIGTERM);
    int status = 0;
    // Polls with WNOHANG so a child that does not end cannot hang the test; one that survives is
    // killed and reaped.
    const bool ended = synthplay::testing::waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ::close(ends[0]);
    EXPECT_TRUE(full);
    ASSERT_TRUE(ended) << "SIGTERM did not end a blocked write";
    ASSERT_TRUE(WIFEXITED(status));
    // 128 plus SIGTERM's 15 is 143.
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
}
