// Offline render timing: processor and wall time on one and two threads, where the time goes, peak memory.
//
//   render_bench [--song FILE]... [--rounds N] [--compare BIN] [--side-by-side] [-I DIR]...
//
// Renders the embedded song, and every song given with --song (song bytes, or
// song text when the name ends in .txt), from the start to two seconds past
// the last event in passes of 1024 frames, 32 passes a call as the render
// command takes them (on two threads a pass then starts while the one before
// it ends). For each song it prints the processor and wall time of one and
// of two threads, measured in alternation for N rounds (default 3) with
// their spread, the fraction of real time, and the share of processor time
// per device type. --compare runs another build's render_bench on the same
// song between our rounds (it reads the other's one-thread processor time)
// and prints the ratio of processor times. The fastest round of each kind
// follows the medians: noise on a shared machine only adds time. The peak
// resident memory follows each song. Then, N times, one thread and two
// render the song in turns of a few calls: a two-thread ratio that the
// machine's slow and fast spells touch alike. --side-by-side then times, for
// each song, one one-thread render alone against two of them at once
// (separate songs on two threads), as whole renders and in turns: the
// machine's own floor for the two-thread ratio. Its memory is not in the
// peaks above.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/render_command.h"
#include "data/embedded_song.h"
#include "engine/device_registry.h"
#include "engine/mixer.h"
#include "engine/song.h"
#include "engine/song_data.h"
#include "lib/text_files.h"
#include "lib/thread_pool.h"
#include "songtext/song_text.h"

using namespace synthplay;

namespace {

constexpr int kPassFrames = 1024;
constexpr int kPassesPerCall = kRenderFramesPerCall / kPassFrames;  // as the render command takes them

double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct BenchSong {
    std::string name;
    std::vector<std::uint8_t> bytes;  // empty: the embedded song
    std::span<const std::uint8_t> data() const { return bytes.empty() ? embeddedSong() : std::span(bytes); }
};

struct Timing {
    double processor = 0.0;
    double wall = 0.0;
};

// Frames from the start to two seconds past the last event, and the music's length.
std::int64_t renderLength(const BenchSong& song, double& musicSeconds) {
    const SongData parsed = parseSongData(song.data());
    const std::int64_t total = lastEventFrame(parsed) + 2 * static_cast<std::int64_t>(parsed.sampleRate);
    musicSeconds = static_cast<double>(total) / parsed.sampleRate;
    return total;
}

// The song set up as the render command sets it up, on `threads` threads,
// rendered call by call from its start to renderLength().
struct BenchRender {
    BenchRender(const BenchSong& bench, int threads)
        : pool(threads, std::chrono::microseconds(2000)),  // as the render command's
          song(bench.data()) {
        double musicSeconds = 0.0;
        total = renderLength(bench, musicSeconds);
        song.setMaxRenderFrames(kPassFrames);
        song.setMaxPassesPerRender(kPassesPerCall);
        song.setTaskRunner(&pool);
        region.resize(static_cast<std::size_t>(2 * kPassFrames * song.maxPassesPerRender()));
    }

    // Up to `calls` more calls; false once the whole length is rendered.
    bool renderCalls(int calls) {
        const int passesPerCall = song.maxPassesPerRender();
        for (int c = 0; c < calls && done < total; ++c) {
            const auto passes =
                static_cast<int>(std::min<std::int64_t>(passesPerCall, (total - done + kPassFrames - 1) / kPassFrames));
            song.render(region.data(), kPassFrames, passes);
            done += std::int64_t{kPassFrames} * passes;
        }
        return done < total;
    }

