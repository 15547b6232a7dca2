// Song texts' includes and the preset library read from folders, for the compiles of the program and the library.
#pragma once

#include <filesystem>
#include <vector>

#include "songtext/preset_library.h"
#include "songtext/song_text.h"
#include "songtext/text_request.h"

namespace synthplay {

// The resolver that reads included texts: an absolute name as it is, a
// relative one beside the text whose line names it, then in each of `dirs`
// in order. Throws IncludeError "include file NAME not found (looked in
// ...)", or "cannot read PATH" for a file found but unreadable. A file is the
// same as one being read when both lead to the same place, links and ".."
// followed.
songtext::IncludeResolver includeFileResolver(std::vector<std::filesystem::path> dirs);

// Every preset of the `*.txt` files in `folders`, each folder's files in name
// order; a name found again in a later folder is left out, so earlier folders
// win. Throws TextError (file:line) for a file that cannot be read or a block
// that does not close.
std::vector<songtext::LibraryPreset> readPresetLibrary(const std::vector<std::filesystem::path>& folders);

// `options` with the resolvers that read files: samples and includes beside
// the text, then in `dirs`; the preset library from `presetDirs` (none when
// it is empty).
songtext::CompileOptions readingFiles(const std::vector<std::filesystem::path>& dirs,
                                      const std::vector<std::filesystem::path>& presetDirs = {},
                                      songtext::CompileOptions options = {});

}  // namespace synthplay
