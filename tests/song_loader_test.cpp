// Song format: round trips, building devices and lanes, and every rejected layout with its offset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "effects/distortion.h"
#include <thread>

#include "engine/mixer.h"
#include "engine/song.h"
#include "engine/song_data.h"
#include "core/random_source.h"
#include "tests/song_builder.h"

using namespace synthplay;
using namespace synthplay::testing;
using ::testing::HasSubstr;

namespace {

// Two channels that use every part of the format: odd block sizes, event
// bytes above 127, an unknown event kind, a lane on the third device and a
// route into the second buffer pair.
SongData fullSong() {
    // Built at 22050 Hz and tempo 97, so the round trip below can tell both header fields apart
    // from the defaults of emptySong.
    SongData song = emptySong(2, 22050);
    song.tempo = 97;
    ChannelData& first = song.channels[0];
    first.gain = 0.6623f;
    first.devices = {deviceEntry(DeviceType::AnalogSynth), deviceEntry(DeviceType::Crusher, {1, 2, 3}),
                     deviceEntry(DeviceType::Distortion, floatBlock({0.25f, 0.75f}))};
    // Velocity 200 and note 255 do not fit a signed byte, and kind 7 is neither NoteOn nor
    // NoteOff; the parser must keep all three as they are.
    first.events = {{0, NoteEvent::NoteOn, 60, 200}, {10, NoteEvent::NoteOff, 255, 0}, {10, 7, 1, 2}};
    // The lane names device 2 and parameter 1, and its later point, at frame 99999, lies far
    // beyond the last event frame (10).
    first.lanes = {{2, 1, {{88200, 0.5f}, {99999, 1.0f}}}};
    ChannelData& master = song.channels[1];
    master.gain = 0.347f;
    // Each route reads {source channel, target buffer, gain}: channel 0 goes once into buffer 2 at
    // half gain and once into buffer 0 at full gain.
    master.routes = {{0, 2, 0.5f}, {0, 0, 1.0f}};
    return song;
}

}  // namespace

// Checks fields that each need their own reading (unsigned bytes, odd block sizes, lane points,
// routes), then that encoding the parsed song gives back the same bytes.
TEST(SongLoader, ParsesWhatItWritesAndWritesWhatItParses) {
    const std::vector<std::uint8_t> bytes = encodeSongData(fullSong());
    const SongData parsed = parseSongData(bytes);

    EXPECT_EQ(parsed.tempo, 97);
    EXPECT_EQ(parsed.sampleRate, 22050);
    ASSERT_EQ(parsed.channels.size(), 2u);
    const ChannelData& first = parsed.channels[0];
    EXPECT_EQ(first.gain, 0.6623f);
    ASSERT_EQ(first.devices.size(), 3u);
    EXPECT_EQ(first.devices[1].type, DeviceType::Crusher);
    EXPECT_EQ(first.devices[1].block, (std::vector<std::uint8_t>{1, 2, 3}));
    // The Crusher's block starts after the header, the gain, two counts, the
    // AnalogSynth's entry (type and size) and the Crusher's type and size.
    EXPECT_EQ(first.devices[1].blockOffset, 12u + 4 + 4 + 4 + 5 + 5);
    ASSERT_EQ(first.events.size(), 3u);
    EXPECT_EQ(first.events[0].velocity, 200);  // bytes widen without sign
    EXPECT_EQ(first.events[1].note, 255);
    EXPECT_EQ(first.events[2].kind, 7);
    ASSERT_EQ(first.lanes.size(), 1u);
    EXPECT_EQ(first.lanes[0].points[1].time, 99999);
    EXPECT_EQ(parsed.channels[1].routes[0].target, 2);
    EXPECT_EQ(parsed.channels[1].routes[0].gain, 0.5f);
    // The result comes from the last lane point, not the events: the largest event frame is 10,
    // yet lastEventFrame reports 99999.
    EXPECT_EQ(lastEventFrame(parsed), 99999);

    // Byte equality after a second encode shows that parsing keeps every field the writer emits,
    // the block offsets excepted since they are not encoded.
    EXPECT_EQ(encodeSongData(parsed), bytes);
}

