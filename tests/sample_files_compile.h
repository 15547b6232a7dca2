// Compiling song texts whose `sample` lines read files from folders, as the program compiles them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "lib/sample_files.h"
#include "songtext/song_text.h"

namespace synthplay::testing {

// `options` with the resolver that reads sample files beside the text, then in `dirs`.
inline songtext::CompileOptions readingSampleFiles(const std::vector<std::filesystem::path>& dirs,
                                                   songtext::CompileOptions options = {}) {
    options.resolveSample = sampleFileResolver(dirs);
    return options;
}

// The song bytes of a text whose samples and includes are looked for beside it, then in `dirs`.
inline std::vector<std::uint8_t> compileWithSampleFiles(std::string_view text, const std::filesystem::path& file,
                                                        const std::vector<std::filesystem::path>& dirs) {
    return songtext::compileSong(text, file, dirs, readingSampleFiles(dirs)).bytes;
}

}  // namespace synthplay::testing
