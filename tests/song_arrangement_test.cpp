// Arranging song text: patterns, labels, presets, includes and the tempo map
// compile to the very records of the same song written flat; decompiling
// finds the patterns again; faults are located.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "data/embedded_song.h"
#include "engine/song_data.h"
#include "sample_files_compile.h"
#include "song_builder.h"
#include "songtext/song_text.h"

using namespace synthplay;
using namespace synthplay::songtext;
using ::testing::HasSubstr;

namespace {

// A folder of its own for files a text includes, removed afterwards.
class TextFolder {
public:
    // The folder lies under the test framework's temporary directory, named by process id so that
    // test processes running side by side stay apart. Leftovers are removed first, and parent
    // folders are created so names like "parts/head.txt" work. Files are written in binary mode,
    // so their bytes reach the compiler unchanged. Two folders alive at once would share one path;
    // the tests build one per loop round, destroyed before the next.
    explicit TextFolder(const std::map<std::string, std::string>& files)
        : path(std::filesystem::path(::testing::TempDir()) / ("arrangement_" + std::to_string(getpid()))) {
        std::filesystem::remove_all(path);
        for (const auto& [name, text] : files) {
            std::filesystem::create_directories((path / name).parent_path());
            std::ofstream(path / name, std::ios::binary) << text;
        }
    }
    // Removes the whole folder and everything written into it.
    ~TextFolder() { std::filesystem::remove_all(path); }
    const std::filesystem::path path;
};

// The song records alone: names never change them.
std::vector<std::uint8_t> records(const std::string& text, const std::filesystem::path& file = "song.txt",
                                  const std::vector<std::filesystem::path>& dirs = {}) {
    // Names are left out of the output. A text that names channels and labels devices then
    // compares byte for byte with one that uses indices, whenever their records agree.
    CompileOptions options;
    options.writeNames = false;
    return compileSong(text, file, synthplay::testing::readingSampleFiles(dirs, options)).bytes;
}

// The song header. Each text below starts with it unless an include supplies it.
const std::string kHead = "tempo 120\nrate 44100\n";
// Opens channel lead with an FmSynth; the indented lines appended after it belong to this channel.
const std::string kSynth = "channel lead\n  device FmSynth\n";

}  // namespace

// ---------------------------------------------------------------- flat and arranged alike

