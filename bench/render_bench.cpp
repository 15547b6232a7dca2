// Offline render timing: how much of one core the song needs, in total and channel by channel.
//
//   render_bench [--channels] [SONG.bin]
//
// Renders the song (the embedded one unless a file is given) from the start to
// two seconds past its last event, in passes of 1024 frames as the player
// would, and reports processor and wall-clock time as fractions of the music's
// length. With --channels it times each channel's pass separately instead,
// showing where the time goes.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "data/embedded_song.h"
#include "engine/device_registry.h"
#include "engine/song.h"
#include "engine/song_data.h"

using namespace synthplay;

namespace {

constexpr int kPassFrames = 1024;

double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string chainText(const Channel& channel) {
    std::string text;
    for (DeviceType type : channel.deviceTypes) text += (text.empty() ? "" : " ") + std::string(deviceTypeName(type));
    return text.empty() ? "-" : text;
}

}  // namespace

int main(int argc, char** argv) {
    bool perChannel = false;
    std::vector<std::uint8_t> file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--channels") {
            perChannel = true;
        } else if (file.empty()) {
            std::ifstream in(arg, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "render_bench: cannot read %s\n", arg.c_str());
                return 1;
            }
            file.assign(std::istreambuf_iterator<char>(in), {});
        } else {
            std::fprintf(stderr, "usage: render_bench [--channels] [SONG.bin]\n");
            return 2;
        }
    }
    const std::span<const std::uint8_t> data = file.empty() ? embeddedSong() : std::span<const std::uint8_t>(file);

    try {
        SongData parsed = parseSongData(data);
        const std::int64_t lastEvent = lastEventFrame(parsed);
        Song song(std::move(parsed));
        Mixer& mixer = song.mixer();
        const std::int64_t total = lastEvent + 2 * static_cast<std::int64_t>(song.sampleRate());
        const double musicSeconds = static_cast<double>(total) / song.sampleRate();

        std::vector<std::int16_t> region(2 * kPassFrames);
        std::vector<double> channelSeconds(mixer.channels.size(), 0.0);
        const double cpuStart = cpuSeconds();
        const double wallStart = wallSeconds();
        for (std::int64_t done = 0; done < total; done += kPassFrames) {
            if (!perChannel) {
                song.render(region.data(), kPassFrames);
                continue;
            }
            for (std::size_t c = 0; c < mixer.channels.size(); ++c) {
                const double start = cpuSeconds();
                mixer.channels[c]->process(kPassFrames);
                channelSeconds[c] += cpuSeconds() - start;
            }
        }
        const double cpu = cpuSeconds() - cpuStart;
        const double wall = wallSeconds() - wallStart;

        std::printf("rendered %.2f s of music (last event at %.2f s) in passes of %d frames\n", musicSeconds,
                    static_cast<double>(lastEvent) / song.sampleRate(), kPassFrames);
        std::printf("processor %.2f s = %.3f of real time; wall clock %.2f s = %.3f\n", cpu, cpu / musicSeconds, wall,
                    wall / musicSeconds);
        if (perChannel) {
            std::printf("\nchannel  processor s  of real time  devices\n");
            for (std::size_t c = 0; c < mixer.channels.size(); ++c) {
                std::printf("%7zu  %11.2f  %12.4f  %s\n", c, channelSeconds[c], channelSeconds[c] / musicSeconds,
                            chainText(*mixer.channels[c]).c_str());
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "render_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
