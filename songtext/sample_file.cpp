// Reading 16-bit mono WAV recordings with libsndfile.
#include "songtext/sample_file.h"

#include <sndfile.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

namespace synthplay::songtext {

namespace {

struct CloseSoundFile {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// The library's name for a sample encoding, such as "Signed 16 bit PCM".
std::string encodingName(int format) {
    SF_FORMAT_INFO details{};
    details.format = format & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &details, sizeof details) != 0 || !details.name) return "unknown";
    return details.name;
}

}  // namespace

Recording readRecording(const std::filesystem::path& path) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, CloseSoundFile> file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) throw std::runtime_error(std::string("cannot read ") + path.string() + ": " + sf_strerror(nullptr));
    const int container = info.format & SF_FORMAT_TYPEMASK;
    if (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX) {
        throw std::runtime_error(path.string() + " is not a WAV file");
    }
    if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16 || info.channels != 1) {
        throw std::runtime_error(path.string() + " is not 16-bit mono PCM: it holds " + std::to_string(info.channels) +
                                 " channel(s) of " + encodingName(info.format));
    }
    if (info.frames < 0 || info.frames > std::numeric_limits<std::int32_t>::max() / 2) {
        throw std::runtime_error(path.string() + " is too long");
    }
    Recording recording;
    recording.rate = info.samplerate;
    recording.samples.resize(static_cast<std::size_t>(info.frames));
    if (sf_read_short(file.get(), recording.samples.data(), info.frames) != info.frames) {
        throw std::runtime_error(std::string("cannot read ") + path.string() + ": " + sf_strerror(file.get()));
    }
    return recording;
}

}  // namespace synthplay::songtext
