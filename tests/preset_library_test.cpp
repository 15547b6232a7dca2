// The preset library: reading its files, the shipped presets and drum samples, and finding them from the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/library_folders.h"
#include "engine/device_registry.h"
#include "engine/song.h"
#include "lib/text_files.h"
#include "songtext/preset_library.h"
#include "songtext/song_text.h"
#include "tests/program_under_test.h"

using namespace synthplay;
using namespace synthplay::songtext;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// The shipped presets are read straight from the source tree, through the SYNTHPLAY_SOURCE_DIR
// macro defined at compile time, and not from an installed copy.
const fs::path kShippedPresets = fs::path(SYNTHPLAY_SOURCE_DIR) / "library" / "presets";

// Each instance owns a freshly made, uniquely named directory under the system temp path and
// deletes it with everything inside when it goes out of scope, so no test sees another's files.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is a mutable
        // string passed by data() and the path is then taken from that same string.
        std::string pattern = (fs::temp_directory_path() / "synthplay-presets-XXXXXX").string();
        // Throwing here means the destructor never runs, so remove_all is never called on a folder
        // that was not made.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path = pattern;
    }
    ~TempFolder() { fs::remove_all(path); }
    // Parent folders are created first, so names such as "build/CMakeCache.txt" work. Binary mode
    // keeps the text byte for byte. The temporary stream flushes and closes at the end of its
    // statement, before the path is returned for use in expected messages.
    fs::path write(const std::string& name, const std::string& text) const {
        fs::create_directories((path / name).parent_path());
        std::ofstream(path / name, std::ios::binary) << text;
        return path / name;
    }
    fs::path path;
};

// Only these three types count as sound sources. Any other type gets an FmSynth placed ahead of
// it, so an effect preset has a signal to process.
bool isInstrumentType(const std::string& type) {
    return type == "FmSynth" || type == "AnalogSynth" || type == "Sampler";
}

// A song that holds a preset's lines on its device, after an FM voice when
// the preset is an effect, and plays a C3 for two beats at 120 bpm.
std::string songWithPresetLines(const LibraryPreset& preset) {
    // A rate of 22050 makes each 2205-frame render call in the sounding test exactly 0.1 s.
    std::string text = "tempo 120\nrate 22050\nchannel test\n";
    if (!isInstrumentType(preset.deviceType)) text += "  device FmSynth\n";
    text += "  device " + preset.deviceType + "\n";
    // Body lines are pasted as stored, with their own indentation and trailing comments; their
    // line numbers are dropped.
    for (const auto& [line, body] : preset.body) text += body + "\n";
    // At 120 bpm, two beats last one second.
    return text + "  note 1:1 C3 2\n";
}

}  // namespace

TEST(PresetLibrary, ReadsBlocksWithDescriptionsAndBodiesInFileOrder) {
    TempFolder folder;
    // b.txt is written first, yet its preset is expected second, so the expected order does not
    // follow the order of writing.
    folder.write("b.txt", "preset second Crusher\n  set mix 50%\nend\n");
    folder.write("a.txt",
                 "\xef\xbb\xbf# a comment before any preset\n"
                 "preset first AnalogSynth\n"
                 "  description \"A saw, low-passed\"\n"
                 "  set cutoff 800Hz   # the corner\n"
                 "\n"
                 "  # between the lines\n"
                 "  set resonance 20%\n"
                 "end\n");
    // The same header in a .md file must not show up in the result.
    folder.write("notes.md", "preset ignored FmSynth\n");  // only .txt files are read
    const std::vector<LibraryPreset> presets = readPresetLibrary({folder.path});
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[0].name, "first");
    EXPECT_EQ(presets[0].deviceType, "AnalogSynth");
    EXPECT_EQ(presets[0].description, "A saw, low-passed");
    EXPECT_EQ(presets[0].file, folder.path / "a.txt");
    EXPECT_EQ(presets[0].line, 2);
    const std::vector<std::pair<int, std::string>> body{
        {4, "  set cutoff 800Hz   # the corner"}, {5, ""}, {6, "  # between the lines"}, {7, "  set resonance 20%"}};
    EXPECT_EQ(presets[0].body, body);
    EXPECT_EQ(presets[1].name, "second");
    // A preset without a description line gets an empty description rather than an error.
    EXPECT_EQ(presets[1].description, "");
}

