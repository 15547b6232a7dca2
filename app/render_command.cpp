// Offline render: passes of the song written to files, standard output, stems and pictures.
#include "app/render_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/audio_file.h"
#include "app/output_file.h"
#include "app/signals.h"
#include "lib/thread_pool.h"
#include "app/spectrogram.h"
#include "app/waveform.h"
#include "engine/device_registry.h"
#include "engine/song.h"

namespace synthplay {

namespace {

// The channel positions are 32-bit frame counters.
constexpr std::int64_t kMaxRenderFrames = std::numeric_limits<std::int32_t>::max();

// "[#########-----------]  45%   97.3 / 215.6 s", redrawn when the percentage
// changes; ends its line when done or abandoned.
class ProgressBar {
public:
    ProgressBar(std::ostream& out, bool enabled, std::int64_t total, int rate)
        : out(out), enabled(enabled), total(total), rate(rate) {}
    ~ProgressBar() {
        if (drawn) out << '\n' << std::flush;
    }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void update(std::int64_t done) {
        const int percent = static_cast<int>(done * 100 / total);
        if (!enabled || percent == shownPercent) return;
        shownPercent = percent;
        constexpr int kWidth = 40;
        const int filled = percent * kWidth / 100;
        char line[160];
        std::snprintf(line, sizeof line, "\r[%s%s] %3d%%  %7.1f / %.1f s", std::string(filled, '#').c_str(),
                      std::string(kWidth - filled, '-').c_str(), percent, static_cast<double>(done) / rate,
                      static_cast<double>(total) / rate);
        out << line << std::flush;
        drawn = true;
    }

private:
    std::ostream& out;
    const bool enabled;
    const std::int64_t total;
    const int rate;
    int shownPercent = -1;
    bool drawn = false;
};

std::int64_t framesOfSeconds(double seconds, int rate, const char* option) {
    const double frames = std::round(seconds * rate);
    if (!(frames >= 0.0)) throw CommandError(kExitUsage, std::string(option) + " must not be negative");
    return frames > static_cast<double>(kMaxRenderFrames) ? kMaxRenderFrames + 1 : static_cast<std::int64_t>(frames);
}

// The frames to write, from the start position on.
std::int64_t requestedFrames(const RenderOptions& options, const SongData& song, std::int64_t start,
                             const SongSource& source, std::ostream& messages) {
    if (options.frames) return *options.frames;
    if (options.seconds) {
        const std::int64_t frames = framesOfSeconds(*options.seconds, song.sampleRate, "--seconds");
        if (frames < 1) throw CommandError(kExitUsage, "--seconds gives less than one frame");
        return frames;
    }
    bool capped = false;
    const std::int64_t frames = defaultRenderFrames(song, start, capped);
    if (frames < 1) {
        throw CommandError(kExitUsage, "--start is past the end of " + source.name() +
                                           " (its last event plus the tail); give a length with --seconds or --frames");
    }
    if (capped && !options.quiet) {
        char end[64];
        std::snprintf(end, sizeof end, "%.1f", static_cast<double>(lastEventFrame(song)) / song.sampleRate);
        messages << "synthplay: " << source.name() << ": its last event is at " << end << " s; rendering "
                 << kMaxDefaultSeconds / 60 << " minutes (ask for more with --seconds or --frames)\n";
    }
    return frames;
}

// One signal on its way to an audio file. A named file is written under a
// temporary name and renamed when complete; standard output and anything that
// is not a regular file (a device, a pipe) get the finished file from an
// unnamed spool, so every format works there, the bytes equal those of a file
// render, and an interrupted render writes nothing.
class AudioDestination {
public:
    AudioDestination(const std::string& path, const AudioFormat& format, SampleFormat samples, int rate,
                     std::ostream& out, int blockFrames)
        : path(path), format(format), samples(samples), out(out) {
        if (isStream(path)) {
            spool = std::tmpfile();
            if (spool == nullptr) throw fileError(path, "cannot create a spool file");
            writer = std::make_unique<AudioFileWriter>(fileno(spool), path, format, rate);
        } else {
            file = std::make_unique<OutputFile>(path);
            writer = std::make_unique<AudioFileWriter>(file->descriptor(), path, format, rate);
        }
        if (format.lossless() && samples == SampleFormat::Pcm16) pcm.resize(static_cast<std::size_t>(blockFrames) * 2);
    }
    ~AudioDestination() {
        writer.reset();
        if (spool != nullptr) std::fclose(spool);
    }
    AudioDestination(const AudioDestination&) = delete;
    AudioDestination& operator=(const AudioDestination&) = delete;

    static bool isStream(const std::string& path) {
        std::error_code ec;
        const auto status = std::filesystem::status(path, ec);
        return path == "-" || (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
                                !std::filesystem::is_directory(status));
    }

