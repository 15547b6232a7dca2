// Finding the shipped library from the program's place: its build tree, or the installed data folder.
#include "app/library_folders.h"

#include "app/program_path.h"

#include <system_error>

namespace synthplay {

namespace {

// The installed data folder relative to the installed program's folder,
// settled at configure time from the install layout.
#ifndef SYNTHPLAY_DATA_FROM_BIN
#define SYNTHPLAY_DATA_FROM_BIN "../share/synthplay"
#endif

// The folder, its ".." taken lexically (the program's own path is already
// free of links), or empty when it is not there.
std::filesystem::path existing(const std::filesystem::path& folder) {
    const std::filesystem::path normal = folder.lexically_normal();
    std::error_code ec;
    return std::filesystem::is_directory(normal, ec) ? normal : std::filesystem::path();
}

std::vector<std::filesystem::path> unlessEmpty(const std::filesystem::path& folder) {
    if (folder.empty()) return {};
    return {folder};
}

}  // namespace

std::vector<std::filesystem::path> LibraryFolders::presetDirs() const { return unlessEmpty(presets); }
std::vector<std::filesystem::path> LibraryFolders::sampleDirs() const { return unlessEmpty(samples); }

LibraryFolders libraryFoldersOf(const std::filesystem::path& executable) {
    const std::filesystem::path folder = executable.parent_path();
    std::error_code ec;
    if (std::filesystem::exists(folder / "CMakeCache.txt", ec)) {
        return {existing(folder / "presets"), existing(folder / "samples")};
    }
    const std::filesystem::path data = folder / SYNTHPLAY_DATA_FROM_BIN;
    return {existing(data / "presets"), existing(data / "samples")};
}

LibraryFolders libraryFolders() {
    const std::filesystem::path self = runningProgramPath();
    if (self.empty()) return {};
    return libraryFoldersOf(self);
}

}  // namespace synthplay
