// The inotify watch on a file's folder and the reading of its events.
#include "app/file_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/command_error.h"

namespace synthplay {

namespace {

// A link is followed to the file it names: that is the file an editor saves.
std::filesystem::path savedFile(const std::filesystem::path& file) {
    std::error_code failed;
    if (!std::filesystem::is_symlink(file, failed)) return file;
    const std::filesystem::path target = std::filesystem::canonical(file, failed);
    return failed ? file : target;
}

}  // namespace

FileWatch::FileWatch(const std::filesystem::path& file) : fileName(savedFile(file).filename().string()) {
    const std::filesystem::path target = savedFile(file);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) throw fileError(file.string(), std::string("cannot watch: ") + std::strerror(errno));
    if (::inotify_add_watch(descriptor, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        const int why = errno;
        ::close(descriptor);
        throw fileError(file.string(), "cannot watch its folder: " + std::string(std::strerror(why)));
    }
}

FileWatch::~FileWatch() { ::close(descriptor); }

bool FileWatch::waitForSave(int timeoutMilliseconds) {
    pollfd ready{descriptor, POLLIN, 0};
    const int got = ::poll(&ready, 1, timeoutMilliseconds);
    if (got <= 0) return false;
    return drainEvents();
}

bool FileWatch::drainEvents() {
    bool saved = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return saved;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // A lost queue may have held a save: better one compile too many.
            if ((event->mask & IN_Q_OVERFLOW) != 0) saved = true;
            if (event->len > 0 && fileName == event->name) saved = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace synthplay
