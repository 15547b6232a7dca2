// Offline render: passes of the song written to files, standard output, stems and pictures.
#include "app/render_command.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/audio_file.h"
#include "app/clip_meter.h"
#include "app/library_song.h"
#include "app/output_file.h"
#include "app/output_resampler.h"
#include "app/output_target.h"
#include "app/signals.h"
#include "app/spectrogram.h"
#include "app/waveform.h"
#include "core/correctly_rounded.h"
#include "core/utf8_path.h"
#include "lib/thread_pool.h"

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
std::int64_t requestedFrames(const RenderOptions& options, const LibrarySong& song, int rate, std::int64_t start,
                             const SongSource& source, std::ostream& messages) {
    if (options.frames) return *options.frames;
    if (options.seconds) {
        const std::int64_t frames = framesOfSeconds(*options.seconds, rate, "--seconds");
        if (frames < 1) throw CommandError(kExitUsage, "--seconds gives less than one frame");
        return frames;
    }
    bool capped = false;
    const std::int64_t lastEvent = song.check(sp_song_length(song.get()), "sp_song_length");
    const std::int64_t frames = defaultRenderFrames(lastEvent, rate, start, capped);
    if (frames < 1) {
        const std::int64_t end = start + frames;  // the last event plus the tail
        throw CommandError(kExitUsage, pastTheEnd("--start", *options.start, end, rate, source.name()) +
                                           " (its last event plus the tail)" + barHint(*options.start) +
                                           "; give a length with --seconds or --frames");
    }
    if (capped && !options.quiet) {
        char end[64];
        std::snprintf(end, sizeof end, "%.1f", static_cast<double>(lastEvent) / rate);
        messages << "synthplay: " << source.name() << ": its last event is at " << end << " s; rendering "
                 << kMaxDefaultSeconds / 60 << " minutes (ask for more with --seconds or --frames)\n";
    }
    return frames;
}

// One signal on its way to an audio file. A named file is written under a
// temporary name and renamed when complete; standard output and streams (a
// device, a pipe) get the finished file from an unnamed spool, so every
// format works there, the bytes equal those of a file render, and an
// interrupted render writes nothing. A file at another rate than the song's
// gets the signal through a resampler; a 16-bit file counts what clips.
class AudioDestination {
public:
    AudioDestination(const OutputTarget& target, const AudioFormat& format, SampleFormat samples, int songRate,
                     std::int64_t songFrames, std::ostream& out, int blockFrames)
        : target(target), format(format), out(out), integer(format.lossless() && samples == SampleFormat::Pcm16) {
        if (target.kind == OutputKind::File) {
            file = std::make_unique<OutputFile>(target.path);
            writer = std::make_unique<AudioFileWriter>(file->descriptor(), target.path, format, format.rate);
        } else {
            const std::string folder = spoolFolder();
            spool = openSpool(folder, target.name);
            spoolName = target.name + " (its spool file in " + folder + ", which TMPDIR may change)";
            writer = std::make_unique<AudioFileWriter>(spool, spoolName, format, format.rate);
        }
        if (format.rate != songRate) resampler = std::make_unique<OutputResampler>(songRate, format.rate, songFrames);
        if (integer) pcm.resize(static_cast<std::size_t>(blockFrames) * 2);
    }
    ~AudioDestination() {
        writer.reset();
        if (spool >= 0) ::close(spool);
    }
    AudioDestination(const AudioDestination&) = delete;
    AudioDestination& operator=(const AudioDestination&) = delete;

    // Interleaved float frames at the song's rate.
    void write(const float* interleaved, std::int64_t frames) {
        if (!resampler) {
            put(interleaved, frames);
            return;
        }
        const std::span<const float> resampled = resampler->process(interleaved, frames);
        put(resampled.data(), static_cast<std::int64_t>(resampled.size() / 2));
    }