TEST(PresetLibrary, EarlierFoldersWinAndAMissingFolderIsPassedOver) {
    TempFolder own, shipped;
    own.write("mine.txt", "preset acid Crusher\n  set mix 10%\nend\n");
    shipped.write("lib.txt", "preset acid AnalogSynth\nend\npreset other Crusher\nend\n");
    // Order of the list is precedence: own's "acid" hides shipped's, and the absent first folder
    // is skipped silently. A name repeated across folders is not an error, unlike a repeat within
    // one library, tested below.
    const std::vector<LibraryPreset> presets = readPresetLibrary({own.path / "absent", own.path, shipped.path});
    ASSERT_EQ(presets.size(), 2u);
    // A Crusher type, not AnalogSynth, shows that own's definition was the one kept.
    EXPECT_EQ(presets[0].deviceType, "Crusher");
    EXPECT_EQ(presets[0].file, own.path / "mine.txt");
    EXPECT_EQ(presets[1].name, "other");
}

TEST(PresetLibrary, MistakesAreErrorsAtTheirFileLineAndColumn) {
    struct Case {
        const char* name;
        std::string text;
        // Columns are 1-based. For example, in "preset a FmSynht" the type starts at column 10.
        std::string error;  // after "<file>:"
    };
    const Case cases[] = {
        {"no end", "preset a FmSynth\n  set volume 50%\n", "1:1: preset 'a' has no 'end'"},
        {"next preset before end", "preset a FmSynth\npreset b FmSynth\nend\n",
         "2:1: preset 'a' (line 1) has no 'end' before the next preset"},
        {"unknown type", "preset a FmSynht\nend\n", "1:10: unknown device type 'FmSynht' (FmSynth, AnalogSynth"},
        {"header without a type", "preset a\nend\n", "1:9: a preset starts with 'preset NAME TYPE'"},
        {"header with more", "preset a FmSynth soft\nend\n", "1:18: a preset starts with 'preset NAME TYPE'"},
        {"a line outside", "set volume 50%\n", "1:1: 'set' outside a preset"},
        {"description unquoted", "preset a FmSynth\n  description soft\nend\n",
         "2:15: a description is one quoted line"},
        {"two descriptions", "preset a FmSynth\n  description \"x\"\n  description \"y\"\nend\n",
         "3:3: preset 'a' has a description already"},
        {"words after end", "preset a FmSynth\nend now\n", "2:5: nothing follows 'end'"},
        {"open quote", "preset a FmSynth\n  description \"soft\nend\n", "2:15:"},
    };
    // Each case gets its own folder, so one file's mistake cannot hide behind another's.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path file = folder.write("lib.txt", c.text);
        try {
            readPresetLibrary({folder.path});
            ADD_FAILURE() << "accepted";
        } catch (const TextError& e) {
            // A substring match leaves room for longer messages, such as the device type list that
            // goes on past "AnalogSynth".
            EXPECT_THAT(e.what(), HasSubstr(file.string() + ":" + c.error));
        }
    }

    TempFolder folder;
    folder.write("a.txt", "preset twice Crusher\nend\n");
    const fs::path second = folder.write("b.txt", "\npreset twice Crusher\nend\n");
    try {
        readPresetLibrary({folder.path});
        ADD_FAILURE() << "accepted";
    } catch (const TextError& e) {
        EXPECT_THAT(e.what(), HasSubstr(second.string() + ":2:1: preset 'twice' is defined already at " +
                                        (folder.path / "a.txt").string() + ":1"));
    }
}

