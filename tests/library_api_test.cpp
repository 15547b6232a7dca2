// The C interface: renders as the command line does, live notes as song events, metadata, control and misuse.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/cli.h"
#include "data/embedded_song.h"
#include "engine/song.h"
#include "synthplay/synthplay.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Frees the song however a test ends.
struct SongHandle {
    // Each SongHandle owns a song made by sp_song_new and frees it once, so a test that stops
    // early on a failed ASSERT leaks nothing.
    sp_song* song = sp_song_new();
    // sp_song_free also accepts a null song (the misuse test calls it with nullptr), so this
    // destructor needs no check of its own.
    ~SongHandle() { sp_song_free(song); }
    // The implicit conversion lets a SongHandle be passed straight to any sp_song_* call that
    // takes an sp_song*.
    operator sp_song*() const { return song; }
};

// Wraps sp_load_options: sp_load_options_init fills every field first, and only render_threads and
// block_frames are overwritten afterwards. Any other field a test sets directly on `o` is left as
// it is.
struct Options {
    sp_load_options o;
    explicit Options(int threads = 0, int block = 0) {
        sp_load_options_init(&o);
        o.render_threads = threads;
        o.block_frames = block;
    }
    // Overloading unary & lets a call write &Options(threads) inline. The temporary lives until
    // the end of the full expression, so the pointer stays valid for the whole load call.
    const sp_load_options* operator&() const { return &o; }
};

// Passes the string's bytes and length with no terminator; options defaults to nullptr, the same
// as a load with no options.
int loadText(sp_song* song, const std::string& text, const sp_load_options* options = nullptr) {
    return sp_song_load_memory(song, text.data(), text.size(), options);
}

// Allocates two floats per frame for interleaved stereo, so 30000 frames need 60000 floats. If the
// call returns anything other than `frames`, the song's error message is reported, and the buffer
// is still returned so the test can carry on.
std::vector<float> renderFloat(sp_song* song, std::int64_t frames) {
    std::vector<float> out(static_cast<std::size_t>(frames) * 2);
    EXPECT_EQ(sp_song_render_float(song, out.data(), frames), frames) << sp_song_error(song);
    return out;
}