// An empty channel is a 4-byte gain and four 4-byte counts (routes, devices, events, lanes), as in
// the layout below, so three channels give 12 + 3 * 20 = 72 bytes.
TEST(SongLoader, EmptyChannelRecordIsTwentyBytes) {
    EXPECT_EQ(encodeSongData(emptySong(3)).size(), 12u + 3 * 20);
    EXPECT_EQ(lastEventFrame(emptySong(3)), 0);
}

// A Mixer is built straight from SongData, skipping the byte format, so only the building of
// devices and lanes is tested here.
TEST(SongLoader, BuildsChannelsDevicesAndLanes) {
    const Mixer song(fullSong());

    EXPECT_EQ(song.tempo, 97);
    EXPECT_EQ(song.sampleRate, 22050);
    ASSERT_EQ(song.channels.size(), 2u);
    const Channel& first = *song.channels[0];
    EXPECT_EQ(std::vector<DeviceType>(first.deviceTypes().begin(), first.deviceTypes().end()),
              (std::vector<DeviceType>{DeviceType::AnalogSynth, DeviceType::Crusher, DeviceType::Distortion}));
    // The lane drives the third device although its points start late.
    ASSERT_EQ(first.lanes.size(), 1u);
    // The built lane holds the device itself, compared by address with the channel's third device,
    // not the index it was given.
    EXPECT_EQ(first.lanes[0]->device, &first.device(2));
    EXPECT_EQ(first.lanes[0]->parameter, 1);
    EXPECT_EQ(first.events[0].velocity, 200);
    EXPECT_EQ(song.channels[1]->routes.size(), 2u);
    EXPECT_EQ(song.channels[1]->gain, 0.347f);

    // The block reached the device: its first two parameters, nothing else.
    const Distortion fresh;
    // Read through the Device base, so the values come from whatever the Distortion stored when
    // the block was applied.
    const Device& distortion = first.device(2);
    EXPECT_EQ(distortion.getParam(0), 0.25f);
    EXPECT_EQ(distortion.getParam(1), 0.75f);
    // Every parameter from index 2 on must equal that of a default-built Distortion, since the
    // two-float block covers only the first two; the streamed index names any parameter that
    // differs.
    for (int i = 2; i < fresh.paramCount; ++i) EXPECT_EQ(distortion.getParam(i), fresh.getParam(i)) << i;

    // Whatever the analog voices drew while they were built, playback starts
    // the random sequence from 1.
    EXPECT_EQ(song.random.state, 1);
}

TEST(SongLoader, TwoSongsRenderAtOnceAsEachDoesAlone) {
    // Each song owns its rate and random source: two songs with noisy analog
    // voices and FM note-ons, at different rates, rendered on two threads at
    // the same time, give the samples each gives alone.
    auto song = [](std::int32_t rate, float noise) {
        // Channel 1 carries no devices; its one route copies channel 0 into buffer 0 at gain 1, so
        // the output holds the synths' sound.
        SongData data = emptySong(2, rate);
        // The last float of the AnalogSynth block is the `noise` argument, which differs between
        // the two songs so their samples differ too.
        data.channels[0].devices = {
            deviceEntry(DeviceType::AnalogSynth, floatBlock({1.0f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.5f, 1.0f, 0.0f, 0.0f,
                                                             0.0f, 0.5f, 0.0f, 0.0f, 0.0f, noise})),
            deviceEntry(DeviceType::FmSynth)};
        // The second note-on at frame 300 falls inside the second 200-frame block, so a note also
        // starts in the middle of rendering.
        data.channels[0].events = {{0, NoteEvent::NoteOn, 57, 127}, {300, NoteEvent::NoteOn, 64, 127}};
        data.channels[1].routes = {{0, 0, 1.0f}};
        return encodeSongData(data);
    };
    auto render = [](const std::vector<std::uint8_t>& bytes) {
        Song s(bytes);
        std::vector<std::int16_t> pcm;
        // Two int16 values per frame, so each render call of 200 frames fills 400 values; 50 calls
        // give 10000 frames.
        std::vector<std::int16_t> block(2 * 200);
        for (int b = 0; b < 50; ++b) {
            s.render(block.data(), 200);
            pcm.insert(pcm.end(), block.begin(), block.end());
        }
        return pcm;
    };
    const std::vector<std::uint8_t> a = song(44100, 0.6f);
    const std::vector<std::uint8_t> b = song(22050, 0.3f);
    const std::vector<std::int16_t> aloneA = render(a);
    const std::vector<std::int16_t> aloneB = render(b);
    // Without this guard, two silent renders would also compare equal and the thread test would
    // prove nothing.
    ASSERT_NE(aloneA, std::vector<std::int16_t>(aloneA.size(), 0));
    std::vector<std::int16_t> togetherA, togetherB;
    // Both threads render at once; the results are compared only after both joins, so neither
    // vector is read while it is still being written.
    std::thread first([&] { togetherA = render(a); });
    std::thread second([&] { togetherB = render(b); });
    first.join();
    second.join();
    EXPECT_EQ(togetherA, aloneA);
    EXPECT_EQ(togetherB, aloneB);
}