TEST(ShippedPresets, AreManyNamedOnceDescribedAndCoverTheDevices) {
    const std::vector<LibraryPreset> presets = readPresetLibrary({kShippedPresets});
    EXPECT_GE(presets.size(), 24u);
    std::set<std::string> names, types;
    for (const LibraryPreset& preset : presets) {
        SCOPED_TRACE(preset.name);
        // set::insert returns false in .second when the name is already present.
        EXPECT_TRUE(names.insert(preset.name).second) << "named twice";
        types.insert(preset.deviceType);
        EXPECT_FALSE(preset.description.empty());
        // size() counts bytes, so the 100 limit is in bytes, not characters.
        EXPECT_LE(preset.description.size(), 100u) << "a description is one short line";
        // A preset's name is a word the song text can write and a listing can show.
        EXPECT_EQ(preset.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos);
    }
    // Each listed type needs at least one preset; other types may appear as well.
    for (const char* type : {"FmSynth", "AnalogSynth", "Equalizer", "Distortion", "Crusher"}) {
        EXPECT_TRUE(types.count(type)) << type;
    }
}

// Each preset's lines compile on its device without a warning and set what
// they say; an instrument preset sounds, neither silent nor far past full
// scale, and stops after its release.
TEST(ShippedPresets, LinesCompileOnTheirDeviceAndInstrumentsSoundSensible) {
    for (const LibraryPreset& preset : readPresetLibrary({kShippedPresets})) {
        SCOPED_TRACE(preset.name);
        CompileOptions strict;
        strict.strict = true;
        std::vector<std::uint8_t> bytes;
        // Passing the preset's own file as the source name ties any compile error to the library
        // file the lines came from.
        ASSERT_NO_THROW(bytes = compileSong(songWithPresetLines(preset), preset.file, strict).bytes);
        // Effect presets only have to compile; only instruments are rendered and measured.
        if (!isInstrumentType(preset.deviceType)) continue;
        Song song(bytes);
        // The buffer holds 2205 interleaved stereo frames, 0.1 s at the song's 22050 Hz.
        std::vector<std::int16_t> block(2 * 2205);
        double peak = 0.0, lastPeak = 0.0;
        // The note lasts a second; the longest release (2 s) is over by 5 s.
        for (int pass = 0; pass < 50; ++pass) {
            ASSERT_TRUE(song.render(block.data(), 2205));
            // lastPeak is reset each pass, so after the loop it holds only the final 0.1 s block,
            // which is what the "still sounding" check needs.
            lastPeak = 0.0;
            // Dividing by 32768 maps a sample to 0..1; only -32768 reaches exactly 1.0.
            for (const std::int16_t s : block) lastPeak = std::max(lastPeak, std::abs(s) / 32768.0);
            peak = std::max(peak, lastPeak);
        }
        EXPECT_GT(peak, 0.05) << "too quiet";
        EXPECT_LT(peak, 0.99) << "clips";
        EXPECT_LT(lastPeak, 1e-3) << "still sounding";
    }
}

// Enable once `device TYPE preset NAME` compiles: a song that starts a device
// from every shipped preset, each playing a note.
TEST(ShippedPresets, EveryPresetStartsADeviceInASong) {
    std::string text = "tempo 120\nrate 22050\n";
    std::string master = "channel master\n";
    int index = 0;
    for (const LibraryPreset& preset : readPresetLibrary({kShippedPresets})) {
        // Channels are named c0, c1, … so that every preset gets a channel of its own, whatever
        // its name.
        const std::string channel = "c" + std::to_string(index++);
        text += "channel " + channel + "\n";
        if (!isInstrumentType(preset.deviceType)) text += "  device FmSynth\n";
        text += "  device " + preset.deviceType + " as sound preset " + preset.name + "\n  note 1:1 C3 1\n";
        // The master routes every preset channel, so each one feeds the mix.
        master += "  route " + channel + "\n";
    }
    CompileOptions options;
    options.strict = true;
    // The library is handed to the compiler as a function that reads the shipped folder.
    options.presetLibrary = [] { return readPresetLibrary({kShippedPresets}); };
    // The name is only a label for messages; no file with that name is written.
    EXPECT_NO_THROW(compileSong(text + master, "every-preset.txt", options));
}

