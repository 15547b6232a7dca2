// Unnamed (or hidden temporary) output files, linked into place when complete.
#include "app/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "app/command_error.h"
#include "app/signals.h"

namespace synthplay {

namespace {

namespace fs = std::filesystem;

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// ".NAME.tmp-": what every temporary of a destination starts with.
std::string temporaryPrefix(const fs::path& target) { return "." + target.filename().string() + ".tmp-"; }

fs::path folderOf(const fs::path& target) { return target.has_parent_path() ? target.parent_path() : fs::path("."); }

// The process id in "PID-N", when the rest of a name has that form.
bool parseOwner(std::string_view rest, pid_t& pid) {
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return false;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (error != std::errc() || end != rest.data() + dash || pid <= 0) return false;
    return rest.find_first_not_of("0123456789", dash + 1) == std::string_view::npos;
}

bool processEnded(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

int removeStaleTemporaries(const std::string& destination) {
    const fs::path target(destination);
    const std::string prefix = temporaryPrefix(target);
    std::error_code ec;
    int removed = 0;
    for (fs::directory_iterator it(folderOf(target), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        pid_t owner = 0;
        if (name.rfind(prefix, 0) != 0 || !parseOwner(std::string_view(name).substr(prefix.size()), owner)) continue;
        if (owner != ::getpid() && processEnded(owner) && ::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

void OutputFile::checkDestination(const std::string& destination) {
    const fs::path target(destination);
    std::error_code ec;
    if (!target.has_filename() || fs::is_directory(target, ec)) throw fileError(destination, "is a directory");
}

template <typename Create>
void OutputFile::claimTemporaryName(Create create) {
    const fs::path target(destinationPath);
    const std::string stem = temporaryPrefix(target) + std::to_string(::getpid()) + "-";
    for (int attempt = 0;; ++attempt) {
        tempPath = (fs::path(folder) / (stem + std::to_string(attempt))).string();
        if (create(tempPath)) return;
        if (errno != EEXIST || attempt == 99) {
            const int cause = errno;
            tempPath.clear();
            errno = cause;
            throw fileError(destinationPath, systemError("cannot create a file in " + folder));
        }
    }
}

OutputFile::OutputFile(std::string destination) : destinationPath(std::move(destination)) {
    checkDestination(destinationPath);
    folder = folderOf(fs::path(destinationPath)).string();
    removeStaleTemporaries(destinationPath);

    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) return;
    // No unnamed files here (an older kernel or a file system without them):
    // a hidden name, removed on every way out this process can see.
    claimTemporaryName([this](const std::string& path) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd >= 0;
    });
    StopSignals::removeOnFault(tempPath.c_str());
}

OutputFile::~OutputFile() {
    if (fd >= 0) ::close(fd);
    if (!committed && !tempPath.empty()) {
        ::unlink(tempPath.c_str());
        StopSignals::removeOnFault("");
    }
}

void OutputFile::write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw fileError(destinationPath, systemError("cannot write"));
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
}

void OutputFile::commit() {
    if (tempPath.empty()) {
        // The unnamed file gets a hidden name for the moment of the rename,
        // which replaces the destination in one step.
        // Linking a descriptor itself needs a privilege; its name under /proc
        // does not.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        claimTemporaryName([this, &self](const std::string& path) {
            if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
            return errno != EEXIST && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
        });
    }
    // A file replaced keeps its permissions.
    struct stat replaced {};
    if (::stat(destinationPath.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
        ::fchmod(fd, replaced.st_mode & 07777);
    }
    // close() is where some file systems report a failed write.
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0) throw fileError(destinationPath, systemError("cannot write"));
    if (::rename(tempPath.c_str(), destinationPath.c_str()) != 0) {
        throw fileError(destinationPath, systemError("cannot replace"));
    }
    committed = true;
    StopSignals::removeOnFault("");
}

}  // namespace synthplay
