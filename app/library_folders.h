// Where the shipped preset library and drum samples lie, found from the program's own place.
#pragma once

#include <filesystem>
#include <vector>

namespace synthplay {

// The folders of the shipped library; a folder not found is empty.
struct LibraryFolders {
    std::filesystem::path presets;  // preset files, `*.txt`
    std::filesystem::path samples;  // drum samples, `*.wav`

    std::vector<std::filesystem::path> presetDirs() const;
    std::vector<std::filesystem::path> sampleDirs() const;
};

// The library of the program at `executable`. In its build tree (the program
// stands beside CMakeCache.txt) it is the `presets` and `samples` folders
// beside it; installed, the `presets` and `samples` folders of its data
// folder (../share/synthplay from the program's folder, for the usual
// prefix layout; on Windows the program's own folder, as its zip unpacks).
LibraryFolders libraryFoldersOf(const std::filesystem::path& executable);

// The library of the running program.
LibraryFolders libraryFolders();

}  // namespace synthplay
