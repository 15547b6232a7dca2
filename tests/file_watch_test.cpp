// Which changes in a song's folders count as saves of its files, and which are told of as files gone or back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/file_watch.h"

using namespace synthplay;
namespace fs = std::filesystem;

namespace {

// Long enough for an event to arrive on a loaded machine; a wait that must
// stay empty uses the short one.
constexpr int kSaveArrivesMilliseconds = 5000;
// A wait that should time out only shows that no event came within it; an event that comes later
// still gets caught, because each case ends with `waitForSave(0)` or the next case's wait.
constexpr int kNothingMilliseconds = 200;

// Each test gets a fresh folder in the system temporary directory, with an `elsewhere` subfolder,
// and the whole tree is removed after the test.
class FileWatchFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder of its own, made by this test and no one else.
        std::random_device random;
        // `create_directory` returns false when the name already exists, so a folder that is
        // already there is never taken over. After 100 such clashes `dir` stays empty and the
        // assertion below stops the test.
        for (int attempt = 0; dir.empty() && attempt < 100; ++attempt) {
            const fs::path candidate = fs::temp_directory_path() / ("synthplay-watch-" + std::to_string(random()));
            if (fs::create_directory(candidate)) dir = candidate;
        }
        ASSERT_FALSE(dir.empty());
        // A second folder, so a file with the song's name can be written outside the song's own
        // folder.
        fs::create_directory(dir / "elsewhere");
    }
    void TearDown() override { fs::remove_all(dir); }

    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // any wait starts. Binary mode writes the text exactly as given.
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
    // The cases run in order and build on each other: after "the file renamed away" no `song.txt`
    // exists, so the last case creates it anew.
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

// A write to the link lands in the file in `elsewhere`, so the save is only seen if the watch
// resolves the link and watches the target's folder.
TEST_F(FileWatchFolder, ALinkIsFollowedToTheFileItNames) {
    const fs::path target = dir / "elsewhere" / "song.txt";
    write(target, "tempo 1\n");
    std::error_code failed;
    // The `error_code` form reports a failure instead of throwing, so a system without symlink
    // rights skips the test rather than failing it.
    fs::create_symlink(target, dir / "link.txt", failed);
    if (failed) GTEST_SKIP() << "this system makes no symbolic links here: " << failed.message();
    FileWatch watch(dir / "link.txt");
    write(dir / "link.txt", "tempo 2\n");
    EXPECT_TRUE(watch.waitForSave(kSaveArrivesMilliseconds));
}

TEST(FileWatch, AFolderThatCannotBeWatchedIsAnError) {
    EXPECT_THROW(FileWatch(fs::path("/no/such/folder/song.txt")), std::runtime_error);
}

namespace {

// The notes the watch gives within `milliseconds`, taken as a reloader takes them.
std::vector<WatchNote> notesWithin(FileWatch& watch, int milliseconds) {
    // Polls every 20 ms and returns the first non-empty batch (everything from that one
    // `takeNotes` call). An empty result means nothing came in the whole time.
    std::vector<WatchNote> notes;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until) {
        for (WatchNote& note : watch.takeNotes()) notes.push_back(std::move(note));
        if (!notes.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return notes;
}

}  // namespace

TEST_F(FileWatchFolder, FollowsEveryFileOfTheSongInTheFoldersTheyAreIn) {
    fs::create_directory(dir / "parts");
    const fs::path song = dir / "song.txt", part = dir / "parts" / "riffs.txt", sample = dir / "elsewhere" / "kick.wav";
    for (const fs::path& file : {song, part, sample}) write(file, "x");
    FileWatch watch(song);
    // `part` is listed twice; each write to it must still count as one save, since the
    // `waitForSave(0)` after it must be false.
    watch.follow({part, sample, part});
    EXPECT_FALSE(watch.waitForSave(kNothingMilliseconds));

    struct Case {
        const char* what;
        fs::path written;
        bool isSave;
    };
    const Case cases[] = {
        {"the song", song, true},
        {"an included text", part, true},
        {"a sample", sample, true},
        {"another file beside the sample", dir / "elsewhere" / "snare.wav", false},
        {"another file beside the included text", dir / "parts" / "other.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.written, "y");
        EXPECT_EQ(watch.waitForSave(c.isSave ? kSaveArrivesMilliseconds : kNothingMilliseconds), c.isSave);
        EXPECT_FALSE(watch.waitForSave(0));
    }

    // Followed no more once a version no longer uses them; the song always.
    watch.follow({part});
    write(sample, "z");
    EXPECT_FALSE(watch.waitForSave(kNothingMilliseconds));
    write(song, "z");
    EXPECT_TRUE(watch.waitForSave(kSaveArrivesMilliseconds));
    EXPECT_TRUE(watch.takeNotes().empty());
}

TEST_F(FileWatchFolder, AFileGoneIsToldOfOnceAndItsReturnIsASave) {
    const fs::path song = dir / "song.txt";
    write(song, "tempo 1\n");
    FileWatch watch(song);

    // An editor that renames the old file away and writes the new one: a
    // save, and nothing gone.
    fs::rename(song, dir / "song.txt~");
    write(song, "tempo 2\n");
    EXPECT_TRUE(watch.waitForSave(kSaveArrivesMilliseconds));
    EXPECT_TRUE(notesWithin(watch, 600).empty());

    // A deletion gives no save but does give exactly one note, flagged as a problem.
    fs::remove(song);
    EXPECT_FALSE(watch.waitForSave(kNothingMilliseconds)) << "a deletion is no save";
    const std::vector<WatchNote> gone = notesWithin(watch, kSaveArrivesMilliseconds);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].text, song.string() + ": deleted or moved away; the song plays on, and the file is watched for its return");
    EXPECT_TRUE(gone[0].problem);
    EXPECT_TRUE(notesWithin(watch, kNothingMilliseconds).empty()) << "told of once";