// Renders in calls of the given lengths, one after another.
std::vector<float> renderInCalls(sp_song* song, const std::vector<int>& calls) {
    // Concatenates the interleaved parts in call order. The result is compared with one long
    // render to show that the split into calls does not change the output.
    std::vector<float> all;
    for (const int n : calls) {
        const std::vector<float> part = renderFloat(song, n);
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Gives each test a fresh directory of its own and removes it, with everything in it, afterwards.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place. That is why the writable string is passed
        // through data(), and why the modified string, not the pattern, becomes `dir`.
        std::string pattern = (fs::temp_directory_path() / "synthplay-library-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Reads a whole sound file as interleaved 16-bit samples, info.frames times info.channels of them:
// 100000 stereo frames give 200000 values.
std::vector<std::int16_t> readPcm16(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // An unreadable file yields an empty vector, so the caller's size assertion fails cleanly
    // instead of the code reading through a null handle.
    if (file == nullptr) return {};
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

// Two synthesizers that draw from the random source (start phases, unison),
// a bus and the master; `keys` takes the notes under test.
std::string liveSong(const std::string& keyEvents) {
    // The channel order is fixed: lead is 0, keys is 1 (where sendNote sends), pad is 2 and master
    // is 3. keyEvents is inserted after the keys' devices, so its event lines belong to the keys
    // channel. The master sums the three routes and halves them.
    return "tempo 120\nrate 44100\n"
           "channel lead\n  device FmSynth\n    set unisonVoices 3\n  on @100 60\n  off @30000 60\n  on @41000 64\n"
           "channel keys\n  device FmSynth\n    set unisonVoices 2\n  device Distortion\n" +
           keyEvents +
           "channel pad\n  device AnalogSynth\n  on @5000 48\n  off @60000 48\n"
           "channel master\n  route lead\n  route keys\n  route pad\n  gain 0.5\n";
}

// One key event at an absolute song frame; velocity is only used when `on` is true.
struct LiveNote {
    std::int64_t frame;
    bool on;
    int note;
    int velocity;
};

// The list is not in frame order (1023 comes after 1500), and it holds pairs that share a frame
// (1500 and 20480). It also holds an on at 1023 and an off at 1024 on either side of the first
// 1024-frame boundary, so same-frame ordering and block edges are both exercised.
const std::vector<LiveNote> kLiveNotes = {
    {0, true, 62, 100},    {1500, true, 65, 90},   {1500, false, 62, 0},  {1023, true, 70, 127},
    {1024, false, 70, 0},  {9000, false, 65, 0},   {20480, true, 72, 64}, {20480, true, 76, 64},
    {33333, false, 72, 0}, {40000, false, 76, 0},  {50001, true, 79, 5},  {61000, false, 79, 0},
};

// Writes each event in the song's text syntax, indented under the keys channel. For example,
// {1500, true, 65, 90} becomes "  on @1500 65 90" and {1500, false, 62, 0} becomes "  off @1500
// 62".
std::string asEvents(const std::vector<LiveNote>& notes) {
    std::string text;
    for (const LiveNote& n : notes) {
        // Events are written in list order, the same order in which sendNote issues them within a
        // call, so events at the same frame keep their relative order in both forms.
        text += n.on ? "  on @" + std::to_string(n.frame) + " " + std::to_string(n.note) + " " + std::to_string(n.velocity) + "\n"
                     : "  off @" + std::to_string(n.frame) + " " + std::to_string(n.note) + "\n";
    }
    return text;
}

// Always targets channel 1 (keys). The offset counts from the song's current position, not from
// frame 0.
int sendNote(sp_song* song, const LiveNote& n, std::int64_t offset) {
    return n.on ? sp_song_note_on(song, 1, n.note, n.velocity, offset) : sp_song_note_off(song, 1, n.note, offset);
}

}  // namespace

// --- rendering ----------------------------------------------------------------

using LibraryRender = TempFolder;

TEST_F(LibraryRender, EmbeddedSongMatchesTheCommandLineInAnyCallLengths) {
    // 100000 frames is more than the sum needed to reach every call length listed below and ends
    // exactly where those calls end.
    constexpr int kFrames = 100000;
    const fs::path wav = dir / "cli.wav";
    std::ostringstream out, err;
    // Renders the embedded song through the command-line entry point into a 16-bit WAV file, which
    // serves as the reference.
    ASSERT_EQ(synthplay::runCli({"render", "-q", "--frames", std::to_string(kFrames), "-o", wav.string()}, out, err, false), 0)
        << err.str();
    const std::vector<std::int16_t> expected = readPcm16(wav);
    // 16-bit stereo, so two samples per frame.
    ASSERT_EQ(expected.size(), std::size_t{kFrames} * 2);

    const std::span<const std::uint8_t> bytes = synthplay::embeddedSong();
    // Calls shorter and longer than a block and than the engine's calls, and 0.
    const std::vector<int> calls = {1, 1023, 0, 4000, 32768, 40000, 22208};
    for (const int threads : {1, 2}) {
        SongHandle song;
        // Both thread counts must produce bit-identical output; rendering in parallel may not
        // change any sample.
        ASSERT_EQ(sp_song_load_memory(song, bytes.data(), bytes.size(), &Options(threads)), SP_OK) << sp_last_error();
        std::vector<std::int16_t> got;
        for (const int n : calls) {
            std::vector<std::int16_t> part(static_cast<std::size_t>(n) * 2);
            // The zero-length call must return 0 and append nothing.
            ASSERT_EQ(sp_song_render_s16(song, part.data(), n), n);
            got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_EQ(got, expected) << threads << " thread(s)";
        // The position is the running total of frames rendered.
        EXPECT_EQ(sp_song_position(song), kFrames);
    }
}

// Two songs loaded from the same bytes render identically, so each 16-bit sample must equal
// toPcm16 applied to the matching float from the other song.
TEST(LibraryRenderFloat, FloatsAreTheBuffersThatSixteenBitsRound) {
    const std::span<const std::uint8_t> bytes = synthplay::embeddedSong();
    SongHandle a, b;
    ASSERT_EQ(sp_song_load_memory(a, bytes.data(), bytes.size(), nullptr), SP_OK);
    ASSERT_EQ(sp_song_load_memory(b, bytes.data(), bytes.size(), nullptr), SP_OK);
    const std::vector<float> floats = renderFloat(a, 30000);
    std::vector<std::int16_t> pcm(60000);
    ASSERT_EQ(sp_song_render_s16(b, pcm.data(), 30000), 30000);
    for (std::size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], synthplay::toPcm16(floats[i])) << i;
}

TEST_F(LibraryRender, SeekRendersAsStartDoesForwardAndBack) {
    const std::span<const std::uint8_t> bytes = synthplay::embeddedSong();
    SongHandle whole, seeking;
    ASSERT_EQ(sp_song_load_memory(whole, bytes.data(), bytes.size(), nullptr), SP_OK);
    ASSERT_EQ(sp_song_load_memory(seeking, bytes.data(), bytes.size(), nullptr), SP_OK);
    const std::vector<float> reference = renderFloat(whole, 90000);
    // Slices the reference by frame. Each frame is two floats, so from = 1500 with 20000 frames
    // takes floats 3000 up to 43000.
    const auto tail = [&](std::int64_t from, std::int64_t frames) {
        return std::vector<float>(reference.begin() + from * 2, reference.begin() + (from + frames) * 2);
    };
    // Forward from 0, forward from where it stands, back to an earlier frame.
    for (const std::int64_t frame : {std::int64_t{30001}, std::int64_t{61000}, std::int64_t{1500}}) {
        ASSERT_EQ(sp_song_seek(seeking, frame), SP_OK);
        EXPECT_EQ(sp_song_position(seeking), frame);
        EXPECT_EQ(renderFloat(seeking, 20000), tail(frame, 20000)) << frame;
    }
    // Mutes survive a seek back.
    ASSERT_EQ(sp_song_mute(seeking, 19, 1), SP_OK);
    ASSERT_EQ(sp_song_seek(seeking, 0), SP_OK);
    EXPECT_EQ(sp_song_muted(seeking, 19), 1);
}

// A seek forward keeps copies of the song every 10 s on its way; a seek back
// starts from the latest one before its frame, which is the song as loaded:
// the live changes made since are gone, as when the song is built anew.
TEST_F(LibraryRender, ASeekBackFromACopyDropsLiveChangesAsARebuildDoes) {
    const std::span<const std::uint8_t> bytes = synthplay::embeddedSong();
    SongHandle whole, seeking;
    ASSERT_EQ(sp_song_load_memory(whole, bytes.data(), bytes.size(), nullptr), SP_OK);
    ASSERT_EQ(sp_song_load_memory(seeking, bytes.data(), bytes.size(), nullptr), SP_OK);
    // 25 s is 1102500 frames. The first pass renders 1000 frames and steps back 3000, landing at
    // 1100500. The next two passes land at 1118500 and 1136500. The last pass subtracts 970200 and
    // lands at 187300. Every compared range ends inside the 1234800 reference frames.
    constexpr std::int64_t kSecond = 44100;
    const std::vector<float> reference = renderFloat(whole, 28 * kSecond);
    const auto tail = [&](std::int64_t from, std::int64_t frames) {
        return std::vector<float>(reference.begin() + from * 2, reference.begin() + (from + frames) * 2);
    };
    ASSERT_EQ(sp_song_seek(seeking, 25 * kSecond), SP_OK);
    // A little way back three times (from the copy at 20.8 s), then back to
    // before the first copy (the song built anew).
    for (const std::int64_t back : {std::int64_t{3000}, std::int64_t{3000}, std::int64_t{3000}, 22 * kSecond}) {
        // Live changes: a parameter, a note sounding and one still waiting,
        // due within the frames compared after the seek.
        ASSERT_EQ(sp_song_param_set(seeking, 1, 0, 0, 0.9f), SP_OK);
        ASSERT_EQ(sp_song_note_on(seeking, 2, 60, 100, 10), SP_OK);
        // An offset of 1500 is past the 1000 frames rendered next, so this note is still queued
        // when the seek happens.
        ASSERT_EQ(sp_song_note_on(seeking, 3, 64, 100, 1500), SP_OK);
        // Rendering lets the parameter and the first note take effect before the seek, so the seek
        // has to undo state that has already sounded.
        renderFloat(seeking, 1000);
        // The target is computed from the position after the render, so each pass moves back from
        // wherever the previous one ended.
        const std::int64_t frame = sp_song_position(seeking) - back;
        ASSERT_EQ(sp_song_seek(seeking, frame), SP_OK);
        EXPECT_EQ(sp_song_position(seeking), frame);
        EXPECT_EQ(renderFloat(seeking, 20000), tail(frame, 20000)) << frame;
    }
}

// --- live notes ----------------------------------------------------------------

TEST(LibraryLiveNotes, NotesSentAtOffsetsSoundAsTheSameSongEvents) {
    SongHandle written;
    ASSERT_EQ(loadText(written, liveSong(asEvents(kLiveNotes))), SP_OK) << sp_last_error();
    // 70 blocks of 1024, which is 71680 frames. That is long enough for the last event at 61000 to
    // pass.
    constexpr int kFrames = 70 * 1024;
    const std::vector<float> expected = renderFloat(written, kFrames);

    for (const int threads : {1, 2, 3}) {
        // Each note sent just before the call it falls in, at its offset
        // there; calls of whole blocks.
        SongHandle live;
        ASSERT_EQ(loadText(live, liveSong(""), &Options(threads)), SP_OK) << sp_last_error();
        std::vector<float> got;
        // The call lengths cycle through these block counts. Positions run 1024, 3072, 4096, 9216
        // and 41984; the next call would need 40960 frames but is clamped to the 29696 that
        // remain.
        const std::vector<int> blocksPerCall = {1, 2, 1, 5, 32, 40};
        std::int64_t position = 0;
        for (std::size_t k = 0; position < kFrames; ++k) {
            // The clamp keeps the final call from running past kFrames.
            const std::int64_t frames = std::min<std::int64_t>(1024 * blocksPerCall[k % blocksPerCall.size()], kFrames - position);
            for (const LiveNote& n : kLiveNotes) {
                // Only events inside this call's frame range are sent, each at an offset relative
                // to the call's start. The note-on at 1023 goes with the first call at offset
                // 1023; the note-off at 1024 goes with the second call at offset 0.
                if (n.frame >= position && n.frame < position + frames) {
                    ASSERT_EQ(sendNote(live, n, n.frame - position), SP_OK);
                }
            }
            const std::vector<float> part = renderFloat(live, frames);
            got.insert(got.end(), part.begin(), part.end());
            position += frames;
        }
        EXPECT_EQ(got, expected) << threads << " thread(s)";

        // Every note sent ahead, the calls of any length.
        SongHandle ahead;
        ASSERT_EQ(loadText(ahead, liveSong(""), &Options(threads)), SP_OK);
        // All twelve events are queued before any render, at their absolute frames, because the
        // position is still 0. Twelve is well under the channel's queue limit.
        for (const LiveNote& n : kLiveNotes) ASSERT_EQ(sendNote(ahead, n, n.frame), SP_OK);
        // The lengths add up to kFrames (777 + 10000 + 1 + 30000 = 40778, plus the rest), and none
        // of them lines up with the 1024-frame grid.
        EXPECT_EQ(renderInCalls(ahead, {777, 10000, 1, 30000, kFrames - 40778}), expected) << threads << " thread(s)";
    }
}

TEST(LibraryLiveNotes, ANoteForFramesRenderedAheadPlaysAtTheFirstFrameNotRendered) {
    // A call of 100 frames renders the whole first block of 1024.
    SongHandle written, live;
    // The reference places the note at 1024, the first frame after the block that the 100-frame
    // call has already rendered.
    ASSERT_EQ(loadText(written, liveSong("  on @1024 60 100\n")), SP_OK);
    ASSERT_EQ(loadText(live, liveSong("")), SP_OK);
    const std::vector<float> expected = renderFloat(written, 8192);
    std::vector<float> got = renderFloat(live, 100);
    // Offset 0 here means position 100, but that frame is already rendered ahead, so the note
    // falls at 1024.
    ASSERT_EQ(sp_song_note_on(live, 1, 60, 100, 0), SP_OK);
    // 100 + 8092 = 8192 frames, the same as the reference.
    const std::vector<float> rest = renderFloat(live, 8092);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, expected);
}

TEST(LibraryLiveNotes, AChannelHoldsABoundedNumberOfWaitingNotes) {
    SongHandle song;
    ASSERT_EQ(loadText(song, liveSong("")), SP_OK);
    int sent = 0;
    while (sp_song_note_on(song, 1, 60, 100, 5000) == SP_OK) ++sent;
    EXPECT_EQ(sent, 256);
    // The refusal comes as SP_ERROR_FULL, and the song's error message points to rendering as the
    // way to make room.
    EXPECT_EQ(sp_song_note_on(song, 1, 60, 100, 5000), SP_ERROR_FULL);
    EXPECT_NE(std::string(sp_song_error(song)).find("render"), std::string::npos);
    // 6000 frames pass frame 5000, so the queued notes are dispatched and the queue has room
    // again.
    renderFloat(song, 6000);  // dispatched: room again
    EXPECT_EQ(sp_song_note_off(song, 1, 60, 0), SP_OK);
}

// --- metadata and control -------------------------------------------------------

TEST(LibraryMetadata, NamesRateChainsAndLength) {
    // The title line comes before the song text; the keys get one note at frame 2000, held for 500
    // frames.
    const std::string text = "title \"Night drive\"\n" + liveSong("  note @2000 60 @500\n");
    SongHandle song;
    ASSERT_EQ(loadText(song, text), SP_OK) << sp_last_error();
    EXPECT_EQ(sp_song_rate(song), 44100);
    EXPECT_STREQ(sp_song_title(song), "Night drive");
    ASSERT_EQ(sp_song_channel_count(song), 4);
    // Channel names come from the song's names chunk; a song without one
    // has none.
    for (const int c : {1, 3}) {
        const std::string name = sp_song_channel_name(song, c);
        EXPECT_TRUE(name.empty() || name == (c == 1 ? "keys" : "master")) << name;
    }
    ASSERT_EQ(sp_song_device_count(song, 1), 2);
    EXPECT_STREQ(sp_song_device_type(song, 1, 0), "FmSynth");
    EXPECT_STREQ(sp_song_device_type(song, 1, 1), "Distortion");
    EXPECT_EQ(sp_song_device_count(song, 3), 0);
    // The song's length is its latest event. The keys' note ends at 2500 and the lead's last
    // note-on is at 41000, so the pad's off at 60000 is the latest.
    EXPECT_EQ(sp_song_length(song), 60000);  // the pad's note-off
    EXPECT_EQ(sp_song_position(song), 0);
    // The run-time version must equal the version macro in the header the test was compiled
    // against.
    EXPECT_EQ(sp_version(), SP_VERSION);
    EXPECT_STREQ(sp_version_string(), "1.1.0");
}

TEST(LibraryMetadata, TheSongDataOfEveryChannel) {
    // Rate 22050 and tempo 97 differ from liveSong's values, so the getters below cannot simply be
    // returning defaults.
    const std::string text =
        "tempo 97\nrate 22050\n"
        "channel lead\n  gain 0.25\n  device FmSynth as fm\n  device Distortion\n"
        "  on @10 60\n  off @900 60\n  on @950 62\n"
        "  automate fm modulationDepth\n    point @0 0.1\n    point @800 0.6\n"
        "  automate 1 drive\n    point @0 0.5\n"
        "channel side\n  device AnalogSynth\n"
        "channel master\n  route lead\n  route side buffer 2 gain 0.5\n";
    SongHandle song;
    ASSERT_EQ(loadText(song, text), SP_OK) << sp_last_error();
    EXPECT_EQ(sp_song_tempo(song), 97);
    // No block length was given in the options, and the value comes back as 1024.
    EXPECT_EQ(sp_song_block_frames(song), 1024);
    struct Expected {
        float gain;
        int events, lanes;
        std::vector<std::tuple<int, int, float>> routes;
    };
    // Lead: one gain, three note events (on, off, on) and two automation lanes. Side: nothing.
    // Master: route to channel 0 with buffer 0 and gain 1 (the defaults), and route to channel 1
    // with the explicit buffer 2 and gain 0.5.
    const std::vector<Expected> expected = {
        {0.25f, 3, 2, {}}, {1.0f, 0, 0, {}}, {1.0f, 0, 0, {{0, 0, 1.0f}, {1, 2, 0.5f}}}};
    ASSERT_EQ(sp_song_channel_count(song), 3);
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        const Expected& e = expected[static_cast<std::size_t>(c)];
        // Starting from -1 makes it visible if a call returns SP_OK without writing the value.
        float gain = -1.0f;
        ASSERT_EQ(sp_song_channel_gain(song, c, &gain), SP_OK);
        EXPECT_EQ(gain, e.gain);
        EXPECT_EQ(sp_song_event_count(song, c), e.events);
        EXPECT_EQ(sp_song_lane_count(song, c), e.lanes);
        ASSERT_EQ(sp_song_route_count(song, c), static_cast<int>(e.routes.size()));
        for (int r = 0; r < static_cast<int>(e.routes.size()); ++r) {
            // Sentinels, so that each field the call fills in can be checked.
            int source = -1, buffer = -1;
            float routeGain = -1.0f;
            ASSERT_EQ(sp_song_route(song, c, r, &source, &buffer, &routeGain), SP_OK);
            EXPECT_EQ(std::make_tuple(source, buffer, routeGain), e.routes[static_cast<std::size_t>(r)]);
        }
    }
    EXPECT_EQ(sp_song_route(song, 2, 1, nullptr, nullptr, nullptr), SP_OK);  // any pointer may be NULL
    // "as fm" names the first device; a device given no name reads back as an empty string, not
    // null.
    EXPECT_STREQ(sp_song_device_label(song, 0, 0), "fm");
    EXPECT_STREQ(sp_song_device_label(song, 0, 1), "");
}

// --- channel outputs, block length, cancelling -------------------------------------

// The master and every channel's own output from one render, in any split of
// calls, after frames the master alone left ahead.
TEST(LibraryChannels, OutputsFollowTheMasterInAnyCallSplit) {
    const std::string text = liveSong("  on @200 67\n  off @7000 67\n");
    // Four channels: lead, keys, pad and master.
    constexpr int kChannels = 4;
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        SongHandle reference, split;
        ASSERT_EQ(loadText(reference, text, &Options(threads)), SP_OK) << sp_last_error();
        ASSERT_EQ(loadText(split, text, &Options(threads)), SP_OK);
        // Both songs mute the pad, channel 2, so their mixes match each other and the pad's own
        // output can be checked for silence.
        ASSERT_EQ(sp_song_mute(split, 2, 1), SP_OK);
        ASSERT_EQ(sp_song_mute(reference, 2, 1), SP_OK);
        // Block by block, the way the command line renders stems.
        constexpr int kBlocks = 12;
        std::vector<std::vector<float>> whole(kChannels), parts(kChannels);
        std::vector<float> master;
        std::vector<float> block(1024 * 2);
        std::vector<std::vector<float>> own(kChannels, std::vector<float>(1024 * 2));
        std::vector<float*> outputs;
        for (auto& o : own) outputs.push_back(o.data());
        // The reference renders 12 blocks of 1024 frames, collecting the master and each channel's
        // own output at the same time.
        for (int b = 0; b < kBlocks; ++b) {
            ASSERT_EQ(sp_song_render_channels_float(reference, block.data(), outputs.data(), kChannels, 1024), 1024)
                << sp_song_error(reference);
            master.insert(master.end(), block.begin(), block.end());
            for (int c = 0; c < kChannels; ++c) whole[c].insert(whole[c].end(), own[c].begin(), own[c].end());
        }
        // The master's ones: 500 frames, then a part-block channel call that
        // starts inside the block already rendered, then odd lengths.
        std::vector<float> splitMaster = renderFloat(split, 500);
        for (const int n : {300, 1, 2047, 5000, 4440}) {
            std::vector<float> m(static_cast<std::size_t>(n) * 2);
            std::vector<std::vector<float>> o(kChannels, std::vector<float>(static_cast<std::size_t>(n) * 2));
            std::vector<float*> ptrs;
            for (auto& v : o) ptrs.push_back(v.data());
            // A null entry skips channel 1. Its vector stays zero-filled and is left out of the
            // comparison below.
            ptrs[1] = nullptr;  // a channel not asked for
            // The one-frame call passes no master buffer at all; only the channel outputs are
            // filled.
            ASSERT_EQ(sp_song_render_channels_float(split, n == 1 ? nullptr : m.data(), ptrs.data(), kChannels, n), n)
                << sp_song_error(split);
            // No master asked for in the one-frame call: the reference's stands in.
            const auto at = master.begin() + static_cast<std::ptrdiff_t>(splitMaster.size());
            if (n == 1) m.assign(at, at + 2);
            splitMaster.insert(splitMaster.end(), m.begin(), m.end());
            for (int c = 0; c < kChannels; ++c) parts[c].insert(parts[c].end(), o[c].begin(), o[c].end());
        }
        ASSERT_EQ(splitMaster.size(), master.size());
        EXPECT_EQ(splitMaster, master);
        for (int c : {0, 2, 3}) {
            SCOPED_TRACE(c);
            // The first 500 frames went by the master alone.
            EXPECT_EQ(std::vector<float>(whole[c].begin() + 1000, whole[c].end()), parts[c]);
        }
        // The master is the sum of its routes, halved; the muted pad gives silence.
        EXPECT_TRUE(std::all_of(whole[2].begin(), whole[2].end(), [](float v) { return v == 0.0f; }));
        EXPECT_TRUE(std::any_of(whole[1].begin(), whole[1].end(), [](float v) { return v != 0.0f; }));
        for (std::size_t i = 0; i < master.size(); ++i) {
            // Float addition is not associative, so exact equality holds only with this grouping:
            // lead plus keys first, then pad, then the 0.5 gain.
            ASSERT_EQ(master[i], ((whole[0][i] + whole[1][i]) + whole[2][i]) * 0.5f) << i;
        }
        // Channel 3 is the master, so its own output is the master mix itself.
        EXPECT_EQ(whole[3], master);
    }
}

