// Compiling song texts whose `sample` and `include` lines read files from folders, as the program compiles them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "lib/sample_files.h"
#include "lib/text_files.h"
#include "songtext/song_text.h"

namespace synthplay::testing {

// `options` with the resolvers that read sample files and included texts
// beside the text, then in `dirs`, and the preset library in `presetDirs`.
inline songtext::CompileOptions readingSampleFiles(const std::vector<std::filesystem::path>& dirs,
                                                   songtext::CompileOptions options = {},
                                                   const std::vector<std::filesystem::path>& presetDirs = {}) {
    return readingFiles(dirs, presetDirs, std::move(options));
}

// The song bytes of a text whose samples and includes are looked for beside it, then in `dirs`.
inline std::vector<std::uint8_t> compileWithSampleFiles(std::string_view text, const std::filesystem::path& file,
                                                        const std::vector<std::filesystem::path>& dirs) {
    return songtext::compileSong(text, file, readingSampleFiles(dirs)).bytes;
}

}  // namespace synthplay::testing
