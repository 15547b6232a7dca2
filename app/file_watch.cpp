// The inotify watches on the folders of a song's files, the reading of their events and the files' comings and goings.
#include "app/file_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "app/command_error.h"

namespace synthplay {

namespace {

namespace fs = std::filesystem;

// A file that went away is told of once it has stayed away this long: long
// enough for an editor's rename of the old file and write of the new one.
constexpr auto kGoneSettle = std::chrono::milliseconds(300);

// Folders that went away are looked for again this often.
constexpr auto kLookAgain = std::chrono::milliseconds(250);

// What a folder watch listens for: saves of the files in it (closed after
// writing, renamed onto), files leaving it (deleted, renamed away) and the
// folder itself going (deleted, moved away, its file system unmounted).
constexpr std::uint32_t kFolderEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Events that end the watch on the folder the path named.
constexpr std::uint32_t kFolderGoneEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// A link is followed to the file it names: that is the file an editor saves.
fs::path savedFile(const fs::path& file) {
    std::error_code failed;
    if (!fs::is_symlink(file, failed)) return file;
    const fs::path target = fs::canonical(file, failed);
    return failed ? file : target;
}

fs::path folderOf(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path().lexically_normal() : fs::path(".");
}

// Whether `inner` lies somewhere inside `outer` (both as the song names them).
bool isInside(const fs::path& inner, const fs::path& outer) {
    const fs::path relative = inner.lexically_relative(outer);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

bool fileExists(const fs::path& path) {
    std::error_code failed;
    return fs::exists(path, failed);
}

}  // namespace

struct FileWatch::Folder {
    enum class State { Watched, Gone, Unwatchable };
    fs::path path;
    int watch = -1;  // the inotify watch; -1 unless Watched
    State state = State::Unwatchable;
    // The folder watched, which the watch follows wherever it is moved: the
    // path names it only while it names this device and inode.
    dev_t device = 0;
    ino_t inode = 0;
    std::map<std::string, fs::path> files;             // the name in the folder -> the file as the song names it
    std::set<std::string> missing;                     // files told of as gone
    std::map<std::string, Clock::time_point> leaving;  // files seen to go, not told of yet
};

FileWatch::FileWatch(const fs::path& file) : firstFile(file) {
    descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) throw fileError(file.string(), std::string("cannot watch: ") + std::strerror(errno));
    Folder first;
    first.path = folderOf(savedFile(file));
    if (const int why = addWatch(first); why != 0) {
        ::close(descriptor);
        throw fileError(file.string(), "cannot watch its folder: " + std::string(std::strerror(why)));
    }
    folders.push_back(std::move(first));
    follow({});
}

FileWatch::~FileWatch() { ::close(descriptor); }

void FileWatch::follow(const std::vector<fs::path>& others) {
    // The folders wanted now, the first file's first, each with its files.
    std::vector<Folder> wanted;
    std::size_t unfollowed = 0;
    std::string firstUnfollowed;
    const auto add = [&](const fs::path& file) {
        const fs::path target = savedFile(file);
        const fs::path folder = folderOf(target);
        auto at = std::find_if(wanted.begin(), wanted.end(), [&](const Folder& f) { return f.path == folder; });
        if (at == wanted.end()) {
            if (wanted.size() == kMaxWatchedFolders) {
                if (unfollowed++ == 0) firstUnfollowed = file.string();
                return;
            }
            wanted.push_back(Folder{});
            wanted.back().path = folder;
            at = wanted.end() - 1;
        }
        at->files.emplace(target.filename().string(), file);
    };
    add(firstFile);
    for (const fs::path& file : others) add(file);

    // A folder already watched keeps its watch and what is known of its files.
    for (Folder& folder : wanted) {
        const auto old =
            std::find_if(folders.begin(), folders.end(), [&](const Folder& f) { return f.path == folder.path; });
        if (old == folders.end()) {
            const int why = addWatch(folder);
            if (folder.state == Folder::State::Unwatchable) noteUnwatchable(folder, why);
            continue;
        }
        folder.watch = old->watch;
        folder.state = old->state;
        folder.device = old->device;
        folder.inode = old->inode;
        for (const std::string& name : old->missing)
            if (folder.files.count(name) != 0) folder.missing.insert(name);
        for (const auto& [name, since] : old->leaving)
            if (folder.files.count(name) != 0) folder.leaving.emplace(name, since);
        old->watch = -1;  // handed over
    }
    std::swap(folders, wanted);
    for (const Folder& dropped : wanted) {
        if (dropped.watch >= 0 && !sharesDescriptor(dropped)) ::inotify_rm_watch(descriptor, dropped.watch);
    }
    if (unfollowed != unfollowedFiles && unfollowed > 0) {
        notes.push_back({std::to_string(unfollowed) + (unfollowed == 1 ? " file lies" : " files lie") +
                         " beyond the first " + std::to_string(kMaxWatchedFolders) +
                         " folders the song's files are in, and saving " + (unfollowed == 1 ? "it" : "them") +
                         " is not seen (such as " + firstUnfollowed + ")"});
    }
    unfollowedFiles = unfollowed;
}

int FileWatch::addWatch(Folder& folder) {
    const int watch = ::inotify_add_watch(descriptor, folder.path.c_str(), kFolderEvents);
    struct stat info {};
    if (watch >= 0 && ::stat(folder.path.c_str(), &info) == 0) {
        folder.watch = watch;
        folder.state = Folder::State::Watched;
        folder.device = info.st_dev;
        folder.inode = info.st_ino;
        return 0;
    }
    if (watch >= 0) {
        // Gone again between the two calls.
        if (std::none_of(folders.begin(), folders.end(), [&](const Folder& f) { return f.watch == watch; }))
            ::inotify_rm_watch(descriptor, watch);
        folder.watch = -1;
        folder.state = Folder::State::Gone;
        return ENOENT;
    }
    const int why = errno;
    folder.watch = -1;
    folder.state = why == ENOENT || why == ENOTDIR ? Folder::State::Gone : Folder::State::Unwatchable;
    return why;
}

void FileWatch::noteUnwatchable(const Folder& folder, int cause) {
    const std::string why = cause == ENOSPC ? "the system's limit of inotify watches is reached "
                                              "(/proc/sys/fs/inotify/max_user_watches)"
                                            : std::strerror(cause);
    notes.push_back({folder.path.string() + ": cannot watch the folder: " + why + "; saving " +
                     folder.files.begin()->second.string() +
                     (folder.files.size() > 1 ? " or the other files in it" : "") + " is not seen"});
}

bool FileWatch::stillThere(const Folder& folder) {
    struct stat info {};
    return ::stat(folder.path.c_str(), &info) == 0 && info.st_dev == folder.device && info.st_ino == folder.inode;
}

bool FileWatch::sharesDescriptor(const Folder& folder) const {
    return std::any_of(folders.begin(), folders.end(),
                       [&](const Folder& f) { return &f != &folder && f.watch == folder.watch; });
}

void FileWatch::folderGone(Folder& folder) {
    // A folder moved away keeps its watch, which would follow it to where it
    // went: the watch is of the path, so it is taken off.
    if (folder.watch >= 0 && !sharesDescriptor(folder)) ::inotify_rm_watch(descriptor, folder.watch);
    folder.watch = -1;
    folder.state = Folder::State::Gone;
    folder.leaving.clear();
    // A folder inside one already told of went with it.
    for (const Folder& other : folders)
        if (other.state == Folder::State::Gone && isInside(folder.path, other.path)) return;
    notes.push_back({folder.path.string() + ": the folder was moved away or deleted; the song plays on, and " +
                     folder.files.begin()->second.string() +
                     (folder.files.size() > 1 ? " and the other files in it are watched for their return"
                                              : " is watched for its return")});
}

void FileWatch::lookForGoneFolders() {
    const Clock::time_point now = Clock::now();
    if (now - lastLook < kLookAgain) return;
    lastLook = now;
    std::vector<fs::path> back;  // in this look
    for (Folder& folder : folders) {
        // A folder moved away with the folder above it hears nothing of it
        // itself: its path no longer names it.
        if (folder.state == Folder::State::Watched && !stillThere(folder)) folderGone(folder);
        if (folder.state == Folder::State::Watched) continue;
        const Folder::State was = folder.state;
        const int why = addWatch(folder);
        if (folder.state == Folder::State::Unwatchable && was == Folder::State::Gone) noteUnwatchable(folder, why);
        if (folder.state != Folder::State::Watched) continue;
        // A folder inside one just told of came back with it.
        if (std::none_of(back.begin(), back.end(),
                         [&](const fs::path& outer) { return isInside(folder.path, outer); })) {
            notes.push_back({folder.path.string() +
                                 (was == Folder::State::Gone ? ": the folder is back" : ": the folder is watched now"),
                             false});
        }
        back.push_back(folder.path);
        // What is in it now counts as saved; what is not is missing.
        for (const auto& [name, file] : folder.files) {
            if (fileExists(folder.path / name)) {
                folder.missing.erase(name);
                saveSeen = true;
            } else if (folder.missing.insert(name).second) {
                notes.push_back({file.string() + ": missing from its folder; watched for its return"});
            }
        }
    }
}

bool FileWatch::waitForSave(int timeoutMilliseconds) {
    if (!saveSeen) {
        pollfd ready{descriptor, POLLIN, 0};
        if (::poll(&ready, 1, timeoutMilliseconds) > 0) drainEvents();
    }
    lookForGoneFolders();
    return std::exchange(saveSeen, false);
}

std::vector<WatchNote> FileWatch::takeNotes() {
    drainEvents();
    lookForGoneFolders();
    const Clock::time_point now = Clock::now();
    for (Folder& folder : folders) {
        for (auto at = folder.leaving.begin(); at != folder.leaving.end();) {
            if (now - at->second < kGoneSettle) {
                ++at;
                continue;
            }
            if (!fileExists(folder.path / at->first) && folder.missing.insert(at->first).second) {
                notes.push_back({folder.files[at->first].string() +
                                 ": deleted or moved away; the song plays on, and the file is watched for its return"});
            }
            at = folder.leaving.erase(at);
        }
    }
    std::vector<WatchNote> taken;
    taken.swap(notes);
    return taken;
}

void FileWatch::drainEvents() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        const Clock::time_point now = Clock::now();
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                // A lost queue may have held a save, or a file leaving:
                // better one compile too many, and every file looked at.
                saveSeen = true;
                for (Folder& folder : folders)
                    for (const auto& [name, file] : folder.files)
                        if (!fileExists(folder.path / name) && folder.missing.count(name) == 0)
                            folder.leaving.emplace(name, now);
                continue;
            }
            for (Folder& folder : folders) {
                if (folder.watch != event->wd || folder.state != Folder::State::Watched) continue;
                if ((event->mask & kFolderGoneEvents) != 0) {
                    folderGone(folder);
                    continue;
                }
                if (event->len == 0) continue;
                const std::string name = event->name;
                if (folder.files.count(name) == 0) continue;
                if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0) {
                    if (!stillThere(folder)) {
                        folderGone(folder);
                        continue;
                    }
                    saveSeen = true;
                    folder.leaving.erase(name);
                    if (folder.missing.erase(name) != 0)
                        notes.push_back({folder.files[name].string() + ": back", false});
                } else if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0 && folder.missing.count(name) == 0) {
                    folder.leaving.emplace(name, now);
                }
            }
        }
    }
}

}  // namespace synthplay