// A device entry with no block bytes must leave every parameter as the Distortion constructor set
// it.
TEST(SongLoader, EmptyBlockLeavesConstructorDefaults) {
    SongData data = emptySong(1);
    data.channels[0].devices = {deviceEntry(DeviceType::Distortion)};
    const Mixer song(data);
    const Distortion fresh;
    for (int i = 0; i < fresh.paramCount; ++i) EXPECT_EQ(song.channels[0]->device(0).getParam(i), fresh.getParam(i));
}

namespace {

// Layout of the song the rejection cases damage (byte offsets):
//   0 tempo, 4 sample rate, 8 channel count (2)
//   channel 0: 12 gain, 16 route count (0), 20 device count (1),
//              24 device type, 25 block size (0), 29 event count (0),
//              33 lane count (1), 37 lane device index, 41 parameter,
//              45 point count (1), 49 point time, 53 point value
//   channel 1: 57 gain, 61 route count (1), 65 route source, 69 route target,
//              73 route gain, 77 device count, 81 event count, 85 lane count
//   89 end
std::vector<std::uint8_t> songToDamage() {
    SongData song = emptySong(2);
    song.channels[0].devices = {deviceEntry(DeviceType::Crusher)};
    // One lane on device 0, parameter 0, with a single point at frame 100; this puts the lane
    // fields at bytes 37 to 56 of the layout above.
    song.channels[0].lanes = {{0, 0, {{100, 0.5f}}}};
    song.channels[1].routes = {{0, 0, 1.0f}};
    return encodeSongData(song);
}

// Overwrites the four bytes at `at` with the value's in-memory bytes; `at` + 4 must not pass the
// end of `bytes`.
void putInt(std::vector<std::uint8_t>& bytes, std::size_t at, std::int32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

// One damage case: `apply` spoils a fresh copy of the song, `offset` is the byte the
// SongFormatError must report, and `cause` is a piece its message must contain.
struct Damage {
    const char* name;
    void (*apply)(std::vector<std::uint8_t>&);
    std::size_t offset;
    const char* cause;
};

// The offset is where the faulty field starts, or where the reading ran out. Cutting to 6 bytes
// leaves only two of the sample rate's four, so the error is at 4. A block size of 1000 at 25 is
// reported at 29, where that block would begin. Cutting to 53 leaves the point count at 45 but not
// its eight point bytes.
const Damage kDamages[] = {
    {"truncated header", [](auto& b) { b.resize(6); }, 4, "ends inside header sample rate"},
    {"sample rate too low", [](auto& b) { putInt(b, 4, 999); }, 4, "sample rate 999 outside"},
    {"sample rate too high", [](auto& b) { putInt(b, 4, 192001); }, 4, "sample rate 192001 outside"},
    {"zero channels", [](auto& b) { putInt(b, 8, 0); }, 8, "at least one channel"},
    {"more channels than bytes", [](auto& b) { putInt(b, 8, 5); }, 8, "channel count 5 needs"},
    {"negative route count", [](auto& b) { putInt(b, 16, -1); }, 16, "negative route count -1"},
    {"negative device count", [](auto& b) { putInt(b, 20, -2); }, 20, "negative device count"},
    {"unknown device type", [](auto& b) { b[24] = 11; }, 24, "unknown device type 11"},
    {"negative block size", [](auto& b) { putInt(b, 25, -4); }, 25, "negative device block size"},
    {"block past the end", [](auto& b) { putInt(b, 25, 1000); }, 29, "ends inside a device parameter block"},
    {"event count larger than the bytes", [](auto& b) { putInt(b, 29, 1000); }, 29, "event count 1000 needs"},
    {"lane device index out of range", [](auto& b) { putInt(b, 37, 5); }, 37,
     "lane device index 5 outside the channel's 1 devices"},
    {"negative lane device index", [](auto& b) { putInt(b, 37, -1); }, 37, "lane device index -1"},
    {"truncated lane points", [](auto& b) { b.resize(53); }, 45, "lane point count 1 needs"},
    {"route source not earlier", [](auto& b) { putInt(b, 65, 1); }, 65,
     "route source 1 of channel 1 is not an earlier channel"},
    {"route source negative", [](auto& b) { putInt(b, 65, -1); }, 65, "route source -1"},
    {"route target 3", [](auto& b) { putInt(b, 69, 3); }, 69, "route target buffer 3 is not 0, 1 or 2"},
    {"trailing bytes", [](auto& b) { b.push_back(0); }, 89, "1 bytes after the last channel"},
};

}  // namespace

TEST(SongLoader, RejectsDamagedSongsAtTheFaultyByte) {
    // The intact song must load first, so that any throw in the loop comes from the damage alone.
    ASSERT_NO_THROW({ const Song intact(songToDamage()); });
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        // Each case starts from a fresh copy, so damages never pile up.
        std::vector<std::uint8_t> bytes = songToDamage();
        damage.apply(bytes);
        try {
            // Only SongFormatError is caught; any other exception leaves the loop and fails the
            // test.
            const Song song(bytes);
            ADD_FAILURE() << "accepted";
        } catch (const SongFormatError& e) {
            EXPECT_EQ(e.offset, damage.offset);
            EXPECT_THAT(e.what(), HasSubstr(damage.cause));
        }
    }
}