    void finish() {
        if (resampler) {
            const std::span<const float> tail = resampler->finish();
            put(tail.data(), static_cast<std::int64_t>(tail.size() / 2));
        }
        writer->close();
        // The output file is open for reading too, so its headers can be settled.
        makeReproducible(file ? file->descriptor() : spool, format, file ? target.path : spoolName);
        if (file) {
            file->commit();
            return;
        }
        if (::lseek(spool, 0, SEEK_SET) != 0) throw fileError(spoolName, std::string("cannot read: ") + std::strerror(errno));
        if (target.kind == OutputKind::StandardOutput) {
            useBinaryStandardOutput();
            copySpool([this](const char* data, std::size_t size) {
                out.write(data, static_cast<std::streamsize>(size));
                if (!out) throwWriteFailed();
            });
            out.flush();
            if (!out) throwWriteFailed();
            return;
        }
        writeOutput(target, [this](int fd) {
            copySpool([&](const char* data, std::size_t size) { writeAll(fd, data, size, target.name); });
        });
    }

    // What the 16-bit conversion clamped; nothing for float and lossy files.
    const ClipMeter& clipping() const { return meter; }
    std::string name() const { return target.kind == OutputKind::StandardOutput ? "standard output" : target.name; }

private:
    // 16-bit files get the frames as the player converts them, float and
    // lossy ones (whose encoders take floats) as they are.
    void put(const float* interleaved, std::int64_t frames) {
        if (!integer) {
            writer->write(interleaved, frames);
            return;
        }
        meter.add(interleaved, frames * 2);
        const auto chunk = static_cast<std::int64_t>(pcm.size() / 2);
        for (std::int64_t done = 0; done < frames; done += chunk) {
            const std::int64_t n = std::min(chunk, frames - done);
            const float* from = interleaved + done * 2;
            sp_float_to_s16(from, pcm.data(), static_cast<std::size_t>(n * 2));
            writer->write(pcm.data(), n);
        }
    }