TEST(SongArrangement, ArrangedTextCompilesToTheFlatSongsRecords) {
    // Each case pairs a song written out flat with the same song arranged. The files are written
    // into the case's folder, beside the arranged text.
    struct Case {
        const char* what;
        std::string flat;
        std::string arranged;
        std::map<std::string, std::string> files;  // beside the arranged text
    };
    // At 120 bpm and 44100 Hz a beat is 22050 frames, so a 2-bar pattern is 176400 frames and @5
    // in its second copy is @176405. With 3 beats per bar from bar 2, bar 3 starts at beat 7
    // (154350) and bar 4 at beat 10 (220500). At 60 % swing the eighth after the beat sits at
    // 13230, and a half-beat note from there lasts 8820, up to the next beat.
    const Case cases[] = {
        {"times: copies follow each other by the pattern's length (whole bars by default)",
         kHead + kSynth + "  note 1:1 A2 1/2\n  note 1:3+1/2 C3 1\n  note 2:1 A2 1/2\n  note 2:3+1/2 C3 1\n"
                          "  note 3:1 A2 1/2\n  note 3:3+1/2 C3 1\n",
         kHead + "pattern riff\n  note 1:1 A2 1/2\n  note 1:3+1/2 C3 1\nend\n" + kSynth + "  play riff at 1:1 times 3\n", {}},
        {"every and transpose, on, off and raw events",
         kHead + kSynth + "  on 2:1 E4 90\n  off 2:2 E4\n  event 2:2 7 E4 1\n  on 4:1 E4 90\n  off 4:2 E4\n  event 4:2 7 E4 1\n",
         kHead + kSynth + "  play hit at 2:1 times 2 every 2 bars transpose +7\n" +
             "pattern hit 1\n  on 1:1 A3 90\n  off 1:2 A3\n  event 1:2 7 A3 1\nend\n", {}},
        {"a note ending where the next copy starts stops before it starts again",
         kHead + kSynth + "  note 1:1 C4 4\n  note 2:1 C4 4\n",
         kHead + "pattern held 1 bar\n  note 1:1 C4 4\nend\n" + kSynth + "  play held at 1:1 times 2\n", {}},
        {"nested patterns: positions from the outer copy, transpositions add up",
         kHead + kSynth + "  note 3:1 D4 1\n  note 3:3 D4 1\n  note 4:1 E4 1\n  note 4:3 E4 1\n"
                          "  note 5:1 D4 1\n  note 5:3 D4 1\n  note 6:1 E4 1\n  note 6:3 E4 1\n",
         kHead + "pattern two 2\n  note 1:1 C4 1\nend\npattern phrase\n  play two at 1:1 times 2 transpose 2\n"
                 "  play two at 2:1 times 2 transpose 4\nend\n" + kSynth + "  play phrase at 3:1 times 2\n", {}},
        {"frames inside a pattern count from the copy's start",
         kHead + kSynth + "  on @5 C4\n  on @176405 C4\n",
         kHead + "pattern tick 2 bars\n  on @5 C4\nend\n" + kSynth + "  play tick at 1:1 times 2\n", {}},
        {"labels: automation by label as by index",
         kHead + kSynth + "  device Crusher\n  device Equalizer\n  automate 2 band1Gain\n    point 1:1 -6dB\n",
         kHead + "channel lead\n  device FmSynth as bass\n  device Crusher\n  device Equalizer as tone\n"
                 "  automate tone band1Gain\n    point 1:1 -6dB\n", {}},
        {"presets: the device's own set lines override the preset's",
         kHead + "channel lead\n  device AnalogSynth\n    set cutoff 800Hz\n    set resonance 30%\n    set volume 40%\n",
         kHead + "preset warm AnalogSynth\n  description \"a dark, round lead\"\n  set cutoff 800Hz\n"
                 "  set resonance 20%\nend\nchannel lead\n  device AnalogSynth as synth preset warm\n"
                 "    set resonance 30%\n    set volume 40%\n", {}},
        {"includes: patterns and presets from other files, beside the text and nested",
         kHead + "channel lead\n  device AnalogSynth\n    set cutoff 800Hz\n  note 1:1 A2 1\n  note 2:1 A2 1\n",
         "include \"parts/head.txt\"\ninclude \"parts/riffs.txt\"\nchannel lead\n  device AnalogSynth preset dark\n"
         "  play riff at 1:1 times 2\n",
         {{"parts/head.txt", kHead},
          {"parts/riffs.txt", "include \"sounds.txt\"\npattern riff\n  note 1:1 A2 1\nend\n"},
          {"parts/sounds.txt", "preset dark AnalogSynth\n  set cutoff 800Hz\nend\n"}}},
        // One bar at 120 (88200 frames), then beats of 2646000/103 frames:
        // bar 3 starts at 88200 + 4 * 25689.32... = 190957.28, floored once.
        {"tempo changes: exact fractions summed, one floor at the end",
         kHead + kSynth + "  note @0 C4 @190957\n  on @216646 D4\n",
         kHead + "tempo 103 at 2:1\n" + kSynth + "  note 1:1 C4 8\n  on 3:2 D4\n", {}},
        // A swung eighth after the beat moves to 60 % of the beat: 13230 frames.
        {"swing: positions and the ends of notes in beats move",
         kHead + kSynth + "  note @13230 C4 @8820\n  on @88200 D4\n  on @99225 E4\n",
         kHead + "swing 60% 1/8\nswing 50% at 2:1\n" + kSynth + "  note 1:1+1/2 C4 1/2\n  on 2:1 D4\n  on 2:1+1/2 E4\n", {}},
        // Bars of 4, 3, 3, 2: bar 5 starts at beat 12; from beat 7 (bar 3) on a beat is 44100 frames.
        {"several bar-length and tempo changes",
         kHead + kSynth + "  on @374850 C4\n  on @396900 D4\n",
         kHead + "beats-per-bar 2 at 4\ntempo 60 at 3:1\nbeats-per-bar 3 at 2\ntempo 90 at 6:1\n" + kSynth +
             "  on 5:1 C4\n  on 5:1+1/2 D4\n", {}},
        {"bar lengths change from a bar on; patterns take the bar length where they are played",
         kHead + kSynth + "  on 2:1 C4\n  on @154350 C4\n  on @220500 C4\n",
         kHead + "beats-per-bar 3 at 2\npattern one\n  on 1:1 C4\nend\n" + kSynth + "  play one at 2:1 times 2\n"
                 "  on 4:1 C4\n", {}},
    };
    // Each case gets its own folder, removed before the next one is made.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextFolder folder(c.files);
        std::vector<std::uint8_t> arranged;
        // The arranged text is compiled as song.txt inside the folder, so its includes are found
        // there. A compile error fails the case and prints the text instead of ending the test.
        ASSERT_NO_THROW(arranged = records(c.arranged, folder.path / "song.txt")) << c.arranged;
        // The flat text needs no files, so it is compiled with the default name and no folders.
        EXPECT_EQ(arranged, records(c.flat));
    }
}