TEST(LibraryChannels, BlockLengthIsSetBeforeTheFirstRender) {
    const std::string text = liveSong("  on @300 70\n");
    SongHandle loadedWith, setAfter;
    ASSERT_EQ(loadText(loadedWith, text, &Options(1, 441)), SP_OK);
    ASSERT_EQ(loadText(setAfter, text), SP_OK);
    // A length of 0 is refused, and so is 44101.
    EXPECT_EQ(sp_song_set_block_frames(setAfter, 0), SP_ERROR_ARGUMENT);
    EXPECT_EQ(sp_song_set_block_frames(setAfter, 44101), SP_ERROR_ARGUMENT);
    ASSERT_EQ(sp_song_set_block_frames(setAfter, 441), SP_OK);
    EXPECT_EQ(sp_song_block_frames(setAfter), 441);
    // Setting 441 after the load but before any render gives the same samples as loading with 441
    // in the options.
    EXPECT_EQ(renderFloat(setAfter, 5000), renderFloat(loadedWith, 5000));
    // Once frames have been rendered, the block length can no longer change, and the error message
    // says why.
    EXPECT_EQ(sp_song_set_block_frames(setAfter, 1024), SP_ERROR_ARGUMENT);
    EXPECT_NE(std::string(sp_song_error(setAfter)).find("before the song renders"), std::string::npos);
    // Back at the start the grid may change again.
    ASSERT_EQ(sp_song_seek(setAfter, 0), SP_OK);
    ASSERT_EQ(sp_song_set_block_frames(setAfter, 1024), SP_OK);
    SongHandle fresh;
    ASSERT_EQ(loadText(fresh, text), SP_OK);
    EXPECT_EQ(renderFloat(setAfter, 3000), renderFloat(fresh, 3000));
}