    template <typename Sink>
    void copySpool(Sink sink) {
        char chunk[65536];
        for (;;) {
            const ssize_t got = ::read(spool, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw fileError(spoolName, std::string("cannot read: ") + std::strerror(errno));
            if (got == 0) return;
            sink(chunk, static_cast<std::size_t>(got));
        }
    }

    // A stop signal that ended a blocked write is a stop, not a failure.
    [[noreturn]] static void throwWriteFailed() {
        if (StopSignals::stopFlag().load()) throw Interrupted(StopSignals::caught());
        throw standardOutputFailed();
    }

    const OutputTarget target;
    const AudioFormat format;
    std::ostream& out;
    const bool integer;  // 16-bit samples
    std::unique_ptr<OutputFile> file;
    int spool = -1;
    std::string spoolName;
    std::unique_ptr<AudioFileWriter> writer;
    std::unique_ptr<OutputResampler> resampler;
    ClipMeter meter;
    std::vector<std::int16_t> pcm;  // the 16-bit conversion of a piece
};

// Hands a stop request on to the song while it renders: the signal handler
// only sets the stop flag, and the library's render looks at its own.
class CancelRelay {
public:
    explicit CancelRelay(sp_song* song)
        : watcher([this, song] {
              StopSignals::blockInThisThread();
              std::unique_lock<std::mutex> hold(lock);
              while (!ended) {
                  if (StopSignals::stopFlag().load()) {
                      sp_song_cancel(song);
                      return;
                  }
                  wake.wait_for(hold, kLook);
              }
          }) {}
    ~CancelRelay() {
        {
            const std::lock_guard<std::mutex> hold(lock);
            ended = true;
        }
        wake.notify_one();
        watcher.join();
    }
    CancelRelay(const CancelRelay&) = delete;
    CancelRelay& operator=(const CancelRelay&) = delete;

private:
    // How often the flag is looked at: a stop takes this much longer.
    static constexpr std::chrono::milliseconds kLook{5};
    std::mutex lock;
    std::condition_variable wake;
    bool ended = false;
    std::thread watcher;  // last: it starts once the rest is built
};

// "03-lead.wav": the channel's index and its name, or its first device
// ("03-AnalogSynth.wav") when it has none.
std::string stemName(const LibrarySong& song, int channel, const std::string& extension) {
    char index[16];
    std::snprintf(index, sizeof index, "%02d-", channel);
    std::string name = fileNamePart(song.check(sp_song_channel_name(song.get(), channel), "sp_song_channel_name"));
    if (name.empty()) {
        const bool devices = song.check(sp_song_device_count(song.get(), channel), "sp_song_device_count") > 0;
        name = devices ? song.check(sp_song_device_type(song.get(), channel, 0), "sp_song_device_type") : "Mix";
    }
    return index + name + extension;
}

bool isIndex(const std::string& text) {
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

void scale(float* interleaved, std::int64_t frames, double gain) {
    for (std::int64_t i = 0; i < frames * 2; ++i) interleaved[i] = static_cast<float>(interleaved[i] * gain);
}

// --normalize DB with the other options: the gain is its to choose, and a
// 16-bit file has no room above full scale.
void checkNormalize(double db, double gainDb, SampleFormat samples) {
    if (!std::isfinite(db)) throw CommandError(kExitUsage, "--normalize must be a number of dB");
    if (gainDb != 0.0) {
        throw CommandError(kExitUsage, "--gain and --normalize do not go together: --normalize chooses the gain");
    }
    if (db > 0.0 && samples == SampleFormat::Pcm16) {
        char text[96];
        std::snprintf(text, sizeof text, "--normalize %g: 16-bit samples end at 0 dBFS (--float writes above it)", db);
        throw CommandError(kExitUsage, text);
    }
}

// The gain that moves `peak` to `db` dBFS; 1 for silence. A 16-bit file's
// peak goes at most to kHighestUnclipped, off the limits.
double normalizingGain(double db, float peak, SampleFormat samples) {
    if (!(peak > 0.0f) || !std::isfinite(peak)) return 1.0;
    double target = exactPow(10.0, db / 20.0);
    if (samples == SampleFormat::Pcm16) target = std::min(target, kHighestUnclipped);
    return target / static_cast<double>(peak);
}

// "--normalize -1: the peak was -7.31 dBFS; gain +6.31 dB"
std::string normalizeNote(double db, float peak, double gain) {
    char text[128];
    if (gain == 1.0 && !(peak > 0.0f)) {
        std::snprintf(text, sizeof text, "--normalize %g: the render is silent; written without a gain", db);
    } else {
        std::snprintf(text, sizeof text, "--normalize %g: the peak was %.2f dBFS; gain %+.2f dB", db, peakDbfs(peak),
                      20.0 * std::log10(gain));
    }
    return text;
}

// Writes a picture: a file through a temporary renamed when complete, a
// stream directly.
template <typename Picture>
void writePicture(const OutputTarget& target, const Picture& picture) {
    writeOutput(target, [&](int fd) { picture.writePng(fd, target.name); });
}

}  // namespace

std::string fileNamePart(const std::string& name) {
    constexpr std::size_t kMaxBytes = 64;
    std::string part;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Letters and digits of any script stay; spaces, separators and what
        // some file systems forbid become one '_' each run.
        const bool kept = byte >= 0x80 || std::isalnum(byte) || c == '-' || c == '+' || c == '.';
        if (kept) part += c;
        else if (!part.empty() && part.back() != '_') part += '_';
    }
    // No hidden files, no "." or "..", no dangling underscore.
    const std::size_t first = part.find_first_not_of("._");
    part = first == std::string::npos ? std::string() : part.substr(first);
    if (part.size() > kMaxBytes) {
        std::size_t end = kMaxBytes;
        while (end > 0 && (static_cast<unsigned char>(part[end]) & 0xc0) == 0x80) --end;  // whole characters only
        part.resize(end);
    }
    while (!part.empty() && part.back() == '_') part.pop_back();
    return part;
}

int channelOf(const std::string& which, const LibrarySong& song, const std::string& songName) {
    const int count = static_cast<int>(song.check(sp_song_channel_count(song.get()), "sp_song_channel_count"));
    if (isIndex(which)) {
        const int index = std::stoi(which);
        if (index >= count) {
            throw CommandError(kExitUsage, "--channel " + which + ": " + songName + " has channels 0.." +
                                               std::to_string(count - 1));
        }
        return index;
    }
    std::vector<std::string> names;
    for (int c = 0; c < count; ++c)
        names.push_back(song.check(sp_song_channel_name(song.get(), c), "sp_song_channel_name"));
    std::vector<int> found;
    for (int c = 0; c < static_cast<int>(names.size()); ++c) {
        if (!which.empty() && names[static_cast<std::size_t>(c)] == which) found.push_back(c);
    }
    if (found.size() == 1) return found.front();
    if (found.size() > 1) {
        throw CommandError(kExitUsage, "--channel " + which + ": " + songName + " has " + std::to_string(found.size()) +
                                           " channels of that name (" + std::to_string(found[0]) + " and " +
                                           std::to_string(found[1]) + "); give its number");
    }
    std::string known;
    for (const std::string& name : names) {
        if (!name.empty()) known += (known.empty() ? "" : ", ") + name;
    }
    throw CommandError(kExitUsage, "--channel " + which + ": " + songName +
                                       (known.empty() ? " names no channels; give a number 0.." + std::to_string(count - 1)
                                                      : " has no channel of that name (its names: " + known +
                                                            "; or a number 0.." + std::to_string(count - 1) + ")"));
}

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