// riffs.txt lies only in lib, not beside song.txt, so it can be found only through the folder
// list. Once found, the include compiles to the same records as the note written in place.
TEST(SongArrangement, IncludesAreFoundInTheSampleFoldersToo) {
    TextFolder folder(std::map<std::string, std::string>{{"lib/riffs.txt", "pattern riff\n  note 1:1 A2 1\nend\n"}});
    const std::string song = kHead + "include \"riffs.txt\"\n" + kSynth + "  play riff at 1:1\n";
    EXPECT_EQ(records(song, folder.path / "song.txt", {folder.path / "lib"}),
              records(kHead + kSynth + "  note 1:1 A2 1\n"));
    // A compile that opens no file (as the fuzzer's) refuses the include.
    CompileOptions closed;
    // File reading is turned off while the same folders are passed, so the include must be refused
    // with this message instead of read.
    closed.readSampleFiles = false;
    try {
        compileSong(song, folder.path / "song.txt",
                    synthplay::testing::readingSampleFiles({folder.path / "lib"}, closed));
        ADD_FAILURE() << "compiled";
    } catch (const TextError& e) {
        EXPECT_THAT(e.what(), HasSubstr("included files are not read in this compile"));
    }
}

// ---------------------------------------------------------------- faults, located

TEST(SongArrangement, FaultsNameFileLineAndColumn) {
    // place may appear anywhere in the message, and cause must follow it.
    struct Case {
        const char* what;
        std::string text;
        std::map<std::string, std::string> files;
        const char* place;  // "file:line:column" at the front of the message
        const char* cause;
    };
    const std::string synth = kHead + kSynth;  // the next line is 5
    const Case cases[] = {
        {"unknown pattern", synth + "  play rif at 1:1\npattern riff\n  on 1:1 C4\nend\n", {}, "song.txt:5:8",
         "no pattern is named 'rif' (did you mean 'riff'?)"},
        {"a cycle of patterns", kHead + "pattern a\n  play b at 1:1\nend\npattern b\n  play a at 2:1\nend\n" + kSynth,
         {}, "song.txt:7:8", "patterns play each other in a cycle: a -> b -> a"},
        {"a pattern that plays itself", kHead + "pattern a\n  play a at 1:1\nend\n" + kSynth, {}, "song.txt:4:8",
         "cycle: a -> a"},
        // Played from a channel, through a pattern outside the cycle: counting
        // the copies must not follow the cycle.
        // Names end up in the song's names, which the loader takes as plain
        // text of at most 256 bytes only.
        {"a channel name with a control character", kHead + "channel a\x1d\n  device FmSynth\n", {},
         "song.txt:3:9", "is not plain text (control character 29)"},
        {"a device label with an escape", kHead + "channel lead\n  device FmSynth as fm\x1b[2J\n", {},
         "song.txt:4:21", "is not plain text (control character 27)"},
        {"a quote inside a channel name", kHead + "channel ma\"x\n  device FmSynth\n", {}, "song.txt:3:9",
         "is not writable in a song text (it holds a double quote)"},
        {"a title too long", "title \"" + std::string(300, 'x') + "\"\n" + kHead + kSynth, {}, "song.txt:1:7",
         "300 bytes long, more than the 256 a name may have"},
        {"a cycle played", kHead + "pattern a\n  play b at 1:1\nend\npattern b\n  play b at 1:1\nend\n" + kSynth +
                               "  play a at 1:1\n",
         {}, "song.txt:7:8", "cycle: b -> b"},
        {"transposition out of range", synth + "  play low at 1:1 transpose -13\npattern low\n  on 1:1 B-1\nend\n",
         {}, "song.txt:5:3", "becomes -2, outside 0..255"},
        {"a pattern without end", kHead + "pattern open\n  on 1:1 C4\n" + kSynth, {}, "song.txt:3:9",
         "pattern 'open' has no `end`"},
        {"end without a block", synth + "end\n", {}, "song.txt:5:1", "end closes a pattern or a preset"},
        {"a channel line inside a pattern", kHead + "pattern a\n  device FmSynth\nend\n" + kSynth, {},
         "song.txt:4:3", "'device' cannot stand in a pattern"},
        {"a pattern without a length holding frame positions",
         kHead + "pattern a\n  on @5 C4\nend\n" + kSynth + "  play a at 1:1\n", {}, "song.txt:3:9",
         "give its length"},
        {"duplicate label", synth + "  device Crusher as fx\n  device Crusher as fx\n", {}, "song.txt:6:21",
         "device label 'fx' is already device 1"},
        {"unknown label", synth + "  device Crusher as fx\n  automate fz mix\n", {}, "song.txt:6:12",
         "no device of this channel is labelled 'fz' (did you mean 'fx'?)"},
        {"a label like a number", synth + "  device Crusher as 2fx\n", {}, "song.txt:5:21", "must not be empty or start"},
        {"unknown preset", synth + "  device Crusher preset lofi\n", {}, "song.txt:5:25", "no preset is named 'lofi'"},
        {"a preset for another device", kHead + "preset lofi Crusher\n  set mix 50%\nend\n" + kSynth +
                                            "  device Equalizer preset lofi\n",
         {}, "song.txt:8:27", "preset 'lofi' is for the Crusher, not the Equalizer"},
        {"a bad set line in a preset", kHead + "preset lofi Crusher\n  set cutoff 50%\nend\n" + kSynth, {},
         "song.txt:4:7", "Crusher has no parameter 'cutoff'"},
        {"missing include", kHead + "include \"gone.txt\"\n" + kSynth, {}, "song.txt:3:9",
         "include file 'gone.txt' not found"},
        {"an error inside an included file", kHead + "include \"riffs.txt\"\n" + kSynth,
         {{"riffs.txt", "pattern riff\n  on 1:1 H4\nend\n"}}, "riffs.txt:2:10",
         "bad note 'H4': write 0..255 or a name such as C4, F#3 or Bb2 (included from "},
        {"an include cycle", kHead + "include \"a.txt\"\n" + kSynth,
         {{"a.txt", "include \"b.txt\"\n"}, {"b.txt", "\ninclude \"a.txt\"\n"}}, "b.txt:2:9", "makes a cycle"},
        {"a tempo change before the song's start", kHead + "tempo 90 at 0:1\n" + kSynth, {}, "song.txt:3:13",
         "a tempo change before the song's start"},
        {"a tempo change at the start", kHead + "tempo 90 at 1:1\n" + kSynth, {}, "song.txt:3:13",
         "the tempo at 1:1 is the song's own"},
        {"a tempo change placed in frames", kHead + "tempo 90 at @100\n" + kSynth, {}, "song.txt:3:13",
         "placed at BAR:BEAT"},
        {"tempo map lines after the header", synth + "tempo 90 at 2:1\n", {}, "song.txt:5:1",
         "belongs to the song header"},
        {"swing beyond 0..100 %", kHead + "swing 100%\n" + kSynth, {}, "song.txt:3:7", "between 0% and 100%"},
        {"a copy count of zero", synth + "  play a at 1:1 times 0\npattern a\n  on 1:1 C4\nend\n", {}, "song.txt:5:23",
         "copy count 0 is outside 1..1000000"},
        {"a runaway word is cut short", synth + "  device " + std::string(100000, 'x') + "\n", {}, "song.txt:5:10",
         "unknown device type 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...'"},
    };
    // Each case runs in its own folder, so the included file names resolve against it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextFolder folder(c.files);
        try {
            records(c.text, folder.path / "song.txt");
            ADD_FAILURE() << "compiled";
        } catch (const TextError& e) {
            const std::string message = e.what();
            const std::size_t at = message.find(c.place);
            EXPECT_NE(at, std::string::npos) << message;
            // The rest of the message is only searched when the place was found, since adding to
            // npos would wrap around.
            if (at != std::string::npos) {
                EXPECT_THAT(message.substr(at + std::string(c.place).size()), HasSubstr(c.cause));
            }
            // Bounds the message length. The 100000-byte word is quoted as its first 40 characters
            // and an ellipsis.
            EXPECT_LT(message.size(), 2000u);
        }
    }
}