    // Interleaved float frames; 16-bit files get them as the player converts
    // them, lossy encoders as floats.
    void write(const float* interleaved, std::int64_t frames) {
        if (pcm.empty()) {
            writer->write(interleaved, frames);
            return;
        }
        for (std::int64_t i = 0; i < frames * 2; ++i) pcm[static_cast<std::size_t>(i)] = toPcm16(interleaved[i]);
        writer->write(pcm.data(), frames);
    }

    void finish() {
        writer->close();
        // The output file is open for reading too, so its headers can be settled.
        makeReproducible(file ? file->descriptor() : fileno(spool), format, path);
        if (file) {
            file->commit();
            return;
        }
        std::rewind(spool);
        if (path == "-") {
            copySpool([this](const char* data, std::size_t size) { out.write(data, static_cast<std::streamsize>(size)); });
            out.flush();
            if (!out) throw fileError("standard output", "cannot write");
            return;
        }
        std::FILE* target = std::fopen(path.c_str(), "wb");
        if (target == nullptr) throw fileError(path, "cannot open for writing");
        bool ok = true;
        copySpool([&](const char* data, std::size_t size) { ok = ok && std::fwrite(data, 1, size, target) == size; });
        if (std::fclose(target) != 0 || !ok) throw fileError(path, "cannot write");
    }

private:
    template <typename Sink>
    void copySpool(Sink sink) {
        char chunk[65536];
        while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, spool)) sink(chunk, got);
    }

    const std::string path;
    const AudioFormat format;
    const SampleFormat samples;
    std::ostream& out;
    std::unique_ptr<OutputFile> file;
    std::FILE* spool = nullptr;
    std::unique_ptr<AudioFileWriter> writer;
    std::vector<std::int16_t> pcm;  // the 16-bit conversion of one pass
};

// "03-AnalogSynth.wav": the channel's index and its first device.
std::string stemName(const Song& song, int channel, const std::string& extension) {
    const std::span<const DeviceType> chain = song.deviceTypes(channel);
    char index[16];
    std::snprintf(index, sizeof index, "%02d-", channel);
    const std::string device = chain.empty() ? "Mix" : deviceTypeName(chain.front());
    return index + device + extension;
}

void scale(float* interleaved, std::int64_t frames, double gain) {
    for (std::int64_t i = 0; i < frames * 2; ++i) interleaved[i] = static_cast<float>(interleaved[i] * gain);
}

// Writes a picture through a temporary file renamed when complete.
template <typename Picture>
void writePicture(const std::string& path, const Picture& picture) {
    OutputFile file(path);
    picture.writePng(file.descriptor(), path);
    file.commit();
}

}  // namespace

std::optional<double> parseClockTime(const std::string& text) {
    double seconds = 0.0;
    std::size_t from = 0;
    for (int field = 0; field < 3; ++field) {
        const std::size_t colon = text.find(':', from);
        const std::string part = text.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        // Digits and at most one point; minutes and hours are whole.
        const bool last = colon == std::string::npos;
        if (part.empty() || part.find_first_not_of(last ? "0123456789." : "0123456789") != std::string::npos ||
            std::count(part.begin(), part.end(), '.') > 1 || part == ".") {
            return std::nullopt;
        }
        seconds = seconds * 60.0 + std::stod(part);
        if (last) return seconds;
        from = colon + 1;
    }
    return std::nullopt;
}

std::int64_t defaultRenderFrames(const SongData& song, std::int64_t startFrame, bool& capped) {
    return defaultRenderFrames(lastEventFrame(song), song.sampleRate, startFrame, capped);
}

