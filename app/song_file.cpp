// Reading input files with a size bound, telling song files from song texts and strangers, and locating errors.
#include "app/song_file.h"

#include <algorithm>
#include <string_view>

#include "data/embedded_song.h"
#include "lib/text_files.h"
#include "songtext/song_text.h"
#include "songtext/text_lines.h"

namespace synthplay {

namespace {

// Closes every refusal of an input that is neither a song file nor a song text, so the message
// names both forms the program accepts.
constexpr const char* kWhatWePlay = "synthplay plays song files (.bin) and song texts (.txt)";

// The message reads "<path> <looksLike>; <kWhatWePlay>", with lookAtInput's own description of the
// bytes in the middle, and the exit code is kExitFailure.
CommandError notASong(const std::string& path, const InputLook& look) {
    return CommandError(kExitFailure, path + " " + look.looksLike + "; " + kWhatWePlay);
}

}  // namespace

// Any InputFileError from readSongInput becomes a CommandError through fileError, so the message
// starts with the path as given.
std::vector<std::uint8_t> readInputFile(const std::string& path) {
    try {
        return readSongInput(path);
    } catch (const InputFileError& e) {
        throw fileError(path, e.what());
    }
}

// Without a path nothing is read and songBytes stays empty: bytes() serves the embedded song
// instead. A song file's bytes are kept as read, and parsing is left to parseSong. A song text is
// compiled here, and its bytes are replaced by the compiled song.
SongSource SongSource::open(const std::optional<std::string>& path,
                            const std::vector<std::filesystem::path>& sampleDirs,
                            const std::vector<std::filesystem::path>& presetDirs) {
    SongSource source;
    if (!path) {
        source.sourceName = kEmbeddedSongName;
        source.embedded = true;
        return source;
    }
    source.sourceName = *path;
    source.filesRead.push_back(*path);
    source.songBytes = readInputFile(*path);
    const InputLook look = lookAtInput(source.songBytes);
    if (look.kind == InputKind::Other) throw notASong(*path, look);
    if (look.kind == InputKind::SongText) {
        // The view points into songBytes, so songBytes is reassigned only after compileSong has
        // returned and the view is no longer used.
        const std::string_view text(reinterpret_cast<const char*>(source.songBytes.data()), source.songBytes.size());
        try {
            songtext::CompileResult compiled = songtext::compileSong(text, *path, readingFiles(sampleDirs, presetDirs));
            source.songBytes = std::move(compiled.bytes);
            source.songTitle = std::move(compiled.title);
            source.compileWarnings = std::move(compiled.warnings);
            // Included texts and samples go after the text's own path, so inputFiles() lists the
            // song text first.
            for (const std::filesystem::path& included : compiled.includedFiles) source.filesRead.push_back(included.string());
            for (const std::filesystem::path& sample : compiled.sampleFiles) source.filesRead.push_back(sample.string());
        } catch (const SongFormatError& e) {
            throw songError(*path, e);
        }
        // This is set only after a compile that did not throw.
        source.compiledFromText = true;
    }
    return source;
}

std::span<const std::uint8_t> SongSource::bytes() const {
    if (embedded) return embeddedSong();
    return songBytes;
}

// The size is checked before parsing and is shown rounded up to whole MiB. For example, 5 MiB plus
// one byte gives (5·2^20 + 1 + 2^20 − 1) >> 20 = 6. The parsed data is thrown away, because only a
// failure to parse matters here.
void checkLoadable(std::span<const std::uint8_t> bytes, const std::string& textName) {
    if (bytes.size() > kMaxInputFileBytes) {
        throw fileError(textName, "compiles to " + std::to_string((bytes.size() + (1 << 20) - 1) >> 20) +
                                      " MiB, more than the " + std::to_string(kMaxInputFileBytes >> 20) +
                                      " MiB a song file may have; nothing written");
    }
    try {
        parseSongData(bytes);
    } catch (const SongFormatError& e) {
        throw fileError(textName, "compiles to a song file that would not load (byte " + std::to_string(e.offset) +
                                      ": " + e.what() + "); nothing written");
    }
}

CommandError songError(const std::string& songName, const SongFormatError& error) {
    return fileError(songName, "byte " + std::to_string(error.offset) + ": " + error.what());
}

// Errors are named by source.name(), so a fault in the embedded song reads "embedded song: byte
// ...".
SongData parseSong(const SongSource& source) {
    try {
        return parseSongData(source.bytes());
    } catch (const SongFormatError& e) {
        throw songError(source.name(), e);
    }
}

// This takes the data parseSong returned, so the bytes are not parsed a second time.
std::unique_ptr<Song> buildSong(const SongSource& source, SongData parsed) {
    try {
        return std::make_unique<Song>(std::move(parsed));
    } catch (const SongFormatError& e) {
        throw songError(source.name(), e);
    }
}

}  // namespace synthplay