    // The file coming back gives both a save and a non-problem note, and both are already there
    // when the save is seen.
    write(song, "tempo 3\n");
    EXPECT_TRUE(watch.waitForSave(kSaveArrivesMilliseconds));
    const std::vector<WatchNote> back = watch.takeNotes();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].text, song.string() + ": back");
    EXPECT_FALSE(back[0].problem);
}

TEST_F(FileWatchFolder, AFolderMovedAwayAndBackIsToldOfAndWatchedAgain) {
    const fs::path songs = dir / "songs", away = dir / "away";
    fs::create_directory(songs);
    write(songs / "song.txt", "tempo 1\n");
    FileWatch watch(songs / "song.txt");

    // Renaming the folder itself gives one note about the folder, not about the song file.
    fs::rename(songs, away);
    const std::vector<WatchNote> gone = notesWithin(watch, kSaveArrivesMilliseconds);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_NE(gone[0].text.find(songs.string() + ": the folder was moved away or deleted"), std::string::npos)
        << gone[0].text;
    // The watch is of the path: the folder where it went is not followed.
    write(away / "song.txt", "tempo 2\n");
    EXPECT_FALSE(watch.waitForSave(kNothingMilliseconds));

    fs::rename(away, songs);
    bool seen = false;
    // Polls in 100 ms steps, up to the same 5000 ms total as a single long wait.
    for (int i = 0; i < kSaveArrivesMilliseconds / 100 && !seen; ++i) seen = watch.waitForSave(100);
    EXPECT_TRUE(seen) << "its return is a save";
    const std::vector<WatchNote> back = watch.takeNotes();
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back[0].text, songs.string() + ": the folder is back");
    write(songs / "song.txt", "tempo 3\n");
    EXPECT_TRUE(watch.waitForSave(kSaveArrivesMilliseconds));

    // The same when the folder above it moves: the folder hears nothing of
    // it, its path names it no more.
    fs::create_directory(dir / "outer");
    fs::create_directory(dir / "outer" / "inner");
    write(dir / "outer" / "inner" / "kick.wav", "x");
    // The file sits two levels below `dir`, so the rename that follows moves the folder above its
    // folder.
    watch.follow({dir / "outer" / "inner" / "kick.wav"});
    fs::rename(dir / "outer", dir / "outer-away");
    const std::vector<WatchNote> moved = notesWithin(watch, kSaveArrivesMilliseconds);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_NE(moved[0].text.find((dir / "outer" / "inner").string() + ": the folder was moved away"), std::string::npos)
        << moved[0].text;
    write(dir / "outer-away" / "inner" / "kick.wav", "y");
    EXPECT_FALSE(watch.waitForSave(kNothingMilliseconds));
}

TEST_F(FileWatchFolder, FilesInFoldersPastTheLimitAreNamedNotLeftSilently) {
    write(dir / "song.txt", "x");
    FileWatch watch(dir / "song.txt");
    // The song's folder and kMaxWatchedFolders + 1 more: two too many.
    std::vector<fs::path> samples;
    // The loop runs `kMaxWatchedFolders + 1` times, making one folder per sample. With the song's
    // folder, that is two folders more than the limit. The song's folder and `f0` through
    // `f(kMaxWatchedFolders-2)` fill the limit, leaving `samples[kMaxWatchedFolders-1]` and
    // `samples.back()` out; the first of those is the one the note names.
    for (std::size_t i = 0; i <= kMaxWatchedFolders; ++i) {
        const fs::path folder = dir / ("f" + std::to_string(i));
        fs::create_directory(folder);
        samples.push_back(folder / "kick.wav");
        write(samples.back(), "x");
    }
    watch.follow(samples);
    const std::vector<WatchNote> notes = watch.takeNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].text, "2 files lie beyond the first " + std::to_string(kMaxWatchedFolders) +
                                 " folders the song's files are in, and saving them is not seen (such as " +
                                 samples[kMaxWatchedFolders - 1].string() + ")");
    // The same list again adds no note.
    watch.follow(samples);
    EXPECT_TRUE(watch.takeNotes().empty()) << "told once, not at every reload";

    // This is the folder `f(kMaxWatchedFolders-2)`, the last one that fits under the limit.
    write(samples[kMaxWatchedFolders - 2], "y");
    EXPECT_TRUE(watch.waitForSave(kSaveArrivesMilliseconds)) << "the last folder within the limit is watched";
    // `f(kMaxWatchedFolders)` lies beyond the limit, so a write there gives no save.
    write(samples.back(), "y");
    EXPECT_FALSE(watch.waitForSave(kNothingMilliseconds));
}