    ThreadPool pool;
    Song song;
    std::vector<std::int16_t> region;
    std::int64_t total = 0;
    std::int64_t done = 0;
};

// One full render on `threads` threads.
Timing timeRender(const BenchSong& bench, int threads) {
    BenchRender render(bench, threads);
    const double cpuStart = cpuSeconds();
    const double wallStart = wallSeconds();
    while (render.renderCalls(1)) {
    }
    return {cpuSeconds() - cpuStart, wallSeconds() - wallStart};
}

// Two ways to render the same work, timed in short turns rather than whole
// renders one after the other: noise on a shared machine that comes and goes
// over seconds then meets both nearly alike, where two whole renders may
// each meet a different machine. `base` and `other` each render the next
// kTurnCalls calls and say whether more remain; which goes first changes
// every turn, so that neither always finds the caches as the other left
// them. Returns the wall time of `other` over that of `base`.
constexpr int kTurnCalls = 4;  // 128 passes, about 3 s of music
template <class Base, class Other>
double wallRatioInTurns(Base base, Other other) {
    double baseWall = 0.0;
    double otherWall = 0.0;
    const auto timed = [](auto& turn, double& wall) {
        const double start = wallSeconds();
        const bool more = turn();
        wall += wallSeconds() - start;
        return more;
    };
    for (bool baseFirst = true, more = true; more; baseFirst = !baseFirst) {
        const bool firstMore = baseFirst ? timed(base, baseWall) : timed(other, otherWall);
        const bool secondMore = baseFirst ? timed(other, otherWall) : timed(base, baseWall);
        more = firstMore || secondMore;  // the same work: they end together
    }
    return otherWall / baseWall;
}

// Two threads' wall time over one thread's, in turns.
double twoThreadRatioInTurns(const BenchSong& bench) {
    BenchRender one(bench, 1);
    BenchRender two(bench, 2);
    return wallRatioInTurns([&] { return one.renderCalls(kTurnCalls); }, [&] { return two.renderCalls(kTurnCalls); });
}

// The machine's own slowdown in turns: a render on one thread alone against
// two others at once, each on a thread of its own (nothing shared).
double sideBySideSlowdownInTurns(const BenchSong& bench) {
    BenchRender alone(bench, 1);
    BenchRender left(bench, 1);
    BenchRender right(bench, 1);
    return wallRatioInTurns([&] { return alone.renderCalls(kTurnCalls); },
                            [&] {
                                std::thread beside([&right] { right.renderCalls(kTurnCalls); });
                                const bool more = left.renderCalls(kTurnCalls);
                                beside.join();
                                return more;
                            });
}

// Stands in for a device in its chain and adds up the processor time of its renders.
class TimedDevice : public Device {
public:
    TimedDevice(int paramCount, double& seconds) : Device(paramCount), seconds(seconds) {}
    void render(BufferSet buffers, int frames) override {
        const double start = threadCpuSeconds();
        inner->render(buffers, frames);
        seconds += threadCpuSeconds() - start;
    }
    void allNotesOff() override { inner->allNotesOff(); }
    void noteOn(int note, int velocity, int delay) override { inner->noteOn(note, velocity, delay); }
    void noteOff(int note, int delay) override { inner->noteOff(note, delay); }
    void setParam(int index, float value, ParamSource source) override { inner->setParam(index, value, source); }
    float getParam(int index) const override { return inner->getParam(index); }

    std::unique_ptr<Device> inner;

private:
    double& seconds;
};

// One one-thread render with every device timed; processor seconds per type.
std::map<std::string, double> deviceShares(const BenchSong& bench, double& total) {
    double musicSeconds = 0.0;
    const std::int64_t frames = renderLength(bench, musicSeconds);
    Song song(bench.data());
    song.setMaxRenderFrames(kPassFrames);
    std::map<std::string, double> seconds;
    for (auto& channel : song.mixer().channels) {
        for (std::size_t k = 0; k < channel->deviceCount(); ++k) {
            double& slot = seconds[deviceTypeName(channel->deviceTypes()[k])];
            auto timed = std::make_unique<TimedDevice>(channel->device(k).paramCount, slot);
            TimedDevice& wrapper = *timed;
            wrapper.inner = channel->replaceDevice(k, std::move(timed));
        }
    }
    std::vector<std::int16_t> region(2 * kPassFrames);
    const double start = threadCpuSeconds();
    for (std::int64_t done = 0; done < frames; done += kPassFrames) song.render(region.data(), kPassFrames);
    total = threadCpuSeconds() - start;
    return seconds;
}

// Runs another build's render_bench on the song and reads its one-thread
// processor time: the median line of this benchmark, or the first
// "processor X s" of a build from before it had one.
// The binary is started with an argument vector, not through a shell, so no
// character of its path or of the song file's is taken as a command.
double otherProcessorSeconds(const std::string& binary, const BenchSong& bench) {
    std::filesystem::path file;
    if (!bench.bytes.empty()) {
        file = std::filesystem::temp_directory_path() / ("render_bench_" + std::to_string(getpid()) + ".bin");
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bench.bytes.data()),
                                                   static_cast<std::streamsize>(bench.bytes.size()));
    }
    std::string songArgument = file.string();
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    if (!file.empty()) argv.push_back(songArgument.data());
    argv.push_back(nullptr);

    double seconds = -1.0;
    int fds[2];
    if (pipe(fds) == 0) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        pid_t child = 0;
        const int spawned = posix_spawnp(&child, binary.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (FILE* output = fdopen(fds[0], "r")) {
            char line[512];
            double median = -1.0, first = -1.0;
            while (std::fgets(line, sizeof line, output)) {
                if (const char* at = std::strstr(line, "1 thread:  processor ")) {
                    std::sscanf(at, "1 thread:  processor %lf", &median);
                } else if (const char* plain = std::strstr(line, "processor "); plain && first < 0.0) {
                    std::sscanf(plain, "processor %lf", &first);
                }
            }
            seconds = median >= 0.0 ? median : first;
            std::fclose(output);
        } else {
            close(fds[0]);
        }
        if (spawned == 0) waitpid(child, nullptr, 0);
        else std::fprintf(stderr, "render_bench: cannot start %s: %s\n", binary.c_str(), std::strerror(spawned));
    }
    if (!file.empty()) std::filesystem::remove(file);
    return seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Noise on a shared machine only ever adds time, so the fastest round of each
