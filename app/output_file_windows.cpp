// Output files on Windows: a hidden temporary beside the destination, marked for deletion while it is written so that
// no kill leaves it behind, and moved over the destination when complete; spool files and positional I/O.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "app/command_error.h"
#include "app/output_file.h"
#include "app/windows_error.h"
#include "core/utf8_path.h"

namespace synthplay {

namespace {

namespace fs = std::filesystem;

fs::path folderOf(const fs::path& target) { return target.has_parent_path() ? target.parent_path() : fs::path("."); }

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

std::string lastError() { return windowsErrorText(GetLastError()); }

// A file marked so is deleted when its last handle closes, which the system
// does for a process that is killed: the mark is what makes a temporary go
// with its process. It is taken off just before the move into place.
bool markForDeletion(HANDLE file, bool deleted) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool processEnded(DWORD pid) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    DWORD code = 0;
    const bool ended = GetExitCodeProcess(process, &code) != 0 && code != STILL_ACTIVE;
    CloseHandle(process);
    return ended;
}

// The CRT's descriptor for a handle, in binary mode: no byte of a sound file
// is taken for a line end. The descriptor owns the handle from here on.
int descriptorOf(HANDLE file, const std::string& name) {
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        throw fileError(name, "cannot open: too many open files");
    }
    return fd;
}

// A name in a folder listing as UTF-8; empty for a name that has none (an
// unpaired UTF-16 surrogate), which no temporary of ours has.
std::string nameOf(const fs::path& path) {
    try {
        return utf8FromPath(path.filename());
    } catch (const std::exception&) {
        return {};
    }
}

// A read or write at a given place moves the position of a file opened for
// plain (not overlapped) I/O; the position is put back, so the next plain
// write goes where it would have.
class KeepPosition {
public:
    explicit KeepPosition(HANDLE file) : file(file) {
        kept = SetFilePointerEx(file, LARGE_INTEGER{}, &position, FILE_CURRENT) != 0;
    }
    ~KeepPosition() {
        if (kept) SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
    }
    KeepPosition(const KeepPosition&) = delete;
    KeepPosition& operator=(const KeepPosition&) = delete;

private:
    HANDLE file;
    LARGE_INTEGER position{};
    bool kept = false;
};

OVERLAPPED placeAt(std::int64_t offset, std::size_t done) {
    OVERLAPPED at{};
    const auto place = static_cast<std::uint64_t>(offset) + done;
    at.Offset = static_cast<DWORD>(place);
    at.OffsetHigh = static_cast<DWORD>(place >> 32);
    return at;
}

}  // namespace

int removeStaleTemporaries(const std::string& destination) {
    const fs::path target = pathFromUtf8(destination);
    const std::string prefix = temporaryPrefix(destination);
    std::error_code ec;
    int removed = 0;
    for (fs::directory_iterator it(folderOf(target), ec), end; !ec && it != end; it.increment(ec)) {
        const long owner = temporaryOwner(nameOf(it->path()), prefix);
        if (owner == 0 || static_cast<DWORD>(owner) == GetCurrentProcessId()) continue;
        if (processEnded(static_cast<DWORD>(owner)) && DeleteFileW(it->path().c_str()) != 0) ++removed;
    }
    return removed;
}

template <typename Create>
void OutputFile::claimTemporaryName(Create create) {
    const std::string stem = temporaryPrefix(destinationPath) + std::to_string(GetCurrentProcessId()) + "-";
    for (int attempt = 0;; ++attempt) {
        tempPath = utf8FromPath(pathFromUtf8(folder) / pathFromUtf8(stem + std::to_string(attempt)));
        if (create(tempPath)) return;
        const DWORD cause = GetLastError();
        if ((cause != ERROR_FILE_EXISTS && cause != ERROR_ALREADY_EXISTS) || attempt == 99) {
            tempPath.clear();
            throw fileError(destinationPath, "cannot create a file in " + folder + ": " + windowsErrorText(cause));
        }
    }
}

OutputFile::OutputFile(std::string destination) : destinationPath(std::move(destination)) {
    checkDestination(destinationPath);
    folder = utf8FromPath(folderOf(pathFromUtf8(destinationPath)));
    removeStaleTemporaries(destinationPath);
    claimTemporaryName([this](const std::string& path) {
        const fs::path name = pathFromUtf8(path);
        // DELETE access, to set and clear the mark; no one else may write it.
        const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        if (!markForDeletion(file, true)) {
            const std::string why = lastError();
            CloseHandle(file);
            DeleteFileW(name.c_str());
            tempPath.clear();
            throw fileError(destinationPath, "cannot mark a temporary file in " + folder + " for deletion: " + why);
        }
        fd = descriptorOf(file, destinationPath);
        return true;
    });
}

OutputFile::~OutputFile() {
    // Closing the file while it is marked deletes it.
    if (fd >= 0) ::_close(fd);
    // Unmarked but not moved into place: a failed close or move.
    if (!committed && !tempPath.empty()) DeleteFileW(pathFromUtf8(tempPath).c_str());
}

void OutputFile::write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX));
        const int put = ::_write(fd, data, piece);
        if (put < 0) throw fileError(destinationPath, std::string("cannot write: ") + std::strerror(errno));
        data += put;
        size -= static_cast<std::size_t>(put);
    }
}

void OutputFile::commit() {
    if (!markForDeletion(handleOf(fd), false)) throw fileError(destinationPath, "cannot keep the file: " + lastError());
    // Closing is where some file systems report a failed write.
    const int closing = fd;
    fd = -1;
    if (::_close(closing) != 0) throw fileError(destinationPath, std::string("cannot write: ") + std::strerror(errno));
    if (MoveFileExW(pathFromUtf8(tempPath).c_str(), pathFromUtf8(destinationPath).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        throw fileError(destinationPath, "cannot replace: " + lastError());
    }
    committed = true;
}

std::string spoolFolder() {
    // TMP, else TEMP, else the user's profile folder, as every program's.
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return ".";
    fs::path path(std::wstring(folder, length));
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    try {
        return utf8FromPath(path);
    } catch (const std::exception&) {
        return ".";
    }
}

int openSpool(const std::string& folder, const std::string& name) {
    const std::string stem = "synthplay-spool-" + std::to_string(GetCurrentProcessId()) + "-";
    for (int attempt = 0;; ++attempt) {
        const fs::path path = pathFromUtf8(folder) / pathFromUtf8(stem + std::to_string(attempt));
        const HANDLE file =
            CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) return descriptorOf(file, name);
        const DWORD cause = GetLastError();
        if ((cause != ERROR_FILE_EXISTS && cause != ERROR_ALREADY_EXISTS) || attempt == 99) {
            throw fileError(name, "cannot create a spool file in " + folder + ": " + windowsErrorText(cause) +
                                      " (TMP names another folder)");
        }
    }
}

std::int64_t readAt(int fd, void* data, std::size_t size, std::int64_t offset) {
    const HANDLE file = handleOf(fd);
    const KeepPosition kept(file);
    auto* bytes = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED at = placeAt(offset, done);
        DWORD got = 0;
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(size - done, INT_MAX));
        if (ReadFile(file, bytes + done, piece, &got, &at) == 0) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<std::int64_t>(done);
}

bool writeAt(int fd, const void* data, std::size_t size, std::int64_t offset) {
    const HANDLE file = handleOf(fd);
    const KeepPosition kept(file);
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED at = placeAt(offset, done);
        DWORD put = 0;
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(size - done, INT_MAX));
        if (WriteFile(file, bytes + done, piece, &put, &at) == 0 || put == 0) return false;
        done += put;
    }
    return true;
}

}  // namespace synthplay
