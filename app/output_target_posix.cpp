// Output paths checked before any work (POSIX file types and links), finished outputs put in place.
#include "app/output_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/command_error.h"
#include "app/output_file.h"
#include "app/signals.h"

namespace synthplay {

namespace {

namespace fs = std::filesystem;

// The kernel's own bound on a chain of links.
constexpr int kMaxLinkHops = 40;

// Turns an errno value into the C library's text for it; each caller saves errno in a local first,
// since building the message strings makes further library calls that may overwrite errno.
std::string causeOf(int error) { return std::strerror(error); }

// `name` with every link followed, as long as there is a link to follow: a
// link to a file that does not exist yet gives that file's path.
fs::path followLinks(const std::string& name) {
    fs::path path(name);
    for (int hops = 0;; ++hops) {
        struct stat info {};
        // A failed lstat (for example, nothing at that path yet) or a path that is not a link ends
        // the walk with the path so far; the stat calls that follow report any real error.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        // Forty links are followed; a forty-first still being a link counts as a loop.
        if (hops == kMaxLinkHops) throw fileError(name, "is a loop of symbolic links");
        std::error_code failed;
        const fs::path target = fs::read_symlink(path, failed);
        if (failed) throw fileError(name, "cannot read the link: " + failed.message());
        // A relative target is taken from the link's own folder, so out/a.wav pointing at b.wav
        // gives out/b.wav; an absolute target replaces the path outright.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
}

// A bare name such as song.wav has no parent path, so its folder is the current directory.
fs::path folderOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// A new file needs the folder to exist, to be a directory and to grant both write and search (W_OK
// | X_OK); access checks these against the real user and group ids.
void checkFolderTakesFiles(const std::string& name, const fs::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        const int error = errno;
        throw fileError(name, "cannot create a file in " + folder.string() + ": " + causeOf(error));
    }
    if (!S_ISDIR(info.st_mode)) throw fileError(name, folder.string() + " is not a folder");
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        const int error = errno;
        throw fileError(name, "cannot create a file in " + folder.string() + ": " + causeOf(error));
    }
}

// Ends a blocked open or write of a stream when a stop signal came.
void throwIfStopped() {
    if (StopSignals::stopFlag().load()) throw Interrupted(StopSignals::caught());
}

}  // namespace

OutputTarget checkOutput(const std::string& name, bool standardOutputAllowed) {
    OutputTarget target;
    target.name = name;
    // "-" means standard output only when the caller allows it; otherwise it is an ordinary file
    // named "-".
    if (name == "-" && standardOutputAllowed) {
        target.kind = OutputKind::StandardOutput;
        return target;
    }
    if (name.empty()) throw CommandError(kExitUsage, "an output needs a file name");
    // The path kept is the one with every link followed, so writing lands on the final target
    // while every error still names what was typed.
    const fs::path path = followLinks(name);
    target.path = path.string();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (error != ENOENT) throw fileError(name, causeOf(error));
        // A name ending in '/', such as out/, names a folder even when nothing is there yet, so it
        // is refused as a file name.
        if (!path.has_filename() || name.back() == '/') throw fileError(name, "names a directory, not a file");
        checkFolderTakesFiles(name, folderOf(path));
        return target;
    }
    target.exists = true;
    // The device and inode identify the existing file; fileIdentity yields the same pair for any
    // other path, so the two can be compared.
    target.device = static_cast<std::uint64_t>(info.st_dev);
    target.inode = static_cast<std::uint64_t>(info.st_ino);
    if (S_ISREG(info.st_mode)) {
        // For a regular file, what is checked is the folder's permission to take files, not the
        // file's own write bit.
        checkFolderTakesFiles(name, folderOf(path));
        return target;
    }
    if (S_ISDIR(info.st_mode)) throw fileError(name, "is a directory");
    // Character devices and FIFOs are written in place as streams; only write permission is
    // checked here, and opening them waits for writeOutput.
    if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) {
        if (::access(path.c_str(), W_OK) != 0) {
            const int error = errno;
            throw fileError(name, "cannot write: " + causeOf(error));
        }
        target.kind = OutputKind::Stream;
        return target;
    }
    // Block devices are refused by name; sockets and any other type get the general message.
    throw fileError(name, S_ISBLK(info.st_mode) ? "is a block device; it is not written to"
                                                : "is neither a file, a pipe nor a character device");
}

