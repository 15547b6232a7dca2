// Finding sample files in the song's folders and reading them with libsndfile.
#include "lib/sample_files.h"

#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/utf8_path.h"
#include "lib/recording_shape.h"

namespace synthplay {

namespace {

using songtext::Recording;
using songtext::SampleOptions;

// Lets a unique_ptr own the SNDFILE handle, so every throw after the open still closes it.
struct CloseSoundFile {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// True only when the file already is what the song stores: 16-bit PCM, one channel, at the song's
// rate, with no trim, gain or normalisation. readRecording then copies the shorts directly and
// skips the float path and resampling.
bool plainCopy(const SF_INFO& info, std::int32_t songRate, const SampleOptions& options) {
    return (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 && info.channels == 1 && info.samplerate == songRate &&
           !options.trimStart && !options.trimEnd && options.gainDb == 0.0 && !options.normalize;
}

// What is wrong with a file of type `type` as a sound file; nullptr for a
// regular file.
const char* notARegularFile(std::filesystem::file_type type) {
    using std::filesystem::file_type;
    switch (type) {
    case file_type::regular: return nullptr;
    case file_type::directory: return "is a directory";
    case file_type::fifo: return "is a pipe";
    case file_type::character: return "is a character device";
    case file_type::block: return "is a block device";
    default: return "is a special file";
    }
}

// A sound file as libsndfile reads it: from a stream, which opens a path of
// any script on every system.
struct SoundFileStream {
    // `length` is measured once by the open and is what libsndfile's size callback reports from
    // then on.
    std::ifstream in;
    sf_count_t length = 0;

    static SoundFileStream& of(void* self) { return *static_cast<SoundFileStream*>(self); }
    static sf_count_t size(void* self) { return of(self).length; }
    // The stream's flags are cleared first so that a seek works after an earlier read hit the end.
    // The result is the new position, or -1 when the stream failed.
    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        std::ifstream& in = of(self).in;
        in.clear();
        in.seekg(offset, whence == SEEK_SET ? std::ios::beg : whence == SEEK_CUR ? std::ios::cur : std::ios::end);
        return in ? static_cast<sf_count_t>(in.tellg()) : -1;
    }
    // A short read at the end of the file sets eof. That flag is cleared so later seeks and tells
    // still work, while a bad stream stays failed.
    static sf_count_t read(void* to, sf_count_t bytes, void* self) {
        std::ifstream& in = of(self).in;
        in.read(static_cast<char*>(to), static_cast<std::streamsize>(bytes));
        const auto got = static_cast<sf_count_t>(in.gcount());
        if (in.eof() && !in.bad()) in.clear();  // the end of the file is no failure
        return got;
    }
    // The stream is only opened for reading, so nothing is ever written.
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    // tellg on a failed stream yields -1, so the flags are cleared before asking.
    static sf_count_t tell(void* self) {
        std::ifstream& in = of(self).in;
        in.clear();
        return static_cast<sf_count_t>(in.tellg());
    }
};

// Opens `path` for reading into `stream`, and refuses anything but a regular
// file before it is opened (a pipe without a writer would hold the open).
void openRegularFile(const std::filesystem::path& path, SoundFileStream& stream) {
    const std::string name = utf8FromPath(path);
    std::error_code failed;
    // status follows links, so a link loop shows up here as its own error code and gets its own
    // message.
    const std::filesystem::file_status status = std::filesystem::status(path, failed);
    if (failed == std::errc::too_many_symbolic_link_levels)
        throw std::runtime_error(name + " is a loop of symbolic links");
    if (failed) throw std::runtime_error("cannot open " + name + ": " + failed.message());
    if (const char* kind = notARegularFile(status.type()))
        throw std::runtime_error(name + " " + kind + ", not a sound file");
    // errno is zeroed so that a value left from an earlier call is not reported. When the failed
    // open sets no errno, the message falls back to "refused".
    errno = 0;
    stream.in.open(path, std::ios::binary);
    if (!stream.in) {
        throw std::runtime_error("cannot open " + name + ": " + (errno != 0 ? std::strerror(errno) : "refused"));
    }
    // The size comes from seeking to the end and back, and a negative or failed result is refused.
    stream.in.seekg(0, std::ios::end);
    stream.length = static_cast<sf_count_t>(stream.in.tellg());
    stream.in.seekg(0, std::ios::beg);
    if (!stream.in || stream.length < 0) throw std::runtime_error("cannot read " + name);
}

// A name that is there, even as a broken link or a loop of links (the open
// tells what is wrong with it).
bool namePresent(const std::filesystem::path& path) {
    std::error_code failed;
    // symlink_status does not follow links, so a broken link still counts as present. The search
    // stops there, and the later open reports the real problem instead of "not found".
    return std::filesystem::exists(std::filesystem::symlink_status(path, failed));
}

std::filesystem::path findSample(const std::string& written, const std::filesystem::path& textFile,
                                 const std::vector<std::filesystem::path>& sampleDirs) {
    const std::filesystem::path name = pathFromUtf8(written);
    // An absolute name is only checked for presence. A relative one is tried beside the song text
    // and then in each sample folder in order, and the first present name wins. For a text
    // "songs/a.song" with folders {"/s"}, it looks in "songs" and then "/s", and an empty folder
    // is listed as ".".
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
        searched += (searched.empty() ? "" : ", ") + (folder.empty() ? std::string(".") : utf8FromPath(folder));
    }
    throw std::runtime_error("sample file " + written + " not found (looked in " + searched + ")");
}

}  // namespace

Recording readRecording(const std::filesystem::path& path, std::int32_t songRate, const SampleOptions& options) {
    const std::string name = utf8FromPath(path);
    SoundFileStream stream;
    // The stream is declared before `file`, so the SNDFILE that reads through it is closed first.
    // The stream must outlive every callback.
    openRegularFile(path, stream);
    SF_VIRTUAL_IO io{SoundFileStream::size, SoundFileStream::seek, SoundFileStream::read, SoundFileStream::write,
                     SoundFileStream::tell};
    SF_INFO info{};
    std::unique_ptr<SNDFILE, CloseSoundFile> file(sf_open_virtual(&io, SFM_READ, &info, &stream));
    // sf_strerror with a null handle gives the reason the last open failed.
    if (!file)
        throw std::runtime_error("cannot read " + name + " as a WAV, FLAC or AIFF file: " + sf_strerror(nullptr));
    if (info.frames < 0 || info.channels < 1 || info.samplerate < 1) throw std::runtime_error(name + " holds no sound");

    Recording recording;
    recording.rate = songRate;
    if (plainCopy(info, songRate, options)) {
        if (info.frames > std::numeric_limits<std::int32_t>::max() / 2) throw std::runtime_error(name + " is too long");
        recording.samples.resize(static_cast<std::size_t>(info.frames));
        // A count short of info.frames means the file ended or failed early, and it is refused
        // rather than left part-zeroed.
        if (sf_read_short(file.get(), recording.samples.data(), info.frames) != info.frames) {
            throw std::runtime_error("cannot read " + name + ": " + sf_strerror(file.get()));
        }
        return recording;
    }
    // Dividing instead of multiplying keeps frames times channels from overflowing. For stereo, up
    // to 43,200,000 frames pass.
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
    // The float path passes the file's own channel count and rate. shapeFrames then mixes, checks
    // the length at the song's rate, resamples and shapes.
    return shapeFrames(interleaved.data(), info.frames, info.channels, info.samplerate, songRate, options, name);
}

songtext::SampleResolver sampleFileResolver(std::vector<std::filesystem::path> sampleDirs) {
    // The folders are moved into the resolver once. Each request finds its file and then reads it,
    // and a failure in either step throws out of the call.
    return [dirs = std::move(sampleDirs)](const songtext::SampleRequest& request) {
        songtext::ResolvedSample resolved;
        resolved.file = findSample(request.name, request.textFile, dirs);
        resolved.recording = readRecording(resolved.file, request.songRate, request.options);
        return resolved;
    };
}

}  // namespace synthplay
