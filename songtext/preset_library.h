// The shipped preset library: named starting points for a device, kept as song text.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace synthplay::songtext {

// One `preset NAME TYPE` block of a library file, as written: the compiler
// reads its `set` lines as it reads a device's own.
struct LibraryPreset {
    std::string name;         // as written after `preset`, e.g. "acid-bass"
    std::string deviceType;   // the song text's type name, e.g. "AnalogSynth"
    std::string description;  // the block's `description "..."` line; empty without one
    std::filesystem::path file;
    int line = 0;  // the line of the `preset` header
    // The lines between the header and `end` other than the description, with
    // their line numbers: `set` lines, comments and blank lines.
    std::vector<std::pair<int, std::string>> body;
};

// Every preset of the `*.txt` files in `folders`, each folder's files in name
// order; a name found again in a later folder is left out, so earlier folders
// win. Throws TextError (file:line) for a file that cannot be read or a block
// that does not close.
std::vector<LibraryPreset> readPresetLibrary(const std::vector<std::filesystem::path>& folders);

}  // namespace synthplay::songtext