// The program's include resolver: beside the text that holds the line, then
// in the folders in order; a file already being read is found however its
// name is spelt, and is not read again.
TEST(SongArrangement, TheFileResolverSearchesBesideTheIncludingTextThenTheFolders) {
    // song.txt and two riffs.txt files exist, so where a name is found shows which place was
    // searched first.
    TextFolder folder({{"song.txt", kHead},
                       {"parts/head.txt", ""},
                       {"parts/riffs.txt", "pattern near\nend\n"},
                       {"lib/riffs.txt", "pattern far\nend\n"},
                       {"lib/only.txt", "pattern only\nend\n"}});
    const IncludeResolver resolve = synthplay::includeFileResolver({folder.path / "lib"});
    // A request's readers are the chain of texts being read, innermost last. inHead means head.txt
    // is read from inside song.txt, so "beside" means parts/; inSong means the folder of song.txt.
    const std::vector<std::filesystem::path> inHead = {folder.path / "song.txt", folder.path / "parts/head.txt"};
    const std::vector<std::filesystem::path> inSong = {folder.path / "song.txt"};
    struct Case {
        const char* name;
        std::vector<std::filesystem::path> readers;
        std::filesystem::path file;
        std::string text;
    };
    for (const Case& c :
         std::vector<Case>{{"riffs.txt", inHead, folder.path / "parts/riffs.txt", "pattern near\nend\n"},
                           {"riffs.txt", inSong, folder.path / "lib/riffs.txt", "pattern far\nend\n"},
                           {"only.txt", inHead, folder.path / "lib/only.txt", "pattern only\nend\n"}}) {
        SCOPED_TRACE(c.name);
        // Asked from head.txt, riffs.txt is found in parts/ before lib. Asked from song.txt, none
        // lies beside it, so lib's copy is found. only.txt exists in lib alone.
        const IncludedText found = resolve(IncludeRequest{c.name, c.readers});
        EXPECT_EQ(found.file, c.file);
        EXPECT_EQ(found.text, c.text);
        // -1 marks a file that is not among the texts being read.
        EXPECT_EQ(found.circleAt, -1);
    }
    // "../song.txt" from parts/head.txt spells the outer text another way. It is recognised as
    // reader 0 and returned with that index and no text, so it is not read again.
    const IncludedText circle = resolve(IncludeRequest{"../song.txt", inHead});
    EXPECT_EQ(circle.circleAt, 0);
    EXPECT_EQ(circle.text, "");
    try {
        resolve(IncludeRequest{"gone.txt", inHead});
        ADD_FAILURE() << "found";
    } catch (const IncludeError& e) {
        // The message lists the folders in search order: the including text's folder, then lib.
        EXPECT_EQ(std::string(e.what()), "include file 'gone.txt' not found (looked in " +
                                             (folder.path / "parts").string() + ", " + (folder.path / "lib").string() +
                                             ")");
        EXPECT_TRUE(e.file.empty());
    }
}

