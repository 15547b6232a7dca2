// Windows watches on the folders of a song's files: ReadDirectoryChangesW on each folder, all reporting to one
// completion port.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "app/command_error.h"
#include "app/file_watch.h"
#include "app/file_watch_folder.h"
#include "app/windows_error.h"
#include "core/utf8_path.h"

namespace synthplay {

namespace {

namespace fs = std::filesystem;

// Windows tells of a write while it goes on, not when the file is closed: a
// file written or created counts as saved once no change has come for this
// long, so a song is not read half written.
constexpr auto kSaveSettle = std::chrono::milliseconds(150);

// What a folder watch listens for: files created, deleted or renamed in it,
// and files written.
constexpr DWORD kFolderChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;

// One folder's open handle and the read of its changes under way. The
// system writes into `changes` until the read completes or is cancelled.
struct DirectoryWatch {
    HANDLE folder = INVALID_HANDLE_VALUE;
    OVERLAPPED reading{};
    alignas(DWORD) std::byte changes[16384];
};

bool startReading(DirectoryWatch& watch) {
    watch.reading = OVERLAPPED{};
    return ReadDirectoryChangesW(watch.folder, watch.changes, sizeof watch.changes, FALSE, kFolderChanges, nullptr,
                                 &watch.reading, nullptr) != 0;
}

// The volume and file index that name a folder, wherever it is moved; false
// for a file, or a folder deleted that only the open handles keep (as ours
// does until it is closed).
bool identify(HANDLE folder, std::uint64_t& volume, std::uint64_t& index) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_STANDARD_INFO standard{};
    if (GetFileInformationByHandle(folder, &info) == 0 ||
        GetFileInformationByHandleEx(folder, FileStandardInfo, &standard, sizeof standard) == 0) {
        return false;
    }
    volume = info.dwVolumeSerialNumber;
    index = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && standard.DeletePending == FALSE;
}

}  // namespace

struct FileWatch::System {
    HANDLE port = nullptr;
    long long lastWatch = 0;  // each watch's number, its completion key: never used twice
    std::map<long long, std::unique_ptr<DirectoryWatch>> watches;
    // Followed files written or created whose changes have not settled yet:
    // (watch, name key) -> the last change.
    std::map<std::pair<long long, std::string>, Clock::time_point> changing;

    ~System() {
        for (auto& [key, watch] : watches) end(*watch);
        if (port != nullptr) CloseHandle(port);
    }

    // Cancels the read under way and waits until the system no longer writes
    // into the watch, so it can be freed; its completion, still queued, is
    // passed over as its key is gone.
    static void end(DirectoryWatch& watch) {
        if (CancelIoEx(watch.folder, &watch.reading) != 0 || GetLastError() != ERROR_NOT_FOUND) {
            DWORD bytes = 0;
            GetOverlappedResult(watch.folder, &watch.reading, &bytes, TRUE);
        }
        CloseHandle(watch.folder);
    }

    Folder* watchedFolder(FileWatch& owner, long long key) {
        for (Folder& folder : owner.folders)
            if (folder.watch == key && folder.state == Folder::State::Watched) return &folder;
        return nullptr;
    }

    // Takes one completed read off the port, waiting up to `wait`
    // milliseconds for it; false when none came.
    bool takeEvent(FileWatch& owner, DWORD wait) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* done = nullptr;
        const BOOL read = GetQueuedCompletionStatus(port, &bytes, &key, &done, wait);
        if (done == nullptr) return false;
        const DWORD error = read != 0 ? ERROR_SUCCESS : GetLastError();
        const auto found = watches.find(static_cast<long long>(key));
        if (found == watches.end()) return true;  // a watch ended since
        DirectoryWatch& watch = *found->second;
        Folder* folder = watchedFolder(owner, found->first);
        if (folder == nullptr) return true;
        const Clock::time_point now = Clock::now();
        if (error != ERROR_SUCCESS && error != ERROR_NOTIFY_ENUM_DIR) {
            // The folder itself went: deleted, or its volume taken away.
            owner.folderGone(*folder);
            return true;
        }
        if (error == ERROR_NOTIFY_ENUM_DIR || bytes == 0) {
            owner.eventsLost(now);  // more changes than the buffer held
        } else {
            for (std::size_t at = 0;;) {
                const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(watch.changes + at);
                const std::string name =
                    nameKey(fs::path(std::wstring(change->FileName, change->FileNameLength / sizeof(wchar_t))));
                const bool followed = folder->files.count(name) != 0;
                switch (change->Action) {
                case FILE_ACTION_ADDED:
                case FILE_ACTION_MODIFIED:
                    if (followed) changing[{found->first, name}] = now;
                    break;
                case FILE_ACTION_RENAMED_NEW_NAME:
                    // Another file renamed onto the name: complete already.
                    changing.erase({found->first, name});
                    owner.fileSaved(*folder, name);
                    break;
                case FILE_ACTION_REMOVED:
                case FILE_ACTION_RENAMED_OLD_NAME:
                    changing.erase({found->first, name});
                    owner.fileLeft(*folder, name, now);
                    break;
                default: break;
                }
                if (change->NextEntryOffset == 0) break;
                at += change->NextEntryOffset;
            }
        }
        // A save above may have found the folder moved away, which ends its watch.
        folder = watchedFolder(owner, found->first);
        if (folder != nullptr && !startReading(watch)) owner.folderGone(*folder);
        return true;
    }

    // Changes that have settled become saves.
    void settle(FileWatch& owner) {
        const Clock::time_point now = Clock::now();
        std::vector<std::pair<long long, std::string>> saved;
        for (auto at = changing.begin(); at != changing.end();) {
            if (now - at->second < kSaveSettle) {
                ++at;
                continue;
            }
            saved.push_back(at->first);
            at = changing.erase(at);
        }
        for (const auto& [key, name] : saved)
            if (Folder* folder = watchedFolder(owner, key)) owner.fileSaved(*folder, name);
    }

    // Milliseconds until the next change settles; `limit` when none waits.
    DWORD untilSettled(DWORD limit) const {
        const Clock::time_point now = Clock::now();
        DWORD wait = limit;
        for (const auto& [file, last] : changing) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(last + kSaveSettle - now).count();
            wait = std::min<DWORD>(wait, left > 0 ? static_cast<DWORD>(left) : 0);
        }
        return wait;
    }
};

