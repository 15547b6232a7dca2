// The shipped preset library.
#include "songtext/preset_library.h"

namespace synthplay::songtext {

std::vector<LibraryPreset> readPresetLibrary(const std::vector<std::filesystem::path>&) { return {}; }

}  // namespace synthplay::songtext
