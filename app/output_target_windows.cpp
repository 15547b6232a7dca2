// Output paths checked before any work (Windows files, folders, devices and pipes), finished outputs put in place.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/command_error.h"
#include "app/output_file.h"
#include "app/output_target.h"
#include "app/signals.h"
#include "app/windows_error.h"
#include "core/utf8_path.h"

namespace synthplay {

namespace {

namespace fs = std::filesystem;

// The system's own bound on a chain of links.
constexpr int kMaxLinkHops = 63;

fs::path folderOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

std::string shown(const fs::path& path) { return utf8FromPath(path); }

// `name` with every link followed, as long as there is a link to follow: a
// link to a file that does not exist yet gives that file's path.
fs::path followLinks(const std::string& name) {
    fs::path path = pathFromUtf8(name);
    for (int hops = 0;; ++hops) {
        std::error_code failed;
        if (!fs::is_symlink(fs::symlink_status(path, failed))) return path;
        if (hops == kMaxLinkHops) throw fileError(name, "is a loop of symbolic links");
        const fs::path target = fs::read_symlink(path, failed);
        if (failed) throw fileError(name, "cannot read the link: " + failed.message());
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
}

// A named pipe's path: opening one to look at it would take one of its
// connections, so the name alone tells.
bool isPipeName(const fs::path& path) {
    const std::wstring text = path.native();
    return text.size() > 9 && (text.compare(0, 9, L"\\\\.\\pipe\\") == 0 || text.compare(0, 9, L"//./pipe/") == 0);
}

struct Looked {
    DWORD error = ERROR_SUCCESS;
    DWORD type = FILE_TYPE_UNKNOWN;  // disk, character device, pipe
    bool folder = false;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
};

// What is at `path`, opened for no more than its attributes.
Looked lookAt(const fs::path& path) {
    Looked looked;
    const HANDLE handle =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        looked.error = GetLastError();
        return looked;
    }
    looked.type = GetFileType(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (looked.type == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) != 0) {
        looked.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        looked.volume = info.dwVolumeSerialNumber;
        looked.index = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    }
    CloseHandle(handle);
    return looked;
}

bool notFound(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Whether a folder takes a file shows only by making one: a hidden one, gone
// the moment it is closed. The cause it refuses one, or ERROR_SUCCESS.
DWORD refusesFiles(const fs::path& folder) {
    const fs::path probe = folder / (".synthplay-probe-" + std::to_string(GetCurrentProcessId()));
    const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return ERROR_SUCCESS;
    }
    const DWORD why = GetLastError();
    return why == ERROR_FILE_EXISTS || why == ERROR_ALREADY_EXISTS ? ERROR_SUCCESS : why;
}

void checkFolderTakesFiles(const std::string& name, const fs::path& folder) {
    const Looked looked = lookAt(folder);
    if (looked.error != ERROR_SUCCESS) {
        throw fileError(name, "cannot create a file in " + shown(folder) + ": " + windowsErrorText(looked.error));
    }
    if (!looked.folder) throw fileError(name, shown(folder) + " is not a folder");
    if (const DWORD why = refusesFiles(folder); why != ERROR_SUCCESS) {
        throw fileError(name, "cannot create a file in " + shown(folder) + ": " + windowsErrorText(why));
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
    if (name == "-" && standardOutputAllowed) {
        target.kind = OutputKind::StandardOutput;
        return target;
    }
    if (name.empty()) throw CommandError(kExitUsage, "an output needs a file name");
    const fs::path path = followLinks(name);
    target.path = shown(path);
    if (isPipeName(path)) {
        target.kind = OutputKind::Stream;
        return target;
    }
    const Looked looked = lookAt(path);
    if (looked.error != ERROR_SUCCESS) {
        if (!notFound(looked.error)) throw fileError(name, windowsErrorText(looked.error));
        if (!path.has_filename() || name.back() == '/' || name.back() == '\\') {
            throw fileError(name, "names a directory, not a file");
        }
        checkFolderTakesFiles(name, folderOf(path));
        return target;
    }
    if (looked.type == FILE_TYPE_CHAR || looked.type == FILE_TYPE_PIPE) {
        target.kind = OutputKind::Stream;  // NUL, CON, a serial port
        return target;
    }
    if (looked.type != FILE_TYPE_DISK) throw fileError(name, "is neither a file, a pipe nor a character device");
    if (looked.folder) throw fileError(name, "is a directory");
    target.exists = true;
    target.device = looked.volume;
    target.inode = looked.index;
    checkFolderTakesFiles(name, folderOf(path));
    return target;
}

void checkOutputFolder(const std::string& name) {
    const Looked looked = lookAt(pathFromUtf8(name));
    if (looked.error != ERROR_SUCCESS) {
        throw fileError(
            name, notFound(looked.error) ? "is not a folder (it does not exist)" : windowsErrorText(looked.error));
    }
    if (!looked.folder) throw fileError(name, "is not a folder");
    if (const DWORD why = refusesFiles(pathFromUtf8(name)); why != ERROR_SUCCESS) {
        throw fileError(name, "cannot create files in it: " + windowsErrorText(why));
    }
}

void makeOutputFolder(const std::string& name) {
    fs::path made;
    for (const fs::path& part : pathFromUtf8(name)) {
        made /= part;
        // "C:" and "\" alone are the start of the path, not folders to make.
        if (!made.has_relative_path()) continue;
        const Looked looked = lookAt(made);
        if (looked.error == ERROR_SUCCESS) {
            if (looked.folder) continue;
            if (made == pathFromUtf8(name)) throw fileError(name, "is a file, not a folder");
            throw fileError(name, "cannot create the folder: " + shown(made) + " is a file");
        }
        if (!notFound(looked.error)) {
            throw fileError(name, "cannot create the folder " + shown(made) + ": " + windowsErrorText(looked.error));
        }
        // Another process may make it at the same moment.
        if (CreateDirectoryW(made.c_str(), nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS) {
            throw fileError(name, "cannot create the folder " + shown(made) + ": " + windowsErrorText(GetLastError()));
        }
    }
    checkOutputFolder(name);
}

bool fileIdentity(const std::string& path, std::uint64_t& device, std::uint64_t& inode) {
    try {
        const Looked looked = lookAt(pathFromUtf8(path));
        if (looked.error != ERROR_SUCCESS || looked.type != FILE_TYPE_DISK) return false;
        device = looked.volume;
        inode = looked.index;
        return true;
    } catch (const std::exception&) {
        return false;  // a name that is not UTF-8 names no file here
    }
}

void useBinaryStandardOutput() {
    std::fflush(stdout);
    ::_setmode(::_fileno(stdout), _O_BINARY);
}

void writeAll(int fd, const void* data, std::size_t size, const std::string& name) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const int put = ::_write(fd, bytes, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
        throwIfStopped();
        if (put < 0) {
            const int error = errno;
            throw fileError(name, "cannot write: " + std::string(std::strerror(error)));
        }
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
}

void writeOutput(const OutputTarget& target, const std::function<void(int fd)>& write) {
    if (target.kind == OutputKind::File) {
        OutputFile file(target.path);
        write(file.descriptor());
        file.commit();
        return;
    }
    const int fd = ::_wopen(pathFromUtf8(target.path).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    throwIfStopped();
    if (fd < 0) {
        const int error = errno;
        throw fileError(target.name, "cannot open for writing: " + std::string(std::strerror(error)));
    }
    try {
        write(fd);
    } catch (...) {
        ::_close(fd);
        throw;
    }
    if (::_close(fd) != 0) {
        const int error = errno;
        throw fileError(target.name, "cannot write: " + std::string(std::strerror(error)));
    }
}

}  // namespace synthplay