FileWatch::FileWatch(const fs::path& file) : system(std::make_unique<System>()), firstFile(file) {
    system->port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    if (system->port == nullptr)
        throw fileError(utf8FromPath(file), "cannot watch: " + windowsErrorText(GetLastError()));
    Folder first;
    first.path = folderOf(savedFile(file));
    if (const int why = addWatch(first); why != 0) {
        throw fileError(utf8FromPath(file), "cannot watch its folder: " + causeText(why));
    }
    folders.push_back(std::move(first));
    follow({});
}

FileWatch::~FileWatch() = default;

std::string FileWatch::nameKey(const fs::path& name) {
    // Names that differ only in case name one file.
    std::wstring folded = name.native();
    if (!folded.empty()) CharUpperBuffW(folded.data(), static_cast<DWORD>(folded.size()));
    try {
        return utf8FromPath(fs::path(folded));
    } catch (const std::exception&) {
        return {};  // not UTF-16: no file of a song is named so
    }
}

int FileWatch::addWatch(Folder& folder) {
    folder.watch = -1;
    const HANDLE handle =
        CreateFileW(folder.path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        const bool gone = why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND || why == ERROR_DIRECTORY;
        folder.state = gone ? Folder::State::Gone : Folder::State::Unwatchable;
        return static_cast<int>(why);
    }
    auto watch = std::make_unique<DirectoryWatch>();
    watch->folder = handle;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    if (!identify(handle, volume, index)) {
        CloseHandle(handle);
        folder.state = Folder::State::Gone;  // a file where the folder was
        return ERROR_DIRECTORY;
    }
    const long long key = ++system->lastWatch;
    if (CreateIoCompletionPort(handle, system->port, static_cast<ULONG_PTR>(key), 0) == nullptr ||
        !startReading(*watch)) {
        const DWORD why = GetLastError();
        CloseHandle(handle);
        folder.state = Folder::State::Unwatchable;
        return static_cast<int>(why);
    }
    system->watches.emplace(key, std::move(watch));
    folder.watch = key;
    folder.state = Folder::State::Watched;
    folder.device = volume;
    folder.inode = index;
    return 0;
}

void FileWatch::removeWatch(long long watch) {
    const auto found = system->watches.find(watch);
    if (found == system->watches.end()) return;
    System::end(*found->second);
    system->watches.erase(found);
    for (auto at = system->changing.begin(); at != system->changing.end();)
        at = at->first.first == watch ? system->changing.erase(at) : std::next(at);
}

std::string FileWatch::causeText(int cause) { return windowsErrorText(static_cast<unsigned long>(cause)); }

bool FileWatch::stillThere(const Folder& folder) {
    const HANDLE handle =
        CreateFileW(folder.path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    const bool folderThere = identify(handle, volume, index);
    CloseHandle(handle);
    return folderThere && volume == folder.device && index == folder.inode;
}

bool FileWatch::waitForSave(int timeoutMilliseconds) {
    drainEvents();
    if (!saveSeen) {
        const DWORD limit = timeoutMilliseconds < 0 ? INFINITE : static_cast<DWORD>(timeoutMilliseconds);
        if (system->takeEvent(*this, system->untilSettled(limit))) drainEvents();
        system->settle(*this);
    }
    lookForGoneFolders();
    return std::exchange(saveSeen, false);
}

void FileWatch::drainEvents() {
    while (system->takeEvent(*this, 0)) {
    }
    system->settle(*this);
}

}  // namespace synthplay