// The texts a compile read are named, whether it succeeds or fails: a
// watcher of the song follows them, and no output may replace one.
TEST(SongArrangement, TheIncludedTextsReadAreNamedEvenWhenTheCompileFails) {
    // riffs.txt includes sounds.txt by a name relative to parts/. broken.txt holds a bad note.
    TextFolder folder({{"parts/head.txt", kHead},
                       {"parts/riffs.txt", "include \"sounds.txt\"\npattern riff\n  note 1:1 A2 1\nend\n"},
                       {"parts/sounds.txt", "preset dark AnalogSynth\n  set cutoff 800Hz\nend\n"},
                       {"parts/broken.txt", "pattern riff2\n  on 1:1 H4\nend\n"}});
    const std::filesystem::path song = folder.path / "song.txt";
    const std::string includes = "include \"parts/head.txt\"\ninclude \"parts/riffs.txt\"\n";
    const CompileResult compiled =
        compileSong(includes + kSynth + "  play riff at 1:1\n", song, synthplay::testing::readingSampleFiles({}));
    // Files are listed in the order they were read, with sounds.txt right after the riffs.txt that
    // includes it. song.txt itself is not listed.
    const std::vector<std::filesystem::path> read = {folder.path / "parts/head.txt", folder.path / "parts/riffs.txt",
                                                     folder.path / "parts/sounds.txt"};
    EXPECT_EQ(compiled.includedFiles, read);

    try {
        compileSong(includes + "include \"parts/broken.txt\"\n" + kSynth, song,
                    synthplay::testing::readingSampleFiles({}));
        ADD_FAILURE() << "compiled";
    } catch (const TextError& e) {
        // The failing compile lists every file read before the error, ending with broken.txt, the
        // file that holds it.
        std::vector<std::filesystem::path> withBroken = read;
        withBroken.push_back(folder.path / "parts/broken.txt");
        EXPECT_EQ(e.filesRead, withBroken) << e.what();
    }
}

