// The readable text form of songs: compiling it to the song format and back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "songtext/preset_library.h"
#include "songtext/sample_request.h"
#include "songtext/text_request.h"

namespace synthplay {
struct SongData;
}

namespace synthplay::songtext {

// An error in a song text, located by file, line and column (both from 1).
class TextError : public std::runtime_error {
public:
    TextError(std::string file, int line, int column, const std::string& cause)
        : std::runtime_error(file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + cause),
          file(std::move(file)), line(line), column(column) {}
    const std::string file;
    const int line;
    const int column;
    // The included texts and sample files the compile had read when it failed:
    // a watcher of the song follows them, so that fixing one is seen.
    std::vector<std::filesystem::path> filesRead;
};

// A warning or error of a compile, before its file name is put in front.
struct TextIssue {
    int line = 1;
    int column = 1;
    std::string cause;
};

// A word from the text as messages quote it: in single quotes, cut after 40
// characters with "..." so that a runaway word cannot flood the message.
std::string quoteWord(std::string_view word);

// At most this many errors are reported for one file.
inline constexpr std::size_t kMaxReportedErrors = 20;

struct CompileOptions {
    bool strict = false;          // warnings are errors
    bool readSampleFiles = true;  // false: `sample` and `include` lines are errors and no resolver is asked
    // Where `sample` lines get their sound; empty: a `sample` line is an error.
    SampleResolver resolveSample;
    // Where `include` lines get their text; empty: an `include` line is an error.
    IncludeResolver resolveInclude;
    // The preset library, searched after the song's own presets and asked
    // for once, when a device first names a preset the song does not hold;
    // empty: no library is installed.
    PresetLibraryReader presetLibrary;
    bool writeNames = true;       // false: no names chunk after the channel records
};

struct CompileResult {
    std::vector<std::uint8_t> bytes;
    std::string title;                  // from the `title` line; empty without one
    std::vector<std::string> warnings;  // "file:line:column: warning: cause", in the order found
    std::vector<std::filesystem::path> sampleFiles;    // the sample files the resolver read
    std::vector<std::filesystem::path> includedFiles;  // the texts read by `include`, in the order met
};

// The most bytes the `block-bytes` lines of one song may ask for in all: far
// beyond any device's parameters, yet few enough that a short text cannot
// demand gigabytes. The decompiler writes the blocks past it with `hex`,
// whose text grows with the block.
inline constexpr std::int64_t kMaxBlockBytesTotal = std::int64_t{1} << 16;

// Compiles song text to song bytes, with the title and the warnings.
// `fileName` names the text in messages and is the first of the include
// resolver's readers. Throws TextError, located at the first error and
// listing up to kMaxReportedErrors errors one per line; with `strict`,
// warnings count as errors.
CompileResult compileSong(std::string_view text, const std::filesystem::path& fileName,
                          const CompileOptions& options = {});

// Compiles song text to song bytes. `sample` and `include` lines are errors
// and only the song's own presets are known: the rest needs compileSong with
// resolvers.
std::vector<std::uint8_t> compileSongText(std::string_view text, const std::filesystem::path& fileName);

// The text of a song file and what in it does not load.
struct DecompileResult {
    std::string text;                 // with a comment above each device whose block does not load
    std::vector<std::string> faults;  // one sentence per fault; empty for a song that loads
};

// Decompiles whatever can be read of a song file: a song that loads gives text
// that compiles back to the identical bytes; a fault is described, not thrown.
DecompileResult decompileChecked(std::span<const std::uint8_t> song);

// The text of a song as the decompiler forms it, readable or plain, without
// the check that it compiles back (for tests of that check).
std::string decompileSongAs(const SongData& song, bool readable);

// Writes any valid song as text that compiles back to the identical bytes.
// Throws SongFormatError for invalid song data.
std::string decompileSong(std::span<const std::uint8_t> song);

}  // namespace synthplay::songtext