// The same checks as checkFolderTakesFiles, for a folder named directly, with a missing entry
// reported as not being a folder.
void checkOutputFolder(const std::string& name) {
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) {
        const int error = errno;
        throw fileError(name, error == ENOENT ? "is not a folder (it does not exist)" : causeOf(error));
    }
    if (!S_ISDIR(info.st_mode)) throw fileError(name, "is not a folder");
    if (::access(name.c_str(), W_OK | X_OK) != 0) {
        const int error = errno;
        throw fileError(name, "cannot create files in it: " + causeOf(error));
    }
}

// Walks one component at a time, so a/b/c checks a, then a/b, then a/b/c; each missing folder is
// made with mode 0777, narrowed by the umask, and an existing non-folder stops the walk.
void makeOutputFolder(const std::string& name) {
    fs::path made;
    for (const fs::path& part : fs::path(name)) {
        made /= part;
        struct stat info {};
        if (::stat(made.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) continue;
            if (made == fs::path(name)) throw fileError(name, "is a file, not a folder");
            throw fileError(name, "cannot create the folder: " + made.string() + " is a file");
        }
        // Any stat failure other than a missing entry, such as EACCES, stops before mkdir is
        // tried.
        if (errno != ENOENT) {
            const int error = errno;
            throw fileError(name, "cannot create the folder " + made.string() + ": " + causeOf(error));
        }
        // Another process may make it at the same moment.
        if (::mkdir(made.c_str(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            throw fileError(name, "cannot create the folder " + made.string() + ": " + causeOf(error));
        }
    }
    // A folder just made must still pass the write and search checks.
    checkOutputFolder(name);
}

// stat follows links; on failure device and inode are left as they were.
bool fileIdentity(const std::string& path, std::uint64_t& device, std::uint64_t& inode) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    device = static_cast<std::uint64_t>(info.st_dev);
    inode = static_cast<std::uint64_t>(info.st_ino);
    return true;
}

void useBinaryStandardOutput() {
    // Standard output carries bytes as they are here.
}

// write may put fewer bytes than asked, so the loop moves on by what was put; 10000 bytes might go
// as 8192 and then 1808.
void writeAll(int fd, const void* data, std::size_t size, const std::string& name) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t put = ::write(fd, bytes, size);
        // Checked after every write, successful or not, so a stop ends a long output between
        // chunks, and an EINTR caused by a stop signal does not retry.
        throwIfStopped();
        if (put < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            throw fileError(name, "cannot write: " + causeOf(error));
        }
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
}

void writeOutput(const OutputTarget& target, const std::function<void(int fd)>& write) {
    if (target.kind == OutputKind::File) {
        OutputFile file(target.path);
        // commit runs only if the write callback returns; a throw from it leaves the commit
        // undone.
        write(file.descriptor());
        file.commit();
        return;
    }
    // A pipe's open waits for a reader; a stop signal ends the wait.
    int fd = -1;
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal, and O_CLOEXEC keeps
    // the descriptor out of child processes.
    while ((fd = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY)) < 0) {
        // A blocked FIFO open that is cut short by a signal fails with EINTR; the stop flag is
        // read first, so a stop ends the wait and other interruptions retry.
        throwIfStopped();
        if (errno == EINTR) continue;
        const int error = errno;
        throw fileError(target.name, "cannot open for writing: " + causeOf(error));
    }
    try {
        write(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // An EINTR from close is not taken as a failure; any other close error is reported as a write
    // failure.
    if (::close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        throw fileError(target.name, "cannot write: " + causeOf(error));
    }
}

}  // namespace synthplay