TEST(LibraryChannels, ThreadStartRunsOnEachHelperAndFloatConversionMatchesS16) {
    // Static, because only a lambda with no captures converts to the C function pointer the
    // callback needs, so the counter cannot be captured.
    static std::atomic<int> started{0};
    started = 0;
    int context = 7;
    SongHandle floats, shorts;
    // The callback is set before the load and checks that the context pointer arrives unchanged
    // (value 7).
    ASSERT_EQ(sp_song_set_thread_start(
                  floats, [](void* c) { started += *static_cast<int*>(c) == 7 ? 1 : 0; }, &context),
              SP_OK);
    ASSERT_EQ(loadText(floats, liveSong(""), &Options(3)), SP_OK);
    ASSERT_EQ(loadText(shorts, liveSong("")), SP_OK);
    const std::vector<float> f = renderFloat(floats, 6000);
    // With three render threads the callback runs twice.
    EXPECT_EQ(started.load(), 2);
    std::vector<std::int16_t> expected(f.size()), converted(f.size());
    ASSERT_EQ(sp_song_render_s16(shorts, expected.data(), 6000), 6000);
    // Converting the floats afterwards must give exactly what the 16-bit render gives.
    ASSERT_EQ(sp_float_to_s16(f.data(), converted.data(), f.size()), SP_OK);
    EXPECT_EQ(converted, expected);
    // 1.5 and -2.0 clamp to the 16-bit limits and NaN becomes 0. Half a step rounds to 0 and one
    // and a half steps round to 2, so ties go to the even value: not truncation (which would give
    // 1) and not rounding away from zero (which would give 1 for the half step).
    const float odd[] = {1.5f, -2.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f / 32768.0f, 1.5f / 32768.0f};
    std::int16_t out[5];
    ASSERT_EQ(sp_float_to_s16(odd, out, 5), SP_OK);
    EXPECT_EQ(std::vector<std::int16_t>(out, out + 5), (std::vector<std::int16_t>{32767, -32768, 0, 0, 2}));
}

