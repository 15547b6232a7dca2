// Reading recordings with libsndfile and bringing them to the song's rate with libsoxr.
#include "songtext/sample_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/correctly_rounded.h"

namespace synthplay::songtext {

namespace {

// With the unique_ptr, this closes the sound file on every path out of readRecording, the throws
// included.
struct CloseSoundFile {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// Only a 16-bit mono file at the song's rate that needs no trimming, gain or normalising can be
// read sample for sample. For example, a 44100 Hz mono 16-bit file qualifies for a 44100 Hz song
// without options, but not once a trim is asked for.
bool plainCopy(const SF_INFO& info, std::int32_t songRate, const SampleOptions& options) {
    return (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 && info.channels == 1 &&
           info.samplerate == songRate && !options.trimStart && !options.trimEnd && options.gainDb == 0.0 &&
           !options.normalize;
}

// The channels' mean of every frame.
std::vector<float> mixToMono(const float* interleaved, std::int64_t frames, int channelCount) {
    // The sum is taken in double and divided by the channel count: the stereo frame (0.5, -0.1)
    // gives 0.2.
    std::vector<float> mono(static_cast<std::size_t>(frames));
    const auto channels = static_cast<std::size_t>(channelCount);
    for (std::size_t f = 0; f < mono.size(); ++f) {
        double sum = 0.0;
        for (std::size_t c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
        mono[f] = static_cast<float>(sum / static_cast<double>(channels));
    }
    return mono;
}

// High-quality band-limited resampling, the whole recording at once.
std::vector<float> resample(const std::vector<float>& in, double fromRate, double toRate, const std::string& name) {
    // Equal rates or an empty input return a copy unchanged.
    if (fromRate == toRate || in.empty()) return in;
    // Room for the exact ratio rounded up plus one, e.g. 1000 frames from 22050 to 44100 Hz get
    // 2001 slots. The `made` count then trims the vector to what was really produced.
    std::vector<float> out(static_cast<std::size_t>(std::ceil(static_cast<double>(in.size()) * toRate / fromRate)) + 1);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::size_t used = 0;
    std::size_t made = 0;
    const soxr_error_t error = soxr_oneshot(fromRate, toRate, 1, in.data(), in.size(), &used, out.data(), out.size(),
                                            &made, &io, &quality, nullptr);
    if (error) throw std::runtime_error("cannot resample " + name + ": " + error);
    out.resize(made);
    return out;
}

// Opens `path` for reading without waiting (a pipe without a writer would
// hold an ordinary open), and refuses anything but a regular file.
int openRegularFile(const std::filesystem::path& path) {
    const std::string name = path.string();
    // An open failure is reported with errno's text, except for a symbolic-link loop, which gets
    // its own message.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) throw std::runtime_error(name + " is a loop of symbolic links");
        throw std::runtime_error("cannot open " + name + ": " + std::strerror(error));
    }
    struct stat info {};
    // Everything that is not a regular file is named by its kind and refused. The descriptor is
    // closed before the throw, since no caller would receive it.
    const char* kind = ::fstat(fd, &info) != 0 ? "cannot be looked at"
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

// Resampled, trimmed, gained and normalised, then rounded to 16 bits.
Recording shapeMono(const std::vector<float>& mono, std::int32_t rate, std::int32_t songRate,
                    const SampleOptions& options, const std::string& name) {
    // A low rate would grow a short sound without bound.
    if (static_cast<double>(mono.size()) * songRate / rate > static_cast<double>(kMostRecordingValues)) {
        // The check uses the rate ratio before resampling. For example, 1000 frames at 100 Hz
        // become 480000 frames at 48000 Hz.
        throw std::runtime_error(name + " is too long at the song's rate: " + std::to_string(mono.size()) +
                                 " frames at " + std::to_string(rate) + " Hz");
    }
    std::vector<float> sound = resample(mono, rate, songRate, name);
    // Seconds become a frame at the song's rate, rounded and clamped to the sound's length. At
    // 48000 Hz, 0.25 s is frame 12000, and a time past the end becomes the end.
    const auto frameAt = [&](double seconds) {
        return static_cast<std::size_t>(std::clamp(std::round(seconds * songRate), 0.0, static_cast<double>(sound.size())));
    };
    const std::size_t first = options.trimStart ? frameAt(*options.trimStart) : 0;
    const std::size_t end = options.trimEnd ? frameAt(*options.trimEnd) : sound.size();
    // A trim end at or before the trim start, or both beyond the sound, leaves no frames.
    if (end <= first) throw std::runtime_error("trim leaves nothing of " + name);
    // The tail is cut before the head, so `end` still counts from the original start when it is
    // used.
    sound.erase(sound.begin() + static_cast<std::ptrdiff_t>(end), sound.end());
    sound.erase(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(first));

    // The gain in dB becomes a linear factor: -6 dB gives about 0.501.
    double scale = exactPow(10.0, options.gainDb / 20.0);
    // The peak is measured after the gain, so dividing by it cancels the gain: normalising brings
    // the loudest sample to 1.0 whatever gainDb says. A silent sound keeps its scale.
    if (options.normalize) {
        double peak = 0.0;
        for (const float s : sound) peak = std::max(peak, std::fabs(static_cast<double>(s) * scale));
        if (peak > 0.0) scale /= peak;
    }
    Recording recording;
    recording.rate = songRate;
    recording.samples.reserve(sound.size());
    for (const float s : sound) {
        // Full scale maps to 32768 and is clamped into the int16 range, so +1.0 becomes 32767 and
        // -1.0 becomes -32768.
        const double v = std::round(static_cast<double>(s) * scale * 32768.0);
        recording.samples.push_back(static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0)));
    }
    return recording;
}

}  // namespace

Recording readRecording(const std::filesystem::path& path, std::int32_t songRate, const SampleOptions& options) {
    const std::string name = path.string();
    SF_INFO info{};
    // sf_open_fd is told to close the descriptor itself, so the deleter's sf_close also releases
    // the fd from openRegularFile.
    std::unique_ptr<SNDFILE, CloseSoundFile> file(sf_open_fd(openRegularFile(path), SFM_READ, &info, SF_TRUE));
    if (!file) throw std::runtime_error("cannot read " + name + " as a WAV, FLAC or AIFF file: " + sf_strerror(nullptr));
    // A negative frame count, or no channels or rate, is refused before any length is derived from
    // them.
    if (info.frames < 0 || info.channels < 1 || info.samplerate < 1) throw std::runtime_error(name + " holds no sound");

    Recording recording;
    recording.rate = songRate;
    if (plainCopy(info, songRate, options)) {
        if (info.frames > std::numeric_limits<std::int32_t>::max() / 2) throw std::runtime_error(name + " is too long");
        recording.samples.resize(static_cast<std::size_t>(info.frames));
        // Mono means one short per frame, so any count other than info.frames is a failed read.
        if (sf_read_short(file.get(), recording.samples.data(), info.frames) != info.frames) {
            throw std::runtime_error("cannot read " + name + ": " + sf_strerror(file.get()));
        }
        return recording;
    }
    // The bound is divided by the channel count rather than multiplying the frames, so the product
    // cannot overflow. Stereo may hold at most 43,200,000 frames.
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
    // The mono sound keeps the file's own rate, and shapeMono resamples it from there.
    return shapeMono(mixToMono(interleaved.data(), info.frames, info.channels), info.samplerate, songRate, options, name);
}

Recording shapeRecording(const Sound& sound, std::int32_t songRate, const SampleOptions& options, const std::string& name) {
    // A decoded Sound gets the same length limit as readRecording, but counted in values, before
    // being mixed and shaped the same way.
    if (sound.channels < 1 || sound.rate < 1) throw std::runtime_error(name + " holds no sound (no channels or no rate)");
    const auto values = static_cast<std::int64_t>(sound.interleaved.size());
    if (values > kMostRecordingValues) {
        throw std::runtime_error(name + " is too long: " + std::to_string(values) + " values");
    }
    // The values must fill whole frames: 5 values of stereo end inside a frame.
    if (values % sound.channels != 0) throw std::runtime_error(name + " ends inside a frame");
    // Each value must be finite before any of them is mixed, resampled or scaled.
    for (const float v : sound.interleaved) {
        if (!std::isfinite(v)) throw std::runtime_error(name + " holds a sample that is not a finite number");
    }
    return shapeMono(mixToMono(sound.interleaved.data(), values / sound.channels, sound.channels), sound.rate, songRate,
                     options, name);
}

}  // namespace synthplay::songtext
