// Song input: a file read whole within a bound, and song files told from song texts and from other files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace synthplay {

// Input files larger than this are refused before anything is read: no song or
// song text comes near it, and it bounds what a stray file can make us allocate.
inline constexpr std::size_t kMaxInputFileBytes = std::size_t{64} << 20;

// A file that cannot be read as input; the message is the cause alone
// ("cannot open: No such file or directory", "is a directory", ...).
class InputFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a whole regular file of at most kMaxInputFileBytes, named by its
// UTF-8 path. Anything but a regular file is refused before it is opened
// ("is a pipe, not a file", ...), so nothing waits for a pipe's writer.
std::vector<std::uint8_t> readSongInput(const std::string& path);

// What a file's bytes are, judged by content alone (the name's extension plays
// no part).
enum class InputKind {
    SongFile,  // starts with a tempo, a rate in 1000..192000 and a channel count
    SongText,  // UTF-8 without NUL bytes
    Other,     // anything else: audio, images, archives, programs, binary junk
};

struct InputLook {
    InputKind kind;
    // For Other: what the file appears to be, e.g. "a WAV audio file" or
    // "an empty file".
    std::string looksLike;
};

InputLook lookAtInput(std::span<const std::uint8_t> bytes);

}  // namespace synthplay