TEST(LibraryChannels, CancelStopsARenderUnderWayAndEmptiesTheSong) {
    for (const int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        SongHandle song;
        ASSERT_EQ(loadText(song, liveSong(""), &Options(threads)), SP_OK);
        // A seek to the end of time takes many minutes; the cancel ends it.
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(sp_song_cancel(song), SP_OK);
        });
        const auto begun = std::chrono::steady_clock::now();
        // 2^31 − 1 is the largest frame a seek accepts (2^31 is refused below).
        EXPECT_EQ(sp_song_seek(song, (std::int64_t{1} << 31) - 1), SP_ERROR_CANCELLED);
        canceller.join();
        // The cancel must stop the seek promptly, well before it could finish.
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
        EXPECT_NE(std::string(sp_song_error(song)).find("cancelled"), std::string::npos);
        float f[2];
        // A cancelled song is emptied, so even a one-frame render reports that no song is loaded.
        EXPECT_EQ(sp_song_render_float(song, f, 1), SP_ERROR_NO_SONG);
        // A load clears the request; a cancel before a render stops that one.
        ASSERT_EQ(loadText(song, liveSong(""), &Options(threads)), SP_OK);
        SongHandle fresh;
        ASSERT_EQ(loadText(fresh, liveSong("")), SP_OK);
        EXPECT_EQ(renderFloat(song, 2000), renderFloat(fresh, 2000));
        // A cancel made while nothing is running applies to the next render, which fails and again
        // leaves no song; even the rate getter then reports SP_ERROR_NO_SONG.
        ASSERT_EQ(sp_song_cancel(song), SP_OK);
        EXPECT_EQ(sp_song_render_float(song, f, 1), SP_ERROR_CANCELLED);
        EXPECT_EQ(sp_song_rate(song), SP_ERROR_NO_SONG);
    }
}

TEST(LibraryControl, ParametersByNameAndIndexChangeTheSound) {
    SongHandle plain, changed;
    ASSERT_EQ(loadText(plain, liveSong("")), SP_OK);
    ASSERT_EQ(loadText(changed, liveSong("")), SP_OK);
    // Channel 0's device 0 is the lead's FmSynth, with 24 parameters.
    const int count = sp_song_param_count(changed, 0, 0);
    ASSERT_EQ(count, 24);
    // Each name must look up back to its own index, so names are unique and the two calls agree.
    for (int i = 0; i < count; ++i) {
        const char* name = sp_song_param_name(changed, 0, 0, i);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(sp_song_param_index(changed, 0, 0, name), i) << name;
    }
    const int unison = sp_song_param_index(changed, 0, 0, "unisonVoices");
    ASSERT_GE(unison, 0);
    float value = -1.0f;
    ASSERT_EQ(sp_song_param_get(changed, 0, 0, unison, &value), SP_OK);
    // The lead sets unisonVoices to 3, so the value read back must be above the lowest setting.
    EXPECT_GT(value, 0.0f);  // three voices
    const int depth = sp_song_param_index(changed, 0, 0, "modulationDepth");
    ASSERT_GE(depth, 0);
    ASSERT_EQ(sp_song_param_set(changed, 0, 0, depth, 0.9f), SP_OK);
    ASSERT_EQ(sp_song_param_get(changed, 0, 0, depth, &value), SP_OK);
    EXPECT_FLOAT_EQ(value, 0.9f);
    // Only modulationDepth differs between the two songs, and the renders must differ.
    EXPECT_NE(renderFloat(changed, 4096), renderFloat(plain, 4096));

    EXPECT_EQ(sp_song_param_index(changed, 0, 0, "noSuchKnob"), SP_ERROR_NOT_FOUND);
    EXPECT_NE(std::string(sp_song_error(changed)).find("noSuchKnob"), std::string::npos);
    // Index 24 is one past the 24 entries, so "p24" is refused here too.
    EXPECT_EQ(sp_song_param_index(changed, 0, 0, "p24"), SP_ERROR_NOT_FOUND);  // past the table
    // Channel 2's device 0 is the pad's AnalogSynth, with 35 parameters.
    EXPECT_EQ(sp_song_param_count(changed, 2, 0), 35);
    EXPECT_EQ(sp_song_param_set(changed, 0, 0, 24, 0.5f), SP_ERROR_ARGUMENT);
    // A NaN value is refused even for a valid parameter.
    EXPECT_EQ(sp_song_param_set(changed, 0, 0, depth, std::numeric_limits<float>::quiet_NaN()), SP_ERROR_ARGUMENT);
    EXPECT_EQ(sp_song_param_get(changed, 0, 2, 0, &value), SP_ERROR_ARGUMENT);  // no third device
}

