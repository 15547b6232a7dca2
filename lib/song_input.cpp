// Reading input files within a bound; the signatures of common files, the song header and well-formed UTF-8.
#include "lib/song_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "core/utf8_path.h"
#include "engine/song_data.h"
#include "songtext/text_lines.h"

namespace synthplay {

namespace {

namespace fs = std::filesystem;

InputFileError tooLarge() {
    return InputFileError("larger than the " + std::to_string(kMaxInputFileBytes >> 20) + " MiB an input file may have");
}

// A file type known by the bytes it starts with, `at` bytes in.
struct Magic {
    std::size_t at;
    std::string_view bytes;
    const char* looksLike;
};

using namespace std::string_view_literals;

// Signatures looked for before the song header, because these files' bytes
// 4..7 may well read as a rate in range (a WAV's size word, an MP3 tag's
// length). A song's first word is its tempo, and one spelling any of these
// would be millions of beats per minute or below zero: no song does that.
constexpr Magic kDistinctMagics[] = {
    {8, "WAVE"sv, "a WAV audio file"},
    {8, "WEBP"sv, "a WebP image"},
    {8, "AVI "sv, "an AVI video"},
    {8, "AIFF"sv, "an AIFF audio file"},
    {8, "AIFC"sv, "an AIFF audio file"},
    {0, "RF64"sv, "an RF64 audio file"},
    {0, "fLaC"sv, "a FLAC audio file"},
    {0, "OggS"sv, "an Ogg audio file"},
    {0, "ID3"sv, "an MP3 audio file"},
    {0, "caff"sv, "a CAF audio file"},
    {0, ".snd"sv, "an AU audio file"},
    {0, "MThd"sv, "a MIDI file"},
    {4, "ftyp"sv, "an MP4 audio or video file"},
    {0, "\x89PNG\r\n\x1a\n"sv, "a PNG image"},
    {0, "GIF8"sv, "a GIF image"},
    {0, "\xff\xd8\xff"sv, "a JPEG image"},
    {0, "%PDF"sv, "a PDF document"},
    {0, "PK\x03\x04"sv, "a ZIP archive"},
    {0, "PK\x05\x06"sv, "a ZIP archive"},
    {0, "Rar!"sv, "a RAR archive"},
    {0, "7z\xbc\xaf\x27\x1c"sv, "a 7-Zip archive"},
    {0, "\xfd" "7zXZ"sv, "an XZ archive"},
    {0, "BZh"sv, "a bzip2 archive"},
    {0, "\x7f" "ELF"sv, "an ELF program or library"},
    {0, "RIFF"sv, "a RIFF file"},  // after the RIFF kinds above
    {0, "FORM"sv, "an IFF file"},
};

// Signatures of two bytes, looked for only once the file is neither a song nor
// UTF-8 text: a song's tempo word may start with anything.
constexpr Magic kShortMagics[] = {
    {0, "\x1f\x8b"sv, "a gzip archive"},
    {0, "MZ"sv, "a Windows program"},
};

std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool startsWith(std::span<const std::uint8_t> bytes, const Magic& magic) {
    if (bytes.size() < magic.at + magic.bytes.size()) return false;
    return std::equal(magic.bytes.begin(), magic.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(magic.at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

std::int32_t littleEndianWord(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i) word |= std::uint32_t{bytes[at + i]} << (8 * i);
    return static_cast<std::int32_t>(word);
}

// The song header's rate word decides: no text has a NUL byte, and every rate
// in range has a zero top byte.
bool hasSongHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8) return false;
    const std::int32_t rate = littleEndianWord(bytes, 4);
    return rate >= kMinSampleRate && rate <= kMaxSampleRate;
}

// Well-formed UTF-8 without NUL bytes.
bool isUtf8Text(std::span<const std::uint8_t> bytes) {
    return songtext::firstNonTextByte(asText(bytes)) == std::string_view::npos;
}

// " (line 3, column 12 holds byte 0xe9)": where a file stops being text.
std::string whereTextEnds(std::span<const std::uint8_t> bytes) {
    const std::string_view text = asText(bytes);
    const std::size_t at = songtext::firstNonTextByte(text);
    if (at == std::string_view::npos) return "";
    const std::string_view before = text.substr(0, at);
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    const std::size_t lineStart = before.rfind('\n');
    const std::size_t column = at - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02x", bytes[at]);
    return ": line " + std::to_string(line) + ", column " + std::to_string(column) + " holds byte " + byte;
}

// What a file that is not a regular file is, or null for a regular file.
const char* notARegularFile(fs::file_type type) {
    switch (type) {
    case fs::file_type::regular: return nullptr;
    case fs::file_type::directory: return "is a directory";
    case fs::file_type::fifo: return "is a pipe";
    case fs::file_type::character: return "is a character device";
    case fs::file_type::block: return "is a block device";
    case fs::file_type::socket: return "is a socket";
    default: return "is a special file";
    }
}

}  // namespace

InputLook lookAtInput(std::span<const std::uint8_t> bytes) {
    for (const Magic& magic : kDistinctMagics)
        if (startsWith(bytes, magic)) return {InputKind::Other, std::string("looks like ") + magic.looksLike};
    if (hasSongHeader(bytes)) return {InputKind::SongFile, {}};
    if (bytes.empty()) return {InputKind::Other, "is empty"};
    if (bytes.size() >= 2 && ((bytes[0] == 0xff && bytes[1] == 0xfe) || (bytes[0] == 0xfe && bytes[1] == 0xff)))
        return {InputKind::Other, "looks like a UTF-16 text (song texts are UTF-8)"};
    if (isUtf8Text(bytes)) return {InputKind::SongText, {}};
    for (const Magic& magic : kShortMagics)
        if (startsWith(bytes, magic)) return {InputKind::Other, std::string("looks like ") + magic.looksLike};
    // MPEG audio without a tag starts with an eleven-bit frame sync.
    if (bytes.size() >= 2 && bytes[0] == 0xff && (bytes[1] & 0xe0) == 0xe0)
        return {InputKind::Other, "looks like an MP3 audio file"};
    if (bytes.size() < 8)
        return {InputKind::Other, "is neither a song file nor a song text (too short for a song header, and not UTF-8 text" +
                                      whereTextEnds(bytes) + ")"};
    return {InputKind::Other,
            "is neither a song file nor a song text (bytes 4..7 hold no sample rate in " +
                std::to_string(kMinSampleRate) + ".." + std::to_string(kMaxSampleRate) + ", and it is not UTF-8 text" +
                whereTextEnds(bytes) + ")"};
}

std::vector<std::uint8_t> readSongInput(const std::string& path) {
    fs::path file;
    try {
        file = pathFromUtf8(path);
    } catch (const fs::filesystem_error&) {
        throw InputFileError("cannot open: the name is not UTF-8");
    }
    // Looked at before it is opened: opening a pipe that has no writer waits
    // for one, and a device may never end.
    std::error_code failed;
    const fs::file_status status = fs::status(file, failed);
    if (failed) {
        throw InputFileError(failed == std::errc::too_many_symbolic_link_levels ? "is a loop of symbolic links"
                                                                                : "cannot open: " + failed.message());
    }
    if (const char* kind = notARegularFile(status.type())) throw InputFileError(std::string(kind) + ", not a file");
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InputFileError("cannot open: " + std::string(errno != 0 ? std::strerror(errno) : "refused"));
    const std::uintmax_t size = fs::file_size(file, failed);
    if (!failed && size > kMaxInputFileBytes) throw tooLarge();

    std::vector<std::uint8_t> bytes;
    if (!failed) bytes.reserve(static_cast<std::size_t>(size));
    char chunk[65536];
    while (in) {
        in.read(chunk, sizeof chunk);
        const auto got = static_cast<std::size_t>(in.gcount());
        // A file that grows while it is read is still bounded.
        if (bytes.size() + got > kMaxInputFileBytes) throw tooLarge();
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    if (in.bad()) throw InputFileError(std::string("cannot read: ") + std::strerror(errno));
    return bytes;
}

}  // namespace synthplay