TEST(LibraryFolders, FoundInTheBuildTreeAndInTheInstalledLayout) {
    TempFolder tree;
    // CMakeCache.txt beside the program is what marks this as a build tree, with presets and
    // samples as siblings of the program.
    tree.write("build/CMakeCache.txt", "");
    fs::create_directories(tree.path / "build/presets");
    fs::create_directories(tree.path / "build/samples");
    const LibraryFolders built = libraryFoldersOf(tree.path / "build/synthplay");
    EXPECT_EQ(built.presets, tree.path / "build/presets");
    EXPECT_EQ(built.samples, tree.path / "build/samples");

    fs::create_directories(tree.path / "usr/share/synthplay/presets");
    // In the installed layout, the program in usr/bin finds its presets under usr/share/synthplay.
    const LibraryFolders installed = libraryFoldersOf(tree.path / "usr/bin/synthplay");
    EXPECT_EQ(installed.presets, tree.path / "usr/share/synthplay/presets");
    // No samples folder is created here, so the samples path comes back empty instead of naming a
    // missing folder.
    EXPECT_TRUE(installed.samples.empty()) << "a folder that is not there";
    EXPECT_TRUE(installed.sampleDirs().empty());

    // This build's program has both.
    const LibraryFolders program = libraryFoldersOf(synthplay::testing::programPath());
    EXPECT_TRUE(fs::exists(program.presets / "fm.txt"));
    for (const char* drum : {"kick", "snare", "clap", "closed-hat", "open-hat", "tom"})
        EXPECT_TRUE(fs::exists(program.samples / (std::string(drum) + ".wav"))) << drum;
}

// The program finds the shipped drums after the text's folder and -I, and
// lists the presets.
TEST(LibraryFolders, TheProgramUsesTheShippedSamplesAndListsThePresets) {
    using namespace synthplay::testing;
    TempFolder folder;
    folder.write("song.txt", "tempo 120\nrate 22050\nchannel drums\n  device Sampler\n    sample \"clap.wav\"\n"
                             "  note 1:1 C4 1\n");
    auto runProgram = [&](const std::vector<std::string>& arguments) {
        // No environment overrides are passed. The out and err files are truncated on every run,
        // so each read sees only the latest run.
        const pid_t pid = spawnProgram(arguments, {}, folder.path / "out", folder.path / "err");
        int status = -1;
        ::waitpid(pid, &status, 0);
        // -1 when the child did not exit normally, for example when a signal ended it.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // With no clap.wav beside the song, the Sampler's clap must come from the shipped samples.
    ASSERT_EQ(runProgram({"compile", (folder.path / "song.txt").string(), "-o", (folder.path / "shipped.bin").string()}), 0)
        << readFile(folder.path / "err");

    // A clap of one's own, beside the text, comes first.
    fs::copy_file(libraryFoldersOf(programPath()).samples / "tom.wav", folder.path / "clap.wav");
    // The same song compiled again, now with a tom copied in as clap.wav. Different output bytes
    // show that the text's folder is searched before the shipped samples.
    ASSERT_EQ(runProgram({"compile", (folder.path / "song.txt").string(), "-o", (folder.path / "own.bin").string()}), 0);
    EXPECT_NE(readFile(folder.path / "shipped.bin"), readFile(folder.path / "own.bin"));

    ASSERT_EQ(runProgram({"presets", "Crusher"}), 0) << readFile(folder.path / "err");
    const std::string listing = readFile(folder.path / "out");
    // rfind with position 0 can only match at the start, so this checks that the listing begins
    // with the type heading.
    EXPECT_EQ(listing.rfind("Crusher\n  ", 0), 0u) << listing;
    for (const LibraryPreset& preset : readPresetLibrary({kShippedPresets})) {
        const bool listed = listing.find("  " + preset.name + " ") != std::string::npos &&
                            listing.find(preset.description + "\n") != std::string::npos;
        // Every shipped preset is listed, with name and description, exactly when its type is
        // Crusher.
        EXPECT_EQ(listed, preset.deviceType == "Crusher") << preset.name;
    }
    // An unknown type exits with status 2, and the message goes to standard error.
    EXPECT_EQ(runProgram({"presets", "Bass"}), 2);
    EXPECT_THAT(readFile(folder.path / "err"), HasSubstr("no presets of type 'Bass'"));
}