TEST(LibraryControl, MuteSoloAndLevels) {
    SongHandle song;
    ASSERT_EQ(loadText(song, liveSong("  on @0 60\n")), SP_OK);
    float peaks[4] = {-1, -1, -1, -1};
    // The peak array must be written as soon as the song is loaded, with zero peaks before the
    // first render.
    EXPECT_EQ(sp_song_levels(song, peaks, 4), 4);
    EXPECT_EQ(peaks[0], 0.0f);  // before any render
    renderFloat(song, 2048);
    // Asking for 10 peaks still writes and returns only 4, one for each channel.
    EXPECT_EQ(sp_song_levels(song, peaks, 10), 4);  // no more than the channels
    EXPECT_GT(peaks[0], 0.0f);
    EXPECT_GT(peaks[1], 0.0f);
    EXPECT_GT(peaks[3], 0.0f);

    // Soloing the keys mutes the lead but not the master the keys route into.
    ASSERT_EQ(sp_song_solo(song, 1), SP_OK);
    EXPECT_EQ(sp_song_muted(song, 0), 1);
    EXPECT_EQ(sp_song_muted(song, 1), 0);
    EXPECT_EQ(sp_song_muted(song, 3), 0);  // its way to the master
    renderFloat(song, 1024);
    sp_song_levels(song, peaks, 4);
    // After the solo, the lead's peak for the latest render is 0 while the keys still sound.
    EXPECT_EQ(peaks[0], 0.0f);
    EXPECT_GT(peaks[1], 0.0f);
    // -1 ends the solo and unmutes the lead.
    ASSERT_EQ(sp_song_solo(song, -1), SP_OK);
    EXPECT_EQ(sp_song_muted(song, 0), 0);

    ASSERT_EQ(sp_song_mute(song, 3, 1), SP_OK);
    const std::vector<float> silent = renderFloat(song, 1024);
    // Muting the master makes the whole output zero, 1024 stereo frames of 0.
    EXPECT_EQ(silent, std::vector<float>(2048, 0.0f));
}

// --- loading and errors ---------------------------------------------------------

using LibraryLoad = TempFolder;

TEST_F(LibraryLoad, ErrorsNameThePlaceAsTheCommandLineDoes) {
    SongHandle song;
    Options named;
    // The name given in the options appears in error messages in place of the default.
    named.o.name = "tune.txt";
    EXPECT_EQ(loadText(song, "tempo 120\nrate 44100\nchannel\n  device Harp\n", &named), SP_ERROR_TEXT);
    EXPECT_EQ(std::string(sp_last_error()).rfind("sp_song_load_memory: tune.txt:4:10: ", 0), 0) << sp_last_error();
    EXPECT_STREQ(sp_song_error(song), sp_last_error());
    // The failed load left nothing loaded, so even a zero-frame render reports that no song is
    // loaded.
    EXPECT_EQ(sp_song_render_float(song, nullptr, 0), SP_ERROR_NO_SONG);  // nothing was loaded

    // Song bytes cut short: the byte offset.
    std::vector<std::uint8_t> bytes(synthplay::embeddedSong().begin(), synthplay::embeddedSong().end());
    // 200 bytes of the embedded song are too few, so the load fails as a format error and the
    // message gives a byte offset.
    bytes.resize(200);
    EXPECT_EQ(sp_song_load_memory(song, bytes.data(), bytes.size(), nullptr), SP_ERROR_FORMAT);
    EXPECT_NE(std::string(sp_last_error()).find("song: byte "), std::string::npos) << sp_last_error();

    // A WAV header is recognised and reported as such instead of being parsed as a song.
    const std::string wav = "RIFF\x24\0\0\0WAVEfmt "s;
    EXPECT_EQ(sp_song_load_memory(song, wav.data(), wav.size(), nullptr), SP_ERROR_FORMAT);
    EXPECT_NE(std::string(sp_last_error()).find("looks like a WAV audio file"), std::string::npos);

    EXPECT_EQ(sp_song_load_file(song, (dir / "missing.txt").c_str(), nullptr), SP_ERROR_FILE);
    EXPECT_NE(std::string(sp_last_error()).find("missing.txt: cannot open"), std::string::npos) << sp_last_error();
    // A directory cannot be loaded as a song file either.
    EXPECT_EQ(sp_song_load_file(song, dir.c_str(), nullptr), SP_ERROR_FILE);

    // A failed load keeps the song loaded before.
    ASSERT_EQ(loadText(song, liveSong("")), SP_OK);
    renderFloat(song, 500);
    // The second load fails because the text has no channels; the song loaded before keeps its
    // position of 500 and its 4 channels.
    EXPECT_EQ(loadText(song, "tempo 120\n"), SP_ERROR_TEXT);
    EXPECT_EQ(sp_song_position(song), 500);
    EXPECT_EQ(sp_song_channel_count(song), 4);

    // An options block that is out of range (44101 frames, 65 threads, or a size field of 3) is
    // refused as an argument error before any text is read.
    Options badBlock(1, 44101);
    EXPECT_EQ(loadText(song, liveSong(""), &badBlock), SP_ERROR_ARGUMENT);
    Options badThreads(65);
    EXPECT_EQ(loadText(song, liveSong(""), &badThreads), SP_ERROR_ARGUMENT);
    Options badSize;
    badSize.o.size = 3;
    EXPECT_EQ(loadText(song, liveSong(""), &badSize), SP_ERROR_ARGUMENT);
}

TEST_F(LibraryLoad, AFileLoadsAsTheSameBytesFromMemory) {
    const fs::path path = dir / "song.txt";
    // The file holds exactly the text that the memory load receives.
    std::ofstream(path) << liveSong("  on @10 60\n");
    SongHandle fromFile, fromMemory;
    ASSERT_EQ(sp_song_load_file(fromFile, path.c_str(), nullptr), SP_OK) << sp_last_error();
    ASSERT_EQ(loadText(fromMemory, liveSong("  on @10 60\n")), SP_OK);
    EXPECT_EQ(renderFloat(fromFile, 3000), renderFloat(fromMemory, 3000));
}

// --- misuse -----------------------------------------------------------------------

