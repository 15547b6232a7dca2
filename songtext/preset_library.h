// The shipped preset library: named starting points for a device, kept as song text.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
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

// The presets of one library file's text, in their order; `file` names it.
// Throws TextError (file:line:column) for a line outside a block or a block
// that does not close.
std::vector<LibraryPreset> parsePresetFile(std::string_view text, const std::filesystem::path& file);

// The whole preset library, from wherever its caller keeps it. Throws
// TextError for a file that cannot be read or parsed.
using PresetLibraryReader = std::function<std::vector<LibraryPreset>()>;

}  // namespace synthplay::songtext
