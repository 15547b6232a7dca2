// Parsing preset library files: `preset NAME TYPE` blocks of song text, each closed by `end`.
#include "songtext/preset_library.h"

#include <map>
#include <sstream>
#include <string>

#include "engine/device_registry.h"
#include "songtext/song_text.h"
#include "songtext/text_lines.h"

namespace synthplay::songtext {

namespace {

// The lines of a text as written, without their line ends.
std::vector<std::string> rawLines(const std::string& text) {
    // getline splits at '\n' only, so the '\r' of a CRLF line end is cut here by hand; line k of
    // the text lands at index k-1.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

// The comparison is exact, so a type name in different case is refused.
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

}  // namespace

std::vector<LibraryPreset> parsePresetFile(std::string_view bytes, const std::filesystem::path& file) {
    const std::string name = file.string();
    std::string text(bytes);
    // The mark is cut before both rawLines and splitLines see the text, so the first line's words
    // and columns are the same with or without it.
    if (text.rfind("\xef\xbb\xbf", 0) == 0) text.erase(0, 3);  // a byte-order mark says nothing here
    const std::vector<std::string> raw = rawLines(text);
    // The statements are keyed by line number; a line number missing from the map is a blank or
    // comment line.
    std::map<int, Line> statements;
    for (Line& line : splitLines(text, name)) statements.emplace(line.number, std::move(line));

    std::vector<LibraryPreset> presets;
    // Pointing into `presets` holds because push_back happens only while no block is open, so no
    // later push can move the element this points to.
    LibraryPreset* open = nullptr;  // the block being read
    auto fail = [&](const Word& word, const std::string& cause) { throw TextError(name, word.line, word.column, cause); };
    // Every line of the file is visited in order, so the blank and comment lines between
    // statements keep their place in a preset's body.
    for (int number = 1; number <= static_cast<int>(raw.size()); ++number) {
        const auto found = statements.find(number);
        if (found == statements.end()) {
            // A blank or comment line belongs to the block it stands in.
            if (open) open->body.emplace_back(number, raw[static_cast<std::size_t>(number - 1)]);
            continue;
        }
        const Line& line = found->second;
        const Word& keyword = line.words.front();
        // Only an unquoted word counts as a keyword, so a quoted "preset", "end" or "description"
        // is treated as ordinary body text.
        if (keyword.text == "preset" && !keyword.quoted) {
            if (open) {
                fail(keyword, "preset '" + open->name + "' (line " + std::to_string(open->line) +
                                  ") has no 'end' before the next preset");
            }
            // The error points at the end of the line when words are missing, or at the fourth
            // word when there are too many.
            if (line.words.size() != 3) {
                throw TextError(name, number, line.words.size() < 3 ? line.endColumn : line.words[3].column,
                                "a preset starts with 'preset NAME TYPE'");
            }
            if (!isDeviceType(line.words[2].text)) {
                fail(line.words[2], "unknown device type '" + line.words[2].text + "' (" + deviceTypeList() + ")");
            }
            // The preset starts with an empty description and body; `line` records the header's
            // number for later messages.
            presets.push_back({line.words[1].text, line.words[2].text, "", file, number, {}});
            open = &presets.back();
        } else if (!open) {
            fail(keyword, "'" + keyword.text + "' outside a preset: a library file holds 'preset NAME TYPE' blocks");
        } else if (keyword.text == "end" && !keyword.quoted) {
            if (line.words.size() > 1) fail(line.words[1], "nothing follows 'end'");
            open = nullptr;
        } else if (keyword.text == "description" && !keyword.quoted) {
            // A description is exactly one quoted word; a second description line in the same
            // block is refused.
            if (line.words.size() != 2 || !line.words[1].quoted) {
                throw TextError(name, number, line.words.size() < 2 ? line.endColumn : line.words[1].column,
                                "a description is one quoted line: description \"...\"");
            }
            if (!open->description.empty()) fail(keyword, "preset '" + open->name + "' has a description already");
            open->description = line.words[1].text;
        } else {
            // Any other statement, such as a `set` line, is kept as written with its number, for
            // the compiler to read later.
            open->body.emplace_back(number, raw[static_cast<std::size_t>(number - 1)]);
        }
    }
    if (open) {
        // A block still open at the end of the file is reported at its header line, column 1.
        throw TextError(name, open->line, 1, "preset '" + open->name + "' has no 'end'");
    }
    return presets;
}

}  // namespace synthplay::songtext
