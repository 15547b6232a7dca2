// Telling song files, song texts and other files apart by their bytes, and opening each.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/song_file.h"
#include "songtext/song_text.h"
#include "tests/mono_wav.h"
#include "tests/sample_files_compile.h"

using namespace synthplay;
namespace fs = std::filesystem;

namespace {

// Builds the byte view from the string's full length, so embedded NUL bytes in the cases below are
// kept.
std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Header words come from the shared test helper, so a case such as word(120) + word(44100) reads
// as a header whose second word is the sample rate.
std::string word(std::uint32_t value) { return synthplay::testing::littleEndianWord(value); }

// Each test gets its own fresh temporary directory, which TearDown removes along with everything
// written into it.
class SongSourceFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the trailing XXXXXX in place, so it needs a writable buffer, hence
        // pattern.data(); the finished name is copied into dir only after the call succeeds.
        std::string pattern = (fs::temp_directory_path() / "synthplay-source-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Parent folders are created first, so names like "songs/song.txt" work. Binary mode keeps the
    // bytes unchanged. The temporary stream is flushed and closed at the end of the statement,
    // before the path is returned.
    std::string write(const std::string& name, const std::string& content) const {
        const fs::path path = dir / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    fs::path dir;
};

}  // namespace

// lookAtInput decides by the bytes alone. Each case checks the kind and that the description
// contains the expected fragment.
TEST(LookAtInput, TellsSongsTextsAndOtherFilesByContent) {
    struct Case {
        const char* what;
        std::string bytes;
        InputKind kind;
        const char* looksLike;  // part of the description of other files
    };
    // A WAV file of 1 kB: its size word sits where a song keeps its rate, and
    // falls inside the rate range.
    const std::string smallWav = "RIFF" + word(1000) + "WAVEfmt " + std::string(20, '\0');
    // The song-header cases show that only the second word is judged as a rate: an odd tempo word
    // and a missing channel count still give SongFile, and 192000 is still accepted.
    const Case cases[] = {
        {"song header", word(120) + word(44100) + word(2), InputKind::SongFile, ""},
        {"song header, odd tempo and no channels yet", word(0xffffffffu) + word(1000), InputKind::SongFile, ""},
        {"song header at the top rate", word(0) + word(192000) + word(0), InputKind::SongFile, ""},
        {"text", "tempo 120\nrate 44100\n", InputKind::SongText, ""},
        {"text with UTF-8 names", "# Überleitung – bar 5 ♪\ntempo 90\n", InputKind::SongText, ""},
        {"text that is not a song at all", "hello", InputKind::SongText, ""},
        {"WAV whose size looks like a rate", smallWav, InputKind::Other, "a WAV audio file"},
        {"FLAC", "fLaC" + word(0x22000000), InputKind::Other, "a FLAC audio file"},
        {"Ogg", std::string("OggS\0\x02\0\0", 8), InputKind::Other, "an Ogg audio file"},
        {"AIFF", "FORM" + word(5000) + "AIFF", InputKind::Other, "an AIFF audio file"},
        {"MP3 with a tag, size word in the rate range", std::string("ID3\x04\0\0\x01\0", 8), InputKind::Other,
         "an MP3 audio file"},
        {"MP3 frame", std::string("\xff\xfb\x90\x64\0\0\0\0", 8), InputKind::Other, "an MP3 audio file"},
        {"PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16), InputKind::Other, "a PNG image"},
        {"ZIP", std::string("PK\x03\x04\x14\0\0\0", 8), InputKind::Other, "a ZIP archive"},
        {"ELF", std::string("\x7f" "ELF\x02\x01\x01\0", 8), InputKind::Other, "an ELF program"},
        {"gzip", std::string("\x1f\x8b\x08\0\0\0\0\0", 8), InputKind::Other, "a gzip archive"},
        {"UTF-16 text", std::string("\xff\xfet\0e\0m\0", 8), InputKind::Other, "UTF-16"},
        {"empty", "", InputKind::Other, "is empty"},
        {"NUL in a text", std::string("tempo 1\0", 8), InputKind::Other, "bytes 4..7 hold no sample rate"},
        {"Latin-1 text", "tempo 90 # \xe9t\xe9\n", InputKind::Other, "not UTF-8 text"},
        {"overlong UTF-8", "tempo \xc0\xaf\n", InputKind::Other, "not UTF-8 text"},
        {"UTF-8 surrogate", "tempo \xed\xa0\x80\n", InputKind::Other, "not UTF-8 text"},
        {"truncated UTF-8", "tempo \xe2\x99", InputKind::Other, "not UTF-8 text"},
        {"short junk", std::string("\x01\x02\0", 3), InputKind::Other, "too short for a song header"},
    };
    for (const Case& c : cases) {
        // Labels every failure inside the loop with its case name.
        SCOPED_TRACE(c.what);
        const InputLook look = lookAtInput(bytesOf(c.bytes));
        EXPECT_EQ(look.kind, c.kind);
        // An empty fragment always matches, since find of an empty string returns 0, so for songs
        // and texts only the kind is really checked.
        EXPECT_NE(look.looksLike.find(c.looksLike), std::string::npos) << look.looksLike;
    }
}

// Opening a text compiles it, so its bytes must equal a direct compileSongText of the same text.
// The name reports the path exactly as it was given.
TEST_F(SongSourceFiles, OpensSongFilesAsTheyAreAndCompilesTexts) {
    const std::string text = "tempo 90\nrate 22050\nchannel master\n  gain 0.5\n";
    const std::vector<std::uint8_t> compiled = songtext::compileSongText(text, "x.txt");
    const std::string textPath = write("song.txt", text);
    // The extension says nothing: a song file named .txt is a song file.
    const std::string songPath = write("song-named.txt", std::string(compiled.begin(), compiled.end()));

    const SongSource fromText = SongSource::open(textPath);
    EXPECT_TRUE(fromText.fromText());
    EXPECT_EQ(fromText.name(), textPath);
    EXPECT_TRUE(std::ranges::equal(fromText.bytes(), compiled));

    // The same compiled bytes under a .txt name come back unchanged and are not treated as text.
    const SongSource fromSong = SongSource::open(songPath);
    EXPECT_FALSE(fromSong.fromText());
    EXPECT_TRUE(std::ranges::equal(fromSong.bytes(), compiled));
}

TEST_F(SongSourceFiles, ErrorsNameTheFileAndWhatIsWrong) {
    const std::string broken = write("broken.txt", "tempo 90\nrate fast\n");
    try {
        SongSource::open(broken);
        FAIL() << "a broken text opened";
    } catch (const songtext::TextError& e) {
        EXPECT_EQ(e.file, broken);
        EXPECT_EQ(e.line, 2);
        EXPECT_EQ(e.column, 6);
    }

    // The refusal is a CommandError whose message names the path and what the bytes look like,
    // with the failure exit code.
    const std::string wav = write("take.wav", synthplay::testing::monoWav(100, 8000));
    try {
        SongSource::open(wav);
        FAIL() << "a WAV opened as a song";
    } catch (const CommandError& e) {
        EXPECT_EQ(std::string(e.what()),
                  wav + " looks like a WAV audio file; synthplay plays song files (.bin) and song texts (.txt)");
        EXPECT_EQ(e.exitCode, kExitFailure);
    }
}

TEST_F(SongSourceFiles, SamplesAreFoundBesideTheTextThenInTheSampleFolders) {
    const std::string text = "tempo 120\nrate 8000\nchannel drums\n  device Sampler\n    sample \"kick.wav\"\n"
                             "channel master\n  route drums\n";
    const std::string textPath = write("songs/song.txt", text);
    write("samples/kick.wav", synthplay::testing::monoWav(700, 8000));

    // Without sample folders the open fails, because kick.wav is in samples/, not in songs/ beside
    // the text.
    EXPECT_THROW(SongSource::open(textPath), songtext::TextError);
    const SongSource source = SongSource::open(textPath, {dir / "samples"});
    // The expected bytes come from compiling the same text with the same sample folders.
    EXPECT_TRUE(std::ranges::equal(source.bytes(), synthplay::testing::compileWithSampleFiles(text, textPath, {dir / "samples"})));

    // Beside the text wins over the folders.
    write("songs/kick.wav", synthplay::testing::monoWav(300, 8000));
    // Once a 300-frame kick sits beside the text, the compiled song differs from the 700-frame
    // result, which shows the file beside the text is read first.
    EXPECT_FALSE(std::ranges::equal(SongSource::open(textPath, {dir / "samples"}).bytes(), source.bytes()));
}

// What compile writes must load: the loader's size bound and its format.
TEST(CheckLoadable, RefusesWhatTheLoaderWouldRefuseNamingTheLimit) {
    std::vector<std::uint8_t> song = songtext::compileSongText("tempo 90\nrate 8000\nchannel a\n", "song.txt");
    // A freshly compiled song passes the loader check.
    EXPECT_NO_THROW(checkLoadable(song, "song.txt"));

    // A single trailing byte is enough for the loader to refuse it. The message is checked only
    // for its prefix: rfind at position 0 is a starts-with test.
    std::vector<std::uint8_t> junk = song;
    junk.push_back(0);
    try {
        checkLoadable(junk, "song.txt");
        ADD_FAILURE() << "trailing junk accepted";
    } catch (const CommandError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("song.txt: compiles to a song file that would not load (byte ", 0), 0u) << e.what();
    }

    // One byte past the bound is reported as 65 MiB against the 64 MiB limit, and the message says
    // nothing was written.
    song.resize(kMaxInputFileBytes + 1);
    try {
        checkLoadable(song, "song.txt");
        ADD_FAILURE() << "a song file past the input bound accepted";
    } catch (const CommandError& e) {
        EXPECT_EQ(std::string(e.what()), "song.txt: compiles to 65 MiB, more than the 64 MiB a song file may have; nothing written");
    }
}