// Patterns that multiply each other's copies cannot ask for unbounded work.
TEST(SongArrangement, CopiesMultiplyingPastTheEventBoundAreAnError) {
    // p0 is one frame long with one event, and each later pattern plays the one before it 1000
    // times, one frame apart. p4 would therefore give 1000^4 = 10^12 events, far past the bound.
    std::string text = kHead + "pattern p0 @1\n  on @0 C4\nend\n";
    for (int i = 1; i <= 4; ++i) {
        text += "pattern p" + std::to_string(i) + " @1\n  play p" + std::to_string(i - 1) +
                " at 1:1 times 1000 every @1\nend\n";
    }
    try {
        records(text + kSynth + "  play p4 at 1:1\n");
        ADD_FAILURE() << "compiled";
    } catch (const TextError& e) {
        EXPECT_THAT(e.what(), HasSubstr("more than 16777216 note events"));
    }
}

// ---------------------------------------------------------------- warnings and friendly reading

TEST(SongArrangement, WarningsAndNotes) {
    struct Case {
        const char* what;
        std::string text;
        const char* message;  // "warning: ..." or "note: ..."
        // true where strict compiling turns the message into an error. The warnings in these cases
        // are refused; the note is not.
        bool strictRefuses;
    };
    const Case cases[] = {
        {"a second instrument in one chain", kHead + "channel lead\n  device FmSynth\n  device Crusher\n"
                                                     "  device AnalogSynth\n",
         "song.txt:6:10: warning: only the later instrument of a chain is heard: this AnalogSynth (device 2) "
         "replaces what the FmSynth (device 0) played",
         true},
        {"a route into buffers no device reads", kHead + kSynth + "channel master\n"
                                                                                       "  route lead buffer 2\n",
         "song.txt:6:21: warning: buffers 2 and 3 of channel master are never read by its devices", true},
        {"velocities that vary", kHead + kSynth + "  note 1:1 C4 1 30\n  note 1:2 C4 1\n",
         "song.txt:5:3: note: channel lead gives its notes different velocities; velocity is stored but does not "
         "change the sound",
         false},
        {"a bare number beyond 0..1 on a parameter with a unit",
         kHead + "channel lead\n  device AnalogSynth\n    set cutoff 800\n",
         "song.txt:5:16: warning: cutoff 800 lies outside its meaningful range 0..1 (20 Hz .. 20000 Hz); did you "
         "mean 800Hz?",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Compiled with default options. Exactly one message is expected, so any other warning
        // fails the case.
        const CompileResult result = compileSong(c.text, "song.txt");
        ASSERT_EQ(result.warnings.size(), 1u) << ::testing::PrintToString(result.warnings);
        EXPECT_THAT(result.warnings[0], HasSubstr(c.message));
        CompileOptions strict;
        strict.strict = true;
        if (c.strictRefuses) {
            EXPECT_THROW(compileSong(c.text, "song.txt", strict), TextError);
        } else {
            EXPECT_NO_THROW(compileSong(c.text, "song.txt", strict));
        }
    }
    // Said once per song, however many channels vary.
    const std::string twice = kHead + "channel a\n  device FmSynth\n  on 1:1 C4 1\n  on 1:2 C4\n"
                                      "channel b\n  device FmSynth\n  on 1:1 C4 1\n  on 1:2 C4\n  route a\n";
    // Two channels mix velocities here, yet a single message is given.
    EXPECT_EQ(compileSong(twice, "song.txt").warnings.size(), 1u);
}

TEST(SongArrangement, ByteOrderMarkAndNoteNamesInEitherCase) {
    const std::string song = kHead + kSynth + "  note 1:1 a4 1\n  note 1:2 bb3 1\n  note 1:3 C#4 1\n";
    // A UTF-8 byte-order mark at the front is skipped and changes nothing.
    EXPECT_EQ(records("\xEF\xBB\xBF" + song), records(song));
    // Note names in either case map to numbers in which C4 is 60: a4 = 69, bb3 = 58, C#4 = 61.
    EXPECT_EQ(records(song), records(kHead + kSynth + "  note 1:1 69 1\n  note 1:2 58 1\n  note 1:3 61 1\n"));
}

// ---------------------------------------------------------------- decompiling with patterns and names

namespace {

void expectSameBytesBack(const std::vector<std::uint8_t>& bytes) {
    const std::string text = decompileSong(bytes);
    std::vector<std::uint8_t> again;
    ASSERT_NO_THROW(again = compileSongText(text, "decompiled.txt")) << text;
    EXPECT_TRUE(again == bytes) << text;
}

}  // namespace

TEST(SongArrangement, DecompilingFindsRepeatedBarsAlsoTransposed) {
    SongData song = synthplay::testing::emptySong(1, 44100);
    song.channels[0].devices = {synthplay::testing::deviceEntry(DeviceType::FmSynth)};
    // A two-bar riff (frames at 120 bpm: 22050 a beat) four times, the last
    // two copies a fourth up; then a bar of its own.
    const auto riff = [](std::int32_t start, int shift) {
        std::vector<NoteEvent> events;
        // Notes fall at beats 0, 2, 5 and 7 of a two-bar copy, each half a beat (11025 frames)
        // long. Beat 5 is bar 2 beat 2, hence "note 2:2" in the expected pattern.
        for (const auto& [beat, note] : {std::pair{0, 45}, {2, 48}, {5, 52}, {7, 45}}) {
            const std::int32_t on = start + beat * 22050;
            events.push_back({on, NoteEvent::NoteOn, note + shift, 127});
            events.push_back({on + 11025, NoteEvent::NoteOff, note + shift, 0});
        }
        return events;
    };
    for (int copy = 0; copy < 4; ++copy) {
        const std::vector<NoteEvent> events = riff(copy * 8 * 22050, copy < 2 ? 0 : 5);
        song.channels[0].events.insert(song.channels[0].events.end(), events.begin(), events.end());
    }
    // The lone note sits at 32 * 22050 + 7 = 705607, off the beat grid, so it is written by its
    // frame and not as part of a pattern. It has no note-off.
    song.channels[0].events.push_back({32 * 22050 + 7, NoteEvent::NoteOn, 60, 127});
    const std::vector<std::uint8_t> bytes = encodeSongData(song);
    const std::string text = decompileSong(bytes);
    EXPECT_THAT(text, HasSubstr("pattern fm0-1 2 bars\n  note 1:1 A2 1/2\n  note 1:3 C3 1/2\n  note 2:2 E3 1/2\n"
                                "  note 2:4 A2 1/2\nend\n"));
    EXPECT_THAT(text, HasSubstr("  play fm0-1 at 1:1 times 2\n  play fm0-1 at 5:1 times 2 transpose +5\n  on @705607 C4\n"));
    expectSameBytesBack(bytes);
}

// An event on the last frame there is: finding its bar must not look for a
// bar start past it, which no frame holds.
TEST(SongArrangement, DecompilingAnEventOnTheLastFrameEnds) {
    SongData song = synthplay::testing::emptySong(1, 1000);
    // At 1000 Hz and tempo 64 a beat is 937.5 frames, so beats do not fall on whole frames; the
    // note-off sits at INT32_MAX.
    song.tempo = 64;
    song.channels[0].devices = {synthplay::testing::deviceEntry(DeviceType::FmSynth)};
    song.channels[0].events = {{0, NoteEvent::NoteOn, 60, 127}, {INT32_MAX, NoteEvent::NoteOff, 60, 0}};
    expectSameBytesBack(encodeSongData(song));
}

TEST(SongArrangement, DecompiledTextKeepsTheNames) {
    SongData song = synthplay::testing::emptySong(2, 44100);
    song.channels[0].devices = {synthplay::testing::deviceEntry(DeviceType::FmSynth),
                                synthplay::testing::deviceEntry(DeviceType::Crusher)};
    song.channels[0].lanes = {{1, 2, {{0, 0.5f}}}};
    // Channel 1 routes channel 0. With names, the route names the channel, quoted because the name
    // holds a space.
    song.channels[1].routes = {{0, 0, 1.0f}};
    song.names.title = "Night Drive";
    song.names.channels = {"lead synth", "master"};
    // An empty label leaves the FmSynth unlabelled; the second channel has no labels.
    song.names.deviceLabels = {{"", "grit"}, {}};
    const std::string text = decompileSongAs(song, true);
    for (const char* expected : {"title \"Night Drive\"\n", "channel \"lead synth\" ", "  device Crusher as grit ",
                                 "  automate grit mix\n", "channel master ", "  route \"lead synth\"\n"}) {
        EXPECT_THAT(text, HasSubstr(expected));
    }
    // Without names, channels stay unnamed and routes go by index.
    song.names = {};
    // With the names cleared, the channel line is padded before its comment, and routes and
    // automation go by index.
    const std::string bare = decompileSongAs(song, true);
    EXPECT_THAT(bare, HasSubstr("channel" + std::string(33, ' ') + "# channel 0 (fm): FmSynth, Crusher\n"));
    EXPECT_THAT(bare, HasSubstr("  route 0\n"));
    EXPECT_THAT(bare, HasSubstr("  automate 1 mix\n"));
}

// Random songs whose bars repeat now and then, some transposed, some shifted
// off the beat grid: every one comes back byte for byte.
TEST(SongArrangement, RandomSongsRoundTrip) {
    // A fixed seed makes every run draw the same 40 songs.
    std::mt19937 random(27);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        SongData song = synthplay::testing::emptySong(2, 44100);
        song.tempo = std::uniform_int_distribution<int>(60, 180)(random);
        song.channels[0].devices = {synthplay::testing::deviceEntry(DeviceType::AnalogSynth)};
        song.channels[1].routes = {{0, 0, 1.0f}};
        // Frames per beat at this tempo. It is fractional at most tempos, so note positions fall
        // between frames and must be floored.
        const double beat = 44100.0 * 60 / song.tempo;
        // Four bars of up to five notes each, on sixteenth positions and sorted. The song's 12
        // bars are drawn from these four, so bars repeat.
        std::vector<std::vector<std::pair<int, int>>> bars(4);  // per bar: (sixteenth, note)
        for (auto& bar : bars) {
            for (int i = std::uniform_int_distribution<int>(0, 5)(random); i > 0; --i) {
                bar.push_back({std::uniform_int_distribution<int>(0, 15)(random),
                               std::uniform_int_distribution<int>(30, 90)(random)});
            }
            std::sort(bar.begin(), bar.end());
        }
        std::vector<NoteEvent>& events = song.channels[0].events;
        for (int b = 0; b < 12; ++b) {
            const auto& bar = bars[static_cast<std::size_t>(std::uniform_int_distribution<int>(0, 3)(random))];
            // One bar in four is transposed up 7.
            const int shift = std::uniform_int_distribution<int>(0, 3)(random) == 0 ? 7 : 0;
            for (const auto& [sixteenth, note] : bar) {
                // The sixteenth's position in frames, floored. At tempo 120 (22050 frames a beat),
                // sixteenth 3 of bar 1 is (16 + 3) * 22050 / 4 = 104737.5, floored to 104737.
                const auto on = static_cast<std::int32_t>(std::floor((b * 16 + sixteenth) * beat / 4));
                // One note in ten is moved a frame off the grid, and one in five gets velocity
                // 100.
                const int nudge = std::uniform_int_distribution<int>(0, 9)(random) == 0 ? 1 : 0;
                events.push_back({on + nudge, NoteEvent::NoteOn, note + shift,
                                  std::uniform_int_distribution<int>(0, 4)(random) == 0 ? 100 : 127});
                // The note-off follows half a beat later, truncated to whole frames.
                events.push_back({on + nudge + static_cast<std::int32_t>(beat / 2), NoteEvent::NoteOff, note + shift, 0});
            }
        }
        // Offs from one bar may come after ons of the next. The stable sort orders events by frame
        // and keeps events at equal frames in the order they were pushed.
        std::stable_sort(events.begin(), events.end(),
                         [](const NoteEvent& a, const NoteEvent& b) { return a.time < b.time; });
        expectSameBytesBack(encodeSongData(song));
    }
}