TEST(SongLoader, RejectedParameterBlockIsLocatedInTheSong) {
    // A sampler block whose format tag (8 bytes into the block) is not GSM.
    SongData data = emptySong(1);
    // Forty zero bytes make a Sampler block whose format tag reads 0; the empty Crusher before it
    // moves the block's start by five bytes.
    data.channels[0].devices = {deviceEntry(DeviceType::Crusher), deviceEntry(DeviceType::Sampler, std::vector<std::uint8_t>(40))};
    const std::vector<std::uint8_t> bytes = encodeSongData(data);
    // Header 12, gain 4, route and device counts 4 each, the Crusher's type and size 5, and the
    // Sampler's type and size 5, so the block starts at byte 34.
    const std::size_t blockStart = 12 + 4 + 4 + 4 + 5 + 5;
    try {
        const Song song(bytes);
        ADD_FAILURE() << "accepted";
    } catch (const SongFormatError& e) {
        // The offset counts from the start of the song, not the block: 34 + 8 = 42.
        EXPECT_EQ(e.offset, blockStart + 8);
        EXPECT_THAT(e.what(), HasSubstr("Sampler block: format tag 0"));
    }
}

namespace {

// songToDamage with names: the chunk follows the channels at byte 89.
//   89 tag "NAME", 93 length (44), 97 version, 101 title length (1), 105 "T",
//   106 channel name count (2), 110 length, 114 "a", 115 length, 119 "b",
//   120 label list count (2), 124 label count of channel 0 (1), 128 length,
//   132 "crush", 137 label count of channel 1 (0), 141 end
SongData namedSong() {
    // Parsing the damage song keeps its records byte for byte, so the names chunk is the only
    // difference in the encoding.
    SongData song = parseSongData(songToDamage());
    // Fills {title, channel names, device labels per channel}; channel 1 has no devices, hence its
    // empty label list.
    song.names = {"T", {"a", "b"}, {{"crush"}, {}}};
    return song;
}

// The chunk's length field at 93 counts the bytes after it: 141 - 97 = 44. Changing a tag byte
// makes the whole 52-byte chunk (141 - 89) trailing bytes at 89. A length of 43 ends the chunk at
// 140, inside the four-byte label count at 137.
const Damage kNameDamages[] = {
    {"chunk header cut short", [](auto& b) { b.resize(95); }, 93, "song data ends inside the names chunk's length"},
    {"unknown chunk", [](auto& b) { b[92] = 'X'; }, 89, "52 bytes after the last channel"},
    {"length past the end", [](auto& b) { putInt(b, 93, 45); }, 93, "names chunk length 45 but 44 bytes follow"},
    {"negative length", [](auto& b) { putInt(b, 93, -1); }, 93, "names chunk length -1"},
    {"length cuts the labels", [](auto& b) { putInt(b, 93, 43); }, 137, "the names chunk ends inside device label count"},
    {"newer version", [](auto& b) { putInt(b, 97, 2); }, 97, "names chunk version 2; this program reads version 1"},
    {"negative name length", [](auto& b) { putInt(b, 101, -1); }, 101, "negative length -1 of the title"},
    {"name past the chunk", [](auto& b) { putInt(b, 101, 40); }, 105, "the names chunk ends inside a name"},
    {"title not UTF-8", [](auto& b) { b[105] = 0xff; }, 105, "the title is not UTF-8 (byte 255)"},
    {"escape in a channel name", [](auto& b) { b[114] = 0x1b; }, 114,
     "the name of channel 0 is not plain text (control character 27)"},
    {"NUL in a label", [](auto& b) { b[134] = 0; }, 134,
     "the label of channel 0 device 0 is not plain text (control character 0)"},
    // Routes and automation in a text name channels and devices by these.
    {"a quote in a channel name", [](auto& b) { b[114] = '"'; }, 114,
     "the name of channel 0 is not writable in a song text (it holds a double quote)"},
    {"a channel name like an index", [](auto& b) { b[114] = '7'; }, 114,
     "the name of channel 0 starts with a digit or '-', as an index does"},
    {"channel names for one channel", [](auto& b) { putInt(b, 106, 1); }, 106,
     "channel name count 1 is neither 0 nor the 2 channels"},
    {"label list count", [](auto& b) { putInt(b, 120, 3); }, 120, "device label list count 3 is neither 0 nor the 2"},
    {"more labels than devices", [](auto& b) { putInt(b, 137, 1); }, 137, "channel 1 has 1 device labels for its 0 devices"},
    {"bytes left in the chunk",
     [](auto& b) {
         b.push_back(0);
         putInt(b, 93, 45);
     },
     141, "1 bytes left over at the end of the names chunk that starts at byte 89"},
    {"bytes after the chunk", [](auto& b) { b.push_back(0); }, 141, "1 bytes after the names chunk"},
};

}  // namespace