// kind is the closest to what the work itself takes.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// "0.512..0.571": the lowest and the highest.
std::string spread(const std::vector<double>& v) {
    return std::to_string(*std::min_element(v.begin(), v.end())).substr(0, 5) + ".." +
           std::to_string(*std::max_element(v.begin(), v.end())).substr(0, 5);
}

void report(const BenchSong& bench, int rounds, const std::string& compare) {
    double musicSeconds = 0.0;
    renderLength(bench, musicSeconds);
    std::printf("%s: %.2f s of music, passes of %d frames\n", bench.name.c_str(), musicSeconds, kPassFrames);
    std::vector<double> cpu1, wall1, cpu2, wall2, ratio, other;
    for (int r = 0; r < rounds; ++r) {
        const Timing one = timeRender(bench, 1);
        const Timing two = timeRender(bench, 2);
        cpu1.push_back(one.processor), wall1.push_back(one.wall);
        cpu2.push_back(two.processor), wall2.push_back(two.wall);
        ratio.push_back(two.wall / one.wall);
        if (!compare.empty()) other.push_back(otherProcessorSeconds(compare, bench));
        std::printf("  round %d: 1 thread processor %.2f s wall %.2f s; 2 threads processor %.2f s wall %.2f s "
                    "(wall ratio %.3f)",
                    r + 1, one.processor, one.wall, two.processor, two.wall, two.wall / one.wall);
        if (!compare.empty()) std::printf("; other build processor %.2f s", other.back());
        std::printf("\n");
    }
    std::printf("  1 thread:  processor %.2f s = %.4f of real time, wall %.2f s = %.4f (medians)\n", median(cpu1),
                median(cpu1) / musicSeconds, median(wall1), median(wall1) / musicSeconds);
    std::printf("  2 threads: processor %.2f s = %.4f of real time, wall %.2f s = %.4f (medians)\n", median(cpu2),
                median(cpu2) / musicSeconds, median(wall2), median(wall2) / musicSeconds);
    std::printf("  2 threads' wall / 1 thread's: median %.3f, spread %s\n", median(ratio), spread(ratio).c_str());
    std::printf("  fastest rounds: 1 thread processor %.2f s, wall %.2f s; 2 threads wall %.2f s; "
                "2 threads' wall / 1 thread's %.3f",
                fastest(cpu1), fastest(wall1), fastest(wall2), fastest(wall2) / fastest(wall1));
    if (!compare.empty() && fastest(other) > 0.0) {
        std::printf("; other build processor %.2f s, 1 thread / other build %.3f", fastest(other),
                    fastest(cpu1) / fastest(other));
    }
    std::printf("\n");
    if (!compare.empty()) {
        std::vector<double> ratios;
        for (std::size_t r = 0; r < other.size(); ++r) ratios.push_back(cpu1[r] / other[r]);
        std::printf("  processor, 1 thread / other build: median %.3f, spread %s (other median %.2f s)\n",
                    median(ratios), spread(ratios).c_str(), median(other));
    }
    double total = 0.0;
    const std::map<std::string, double> shares = deviceShares(bench, total);
    double devices = 0.0;
    std::printf("  processor share by device type (1 thread, %.2f s):", total);
    for (const auto& [type, seconds] : shares) {
        std::printf(" %s %.1f %%", type.c_str(), 100.0 * seconds / total);
        devices += seconds;
    }
    std::printf("; the rest %.1f %%\n", 100.0 * (total - devices) / total);
    std::printf("  peak resident memory so far %.1f MB\n", peakMegabytes());

    // After the peak is read: these hold two renders of the song at once.
    std::vector<double> turnRatio;
    for (int r = 0; r < rounds; ++r) turnRatio.push_back(twoThreadRatioInTurns(bench));
    std::printf("  2 threads' wall / 1 thread's in turns of %d calls:", kTurnCalls);
    for (const double t : turnRatio) std::printf(" %.3f", t);
    std::printf("; median %.3f\n", median(turnRatio));
}