void renderCommand(const SongSource& source, const RenderOptions& options, std::ostream& out, std::ostream& messages) {
    SongData parsed = parseSong(source);
    const int rate = parsed.sampleRate;
    const int block = options.blockFrames.value_or(std::min(kDefaultBlockFrames, rate));
    if (block < 1 || block > rate) {
        throw CommandError(kExitUsage, "--block " + std::to_string(block) + " is outside 1.." + std::to_string(rate) +
                                           " (one second of " + source.name() + ")");
    }
    const int channelCount = static_cast<int>(parsed.channels.size());
    if (options.channel && (*options.channel < 0 || *options.channel >= channelCount)) {
        throw CommandError(kExitUsage, "--channel " + std::to_string(*options.channel) + ": " + source.name() +
                                           " has channels 0.." + std::to_string(channelCount - 1));
    }
    if (!std::isfinite(options.gainDb)) throw CommandError(kExitUsage, "--gain must be a number of dB");
    const std::int64_t start = options.startSeconds ? framesOfSeconds(*options.startSeconds, rate, "--start") : 0;
    const std::int64_t length = requestedFrames(options, parsed, start, source, messages);
    const std::int64_t end = start + length;
    if (end > kMaxRenderFrames) {
        throw CommandError(kExitUsage, "a render ends at most " + std::to_string(kMaxRenderFrames) + " frames in");
    }

    const SampleFormat samples = options.floatSamples ? SampleFormat::Float32 : SampleFormat::Pcm16;
    AudioFormat format;
    if (!options.output.empty()) {
        if (!AudioDestination::isStream(options.output)) OutputFile::checkDestination(options.output);
        format = audioFormatFor(options.output, options.format, samples, rate);
    } else {
        format = audioFormatNamed(options.format.empty() ? "wav" : options.format, samples, rate, "--format");
    }
    if (length > maxFramesFor(format, samples)) {
        throw fileError(options.output.empty() ? options.stemsDir : options.output,
                        "too long for this file type (use .w64, .rf64 or .caf)", kExitUsage);
    }
    if (!options.stemsDir.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_directory(options.stemsDir, ec)) throw fileError(options.stemsDir, "is not a folder");
    }

    // A terminating signal stops the render between two devices; the output
    // is then never put in place.
    const StopSignals stopSignals;
    auto throwIfStopped = [] {
        if (StopSignals::stopFlag().load()) throw Interrupted(StopSignals::caught());
    };
    std::unique_ptr<Song> song = buildSong(source, std::move(parsed));
    // Passes follow each other at once: the helpers stay awake between them.
    ThreadPool threads(options.threads > 0 ? options.threads : ThreadPool::machineThreads(), kRenderLinger);
    song->setTaskRunner(&threads);
    song->setMaxRenderFrames(block);
    song->setCancelFlag(&StopSignals::stopFlag());
    // Several passes a call let the threads start a pass while the one before
    // ends; a channel's output is kept for the last pass of a call only.
    const bool channelOutputs = options.channel || !options.stemsDir.empty();
    song->setMaxPassesPerRender(channelOutputs ? 1 : std::max(kRenderFramesPerCall / block, 1));
    const int passesPerCall = song->maxPassesPerRender();
    std::unique_ptr<AudioDestination> main;
    if (!options.output.empty())
        main = std::make_unique<AudioDestination>(options.output, format, samples, rate, out, block * passesPerCall);
    std::vector<std::unique_ptr<AudioDestination>> stems;
    if (!options.stemsDir.empty()) {
        for (int c = 0; c < channelCount; ++c) {
            const std::string path = (std::filesystem::path(options.stemsDir) / stemName(*song, c, format.extension)).string();
            stems.push_back(std::make_unique<AudioDestination>(path, format, samples, rate, out, block));
        }
    }
    std::unique_ptr<Spectrogram> spectrogram;
    if (!options.spectrogram.empty()) spectrogram = std::make_unique<Spectrogram>(rate, length, Spectrogram::kColumns, start);
    std::unique_ptr<Waveform> waveform;
    if (!options.waveform.empty()) waveform = std::make_unique<Waveform>(rate, length, Waveform::kColumns, start);

    const double gain = std::pow(10.0, options.gainDb / 20.0);
    const bool gained = options.gainDb != 0.0;
    std::vector<float> signal(static_cast<std::size_t>(block) * passesPerCall * 2);
    std::vector<float> stem(stems.empty() ? 0 : static_cast<std::size_t>(block) * 2);
    ProgressBar bar(messages, options.showProgress && !options.quiet, end, rate);

    for (std::int64_t done = 0; done < end;) {
        throwIfStopped();
        const int passes = static_cast<int>(std::min<std::int64_t>(passesPerCall, (end - done + block - 1) / block));
        if (!song->render(signal.data(), block, passes)) throw Interrupted(StopSignals::caught());
        if (options.channel) song->channelOutput(*options.channel, signal.data());
        // The part of these passes inside [start, end).
        const std::int64_t from = std::max<std::int64_t>(start - done, 0);
        const std::int64_t to = std::min<std::int64_t>(static_cast<std::int64_t>(block) * passes, end - done);
        if (from < to) {
            float* kept = signal.data() + from * 2;
            const std::int64_t frames = to - from;
            if (gained) scale(kept, frames, gain);
            if (main) main->write(kept, frames);
            if (spectrogram) spectrogram->add(kept, frames);
            if (waveform) waveform->add(kept, frames);
            for (int c = 0; c < static_cast<int>(stems.size()); ++c) {
                song->channelOutput(c, stem.data());
                if (gained) scale(stem.data() + from * 2, frames, gain);
                stems[static_cast<std::size_t>(c)]->write(stem.data() + from * 2, frames);
            }
        }
        done += to;
        bar.update(done);
    }
    throwIfStopped();
    if (main) main->finish();
    for (auto& s : stems) s->finish();
    if (spectrogram) writePicture(options.spectrogram, *spectrogram);
    if (waveform) writePicture(options.waveform, *waveform);
    throwIfStopped();
}

}  // namespace synthplay
