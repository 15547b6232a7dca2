// Song bytes from a file or from the program itself, and errors that name where they came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/command_error.h"
#include "engine/song.h"
#include "engine/song_data.h"

namespace synthplay {

// Input files larger than this are refused before anything is read: no song or
// song text comes near it, and it bounds what a stray file can make us allocate.
inline constexpr std::size_t kMaxInputFileBytes = std::size_t{64} << 20;

inline constexpr const char* kEmbeddedSongName = "embedded song";

// Reads a whole file of at most kMaxInputFileBytes. Throws CommandError
// ("<path>: cannot open: ...", "<path>: is a directory", ...).
std::vector<std::uint8_t> readInputFile(const std::string& path);

// The song a command works on: a file's contents, or the embedded song.
class SongSource {
public:
    // The embedded song when `path` is empty.
    static SongSource open(const std::optional<std::string>& path);

    const std::string& name() const { return sourceName; }
    std::span<const std::uint8_t> bytes() const;

private:
    std::string sourceName;
    std::vector<std::uint8_t> fileBytes;
    bool embedded = false;
};

// "<song>: byte <offset>: <cause>".
CommandError songError(const std::string& songName, const SongFormatError& error);

// Parsing and building with format errors turned into songError. A song is
// parsed once; building takes the parsed data.
SongData parseSong(const SongSource& source);
std::unique_ptr<Song> buildSong(const SongSource& source, SongData parsed);

}  // namespace synthplay
