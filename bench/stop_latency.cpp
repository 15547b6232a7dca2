// How long `synthplay play` takes to end on heavy songs once Escape, q or a signal arrives.
//   stop_latency [--tries N] [--delays 1,2,8,12] [--methods escape,q,term,int,hup,quit] [--program PATH]
// Each try starts the player in a pseudo-terminal on a song far slower than
// real time (without a sound card: the player plays on silently), waits the
// delay, asks it to stop and times the moment until the process has ended.
// Prints the median and the worst of the tries for every song, delay and way.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/audio_output.h"
#include "engine/song.h"
#include "engine/song_data.h"

using namespace synthplay;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// `synths` FM synths per channel, each holding 256 notes at once (its whole
// voice pool), on `channels` channels mixed by a master.
std::vector<std::uint8_t> heavySong(int channels, int synths) {
    SongData song;
    song.tempo = 120;
    song.sampleRate = 44100;
    song.channels.resize(static_cast<std::size_t>(channels) + 1);
    for (int c = 0; c < channels; ++c) {
        ChannelData& channel = song.channels[static_cast<std::size_t>(c)];
        for (int s = 0; s < synths; ++s) channel.devices.push_back(DeviceEntry{DeviceType::FmSynth, {}, 0});
        for (int note = 0; note < 256; ++note) channel.events.push_back(NoteEvent{0, NoteEvent::NoteOn, note, 127});
        song.channels.back().routes.push_back(ChannelRoute{c, 0, 1.0f});
    }
    return encodeSongData(song);
}

// The longest one device works before the player sees a stop request: one
// piece of kPieceFrames with all 256 voices sounding, for each instrument.
void printDevicePieces() {
    constexpr int kPieceFrames = kMaxPieceFrames;  // the audio thread's piece
    const std::pair<const char*, DeviceType> kinds[] = {
        {"FmSynth", DeviceType::FmSynth}, {"AnalogSynth", DeviceType::AnalogSynth}, {"Sampler", DeviceType::Sampler}};
    for (const auto& [name, type] : kinds) {
        SongData data;
        data.tempo = 120;
        data.sampleRate = 44100;
        data.channels.resize(1);
        data.channels[0].devices.push_back(DeviceEntry{type, {}, 0});
        for (int note = 0; note < 256; ++note) data.channels[0].events.push_back(NoteEvent{0, NoteEvent::NoteOn, note, 127});
        Song song(encodeSongData(data));
        std::vector<std::int16_t> pcm(2 * kPieceFrames);
        double worst = 0.0;
        for (int piece = 0; piece < 20; ++piece) {
            const Clock::time_point start = Clock::now();
            song.render(pcm.data(), kPieceFrames);
            worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::printf("one %s piece of %d frames, 256 notes: worst of 20 %.1f ms\n", name, kPieceFrames, worst);
    }
}

struct Method {
    std::string name;
    std::string key;  // typed into the terminal, or
    int signalNumber;  // sent
};

// Reads whatever the player has drawn, so it never waits on a full terminal.
void drain(int master) {
    char chunk[65536];
    while (::read(master, chunk, sizeof chunk) > 0) {
    }
}

// Seconds from the stop request to the end of the process; negative when it
// did not end within the limit (it is then killed).
double timeOneStop(const std::string& program, const fs::path& song, double delaySeconds, const Method& method) {
    int master = -1;
    winsize size{24, 80, 0, 0};
    const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
    if (child == 0) {
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        ::execl(program.c_str(), program.c_str(), "play", song.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    const Clock::time_point started = Clock::now();
    while (Clock::now() - started < std::chrono::duration<double>(delaySeconds)) {
        drain(master);
        ::usleep(5000);
    }
    const Clock::time_point asked = Clock::now();
    if (method.signalNumber != 0) ::kill(child, method.signalNumber);
    else if (::write(master, method.key.data(), method.key.size()) < 0) std::perror("write");
    int status = 0;
    double seconds = -1.0;
    while (Clock::now() - asked < std::chrono::seconds(300)) {
        drain(master);
        if (::waitpid(child, &status, WNOHANG) == child) {
            seconds = std::chrono::duration<double>(Clock::now() - asked).count();
            break;
        }
        ::usleep(200);
    }
    if (seconds < 0.0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ::close(master);
    return seconds;
}

std::vector<double> parseList(const std::string& text) {
    std::vector<double> values;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) values.push_back(std::stod(item));
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    int tries = 20;
    std::vector<double> delays{1, 2, 8, 12};
    std::string methodNames = "escape,q,term";
    std::string program = SYNTHPLAY_PROGRAM;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--tries") tries = std::atoi(argv[i + 1]);
        else if (option == "--delays") delays = parseList(argv[i + 1]);
        else if (option == "--methods") methodNames = argv[i + 1];
        else if (option == "--program") program = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: %s [--tries N] [--delays S,S,...] [--methods escape,q,term,int,hup,quit] [--program PATH]\n", argv[0]);
            return 2;
        }
    }
    const Method all[] = {{"escape", "\x1b", 0},       {"q", "q", 0},           {"term", "", SIGTERM},
                          {"int", "", SIGINT},         {"hup", "", SIGHUP},     {"quit", "", SIGQUIT}};
    std::vector<Method> methods;
    for (const Method& m : all)
        if (("," + methodNames + ",").find("," + m.name + ",") != std::string::npos) methods.push_back(m);

    printDevicePieces();
    const fs::path dir = fs::temp_directory_path() / ("synthplay-stop-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct Heavy {
        const char* name;
        int channels, synths;
    };
    const Heavy songs[] = {{"240 FM synths x 256 notes, 1 channel", 1, 240},
                           {"24 FM synths x 256 notes, 1 channel", 1, 24},
                           {"6 channels x 4 FM synths x 256 notes", 6, 4}};
    std::printf("%-40s %6s %-7s %10s %10s  (%d tries)\n", "song", "delay", "stop", "median ms", "worst ms", tries);
    for (const Heavy& heavy : songs) {
        const fs::path song = dir / (std::to_string(heavy.channels) + "x" + std::to_string(heavy.synths) + ".bin");
        const std::vector<std::uint8_t> bytes = heavySong(heavy.channels, heavy.synths);
        std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        for (const double delay : delays) {
            for (const Method& method : methods) {
                std::vector<double> ms;
                int lost = 0;
                for (int t = 0; t < tries; ++t) {
                    const double seconds = timeOneStop(program, song, delay, method);
                    if (seconds < 0.0) ++lost;
                    else ms.push_back(seconds * 1000.0);
                }
                std::sort(ms.begin(), ms.end());
                const double median = ms.empty() ? 0.0 : ms[ms.size() / 2];
                const double worst = ms.empty() ? 0.0 : ms.back();
                std::printf("%-40s %5.0fs %-7s %10.1f %10.1f%s\n", heavy.name, delay, method.name.c_str(), median, worst,
                            lost > 0 ? ("  (" + std::to_string(lost) + " did not end within 300 s)").c_str() : "");
                std::fflush(stdout);
            }
        }
    }
    fs::remove_all(dir);
    return 0;
}