// What the machine itself costs two threads: one one-thread render alone,
// then two of them at once on two threads, each with its own song (nothing
// shared), in alternation. Two threads of one song share one render's work
// between two busy processors, so they can hardly take less than half of
// what two such renders take side by side.
void reportSideBySide(const BenchSong& bench, int rounds) {
    std::printf("%s, side by side:\n", bench.name.c_str());
    std::vector<double> slowdown, alones, boths, turnSlowdown;
    for (int r = 0; r < rounds; ++r) {
        const double alone = timeRender(bench, 1).wall;
        const double start = wallSeconds();
        std::thread other([&bench] { timeRender(bench, 1); });
        timeRender(bench, 1);
        other.join();
        const double both = wallSeconds() - start;
        slowdown.push_back(both / alone);
        alones.push_back(alone);
        boths.push_back(both);
        turnSlowdown.push_back(sideBySideSlowdownInTurns(bench));
        std::printf("  round %d: one render alone %.2f s, two at once %.2f s (x%.3f, in turns x%.3f)\n", r + 1, alone,
                    both, both / alone, turnSlowdown.back());
    }
    std::printf("  two separate renders at once / one alone: median %.3f, so two threads' wall / one thread's "
                "can hardly fall below %.3f here\n",
                median(slowdown), median(slowdown) / 2);
    std::printf("  the same in turns of %d calls: median %.3f, spread %s (floor %.3f)\n", kTurnCalls,
                median(turnSlowdown), spread(turnSlowdown).c_str(), median(turnSlowdown) / 2);
    const double fastestAlone = fastest(alones);
    const double fastestBoth = fastest(boths);
    std::printf("  fastest rounds: alone %.2f s, two at once %.2f s (x%.3f, floor %.3f)\n", fastestAlone, fastestBoth,
                fastestBoth / fastestAlone, fastestBoth / fastestAlone / 2);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<BenchSong> songs{{"embedded song", {}}};
    std::vector<std::filesystem::path> sampleDirs;
    std::string compare;
    int rounds = 3;
    bool sideBySide = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            const bool hasValue = i + 1 < argc;
            if (arg == "--song" && hasValue) {
                const std::filesystem::path path = argv[++i];
                std::ifstream in(path, std::ios::binary);
                if (!in) throw std::runtime_error("cannot read " + path.string());
                std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
                if (path.extension() == ".txt") {
                    bytes =
                        songtext::compileSong(std::string(bytes.begin(), bytes.end()), path, readingFiles(sampleDirs))
                            .bytes;
                }
                songs.push_back({path.filename().string(), std::move(bytes)});
            } else if (arg == "-I" && hasValue) {
                sampleDirs.emplace_back(argv[++i]);
            } else if (arg == "--compare" && hasValue) {
                compare = argv[++i];
            } else if (arg == "--side-by-side") {
                sideBySide = true;
            } else if (arg == "--rounds" && hasValue) {
                rounds = std::max(1, std::atoi(argv[++i]));
            } else {
                std::fprintf(stderr,
                             "usage: render_bench [--song FILE]... [--rounds N] [--compare BIN] [--side-by-side] "
                             "[-I DIR]...\n");
                return 2;
            }
        }
        for (const BenchSong& song : songs) report(song, rounds, compare);
        if (sideBySide) {
            for (const BenchSong& song : songs) reportSideBySide(song, rounds);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "render_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
