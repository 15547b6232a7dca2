// The tutorial's songs: every snippet uses shipped presets and samples, and compiles as it stands.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "app/library_folders.h"
#include "songtext/preset_library.h"
#include "songtext/song_text.h"
#include "tests/program_under_test.h"
#include "tests/sample_files_compile.h"

using namespace synthplay;
using namespace synthplay::songtext;
namespace fs = std::filesystem;

namespace {

// The tutorial's folder is also where each snippet is compiled as if it were a file, in the last
// test.
const fs::path kTutorial = fs::path(SYNTHPLAY_SOURCE_DIR) / "docs" / "tutorial.md";

// The ```song blocks of the tutorial, each a whole song file.
std::vector<std::string> songSnippets() {
    const std::string text = synthplay::testing::readFile(kTutorial);
    std::vector<std::string> snippets;
    const std::string open = "```song\n", close = "```\n";
    // Each match starts after the opening fence, and the next search resumes at the closing fence,
    // so "```song\nA\n```\n" yields "A\n"; a block with no closing fence ends the scan and is
    // dropped.
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        at += open.size();
        const std::size_t end = text.find(close, at);
        if (end == std::string::npos) break;
        snippets.push_back(text.substr(at, end - at));
        at = end;
    }
    return snippets;
}

LibraryFolders library() { return libraryFoldersOf(synthplay::testing::programPath()); }

// The word after each `keyword` of a snippet, without its quotes.
std::vector<std::string> wordsAfter(const std::string& snippet, const std::string& keyword) {
    std::vector<std::string> found;
    std::istringstream words(snippet);
    std::string previous;
    // Words are split on whitespace, and `previous` moves on after every word, so only the word
    // right after `keyword` is taken; quotes are stripped only when a word both starts and ends
    // with one.
    for (std::string word; words >> word; previous = word) {
        if (previous != keyword) continue;
        if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
        found.push_back(word);
    }
    return found;
}

}  // namespace

TEST(Tutorial, SnippetsUseOnlyShippedPresetsAndSamples) {
    const std::vector<std::string> snippets = songSnippets();
    // Fewer than five blocks most likely means the fences were not found, so the checks below stop
    // here.
    ASSERT_GE(snippets.size(), 5u) << "a song for each step";
    std::set<std::string> presets;
    for (const LibraryPreset& preset : readPresetLibrary(library().presetDirs())) presets.insert(preset.name);
    for (const std::string& snippet : snippets) {
        for (const std::string& name : wordsAfter(snippet, "preset")) EXPECT_TRUE(presets.count(name)) << name;
        // A sample name is looked up only in the library's samples folder, not in the other sample
        // directories.
        for (const std::string& file : wordsAfter(snippet, "sample")) EXPECT_TRUE(fs::exists(library().samples / file)) << file;
    }
}

// Enable once patterns, `play`, labels and `device TYPE preset NAME` compile.
TEST(Tutorial, EverySnippetCompilesWithoutAWarning) {
    CompileOptions strict;
    strict.strict = true;
    int step = 0;
    for (const std::string& snippet : songSnippets()) {
        // Snippets are numbered from 1, in the order they appear in the tutorial.
        SCOPED_TRACE("snippet " + std::to_string(++step));
        EXPECT_NO_THROW(compileSong(
            snippet, kTutorial.parent_path() / "first-song.txt",
            synthplay::testing::readingSampleFiles(library().sampleDirs(), strict, library().presetDirs())));
    }
}