void renderCommand(const SongSource& source, const RenderOptions& options, std::ostream& out, std::ostream& messages) {
    // The library's render threads keep the stop signals from themselves.
    const int threads =
        std::min(options.threads > 0 ? options.threads : ThreadPool::machineThreads(), kMaxRenderThreads);
    LibrarySong song(source, threads);
    sp_song* const api = song.get();
    const int rate = static_cast<int>(song.check(sp_song_rate(api), "sp_song_rate"));
    const int block = options.blockFrames.value_or(std::min(kDefaultBlockFrames, rate));
    if (block < 1 || block > rate) {
        throw CommandError(kExitUsage, "--block " + std::to_string(block) + " is outside 1.." + std::to_string(rate) +
                                           " (one second of " + source.name() + ")");
    }
    song.check(sp_song_set_block_frames(api, block), "sp_song_set_block_frames");
    const int channelCount = static_cast<int>(song.check(sp_song_channel_count(api), "sp_song_channel_count"));
    std::optional<int> channel;
    if (options.channel) channel = channelOf(*options.channel, song, source.name());
    if (!std::isfinite(options.gainDb)) throw CommandError(kExitUsage, "--gain must be a number of dB");
    const SampleFormat samples = options.floatSamples ? SampleFormat::Float32 : SampleFormat::Pcm16;
    if (options.normalizeDb) checkNormalize(*options.normalizeDb, options.gainDb, samples);
    if (options.rate && (*options.rate < kMinSampleRate || *options.rate > kMaxOutputRate)) {
        throw CommandError(kExitUsage, "--rate " + std::to_string(*options.rate) + " is outside " +
                                           std::to_string(kMinSampleRate) + ".." + std::to_string(kMaxOutputRate) +
                                           " Hz");
    }
    const int tempo = static_cast<int>(song.check(sp_song_tempo(api), "sp_song_tempo"));
    const std::int64_t start =
        options.start ? std::min(positionFrame(*options.start, rate, tempo, "--start"), kMaxRenderFrames + 1) : 0;
    const std::int64_t length = requestedFrames(options, song, rate, start, source, messages);
    const std::int64_t end = start + length;
    if (end > kMaxRenderFrames) {
        throw CommandError(kExitUsage, "a render ends at most " + std::to_string(kMaxRenderFrames) + " frames in");
    }

    // Every output is checked before any work: none may name an input or
    // another output, and none is a folder or a missing folder's file.
    OutputPlan plan;
    for (const std::string& input : source.inputFiles()) plan.addInput(input);
    std::optional<OutputTarget> mainTarget;
    if (!options.output.empty()) mainTarget = plan.addOutput(options.output, "-o");
    std::optional<OutputTarget> spectrogramTarget;
    if (!options.spectrogram.empty()) spectrogramTarget = plan.addOutput(options.spectrogram, "--spectrogram", false);
    std::optional<OutputTarget> waveformTarget;
    if (!options.waveform.empty()) waveformTarget = plan.addOutput(options.waveform, "--waveform", false);
    // Asked for, a rate is kept or refused; the song's own rate gives way to
    // the nearest one the file type takes.
    const int wantedRate = options.rate.value_or(rate);
    const RateChoice rateChoice = options.rate ? RateChoice::Exact : RateChoice::Nearest;
    AudioFormat format;
    const std::string formatOf = options.output == "-"     ? std::string("standard output")
                                 : !options.output.empty() ? options.output
                                                           : options.stemsDir;
    if (!options.output.empty()) {
        format = audioFormatFor(options.output, options.format, samples, wantedRate, rateChoice);
    } else {
        format = audioFormatNamed(options.format.empty() ? "wav" : options.format, samples, wantedRate, "--format",
                                  rateChoice);
    }
    const bool writesAudio = !options.output.empty() || !options.stemsDir.empty();
    if (format.rate != wantedRate && writesAudio && !options.quiet) {
        messages << "synthplay: " << formatOf << ": a " << format.extension << " file cannot be written at "
                 << wantedRate << " Hz; resampled to " << format.rate << " Hz (choose another rate with --rate)\n";
    }
    if (OutputResampler::outputFrames(length, rate, format.rate) > maxFramesFor(format, samples)) {
        throw fileError(formatOf, "too long for this file type (use .w64, .rf64 or .caf)", kExitUsage);
    }
    if (!options.stemsDir.empty()) makeOutputFolder(options.stemsDir);

    // A terminating signal stops the render between two devices: the signal
    // only sets a flag, which the relay hands on to the song. The output is
    // then never put in place.
    const StopSignals stopSignals;
    auto throwIfStopped = [] {
        if (StopSignals::stopFlag().load()) throw Interrupted(StopSignals::caught());
    };
    const CancelRelay relay(api);
    auto bar = std::make_unique<ProgressBar>(messages, options.showProgress && !options.quiet,
                                             options.normalizeDb ? 2 * end : end, rate);
    // Said once the progress bar has ended its line.
    std::vector<std::string> notes;
    // Long calls let the threads start a block while the one before ends;
    // the channels' outputs come a block at a time.
    const bool channelOutputs = options.channel || !options.stemsDir.empty();
    const int masterCallFrames = block * std::max(kRenderFramesPerCall / block, 1);
    // Renders the song from its start to `end`, a call at a time; `take` gets
    // each call's frames inside [start, end): the signal, the first of them
    // within the call, and their count. `outputs` (when given) receives the
    // channels' own frames of the call.
    std::vector<float> signal(static_cast<std::size_t>(masterCallFrames) * 2);
    auto renderCalls = [&](std::int64_t shown, std::vector<float*>* outputs, const auto& take) {
        const int callFrames = outputs ? block : masterCallFrames;
        for (std::int64_t done = 0; done < end;) {
            throwIfStopped();
            const std::int64_t frames = std::min<std::int64_t>(callFrames, end - done);
            const std::int64_t rendered =
                outputs ? sp_song_render_channels_float(api, channel ? nullptr : signal.data(), outputs->data(),
                                                        static_cast<int>(outputs->size()), frames)
                        : sp_song_render_float(api, signal.data(), frames);
            if (rendered == SP_ERROR_CANCELLED) throw Interrupted(StopSignals::caught());
            song.check(rendered, outputs ? "sp_song_render_channels_float" : "sp_song_render_float");
            const std::int64_t from = std::max<std::int64_t>(start - done, 0);
            if (from < frames) take(signal.data() + from * 2, from, frames - from);
            done += frames;
            bar->update(shown + done);
        }
    };
    // The channel asked for, instead of the master.
    std::vector<float*> channelOnly;
    if (channel) {
        channelOnly.assign(static_cast<std::size_t>(*channel) + 1, nullptr);
        channelOnly.back() = signal.data();
    }

    // The gain: given, or the one that puts the peak of the first render's
    // signal, at the rate it is written, at the level asked for.
    double gain = exactPow(10.0, options.gainDb / 20.0);
    if (options.normalizeDb) {
        std::unique_ptr<OutputResampler> resampler;
        if (format.rate != rate) resampler = std::make_unique<OutputResampler>(rate, format.rate, length);
        ClipMeter meter;
        renderCalls(0, channel ? &channelOnly : nullptr, [&](float* kept, std::int64_t, std::int64_t frames) {
            if (!resampler) {
                meter.add(kept, frames * 2);
                return;
            }
            const std::span<const float> resampled = resampler->process(kept, frames);
            meter.add(resampled.data(), static_cast<std::int64_t>(resampled.size()));
        });
        if (resampler) {
            const std::span<const float> tail = resampler->finish();
            meter.add(tail.data(), static_cast<std::int64_t>(tail.size()));
        }
        gain = normalizingGain(*options.normalizeDb, meter.peak(), samples);
        if (!options.quiet) notes.push_back(normalizeNote(*options.normalizeDb, meter.peak(), gain));
        // The song as loaded again, for the render that is written.
        const int back = sp_song_seek(api, 0);
        if (back == SP_ERROR_CANCELLED) throw Interrupted(StopSignals::caught());
        song.check(back, "sp_song_seek");
    }

    std::vector<OutputTarget> stemTargets;
    if (!options.stemsDir.empty()) {
        for (int c = 0; c < channelCount; ++c) {
            const std::string path =
                utf8FromPath(pathFromUtf8(options.stemsDir) / pathFromUtf8(stemName(song, c, format.extension)));
            stemTargets.push_back(plan.addOutput(path, "--stems", false));
        }
    }
    std::unique_ptr<AudioDestination> main;
    if (mainTarget)
        main = std::make_unique<AudioDestination>(*mainTarget, format, samples, rate, length, out, masterCallFrames);
    std::vector<std::unique_ptr<AudioDestination>> stems;
    for (const OutputTarget& target : stemTargets)
        stems.push_back(std::make_unique<AudioDestination>(target, format, samples, rate, length, out, block));
    std::unique_ptr<Spectrogram> spectrogram;
    if (!options.spectrogram.empty()) spectrogram = std::make_unique<Spectrogram>(rate, length, Spectrogram::kColumns, start);
    std::unique_ptr<Waveform> waveform;
    if (!options.waveform.empty()) waveform = std::make_unique<Waveform>(rate, length, Waveform::kColumns, start);

    // Each stem's frames of a call, in a buffer of its own; the channel asked
    // for is copied from its stem into the signal.
    std::vector<std::vector<float>> stemFrames(stems.size(), std::vector<float>(static_cast<std::size_t>(block) * 2));
    std::vector<float*> outputs;
    for (std::vector<float>& frames : stemFrames) outputs.push_back(frames.data());
    if (stems.empty()) outputs = channelOnly;
    const bool gained = gain != 1.0;
    renderCalls(options.normalizeDb ? end : 0, channelOutputs ? &outputs : nullptr,
                [&](float* kept, std::int64_t from, std::int64_t frames) {
                    if (channel && !stems.empty()) {
                        const float* own = stemFrames[static_cast<std::size_t>(*channel)].data() + from * 2;
                        std::copy(own, own + frames * 2, kept);
                    }
                    if (gained) scale(kept, frames, gain);
                    if (main) main->write(kept, frames);
                    if (spectrogram) spectrogram->add(kept, frames);
                    if (waveform) waveform->add(kept, frames);
                    for (std::size_t c = 0; c < stems.size(); ++c) {
                        float* own = stemFrames[c].data() + from * 2;
                        if (gained) scale(own, frames, gain);
                        stems[c]->write(own, frames);
                    }
                });
    throwIfStopped();
    if (main) main->finish();
    for (auto& s : stems) s->finish();
    if (spectrogram) writePicture(*spectrogramTarget, *spectrogram);
    if (waveform) writePicture(*waveformTarget, *waveform);
    throwIfStopped();

    // What clipped, with the setting that would have kept it whole.
    const double gainDb = options.normalizeDb ? 20.0 * std::log10(gain) : options.gainDb;
    auto report = [&](const AudioDestination& destination) {
        const ClipMeter& meter = destination.clipping();
        if (meter.clipped() == 0) return;
        const double avoiding = gainAvoidingClip(gainDb, meter.peak());
        char advice[64];
        if (options.normalizeDb) {
            // The peak measured and the one written differ only by the
            // resampler's overshoot: the target goes down by as much.
            const double target = std::floor((*options.normalizeDb + avoiding - gainDb) * 10.0) / 10.0;
            std::snprintf(advice, sizeof advice, "--normalize %.1f", target == 0.0 ? 0.0 : target);
        } else {
            std::snprintf(advice, sizeof advice, "--gain %.1f", avoiding);
        }
        notes.push_back(*clipReport(destination.name(), meter, advice));
    };
    if (main) report(*main);
    for (const auto& s : stems) report(*s);
    bar.reset();
    for (const std::string& note : notes) messages << "synthplay: " << note << "\n";
}

}  // namespace synthplay