TEST(LibraryMisuse, ANullSongFailsEveryCall) {
    float f[2];
    std::int16_t s[2];
    // The list is evaluated in the order written while the vector is initialised; every call that
    // returns a code must return SP_ERROR_ARGUMENT for a null song.
    const std::vector<std::pair<const char*, std::int64_t>> results = {
        {"render_float", sp_song_render_float(nullptr, f, 1)},
        {"render_s16", sp_song_render_s16(nullptr, s, 1)},
        {"position", sp_song_position(nullptr)},
        {"length", sp_song_length(nullptr)},
        {"seek", sp_song_seek(nullptr, 0)},
        {"rate", sp_song_rate(nullptr)},
        {"channel_count", sp_song_channel_count(nullptr)},
        {"device_count", sp_song_device_count(nullptr, 0)},
        {"param_count", sp_song_param_count(nullptr, 0, 0)},
        {"param_index", sp_song_param_index(nullptr, 0, 0, "x")},
        {"param_get", sp_song_param_get(nullptr, 0, 0, 0, f)},
        {"param_set", sp_song_param_set(nullptr, 0, 0, 0, 0.5f)},
        {"note_on", sp_song_note_on(nullptr, 0, 60, 100, 0)},
        {"note_off", sp_song_note_off(nullptr, 0, 60, 0)},
        {"mute", sp_song_mute(nullptr, 0, 1)},
        {"muted", sp_song_muted(nullptr, 0)},
        {"solo", sp_song_solo(nullptr, 0)},
        {"levels", sp_song_levels(nullptr, f, 1)},
        {"load_memory", sp_song_load_memory(nullptr, "x", 1, nullptr)},
        {"load_file", sp_song_load_file(nullptr, "x", nullptr)},
        {"render_channels", sp_song_render_channels_float(nullptr, f, nullptr, 0, 1)},
        {"cancel", sp_song_cancel(nullptr)},
        {"set_thread_start", sp_song_set_thread_start(nullptr, nullptr, nullptr)},
        {"tempo", sp_song_tempo(nullptr)},
        {"block_frames", sp_song_block_frames(nullptr)},
        {"set_block_frames", sp_song_set_block_frames(nullptr, 1024)},
        {"channel_gain", sp_song_channel_gain(nullptr, 0, f)},
        {"event_count", sp_song_event_count(nullptr, 0)},
        {"lane_count", sp_song_lane_count(nullptr, 0)},
        {"route_count", sp_song_route_count(nullptr, 0)},
        {"route", sp_song_route(nullptr, 0, 0, nullptr, nullptr, nullptr)},
        {"float_to_s16", sp_float_to_s16(nullptr, s, 1)},
    };
    for (const auto& [name, result] : results) EXPECT_EQ(result, SP_ERROR_ARGUMENT) << name;
    // Calls that return a pointer give null instead, except sp_song_error, which gives an empty
    // string.
    EXPECT_EQ(sp_song_title(nullptr), nullptr);
    EXPECT_EQ(sp_song_channel_name(nullptr, 0), nullptr);
    EXPECT_EQ(sp_song_device_type(nullptr, 0, 0), nullptr);
    EXPECT_EQ(sp_song_param_name(nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(sp_song_device_label(nullptr, 0, 0), nullptr);
    EXPECT_STREQ(sp_song_error(nullptr), "");
    // The thread's last error names the null argument.
    EXPECT_NE(std::string(sp_last_error()).find("NULL"), std::string::npos);
    sp_song_free(nullptr);
}

TEST(LibraryMisuse, CallsBeforeALoadSayNothingIsLoaded) {
    SongHandle song;
    float f[2];
    // A handle that exists but holds no song gives SP_ERROR_NO_SONG, not an argument error, and
    // the error message says so.
    EXPECT_EQ(sp_song_render_float(song, f, 1), SP_ERROR_NO_SONG);
    EXPECT_EQ(sp_song_seek(song, 10), SP_ERROR_NO_SONG);
    EXPECT_EQ(sp_song_note_on(song, 0, 60, 100, 0), SP_ERROR_NO_SONG);
    EXPECT_EQ(sp_song_rate(song), SP_ERROR_NO_SONG);
    EXPECT_EQ(sp_song_title(song), nullptr);
    EXPECT_NE(std::string(sp_song_error(song)).find("no song is loaded"), std::string::npos);
}

TEST(LibraryMisuse, FrameCountsAndArgumentsOutOfRange) {
    SongHandle song;
    ASSERT_EQ(loadText(song, liveSong("")), SP_OK);
    float f[2];
    // Zero frames return 0 even when the buffer is null.
    EXPECT_EQ(sp_song_render_float(song, nullptr, 0), 0);
    EXPECT_EQ(sp_song_render_float(song, f, 0), 0);
    // Huge counts are refused before anything is written or allocated.
    EXPECT_EQ(sp_song_render_float(song, f, std::numeric_limits<std::int64_t>::max()), SP_ERROR_ARGUMENT);
    EXPECT_EQ(sp_song_render_s16(song, reinterpret_cast<std::int16_t*>(f), std::int64_t{1} << 31), SP_ERROR_ARGUMENT);
    EXPECT_EQ(sp_song_render_float(song, f, -1), SP_ERROR_ARGUMENT);
    EXPECT_EQ(sp_song_render_float(song, nullptr, 5), SP_ERROR_ARGUMENT);
    EXPECT_EQ(sp_song_position(song), 0);
    EXPECT_EQ(sp_song_seek(song, -1), SP_ERROR_ARGUMENT);
    // Seeks are limited to 0 through 2^31 − 1.
    EXPECT_EQ(sp_song_seek(song, std::int64_t{1} << 31), SP_ERROR_ARGUMENT);

    struct NoteCase {
        int channel, note, velocity;
        std::int64_t offset;
    };
    // Notes and velocities outside 0..255, a channel outside 0..3 and an offset outside 0 through
    // 2^31 − 1 are each refused.
    for (const NoteCase& c : std::vector<NoteCase>{{0, 256, 100, 0}, {0, -1, 100, 0}, {0, 60, 256, 0}, {0, 60, -5, 0},
                                                   {4, 60, 100, 0}, {-1, 60, 100, 0}, {0, 60, 100, -1},
                                                   {0, 60, 100, std::int64_t{1} << 31}}) {
        EXPECT_EQ(sp_song_note_on(song, c.channel, c.note, c.velocity, c.offset), SP_ERROR_ARGUMENT)
            << c.channel << " " << c.note << " " << c.velocity << " " << c.offset;
    }
    EXPECT_EQ(sp_song_note_off(song, 0, 300, 0), SP_ERROR_ARGUMENT);
    EXPECT_EQ(sp_song_mute(song, 4, 1), SP_ERROR_ARGUMENT);
    EXPECT_EQ(sp_song_solo(song, -2), SP_ERROR_ARGUMENT);
    EXPECT_EQ(sp_song_levels(song, nullptr, 3), SP_ERROR_ARGUMENT);
    EXPECT_EQ(sp_song_param_index(song, 0, 0, nullptr), SP_ERROR_ARGUMENT);
    EXPECT_EQ(sp_song_param_get(song, 0, 0, 0, nullptr), SP_ERROR_ARGUMENT);
    EXPECT_EQ(sp_song_channel_name(song, 9), nullptr);
    // Channels, routes and devices that do not exist.
    float gain = 0.0f;
    // Five outputs are one more than the song's four channels.
    float* outputs[5] = {f, nullptr, nullptr, nullptr, nullptr};
    const std::vector<std::pair<const char*, std::int64_t>> badIndices = {
        {"channel_gain", sp_song_channel_gain(song, 4, &gain)},
        {"channel_gain NULL", sp_song_channel_gain(song, 0, nullptr)},
        {"event_count", sp_song_event_count(song, -1)},
        {"lane_count", sp_song_lane_count(song, 4)},
        {"route_count", sp_song_route_count(song, 9)},
        {"route", sp_song_route(song, 3, 3, nullptr, nullptr, nullptr)},
        {"route of a channel without", sp_song_route(song, 0, 0, nullptr, nullptr, nullptr)},
        {"render_channels count", sp_song_render_channels_float(song, f, outputs, 5, 1)},
        {"render_channels NULL", sp_song_render_channels_float(song, f, nullptr, 2, 1)},
        {"render_channels frames", sp_song_render_channels_float(song, f, outputs, 1, -1)},
    };
    for (const auto& [name, result] : badIndices) EXPECT_EQ(result, SP_ERROR_ARGUMENT) << name;
    // The keys have two devices, 0 and 1, so device 2 does not exist, and the message names both
    // the device and the channel.
    EXPECT_EQ(sp_song_device_label(song, 1, 2), nullptr);
    EXPECT_NE(std::string(sp_song_error(song)).find("device 2 of channel 1"), std::string::npos) << sp_song_error(song);
    // The song is still whole.
    EXPECT_EQ(renderFloat(song, 10).size(), 20u);
}

TEST(LibraryMisuse, TheLastErrorBelongsToTheThread) {
    SongHandle song;
    // The failure sets this thread's last error.
    EXPECT_EQ(sp_song_rate(song), SP_ERROR_NO_SONG);
    std::string seenThere;
    // A new thread must see an empty message, while this thread's message stays set.
    std::thread([&] { seenThere = sp_last_error(); }).join();
    EXPECT_EQ(seenThere, "");
    EXPECT_NE(std::string(sp_last_error()), "");
}

// --- sample resolvers -------------------------------------------------------------

namespace {

// Answers every name with `sound` (or fails), counting releases.
struct FakeResolver {
    std::vector<float> samples;
    sp_sound sound{};
    int result = 0;
    int released = 0;
    std::string askedFor;

    // Copies the configured sound and then overwrites its release pair, so every sound returned,
    // even on failure, counts its release in this resolver. The return value is `result`, where 0
    // means success.
    static int resolve(void* context, const char* name, sp_sound* out) {
        auto& self = *static_cast<FakeResolver*>(context);
        self.askedFor = name;
        *out = self.sound;
        out->release = [](void* c) { ++static_cast<FakeResolver*>(c)->released; };
        out->release_context = context;
        return self.result;
    }
};

const std::string kSamplerSong =
    "tempo 120\nrate 44100\nchannel drums\n  device Sampler\n    sample \"kick.wav\"\n  on @0 60\nchannel master\n  route drums\n";

}  // namespace

using LibraryResolver = TempFolder;

TEST_F(LibraryResolver, AResolvedSoundPlaysAsTheSameFileRead) {
    // A 16-bit mono file at the song's rate, and the same samples as floats.
    std::vector<std::int16_t> pcm(3000);
    // The values run from −10000 to 9999; i = 1 gives 977 − 10000 = −9023. The unsigned
    // subtraction wraps, but the conversion to 16 bits keeps the low bits, which give that value.
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>((i * 977) % 20000 - 10000);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open((dir / "kick.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_write_short(file, pcm.data(), static_cast<sf_count_t>(pcm.size()));
    sf_close(file);
    std::ofstream(dir / "song.txt") << kSamplerSong;

    SongHandle fromFile;
    ASSERT_EQ(sp_song_load_file(fromFile, (dir / "song.txt").c_str(), nullptr), SP_OK) << sp_last_error();

    FakeResolver resolver;
    // The same samples, scaled by 1/32768; the equality below requires this to match what loading
    // the file produces.
    for (const std::int16_t s : pcm) resolver.samples.push_back(static_cast<float>(s) / 32768.0f);
    // 3000 mono frames at 44100 Hz; the remaining fields are left null, and resolve fills in the
    // release pair.
    resolver.sound = {resolver.samples.data(), static_cast<std::int64_t>(pcm.size()), 1, 44100, nullptr, nullptr, nullptr};
    Options options;
    options.o.resolve_sample = &FakeResolver::resolve;
    options.o.resolver_context = &resolver;
    SongHandle resolved;
    ASSERT_EQ(loadText(resolved, kSamplerSong, &options), SP_OK) << sp_last_error();
    // The resolver is asked for the name exactly as it appears in the song text.
    EXPECT_EQ(resolver.askedFor, "kick.wav");
    // By the time the load returns, the sound has been released exactly once.
    EXPECT_EQ(resolver.released, 1);
    const std::vector<float> sound = renderFloat(resolved, 4096);
    EXPECT_EQ(sound, renderFloat(fromFile, 4096));
    // Guards against both sides matching only because both are silent.
    EXPECT_NE(sound, std::vector<float>(sound.size(), 0.0f));
}

TEST(LibraryResolverMisuse, AFailingOrGarbageResolverIsATextErrorAtTheLine) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float someSamples[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    const float withNan[4] = {0.1f, nan, 0.3f, 0.4f};
    // Four million frames at 1 Hz become 4,000,000 × 44100 frames once resampled to the song's
    // rate, which is reported as too long.
    const std::vector<float> longSound(4000000, 0.1f);
    struct Case {
        const char* what;
        int result;
        sp_sound sound;
        const char* expected;
    };
    // A nonzero result fails the load: with a cause, the message quotes it; without one, it quotes
    // the returned number. A zero result with a malformed sound is checked field by field.
    const std::vector<Case> cases = {
        {"fails with a cause", 1, {nullptr, 0, 1, 44100, nullptr, nullptr, "no such drum"}, "no such drum"},
        {"fails without a cause", -3, {}, "returned -3"},
        {"no channels", 0, {someSamples, 4, 0, 44100, nullptr, nullptr, nullptr}, "channel(s)"},
        {"no rate", 0, {someSamples, 4, 1, 0, nullptr, nullptr, nullptr}, "Hz"},
        {"NULL samples", 0, {nullptr, 4, 1, 44100, nullptr, nullptr, nullptr}, "samples not NULL"},
        {"negative length", 0, {someSamples, -4, 1, 44100, nullptr, nullptr, nullptr}, "frames"},
        {"not finite", 0, {withNan, 4, 1, 44100, nullptr, nullptr, nullptr}, "not a finite number"},
        {"huge length", 0, {someSamples, std::int64_t{1} << 40, 1, 44100, nullptr, nullptr, nullptr}, "too long"},
        {"huge after resampling", 0, {longSound.data(), 4000000, 1, 1, nullptr, nullptr, nullptr}, "too long"},
    };
    for (const Case& c : cases) {
        FakeResolver resolver;
        resolver.sound = c.sound;
        resolver.result = c.result;
        Options options;
        options.o.resolve_sample = &FakeResolver::resolve;
        options.o.resolver_context = &resolver;
        SongHandle song;
        EXPECT_EQ(loadText(song, kSamplerSong, &options), SP_ERROR_TEXT) << c.what;
        const std::string message = sp_last_error();
        // No name was given in the options, so the place reads song:5:12, the sample line.
        EXPECT_NE(message.find("song:5:12: "), std::string::npos) << c.what << ": " << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.what << ": " << message;
        // The release is still called exactly once when resolution fails or the sound is rejected.
        EXPECT_EQ(resolver.released, 1) << c.what;
    }
}
