// Finding sample files in the song's folders and reading them with libsndfile.
#include "lib/sample_files.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "lib/recording_shape.h"

namespace synthplay {

namespace {

using songtext::Recording;
using songtext::SampleOptions;

struct CloseSoundFile {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

bool plainCopy(const SF_INFO& info, std::int32_t songRate, const SampleOptions& options) {
    return (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 && info.channels == 1 && info.samplerate == songRate &&
           !options.trimStart && !options.trimEnd && options.gainDb == 0.0 && !options.normalize;
}

// Opens `path` for reading without waiting (a pipe without a writer would
// hold an ordinary open), and refuses anything but a regular file.
int openRegularFile(const std::filesystem::path& path) {
    const std::string name = path.string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) throw std::runtime_error(name + " is a loop of symbolic links");
        throw std::runtime_error("cannot open " + name + ": " + std::strerror(error));
    }
    struct stat info {};
    const char* kind = ::fstat(fd, &info) != 0  ? "cannot be looked at"
                       : S_ISREG(info.st_mode)  ? nullptr
                       : S_ISDIR(info.st_mode)  ? "is a directory"
                       : S_ISFIFO(info.st_mode) ? "is a pipe"
                       : S_ISCHR(info.st_mode)  ? "is a character device"
                       : S_ISBLK(info.st_mode)  ? "is a block device"
                                                : "is a special file";
    if (kind != nullptr) {
        ::close(fd);
        throw std::runtime_error(name + " " + kind + ", not a sound file");
    }
    // Reads of a regular file never wait; the flag goes for the library's sake.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A name that is there, even as a broken link or a loop of links (the open
// tells what is wrong with it).
bool namePresent(const std::filesystem::path& path) {
    std::error_code failed;
    return std::filesystem::exists(std::filesystem::symlink_status(path, failed));
}

std::filesystem::path findSample(const std::string& written, const std::filesystem::path& textFile,
                                 const std::vector<std::filesystem::path>& sampleDirs) {
    const std::filesystem::path name(written);
    if (name.is_absolute()) {
        if (!namePresent(name)) throw std::runtime_error("sample file " + written + " not found");
        return name;
    }
    std::vector<std::filesystem::path> folders{textFile.parent_path()};
    folders.insert(folders.end(), sampleDirs.begin(), sampleDirs.end());
    std::string searched;
    for (const std::filesystem::path& folder : folders) {
        const std::filesystem::path candidate = folder / name;
        if (namePresent(candidate)) return candidate;
        searched += (searched.empty() ? "" : ", ") + (folder.empty() ? std::string(".") : folder.string());
    }
    throw std::runtime_error("sample file " + written + " not found (looked in " + searched + ")");
}

}  // namespace

Recording readRecording(const std::filesystem::path& path, std::int32_t songRate, const SampleOptions& options) {
    const std::string name = path.string();
    SF_INFO info{};
    std::unique_ptr<SNDFILE, CloseSoundFile> file(sf_open_fd(openRegularFile(path), SFM_READ, &info, SF_TRUE));
    if (!file)
        throw std::runtime_error("cannot read " + name + " as a WAV, FLAC or AIFF file: " + sf_strerror(nullptr));
    if (info.frames < 0 || info.channels < 1 || info.samplerate < 1) throw std::runtime_error(name + " holds no sound");

    Recording recording;
    recording.rate = songRate;
    if (plainCopy(info, songRate, options)) {
        if (info.frames > std::numeric_limits<std::int32_t>::max() / 2) throw std::runtime_error(name + " is too long");
        recording.samples.resize(static_cast<std::size_t>(info.frames));
        if (sf_read_short(file.get(), recording.samples.data(), info.frames) != info.frames) {
            throw std::runtime_error("cannot read " + name + ": " + sf_strerror(file.get()));
        }
        return recording;
    }
    if (info.frames > kMostRecordingValues / info.channels) {
        throw std::runtime_error(name + " is too long: " + std::to_string(info.frames) + " frames of " +
                                 std::to_string(info.channels) + " channel(s)");
    }
    // Integer files read as floats in -1..1; floats above full scale stay as they are.
    sf_command(file.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    if (sf_readf_float(file.get(), interleaved.data(), info.frames) != info.frames) {
        throw std::runtime_error("cannot read " + name + ": " + sf_strerror(file.get()));
    }
    return shapeFrames(interleaved.data(), info.frames, info.channels, info.samplerate, songRate, options, name);
}

songtext::SampleResolver sampleFileResolver(std::vector<std::filesystem::path> sampleDirs) {
    return [dirs = std::move(sampleDirs)](const songtext::SampleRequest& request) {
        songtext::ResolvedSample resolved;
        resolved.file = findSample(request.name, request.textFile, dirs);
        resolved.recording = readRecording(resolved.file, request.songRate, request.options);
        return resolved;
    };
}

}  // namespace synthplay
