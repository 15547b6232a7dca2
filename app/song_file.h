// Song bytes from a song file, a song text or the program itself, and errors that name where they came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/command_error.h"
#include "lib/song_input.h"
#include "engine/song.h"
#include "engine/song_data.h"

namespace synthplay {

inline constexpr const char* kEmbeddedSongName = "embedded song";

// Reads a whole regular file of at most kMaxInputFileBytes. It is opened
// without waiting (a pipe without a writer, a device), and anything but a
// regular file is refused. Throws CommandError ("<path>: cannot open: ...",
// "<path>: is a folder", "<path>: is a pipe, not a file", ...).
std::vector<std::uint8_t> readInputFile(const std::string& path);


// The song a command works on: a song file's contents, a song text compiled to
// song bytes, or the embedded song.
class SongSource {
public:
    // The embedded song when `path` is empty. A song text is compiled with its
    // samples searched beside it, then in `sampleDirs`, and its presets in
    // `presetDirs` after its own. Throws CommandError for a file that cannot
    // be read or is neither a song file nor a song text, songtext::TextError
    // ("<file>:<line>:<column>: <cause>") for a text that does not compile.
    static SongSource open(const std::optional<std::string>& path,
                           const std::vector<std::filesystem::path>& sampleDirs = {},
                           const std::vector<std::filesystem::path>& presetDirs = {});

    const std::string& name() const { return sourceName; }
    std::span<const std::uint8_t> bytes() const;
    bool fromText() const { return compiledFromText; }
    // A text's `title` line (empty without one) and what its compile warned of.
    const std::string& title() const { return songTitle; }
    const std::vector<std::string>& warnings() const { return compileWarnings; }
    // The files read: the song file or text, the texts it includes and its
    // samples (none for the embedded song), so that no output replaces one of
    // them and a watcher follows them all.
    const std::vector<std::string>& inputFiles() const { return filesRead; }

private:
    std::string sourceName;
    std::vector<std::uint8_t> songBytes;
    bool embedded = false;
    bool compiledFromText = false;
    std::string songTitle;
    std::vector<std::string> compileWarnings;
    std::vector<std::string> filesRead;
};

// Throws CommandError naming `textName` when `bytes`, written as a song file,
// would not load: larger than kMaxInputFileBytes or outside the format.
void checkLoadable(std::span<const std::uint8_t> bytes, const std::string& textName);

// "<song>: byte <offset>: <cause>".
CommandError songError(const std::string& songName, const SongFormatError& error);

// Parsing and building with format errors turned into songError. A song is
// parsed once; building takes the parsed data.
SongData parseSong(const SongSource& source);
std::unique_ptr<Song> buildSong(const SongSource& source, SongData parsed);

}  // namespace synthplay
