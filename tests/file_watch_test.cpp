// Which changes in a folder count as saves of the watched file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/file_watch.h"

using namespace synthplay;
namespace fs = std::filesystem;

namespace {

// Long enough for an event to arrive on a loaded machine; a wait that must
// stay empty uses the short one.
constexpr int kSaveArrivesMilliseconds = 5000;
constexpr int kNothingMilliseconds = 200;

class FileWatchFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "synthplay-watch-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        fs::create_directory(dir / "elsewhere");
    }
    void TearDown() override { fs::remove_all(dir); }

    void write(const fs::path& path, const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }

    fs::path dir;
};

}  // namespace

TEST_F(FileWatchFolder, SeesSavesOfItsFileAndNothingElse) {
    const fs::path song = dir / "song.txt";
    write(song, "tempo 1\n");
    FileWatch watch(song);
    EXPECT_FALSE(watch.waitForSave(kNothingMilliseconds)) << "the watch itself is no save";

    struct Case {
        const char* what;
        std::function<void()> change;
        bool isSave;
    };
    const Case cases[] = {
        {"written in place", [&] { write(song, "tempo 2\n"); }, true},
        {"a temporary renamed over it", [&] { write(dir / "song.txt~", "tempo 3\n"); fs::rename(dir / "song.txt~", song); },
         true},
        {"only read", [&] { std::ifstream(song).get(); }, false},
        {"another file written", [&] { write(dir / "other.txt", "x"); }, false},
        {"the file renamed away", [&] { fs::rename(song, dir / "moved.txt"); }, false},
        {"a file of its name written in another folder", [&] { write(dir / "elsewhere" / "song.txt", "x"); }, false},
        {"written anew after it was gone", [&] { write(song, "tempo 4\n"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_EQ(watch.waitForSave(c.isSave ? kSaveArrivesMilliseconds : kNothingMilliseconds), c.isSave);
        // Every event of that change was taken.
        EXPECT_FALSE(watch.waitForSave(0));
    }
}

TEST_F(FileWatchFolder, ALinkIsFollowedToTheFileItNames) {
    const fs::path target = dir / "elsewhere" / "song.txt";
    write(target, "tempo 1\n");
    fs::create_symlink(target, dir / "link.txt");
    FileWatch watch(dir / "link.txt");
    write(dir / "link.txt", "tempo 2\n");
    EXPECT_TRUE(watch.waitForSave(kSaveArrivesMilliseconds));
}

TEST(FileWatch, AFolderThatCannotBeWatchedIsAnError) {
    EXPECT_THROW(FileWatch(fs::path("/no/such/folder/song.txt")), std::runtime_error);
}
