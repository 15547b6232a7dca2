// Reading input files with a size bound, and locating song format errors for the user.
#include "app/song_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "data/embedded_song.h"

namespace synthplay {

namespace {

// Closes a descriptor when reading ends, however it ends.
class ReadDescriptor {
public:
    explicit ReadDescriptor(int fd) : fd(fd) {}
    ~ReadDescriptor() { ::close(fd); }
    ReadDescriptor(const ReadDescriptor&) = delete;
    ReadDescriptor& operator=(const ReadDescriptor&) = delete;
    const int fd;
};

CommandError tooLarge(const std::string& path) {
    return fileError(path, "larger than the " + std::to_string(kMaxInputFileBytes >> 20) + " MiB an input file may have");
}

}  // namespace

std::vector<std::uint8_t> readInputFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw fileError(path, std::string("cannot open: ") + std::strerror(errno));
    const ReadDescriptor file(fd);

    struct stat info {};
    if (::fstat(fd, &info) != 0) throw fileError(path, std::string("cannot read: ") + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) throw fileError(path, "is a directory");
    // A regular file's size is known up front; pipes and devices are read up to
    // the bound and refused beyond it.
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > kMaxInputFileBytes) throw tooLarge(path);

    std::vector<std::uint8_t> bytes;
    if (S_ISREG(info.st_mode)) bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw fileError(path, std::string("cannot read: ") + std::strerror(errno));
        }
        if (got == 0) break;
        if (bytes.size() + static_cast<std::size_t>(got) > kMaxInputFileBytes) throw tooLarge(path);
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

SongSource SongSource::open(const std::optional<std::string>& path) {
    SongSource source;
    if (path) {
        source.sourceName = *path;
        source.fileBytes = readInputFile(*path);
    } else {
        source.sourceName = kEmbeddedSongName;
        source.embedded = true;
    }
    return source;
}

std::span<const std::uint8_t> SongSource::bytes() const {
    if (embedded) return embeddedSong();
    return fileBytes;
}

CommandError songError(const std::string& songName, const SongFormatError& error) {
    return fileError(songName, "byte " + std::to_string(error.offset) + ": " + error.what());
}

SongData parseSong(const SongSource& source) {
    try {
        return parseSongData(source.bytes());
    } catch (const SongFormatError& e) {
        throw songError(source.name(), e);
    }
}

std::unique_ptr<Song> buildSong(const SongSource& source, SongData parsed) {
    try {
        return std::make_unique<Song>(std::move(parsed));
    } catch (const SongFormatError& e) {
        throw songError(source.name(), e);
    }
}

}  // namespace synthplay
