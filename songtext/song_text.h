// The readable text form of songs: compiling it to the song format and back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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
};

// The most bytes the `block-bytes` lines of one song may ask for in all: far
// beyond any device's parameters, yet few enough that a short text cannot
// demand gigabytes. The decompiler writes the blocks past it with `hex`,
// whose text grows with the block.
inline constexpr std::int64_t kMaxBlockBytesTotal = std::int64_t{1} << 16;

// Compiles song text to song bytes. `fileName` names the text in messages and
// anchors relative sample paths; `sampleDirs` are searched after its folder.
std::vector<std::uint8_t> compileSongText(std::string_view text, const std::filesystem::path& fileName,
                                          const std::vector<std::filesystem::path>& sampleDirs);

// Writes any valid song as text that compiles back to the identical bytes.
// Throws SongFormatError for invalid song data.
std::string decompileSong(std::span<const std::uint8_t> song);

}  // namespace synthplay::songtext
