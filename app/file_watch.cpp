// Following a song's files through their folders: which folders are watched, files and folders gone and back, saves.
#include "app/file_watch.h"

#include <algorithm>
#include <utility>

#include "app/file_watch_folder.h"
#include "core/utf8_path.h"

namespace synthplay {

namespace {

namespace fs = std::filesystem;

// A file that went away is told of once it has stayed away this long: long
// enough for an editor's rename of the old file and write of the new one.
constexpr auto kGoneSettle = std::chrono::milliseconds(300);

// Folders that went away are looked for again this often.
constexpr auto kLookAgain = std::chrono::milliseconds(250);

// Whether `inner` lies somewhere inside `outer` (both as the song names them).
bool isInside(const fs::path& inner, const fs::path& outer) {
    const fs::path relative = inner.lexically_relative(outer);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

bool fileExists(const fs::path& folder, const std::string& name) {
    std::error_code failed;
    return fs::exists(folder / pathFromUtf8(name), failed);
}

std::string shown(const fs::path& path) { return utf8FromPath(path); }

}  // namespace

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
                if (unfollowed++ == 0) firstUnfollowed = shown(file);
                return;
            }
            wanted.push_back(Folder{});
            wanted.back().path = folder;
            at = wanted.end() - 1;
        }
        at->files.emplace(nameKey(target.filename()), file);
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
        if (dropped.watch >= 0 && !sharesWatch(dropped)) removeWatch(dropped.watch);
    }
    if (unfollowed != unfollowedFiles && unfollowed > 0) {
        notes.push_back({std::to_string(unfollowed) + (unfollowed == 1 ? " file lies" : " files lie") +
                         " beyond the first " + std::to_string(kMaxWatchedFolders) +
                         " folders the song's files are in, and saving " + (unfollowed == 1 ? "it" : "them") +
                         " is not seen (such as " + firstUnfollowed + ")"});
    }
    unfollowedFiles = unfollowed;
}

void FileWatch::noteUnwatchable(const Folder& folder, int cause) {
    notes.push_back({shown(folder.path) + ": cannot watch the folder: " + causeText(cause) + "; saving " +
                     shown(folder.files.begin()->second) +
                     (folder.files.size() > 1 ? " or the other files in it" : "") + " is not seen"});
}

bool FileWatch::sharesWatch(const Folder& folder) const {
    return std::any_of(folders.begin(), folders.end(),
                       [&](const Folder& f) { return &f != &folder && f.watch == folder.watch; });
}

void FileWatch::folderGone(Folder& folder) {
    // A folder moved away keeps its watch, which would follow it to where it
    // went: the watch is of the path, so it is taken off.
    if (folder.watch >= 0 && !sharesWatch(folder)) removeWatch(folder.watch);
    folder.watch = -1;
    folder.state = Folder::State::Gone;
    folder.leaving.clear();
    // A folder inside one already told of went with it.
    for (const Folder& other : folders)
        if (other.state == Folder::State::Gone && isInside(folder.path, other.path)) return;
    notes.push_back({shown(folder.path) + ": the folder was moved away or deleted; the song plays on, and " +
                     shown(folder.files.begin()->second) +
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
            notes.push_back({shown(folder.path) +
                                 (was == Folder::State::Gone ? ": the folder is back" : ": the folder is watched now"),
                             false});
        }
        back.push_back(folder.path);
        // What is in it now counts as saved; what is not is missing.
        for (const auto& [name, file] : folder.files) {
            if (fileExists(folder.path, name)) {
                folder.missing.erase(name);
                saveSeen = true;
            } else if (folder.missing.insert(name).second) {
                notes.push_back({shown(file) + ": missing from its folder; watched for its return"});
            }
        }
    }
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
            if (!fileExists(folder.path, at->first) && folder.missing.insert(at->first).second) {
                notes.push_back({shown(folder.files[at->first]) +
                                 ": deleted or moved away; the song plays on, and the file is watched for its return"});
            }
            at = folder.leaving.erase(at);
        }
    }
    std::vector<WatchNote> taken;
    taken.swap(notes);
    return taken;
}

void FileWatch::fileSaved(Folder& folder, const std::string& name) {
    if (folder.files.count(name) == 0) return;
    if (!stillThere(folder)) {
        folderGone(folder);
        return;
    }
    saveSeen = true;
    folder.leaving.erase(name);
    if (folder.missing.erase(name) != 0) notes.push_back({shown(folder.files[name]) + ": back", false});
}

void FileWatch::fileLeft(Folder& folder, const std::string& name, Clock::time_point now) {
    if (folder.files.count(name) != 0 && folder.missing.count(name) == 0) folder.leaving.emplace(name, now);
}

void FileWatch::eventsLost(Clock::time_point now) {
    // A lost queue may have held a save, or a file leaving: better one
    // compile too many, and every file looked at.
    saveSeen = true;
    for (Folder& folder : folders)
        for (const auto& [name, file] : folder.files)
            if (!fileExists(folder.path, name) && folder.missing.count(name) == 0) folder.leaving.emplace(name, now);
}

}  // namespace synthplay
