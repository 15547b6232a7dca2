// Offline render: passes of renderOutput written through a temporary file.
#include "app/render_command.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "app/audio_file.h"
#include "app/output_file.h"
#include "app/thread_pool.h"
#include "engine/song.h"

namespace synthplay {

namespace {

// How long render threads look for the next pass before they sleep.
constexpr std::chrono::microseconds kRenderLinger{2000};

// The channel positions are 32-bit frame counters.
constexpr std::int64_t kMaxRenderFrames = std::numeric_limits<std::int32_t>::max();

volatile std::sig_atomic_t caughtSignal = 0;

extern "C" void noteSignal(int signalNumber) { caughtSignal = signalNumber; }

// Catches SIGINT and SIGTERM for the duration of a render so that the render
// can stop between passes and remove its partial output; restores the previous
// handlers afterwards. Signals the caller chose to ignore stay ignored.
class InterruptGuard {
public:
    InterruptGuard() {
        caughtSignal = 0;
        struct sigaction action {};
        action.sa_handler = noteSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            sigaction(kSignals[i], nullptr, &previous[i]);
            if (previous[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
        }
    }
    ~InterruptGuard() {
        for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &previous[i], nullptr);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    void throwIfCaught() const {
        if (caughtSignal != 0) throw Interrupted(caughtSignal);
    }

private:
    static constexpr std::array<int, 2> kSignals{SIGINT, SIGTERM};
    std::array<struct sigaction, 2> previous{};
};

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

std::int64_t requestedFrames(const RenderOptions& options, const SongData& song) {
    if (options.frames) return *options.frames;
    if (options.seconds) {
        const double frames = std::round(*options.seconds * song.sampleRate);
        if (!(frames >= 1.0)) throw CommandError(kExitUsage, "--seconds gives less than one frame");
        return frames > static_cast<double>(kMaxRenderFrames) ? kMaxRenderFrames + 1 : static_cast<std::int64_t>(frames);
    }
    return lastEventFrame(song) + std::int64_t{kDefaultTailSeconds} * song.sampleRate;
}

}  // namespace

void renderCommand(const SongSource& source, const RenderOptions& options, std::ostream& progress) {
    SongData parsed = parseSong(source);
    const int rate = parsed.sampleRate;
    if (options.blockFrames < 1 || options.blockFrames > rate) {
        throw CommandError(kExitUsage, "--block " + std::to_string(options.blockFrames) + " is outside 1.." +
                                           std::to_string(rate) + " (one second of " + source.name() + ")");
    }
    const std::int64_t total = requestedFrames(options, parsed);
    if (total > kMaxRenderFrames) {
        throw CommandError(kExitUsage, "a render is at most " + std::to_string(kMaxRenderFrames) + " frames long");
    }
    OutputFile::checkDestination(options.output);
    const SampleFormat format = options.floatSamples ? SampleFormat::Float32 : SampleFormat::Pcm16;
    const int container = containerForPath(options.output, format);
    if (total > maxFramesFor(container, format)) {
        throw fileError(options.output, "too long for this file type (use .w64, .rf64 or .caf)", kExitUsage);
    }

    std::unique_ptr<Song> song = buildSong(source, std::move(parsed));
    // Passes follow each other at once: the helpers stay awake between them.
    ThreadPool threads(options.threads > 0 ? options.threads : ThreadPool::machineThreads(), kRenderLinger);
    song->setTaskRunner(&threads);
    song->setMaxRenderFrames(options.blockFrames);
    const InterruptGuard interrupts;
    OutputFile output(options.output);
    AudioFileWriter writer(output.descriptor(), options.output, container, format, rate);

    const int block = options.blockFrames;
    std::vector<std::int16_t> pcm(options.floatSamples ? 0 : static_cast<std::size_t>(block) * 2);
    std::vector<float> master(options.floatSamples ? static_cast<std::size_t>(block) * 2 : 0);
    ProgressBar bar(progress, options.showProgress, total, rate);

    for (std::int64_t done = 0; done < total;) {
        interrupts.throwIfCaught();
        const std::int64_t keep = std::min<std::int64_t>(block, total - done);
        if (options.floatSamples) {
            song->render(master.data(), block);
            writer.write(master.data(), keep);
        } else {
            song->render(pcm.data(), block);
            writer.write(pcm.data(), keep);
        }
        done += keep;
        bar.update(done);
    }
    writer.close();
    interrupts.throwIfCaught();
    output.commit();
}

}  // namespace synthplay