TEST(SongNamesChunk, TravelsAfterTheRecordsWhichStayAsTheyWere) {
    const SongData named = namedSong();
    const std::vector<std::uint8_t> bytes = encodeSongData(named);
    const std::vector<std::uint8_t> bare = songToDamage();
    // The 89 record bytes plus the 52-byte chunk give 141.
    ASSERT_EQ(bytes.size(), 141u);
    // The records before the chunk must match the song without names byte for byte.
    EXPECT_TRUE(std::equal(bare.begin(), bare.end(), bytes.begin())) << "the records changed";
    EXPECT_EQ(std::string(bytes.begin() + 89, bytes.begin() + 93), "NAME");

    const SongData parsed = parseSongData(bytes);
    EXPECT_EQ(parsed.names.title, "T");
    EXPECT_EQ(parsed.names.channels, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(parsed.names.deviceLabels, (std::vector<std::vector<std::string>>{{"crush"}, {}}));
    EXPECT_EQ(encodeSongData(parsed), bytes);
    // The names survive into a Song built from the bytes, which returns them through names().
    EXPECT_EQ(Song(bytes).names().channels, named.names.channels);

    // Lists may be left out, and names that are all empty write no chunk.
    SongData titleOnly = parseSongData(bare);
    // A title with non-ASCII UTF-8 text must round trip unchanged.
    titleOnly.names.title = "Grüße, 日本";
    const SongData back = parseSongData(encodeSongData(titleOnly));
    EXPECT_EQ(back.names.title, "Grüße, 日本");
    // Channel names and labels left out come back empty, not padded to the channel count.
    EXPECT_TRUE(back.names.channels.empty() && back.names.deviceLabels.empty());
    SongData blank = parseSongData(bare);
    blank.names = {"", {"", ""}, {{""}, {}}};
    // Names that are all empty give exactly the bytes of the song without names, with no chunk
    // written.
    EXPECT_EQ(encodeSongData(blank), bare);

    // The names never reach the sound.
    Song withNames(bytes), without(bare);
    // Two values per frame, so 2000 values hold the 1000 frames rendered below.
    std::vector<std::int16_t> a(2000), b(2000);
    withNames.render(a.data(), 1000);
    without.render(b.data(), 1000);
    EXPECT_EQ(a, b);
}

TEST(SongNamesChunk, DamagedChunksAreRefusedAtTheFaultyByte) {
    // The undamaged named song must parse, so each throw in the loop comes from its own damage.
    ASSERT_NO_THROW(parseSongData(encodeSongData(namedSong())));
    for (const Damage& damage : kNameDamages) {
        SCOPED_TRACE(damage.name);
        std::vector<std::uint8_t> bytes = encodeSongData(namedSong());
        damage.apply(bytes);
        try {
            parseSongData(bytes);
            ADD_FAILURE() << "accepted";
        } catch (const SongFormatError& e) {
            EXPECT_EQ(e.offset, damage.offset);
            EXPECT_THAT(e.what(), HasSubstr(damage.cause));
        }
    }
}

TEST(SongNamesChunk, NamesAreBoundedAndTheWriterRefusesWhatTheLoaderWould) {
    SongData song = namedSong();
    // A title of exactly kMaxNameBytes must be written and read back whole.
    song.names.title = std::string(kMaxNameBytes, 'x');
    std::vector<std::uint8_t> bytes = encodeSongData(song);
    EXPECT_EQ(parseSongData(bytes).names.title.size(), kMaxNameBytes);
    // One byte more, lengths mended to match.
    bytes.insert(bytes.begin() + 105, 'x');
    putInt(bytes, 101, static_cast<std::int32_t>(kMaxNameBytes + 1));
    // The chunk length counts everything after its own field, which ends at 97, so the chunk stays
    // consistent and only the title length is at fault.
    putInt(bytes, 93, static_cast<std::int32_t>(bytes.size() - 97));
    try {
        parseSongData(bytes);
        ADD_FAILURE() << "accepted";
    } catch (const SongFormatError& e) {
        // The error points at the title's length field, not at the text, and the message shows the
        // limit is 256 bytes.
        EXPECT_EQ(e.offset, 101u);
        EXPECT_THAT(e.what(), HasSubstr("the title is 257 bytes long, more than the 256"));
    }

    // Each of these would be refused by the loader; the writer must refuse it too, by throwing
    // std::invalid_argument.
    const std::pair<const char*, void (*)(SongNames&)> refused[] = {
        {"title too long", [](SongNames& n) { n.title = std::string(kMaxNameBytes + 1, 'x'); }},
        {"a newline", [](SongNames& n) { n.channels[1] = "two\nlines"; }},
        {"broken UTF-8", [](SongNames& n) { n.deviceLabels[0][0] = "\xc3"; }},
        {"names for one channel of two", [](SongNames& n) { n.channels.pop_back(); }},
        {"labels for a device that is not there", [](SongNames& n) { n.deviceLabels[1].push_back("ghost"); }},
    };
    // An acceptable name yields an empty string; otherwise the reason matches the end of the
    // loader's messages above, such as "not plain text (control character 9)".
    EXPECT_EQ(songNameProblem("lead 2"), "");
    EXPECT_EQ(songNameProblem("tab\there"), "not plain text (control character 9)");
    EXPECT_EQ(songNameProblem(std::string(300, 'x')), "300 bytes long, more than the 256 a name may have");
    for (const auto& [name, spoil] : refused) {
        SCOPED_TRACE(name);
        // Each case spoils a fresh namedSong, so only one fault is present at a time.
        SongData spoilt = namedSong();
        spoil(spoilt.names);
        EXPECT_THROW(encodeSongData(spoilt), std::invalid_argument);
    }
}
