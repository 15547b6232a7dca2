// The libsndfile writer behind the render command.
#include "app/audio_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <limits>
#include <string_view>

#include "app/command_error.h"

namespace synthplay {

namespace {

struct Container {
    std::string_view extension;
    int format;
};

// Lossless containers only: the samples written are the render's exactly.
constexpr std::array<Container, 8> kContainers{{
    {".wav", SF_FORMAT_WAV},
    {".flac", SF_FORMAT_FLAC},
    {".aiff", SF_FORMAT_AIFF},
    {".aif", SF_FORMAT_AIFF},
    {".caf", SF_FORMAT_CAF},
    {".w64", SF_FORMAT_W64},
    {".rf64", SF_FORMAT_RF64},
    {".au", SF_FORMAT_AU},
}};

int subtypeOf(SampleFormat format) { return format == SampleFormat::Float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16; }

int bytesPerFrame(SampleFormat format) { return format == SampleFormat::Float32 ? 8 : 4; }

}  // namespace

int containerForPath(const std::string& path, SampleFormat format) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto* found = std::find_if(kContainers.begin(), kContainers.end(),
                                     [&](const Container& c) { return c.extension == extension; });
    if (found == kContainers.end()) {
        throw fileError(path, "unknown audio file type (use .wav, .flac, .aiff, .caf, .w64, .rf64 or .au)", kExitUsage);
    }
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = found->format | subtypeOf(format);
    if (!sf_format_check(&info)) {
        throw fileError(path, "a " + std::string(found->extension) + " file cannot hold 32-bit float samples", kExitUsage);
    }
    return found->format;
}

std::int64_t maxFramesFor(int container, SampleFormat format) {
    switch (container) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_AU:
        // 32-bit data sizes, less room for the headers.
        return (std::int64_t{0xFFFFFFFF} - 65536) / bytesPerFrame(format);
    default: return std::numeric_limits<std::int64_t>::max();
    }
}

AudioFileWriter::AudioFileWriter(int fd, std::string name, int container, SampleFormat format, int sampleRate)
    : name(std::move(name)) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = container | subtypeOf(format);
    file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) throw fileError(this->name, std::string("cannot write audio: ") + sf_strerror(nullptr));
}

AudioFileWriter::~AudioFileWriter() {
    if (file != nullptr) sf_close(file);
}

void AudioFileWriter::check(sf_count_t written, std::int64_t frames) {
    if (written != frames) throw fileError(name, std::string("cannot write audio: ") + sf_strerror(file));
}

void AudioFileWriter::write(const std::int16_t* interleaved, std::int64_t frames) {
    check(sf_writef_short(file, interleaved, frames), frames);
}

void AudioFileWriter::write(const float* interleaved, std::int64_t frames) {
    check(sf_writef_float(file, interleaved, frames), frames);
}

void AudioFileWriter::close() {
    SNDFILE* closing = file;
    file = nullptr;
    const int error = sf_close(closing);
    if (error != 0) throw fileError(name, std::string("cannot write audio: ") + sf_error_number(error));
}

}  // namespace synthplay
