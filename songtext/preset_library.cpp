// Reading preset library files: `preset NAME TYPE` blocks of song text, each closed by `end`.
#include "songtext/preset_library.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "engine/device_registry.h"
#include "songtext/song_text.h"
#include "songtext/text_lines.h"

namespace synthplay::songtext {

namespace {

// No library file comes near this; it bounds what a stray file costs.
constexpr std::uintmax_t kMaxLibraryFileBytes = std::uintmax_t{4} << 20;

std::string readLibraryFile(const std::filesystem::path& file) {
    const std::string name = file.string();
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) throw TextError(name, 1, 1, "cannot read: " + ec.message());
    if (size > kMaxLibraryFileBytes) {
        throw TextError(name, 1, 1, "larger than the " + std::to_string(kMaxLibraryFileBytes >> 20) +
                                        " MiB a preset file may have");
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) throw TextError(name, 1, 1, "cannot read");
    std::string bytes = text.str();
    if (bytes.rfind("\xef\xbb\xbf", 0) == 0) bytes.erase(0, 3);  // a byte-order mark says nothing here
    return bytes;
}

// The lines of a text as written, without their line ends.
std::vector<std::string> rawLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

bool isDeviceType(const std::string& name) {
    for (int t = 0; t < kDeviceTypeCount; ++t) {
        if (name == deviceTypeName(static_cast<DeviceType>(t))) return true;
    }
    return false;
}

std::string deviceTypeList() {
    std::string list;
    for (int t = 0; t < kDeviceTypeCount; ++t) list += std::string(t == 0 ? "" : ", ") + deviceTypeName(static_cast<DeviceType>(t));
    return list;
}

// The presets of one file, in their order.
std::vector<LibraryPreset> readFile(const std::filesystem::path& file) {
    const std::string name = file.string();
    const std::string text = readLibraryFile(file);
    const std::vector<std::string> raw = rawLines(text);
    std::map<int, Line> statements;
    for (Line& line : splitLines(text, name)) statements.emplace(line.number, std::move(line));

    std::vector<LibraryPreset> presets;
    LibraryPreset* open = nullptr;  // the block being read
    auto fail = [&](const Word& word, const std::string& cause) { throw TextError(name, word.line, word.column, cause); };
    for (int number = 1; number <= static_cast<int>(raw.size()); ++number) {
        const auto found = statements.find(number);
        if (found == statements.end()) {
            // A blank or comment line belongs to the block it stands in.
            if (open) open->body.emplace_back(number, raw[static_cast<std::size_t>(number - 1)]);
            continue;
        }
        const Line& line = found->second;
        const Word& keyword = line.words.front();
        if (keyword.text == "preset" && !keyword.quoted) {
            if (open) {
                fail(keyword, "preset '" + open->name + "' (line " + std::to_string(open->line) +
                                  ") has no 'end' before the next preset");
            }
            if (line.words.size() != 3) {
                throw TextError(name, number, line.words.size() < 3 ? line.endColumn : line.words[3].column,
                                "a preset starts with 'preset NAME TYPE'");
            }
            if (!isDeviceType(line.words[2].text)) {
                fail(line.words[2], "unknown device type '" + line.words[2].text + "' (" + deviceTypeList() + ")");
            }
            presets.push_back({line.words[1].text, line.words[2].text, "", file, number, {}});
            open = &presets.back();
        } else if (!open) {
            fail(keyword, "'" + keyword.text + "' outside a preset: a library file holds 'preset NAME TYPE' blocks");
        } else if (keyword.text == "end" && !keyword.quoted) {
            if (line.words.size() > 1) fail(line.words[1], "nothing follows 'end'");
            open = nullptr;
        } else if (keyword.text == "description" && !keyword.quoted) {
            if (line.words.size() != 2 || !line.words[1].quoted) {
                throw TextError(name, number, line.words.size() < 2 ? line.endColumn : line.words[1].column,
                                "a description is one quoted line: description \"...\"");
            }
            if (!open->description.empty()) fail(keyword, "preset '" + open->name + "' has a description already");
            open->description = line.words[1].text;
        } else {
            open->body.emplace_back(number, raw[static_cast<std::size_t>(number - 1)]);
        }
    }
    if (open) {
        throw TextError(name, open->line, 1, "preset '" + open->name + "' has no 'end'");
    }
    return presets;
}

}  // namespace

std::vector<LibraryPreset> readPresetLibrary(const std::vector<std::filesystem::path>& folders) {
    std::vector<LibraryPreset> library;
    std::map<std::string, std::size_t> byName;  // index in `library`
    for (const std::filesystem::path& folder : folders) {
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) continue;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            if (entry.path().extension() == ".txt" && entry.is_regular_file(ec)) files.push_back(entry.path());
        }
        if (ec) throw TextError(folder.string(), 1, 1, "cannot list the folder: " + ec.message());
        std::sort(files.begin(), files.end());
        const std::size_t folderStart = library.size();
        for (const std::filesystem::path& file : files) {
            for (LibraryPreset& preset : readFile(file)) {
                const auto known = byName.find(preset.name);
                if (known == byName.end()) {
                    byName.emplace(preset.name, library.size());
                    library.push_back(std::move(preset));
                } else if (known->second >= folderStart) {
                    // Twice in one folder is a mistake; across folders the earlier wins.
                    const LibraryPreset& first = library[known->second];
                    throw TextError(preset.file.string(), preset.line, 1,
                                    "preset '" + preset.name + "' is defined already at " + first.file.string() + ":" +
                                        std::to_string(first.line));
                }
            }
        }
    }
    return library;
}

}  // namespace synthplay::songtext
