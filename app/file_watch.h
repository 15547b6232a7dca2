// Noticing that any of a song's files was saved, deleted or moved away and back, through the system's watches on their folders.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace synthplay {

// The most folders one watch follows. Each costs one of the system's watches
// (on Linux an inotify watch, which all programs of a user share:
// fs.inotify.max_user_watches, as few as 8192 on some systems; on Windows an
// open folder handle); a song whose files lie in more folders than this gets
// a note naming the files that are not followed.
inline constexpr std::size_t kMaxWatchedFolders = 256;

// Something the watch has to tell besides a save: a file or folder gone or
// back, a folder that cannot be watched. `problem` is set for the news that
// something is wrong (gone, not watched), clear for the news that it is well
// again (back).
struct WatchNote {
    std::string text;
    bool problem = true;
};

// Follows a song's files through the folders that hold them: the two ways a
// save ends (the file closed after writing, or another file renamed onto its
// name, as editors that write a temporary do), and a file deleted or renamed
// away, or its folder moved away or deleted. A gone file or folder is watched
// for its return, which counts as a save. A link is followed to the file it
// names. Creating the watch does not count as a save.
class FileWatch {
public:
    // Follows `file` alone to start with. Throws CommandError when its folder
    // cannot be watched.
    explicit FileWatch(const std::filesystem::path& file);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // Follows `others` besides the first file from now on (the texts a song
    // includes, its samples), in place of those given before. A file given
    // twice, or under two names of one folder, is followed once.
    void follow(const std::vector<std::filesystem::path>& others);

    // Waits up to `timeoutMilliseconds` for saves of the followed files; true
    // when at least one happened since the last call (all of them are
    // consumed), or a gone file or folder came back.
    bool waitForSave(int timeoutMilliseconds);

    // What happened besides saves since the last call, in order. A file that
    // disappears is told of only once it has stayed away for a moment: an
    // editor may rename the old file away just before it writes the new one.
    std::vector<WatchNote> takeNotes();

private:
    struct Folder;
    // The system's side: the inotify descriptor, or the folder handles and
    // the completion port they report to.
    struct System;
    using Clock = std::chrono::steady_clock;

    // Reads the events queued so far; a save of a followed file sets `saveSeen`.
    void drainEvents();
    // Watches `folder`: 0, or the cause (the system's error code) it cannot
    // be watched; a folder that does not exist is Gone, one that exists but
    // cannot be watched is Unwatchable, and both are looked for again now and
    // then.
    int addWatch(Folder& folder);
    // Ends the watch `watch` of a folder no longer followed.
    void removeWatch(long long watch);
    // The cause of a failed addWatch in words.
    static std::string causeText(int cause);
    // The key a file's name is kept under in its folder: the name as it is,
    // or on a system whose names ignore case, in one case.
    static std::string nameKey(const std::filesystem::path& name);
    void noteUnwatchable(const Folder& folder, int cause);
    // Looks again for folders that went away or could not be watched; a folder
    // back with files in it sets `saveSeen`.
    void lookForGoneFolders();
    void folderGone(Folder& folder);
    // What the events of a folder tell of its file `name`: saved, or gone.
    void fileSaved(Folder& folder, const std::string& name);
    void fileLeft(Folder& folder, const std::string& name, Clock::time_point now);
    // Events were lost: every file counts as saved, and those not there as
    // leaving.
    void eventsLost(Clock::time_point now);
    static bool stillThere(const Folder& folder);
    bool sharesWatch(const Folder& folder) const;

    std::unique_ptr<System> system;
    std::filesystem::path firstFile;
    std::vector<Folder> folders;
    std::vector<WatchNote> notes;
    bool saveSeen = false;            // since the last waitForSave
    std::size_t unfollowedFiles = 0;  // past kMaxWatchedFolders, as last told
    Clock::time_point lastLook{};
};

}  // namespace synthplay
