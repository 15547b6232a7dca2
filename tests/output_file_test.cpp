// Output files that appear whole or not at all, under names of any script, and the reads and writes that settle them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>

#include "app/output_file.h"
#include "core/utf8_path.h"

using namespace synthplay;
namespace fs = std::filesystem;

namespace {

// Each test gets a new folder of its own under the system temporary directory, so the exact-set
// checks of names() see only what that test made; TearDown removes the folder with everything
// still in it.
class OutputFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // create_directory returns false when the candidate already exists, so a clash just draws
        // another number; after 100 failed attempts dir stays empty and the assertion ends the
        // test.
        for (int attempt = 0; dir.empty() && attempt < 100; ++attempt) {
            const fs::path candidate = fs::temp_directory_path() / ("synthplay-output-" + std::to_string(random()));
            if (fs::create_directory(candidate)) dir = candidate;
        }
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { fs::remove_all(dir); }

    // A UTF-8 path in the folder.
    std::string path(const std::string& name) const { return utf8FromPath(dir / pathFromUtf8(name)); }
    // Lists only the folder's own entries by UTF-8 name; tests compare the result with an exact
    // set, so any extra file beside the destination fails them.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir))
            found.insert(utf8FromPath(entry.path().filename()));
        return found;
    }
    std::string contents(const std::string& name) const {
        // The read is binary, so the bytes come back exactly as written, with no newline
        // translation.
        std::ifstream in(pathFromUtf8(path(name)), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void put(OutputFile& file, const std::string& text) const {
        // Passes the string's bytes without a terminating null, so the file holds exactly the
        // literal's characters.
        file.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }

    fs::path dir;
};

// Names in three scripts, one with a space: each is the name the file gets.
const std::string kNames[] = {"plain.wav", "caf\xc3\xa9 au lait.wav", "\xe6\x97\xa5\xe6\x9c\xac.flac",
                              "\xd0\xbc\xd1\x83\xd0\xb7\xd1\x8b\xd0\xba\xd0\xb0.ogg"};

}  // namespace

// For each name, a second OutputFile to the same destination must leave the first contents
// readable until its commit; the destination is removed at the end of each round so the next
// name's set check sees only its own entry.
TEST_F(OutputFolder, ACommittedFileReplacesItsDestinationAndLeavesNothingElse) {
    for (const std::string& name : kNames) {
        SCOPED_TRACE(name);
        {
            OutputFile file(path(name));
            put(file, "first");
            file.commit();
        }
        EXPECT_EQ(contents(name), "first");
        {
            OutputFile file(path(name));
            put(file, "second, longer");
            // Bytes written before commit have not reached the destination path yet.
            EXPECT_EQ(contents(name), "first") << "the old file stays until the new one is complete";
            file.commit();
        }
        EXPECT_EQ(contents(name), "second, longer");
        EXPECT_EQ(names(), std::set<std::string>{name});
        fs::remove(pathFromUtf8(path(name)));
    }
}

// An OutputFile destroyed without commit leaves no file of its own, and an abandoned rewrite
// leaves the committed "kept" untouched.
TEST_F(OutputFolder, AFileNotCommittedLeavesNoTraceAndTheOldFileAsItWas) {
    {
        OutputFile file(path(kNames[1]));
        put(file, "abandoned");
    }
    EXPECT_TRUE(names().empty());

    {
        OutputFile file(path(kNames[1]));
        put(file, "kept");
        file.commit();
    }
    {
        OutputFile file(path(kNames[1]));
        put(file, "abandoned halfway");
    }
    EXPECT_EQ(names(), std::set<std::string>{kNames[1]});
    EXPECT_EQ(contents(kNames[1]), "kept");
}

TEST_F(OutputFolder, AFolderIsNoDestination) {
    fs::create_directory(pathFromUtf8(path(kNames[2])));
    // An existing folder is refused as a destination, and a path whose parent folder does not
    // exist makes the constructor throw.
    EXPECT_THROW(OutputFile::checkDestination(path(kNames[2])), std::runtime_error);
    EXPECT_THROW(OutputFile(path("missing/out.wav")), std::runtime_error);
}

TEST_F(OutputFolder, WritesAndReadsAtAPlaceLeaveTheRestOfTheFile) {
    OutputFile file(path("headers.wav"));
    put(file, "RIFF....WAVE");
    // writeAt and readAt take absolute offsets: "1234" at offset 4 replaces the four dots, a
    // 16-byte read from offset 8 gets only the 4 bytes left, and a read starting at 12, the end,
    // gets 0.
    EXPECT_TRUE(writeAt(file.descriptor(), "1234", 4, 4));
    char back[16] = {};
    EXPECT_EQ(readAt(file.descriptor(), back, 12, 0), 12);
    EXPECT_EQ(std::string(back, 12), "RIFF1234WAVE");
    EXPECT_EQ(readAt(file.descriptor(), back, 16, 8), 4) << "fewer bytes at the end of the file";
    EXPECT_EQ(readAt(file.descriptor(), back, 4, 12), 0);
    // Writing at a place does not move where the next write goes.
    put(file, "data");
    file.commit();
    EXPECT_EQ(contents("headers.wav"), "RIFF1234WAVEdata");
}

TEST_F(OutputFolder, ASpoolFileIsGoneOnceClosed) {
    // The spool is read and written through its descriptor alone; once closed, the folder is empty
    // again, and a folder that does not exist makes openSpool throw.
    const int spool = openSpool(utf8FromPath(dir), "standard output");
    ASSERT_GE(spool, 0);
    EXPECT_TRUE(writeAt(spool, "spooled", 7, 0));
    char back[8] = {};
    EXPECT_EQ(readAt(spool, back, 7, 0), 7);
    EXPECT_EQ(std::string(back, 7), "spooled");
    ::close(spool);
    EXPECT_TRUE(names().empty());
    EXPECT_THROW(openSpool(path("missing"), "standard output"), std::runtime_error);
}