TEST(SongArrangement, EmbeddedSongDecompilesShort) {
    const std::string text = decompileSong(embeddedSong());
    const auto lines = std::count(text.begin(), text.end(), '\n');
    EXPECT_LT(lines, 3887 / 2);
    EXPECT_THAT(text, HasSubstr("\npattern "));
}

// ---------------------------------------------------------------- the first song

// A 24-second song of six channels: an FM bass, an analog lead with a filter
// sweep, sampler drums through a drum bus, and the master; short enough to
// write by hand.
TEST(SongArrangement, TheFirstSongFitsInSixtyLines) {
    const std::filesystem::path file = std::filesystem::path(SYNTHPLAY_SOURCE_DIR) / "tests/songs/first_song.txt";
    // Read in binary mode, so the text is compiled exactly as stored.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string song = text.str();
    ASSERT_FALSE(song.empty());
    EXPECT_LE(std::count(song.begin(), song.end(), '\n'), 60);
    // Samples for the drums are looked for beside the song file, then in the sample folder.
    const CompileResult result =
        compileSong(song, file, synthplay::testing::readingSampleFiles({SYNTHPLAY_SAMPLE_DIR}));
    EXPECT_TRUE(result.warnings.empty()) << ::testing::PrintToString(result.warnings);
    const SongData data = parseSongData(result.bytes);
    ASSERT_EQ(data.channels.size(), 6u);
    // Length in seconds is the last event's frame over the sample rate; it must lie above 23 and
    // at most 24.5.
    const double seconds = static_cast<double>(lastEventFrame(data)) / data.sampleRate;
    EXPECT_GT(seconds, 23.0);
    EXPECT_LE(seconds, 24.5);
}
