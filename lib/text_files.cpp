// Included texts found in the song's folders, and the preset library's files listed and read.
#include "lib/text_files.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "lib/sample_files.h"

namespace synthplay {

namespace {

// No library file comes near this; it bounds what a stray file costs.
constexpr std::uintmax_t kMaxLibraryFileBytes = std::uintmax_t{4} << 20;

// An absolute name is used as is; a relative one is tried first in the including file's folder,
// then in `dirs` in order, and the first regular file wins. With reader songs/a.txt, dirs {lib}
// and word b.txt, it tries songs/b.txt then lib/b.txt and otherwise reports "looked in songs,
// lib".
std::filesystem::path findInclude(const std::string& word, const std::filesystem::path& reader,
                                  const std::vector<std::filesystem::path>& dirs) {
    const std::filesystem::path name(word);
    if (name.is_absolute()) {
        if (!std::filesystem::is_regular_file(name)) {
            throw songtext::IncludeError("include file " + songtext::quoteWord(word) + " not found");
        }
        return name;
    }
    std::vector<std::filesystem::path> folders{reader.parent_path()};
    folders.insert(folders.end(), dirs.begin(), dirs.end());
    std::string searched;
    for (const std::filesystem::path& folder : folders) {
        const std::filesystem::path candidate = folder / name;
        if (std::filesystem::is_regular_file(candidate)) return candidate;
        // An empty folder, as from a reader without a parent folder, means the current folder and
        // is listed as ".".
        searched += (searched.empty() ? "" : ", ") + (folder.empty() ? std::string(".") : folder.string());
    }
    throw songtext::IncludeError("include file " + songtext::quoteWord(word) + " not found (looked in " + searched +
                                 ")");
}

std::string readLibraryFile(const std::filesystem::path& file) {
    const std::string name = file.string();
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) throw songtext::TextError(name, 1, 1, "cannot read: " + ec.message());
    if (size > kMaxLibraryFileBytes) {
        throw songtext::TextError(
            name, 1, 1,
            "larger than the " + std::to_string(kMaxLibraryFileBytes >> 20) + " MiB a preset file may have");
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) throw songtext::TextError(name, 1, 1, "cannot read");
    return text.str();
}

}  // namespace

songtext::IncludeResolver includeFileResolver(std::vector<std::filesystem::path> dirs) {
    return [dirs = std::move(dirs)](const songtext::IncludeRequest& request) {
        // `readers` is the chain of files including each other, innermost last; with none, the
        // parent path is empty and the search starts in the current folder.
        const std::filesystem::path reader = request.readers.empty() ? std::filesystem::path() : request.readers.back();
        songtext::IncludedText found;
        found.file = findInclude(request.name, reader, dirs);
        std::error_code error;
        const std::filesystem::path canonical = std::filesystem::weakly_canonical(found.file, error);
        for (std::size_t r = 0; r < request.readers.size(); ++r) {
            // Comparing canonical paths finds a file that is already being read under another
            // spelling; circleAt tells which reader closes the circle, and no text is read.
            if (std::filesystem::weakly_canonical(request.readers[r], error) == canonical) {
                found.circleAt = static_cast<int>(r);
                return found;
            }
        }
        std::ifstream in(found.file, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        if (!in) throw songtext::IncludeError("cannot read " + songtext::quoteWord(found.file.string()), found.file);
        found.text = content.str();
        return found;
    };
}

std::vector<songtext::LibraryPreset> readPresetLibrary(const std::vector<std::filesystem::path>& folders) {
    std::vector<songtext::LibraryPreset> library;
    std::map<std::string, std::size_t> byName;  // index in `library`
    for (const std::filesystem::path& folder : folders) {
        std::error_code ec;
        // A missing or unreadable folder is skipped silently rather than treated as an error.
        if (!std::filesystem::is_directory(folder, ec)) continue;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            if (entry.path().extension() == ".txt" && entry.is_regular_file(ec)) files.push_back(entry.path());
        }
        if (ec) throw songtext::TextError(folder.string(), 1, 1, "cannot list the folder: " + ec.message());
        // Sorted so presets load in the same order whatever order the directory lists them.
        std::sort(files.begin(), files.end());
        // Entries at or past this index came from the current folder, which tells a same-folder
        // duplicate from one shadowed by an earlier folder.
        const std::size_t folderStart = library.size();
        for (const std::filesystem::path& file : files) {
            for (songtext::LibraryPreset& preset : songtext::parsePresetFile(readLibraryFile(file), file)) {
                const auto known = byName.find(preset.name);
                if (known == byName.end()) {
                    byName.emplace(preset.name, library.size());
                    library.push_back(std::move(preset));
                } else if (known->second >= folderStart) {
                    // Twice in one folder is a mistake; across folders the earlier wins.
                    const songtext::LibraryPreset& first = library[known->second];
                    throw songtext::TextError(preset.file.string(), preset.line, 1,
                                              "preset '" + preset.name + "' is defined already at " +
                                                  first.file.string() + ":" + std::to_string(first.line));
                }
            }
        }
    }
    return library;
}

songtext::CompileOptions readingFiles(const std::vector<std::filesystem::path>& dirs,
                                      const std::vector<std::filesystem::path>& presetDirs,
                                      songtext::CompileOptions options) {
    options.resolveSample = sampleFileResolver(dirs);
    options.resolveInclude = includeFileResolver(dirs);
    // Wrapped in a lambda holding a copy of the folders, so preset files are read only when the
    // compiler asks for the library.
    if (!presetDirs.empty()) options.presetLibrary = [presetDirs] { return readPresetLibrary(presetDirs); };
    return options;
}

}  // namespace synthplay
