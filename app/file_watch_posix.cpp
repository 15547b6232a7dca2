// Linux inotify watches on the folders of a song's files and the reading of their events.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "app/command_error.h"
#include "app/file_watch.h"
#include "app/file_watch_folder.h"

namespace synthplay {

namespace {

namespace fs = std::filesystem;

// What a folder watch listens for: saves of the files in it (closed after
// writing, renamed onto), files leaving it (deleted, renamed away) and the
// folder itself going (deleted, moved away, its file system unmounted).
constexpr std::uint32_t kFolderEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Events that end the watch on the folder the path named.
constexpr std::uint32_t kFolderGoneEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

}  // namespace

// The one inotify descriptor that every folder's watch is added to; each event carries the watch
// number (wd) that is matched against Folder::watch.
struct FileWatch::System {
    int descriptor = -1;
};

FileWatch::FileWatch(const fs::path& file) : system(std::make_unique<System>()), firstFile(file) {
    // IN_NONBLOCK lets drainEvents read until the queue is empty without blocking, and IN_CLOEXEC
    // keeps the descriptor out of any program started from here.
    system->descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // When the constructor throws, the destructor does not run, so the descriptor is closed by
    // hand before the throw.
    if (system->descriptor < 0) throw fileError(file.string(), std::string("cannot watch: ") + std::strerror(errno));
    Folder first;
    // The folder is taken after links are followed, so it holds the file an editor writes; a bare
    // "song.txt" gives ".".
    first.path = folderOf(savedFile(file));
    if (const int why = addWatch(first); why != 0) {
        ::close(system->descriptor);
        throw fileError(file.string(), "cannot watch its folder: " + std::string(std::strerror(why)));
    }
    folders.push_back(std::move(first));
    // With the first folder watched, following no others leaves the first file followed alone.
    follow({});
}

FileWatch::~FileWatch() { ::close(system->descriptor); }

// Linux names keep their case, so two spellings are two files.
std::string FileWatch::nameKey(const fs::path& name) { return name.string(); }

int FileWatch::addWatch(Folder& folder) {
    // inotify gives one watch per folder inode: adding a folder already watched under another path
    // returns that watch's number again.
    const int watch = ::inotify_add_watch(system->descriptor, folder.path.c_str(), kFolderEvents);
    struct stat info {};
    // The stat comes after the watch, so device and inode describe the folder the watch is on.
    if (watch >= 0 && ::stat(folder.path.c_str(), &info) == 0) {
        folder.watch = watch;
        folder.state = Folder::State::Watched;
        folder.device = info.st_dev;
        folder.inode = info.st_ino;
        return 0;
    }
    // The stat failed, so the folder went away between the two calls. The watch is ended only when
    // no other Folder holds the same number, since ending it would also end theirs.
    if (watch >= 0) {
        // Gone again between the two calls.
        if (std::none_of(folders.begin(), folders.end(), [&](const Folder& f) { return f.watch == watch; }))
            ::inotify_rm_watch(system->descriptor, watch);
        folder.watch = -1;
        folder.state = Folder::State::Gone;
        return ENOENT;
    }
    const int why = errno;
    folder.watch = -1;
    // A missing folder is Gone; any other cause, such as ENOSPC or EACCES, is Unwatchable.
    folder.state = why == ENOENT || why == ENOTDIR ? Folder::State::Gone : Folder::State::Unwatchable;
    return why;
}

void FileWatch::removeWatch(long long watch) { ::inotify_rm_watch(system->descriptor, static_cast<int>(watch)); }

std::string FileWatch::causeText(int cause) {
    // inotify_add_watch fails with ENOSPC when the user's watch limit is used up.
    return cause == ENOSPC ? "the system's limit of inotify watches is reached (/proc/sys/fs/inotify/max_user_watches)"
                           : std::strerror(cause);
}

bool FileWatch::stillThere(const Folder& folder) {
    struct stat info {};
    // Matching device and inode tells the watched folder apart from another folder made later at
    // the same path.
    return ::stat(folder.path.c_str(), &info) == 0 && info.st_dev == folder.device && info.st_ino == folder.inode;
}

bool FileWatch::waitForSave(int timeoutMilliseconds) {
    // A save already seen returns at once, without waiting; a negative timeout waits without end.
    if (!saveSeen) {
        pollfd ready{system->descriptor, POLLIN, 0};
        if (::poll(&ready, 1, timeoutMilliseconds) > 0) drainEvents();
    }
    // Runs even when nothing came, so gone or unwatchable folders are looked for again.
    lookForGoneFolders();
    return std::exchange(saveSeen, false);
}

void FileWatch::drainEvents() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        // The reads repeat until the queue is empty: EINTR is retried, and EAGAIN or 0 ends the
        // loop.
        const ssize_t got = ::read(system->descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        const Clock::time_point now = Clock::now();
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Each event is sizeof(inotify_event) plus len bytes of padded name. The offset moves
            // on first, so each continue goes to the next event.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // An overflow event has no folder: some events were lost.
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                eventsLost(now);
                continue;
            }
            // Every folder is checked, because two paths naming one inode share a watch number.
            for (Folder& folder : folders) {
                if (folder.watch != event->wd || folder.state != Folder::State::Watched) continue;
                if ((event->mask & kFolderGoneEvents) != 0) {
                    folderGone(folder);
                    continue;
                }
                // Events about the folder itself carry no name.
                if (event->len == 0) continue;
                const std::string name = event->name;
                if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0) {
                    fileSaved(folder, name);
                } else if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
                    fileLeft(folder, name, now);
                }
            }
        }
    }
}

}  // namespace synthplay
