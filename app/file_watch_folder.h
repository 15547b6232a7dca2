// What a file watch knows of one folder it follows, shared by the watches of every system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "app/file_watch.h"

namespace synthplay {

// A link is followed to the file it names: that is the file an editor saves.
inline std::filesystem::path savedFile(const std::filesystem::path& file) {
    std::error_code failed;
    if (!std::filesystem::is_symlink(file, failed)) return file;
    const std::filesystem::path target = std::filesystem::canonical(file, failed);
    return failed ? file : target;
}

// The folder a followed file lies in, as the song names it.
inline std::filesystem::path folderOf(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path().lexically_normal() : std::filesystem::path(".");
}

struct FileWatch::Folder {
    enum class State { Watched, Gone, Unwatchable };
    std::filesystem::path path;
    long long watch = -1;  // the system's watch; -1 unless Watched
    State state = State::Unwatchable;
    // The folder watched, which the watch follows wherever it is moved: the
    // path names it only while it names this device (volume) and inode (file
    // index).
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The key of each followed name in the folder -> the file as the song names it.
    std::map<std::string, std::filesystem::path> files;
    std::set<std::string> missing;                     // files told of as gone
    std::map<std::string, Clock::time_point> leaving;  // files seen to go, not told of yet
};

}  // namespace synthplay
