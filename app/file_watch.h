// Noticing that a file was saved, whether written in place or renamed over by an editor (Linux inotify).
#pragma once

#include <filesystem>
#include <string>

namespace synthplay {

// Watches the folder of one file for the two ways a save ends: the file closed
// after writing, or another file renamed onto its name (editors that write a
// temporary and rename it). A link is followed to the file it names. Creating
// the watch does not count as a save.
class FileWatch {
public:
    // Throws CommandError when the folder cannot be watched.
    explicit FileWatch(const std::filesystem::path& file);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // Waits up to `timeoutMilliseconds` for saves of the file; true when at
    // least one happened since the last call (all of them are consumed).
    bool waitForSave(int timeoutMilliseconds);

private:
    // Reads the events queued so far; true when one concerns the file.
    bool drainEvents();

    int descriptor = -1;
    std::string fileName;  // the name within the folder, as the events carry it
};

}  // namespace synthplay
