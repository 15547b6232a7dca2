// Output files linked into place when complete, spool files and positional I/O on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/command_error.h"
#include "app/output_file.h"
#include "app/signals.h"

namespace synthplay {

namespace {

namespace fs = std::filesystem;

// Reads errno when called, so it must come straight after the failing call, before anything else
// can change errno.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// A bare name such as "out.wav" has no parent path, so its folder is ".", the current folder.
fs::path folderOf(const fs::path& target) { return target.has_parent_path() ? target.parent_path() : fs::path("."); }

// Signal 0 only checks whether the process exists. ESRCH alone counts as ended; a live process of
// another user gives EPERM, so its temporary is kept.
bool processEnded(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

int removeStaleTemporaries(const std::string& destination) {
    const fs::path target(destination);
    const std::string prefix = temporaryPrefix(destination);
    std::error_code ec;
    int removed = 0;
    // A folder that cannot be listed sets ec and ends the loop, leaving the count so far.
    for (fs::directory_iterator it(folderOf(target), ec), end; !ec && it != end; it.increment(ec)) {
        // For prefix ".out.wav.tmp-", the name ".out.wav.tmp-1234-0" gives 1234, while
        // ".out.wav.tmp-x-0" or an unrelated name gives 0 and is skipped.
        const pid_t owner = static_cast<pid_t>(temporaryOwner(it->path().filename().string(), prefix));
        if (owner == 0) continue;
        // This process's own temporaries are never removed, even though its pid is live.
        if (owner != ::getpid() && processEnded(owner) && ::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

template <typename Create>
void OutputFile::claimTemporaryName(Create create) {
    const std::string stem = temporaryPrefix(destinationPath) + std::to_string(::getpid()) + "-";
    // Tries ".NAME.tmp-PID-0" up to ".NAME.tmp-PID-99", moving on only while the name is taken.
    for (int attempt = 0;; ++attempt) {
        tempPath = (fs::path(folder) / (stem + std::to_string(attempt))).string();
        if (create(tempPath)) return;
        if (errno != EEXIST || attempt == 99) {
            // errno is saved across clear() so the message reports the failure of create.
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

    // An unnamed file needs no cleanup, since it is gone once its last descriptor closes.
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) return;
    // No unnamed files here (an older kernel or a file system without them):
    // a hidden name, removed on every way out this process can see.
    claimTemporaryName([this](const std::string& path) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd >= 0;
    });
    // Registered until commit() or the destructor clears it by passing an empty name.
    StopSignals::removeOnFault(tempPath.c_str());
}

OutputFile::~OutputFile() {
    if (fd >= 0) ::close(fd);
    // An unnamed file was already discarded by close(); only a named, uncommitted temporary needs
    // unlinking.
    if (!committed && !tempPath.empty()) {
        ::unlink(tempPath.c_str());
        StopSignals::removeOnFault("");
    }
}

void OutputFile::write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // write() may take fewer bytes than asked, so the loop resumes after what it took, and
        // EINTR simply retries.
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
            // EEXIST returns false so the next counter is tried; any other failure of the first
            // link tries the /proc path instead.
            return errno != EEXIST && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
        });
    }
    // A file replaced keeps its permissions.
    struct stat replaced {};
    // stat follows links, so the mode copied is that of the link's target; & 07777 keeps the
    // permission, setuid, setgid and sticky bits.
    if (::stat(destinationPath.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
        ::fchmod(fd, replaced.st_mode & 07777);
    }
    // close() is where some file systems report a failed write.
    const int closing = fd;
    // fd is reset before close so the destructor never closes it again, even when close throws.
    fd = -1;
    if (::close(closing) != 0) throw fileError(destinationPath, systemError("cannot write"));
    // On failure, committed stays false, so the destructor unlinks the temporary.
    if (::rename(tempPath.c_str(), destinationPath.c_str()) != 0) {
        throw fileError(destinationPath, systemError("cannot replace"));
    }
    committed = true;
    StopSignals::removeOnFault("");
}

std::string spoolFolder() {
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

int openSpool(const std::string& folder, const std::string& name) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // No unnamed files there: a named one, unlinked at once.
    std::string pattern = folder + "/synthplay-spool-XXXXXX";
    // mkstemp writes the chosen name into pattern in place, which is the name unlinked below.
    fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        throw fileError(name, "cannot create a spool file in " + folder + ": " + std::strerror(errno) +
                                  " (TMPDIR names another folder)");
    }
    ::unlink(pattern.c_str());
    return fd;
}

std::int64_t readAt(int fd, void* data, std::size_t size, std::int64_t offset) {
    auto* bytes = static_cast<char*>(data);
    std::size_t done = 0;
    // A zero read is the end of the file, so for example 4096 bytes asked with 1000 left returns
    // 1000.
    while (done < size) {
        const ssize_t got =
            ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

bool writeAt(int fd, const void* data, std::size_t size, std::int64_t offset) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put =
            ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        // A zero-byte write counts as a failure, so the loop cannot spin without progress.
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace synthplay
