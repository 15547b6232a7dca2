// The player's main thread: start-up, the page cycle, the key loop and shutdown.
#include "app/player.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "app/audio_device.h"
#include "app/audio_output.h"
#include "app/signals.h"
#include "app/terminal.h"
#include "app/thread_pool.h"
#include "data/pages.h"
#include "engine/song.h"

namespace synthplay {

namespace {

// Cursor home, then erase the whole screen.
constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";

// The key loop's period while no input arrives; it also bounds how late a
// signal or an Escape timeout is noticed.
constexpr int kPollMilliseconds = 10;

volatile std::sig_atomic_t continuedAfterStop = 0;

extern "C" void onContinue(int) { continuedAfterStop = 1; }

// While the player runs, SIGCONT asks for the keyboard mode again (the
// terminating signals are StopSignals'). The previous handler comes back on
// destruction.
class PlayerSignals {
public:
    PlayerSignals() {
        continuedAfterStop = 0;
        struct sigaction action{};
        action.sa_handler = onContinue;
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: a signal cuts the key loop's wait short.
        sigaction(SIGCONT, &action, &previous);
    }
    ~PlayerSignals() { sigaction(SIGCONT, &previous, nullptr); }
    PlayerSignals(const PlayerSignals&) = delete;
    PlayerSignals& operator=(const PlayerSignals&) = delete;

private:
    struct sigaction previous;
};

// Writes all of `text` to standard output; failures are ignored, the music
// goes on without a screen.
void writeText(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

class PageCycle {
public:
    // Clears the screen and shows the next page: 1, 2, ... 8, then 1 again.
    void showNext() {
        writeText(kClearScreen);
        writeText(kPages[static_cast<std::size_t>(index)]);
        index = (index + 1) % kPageCount;
    }

private:
    int index = 0;  // the page the next showNext() prints
};

KeyDecoder::Millis nowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Turns pages on Space until Escape, a stop signal, or the end of terminal
// input. Without a terminal only a signal ends it. Says once on standard error
// when the song cannot keep up.
void runKeyLoop(RawKeyboard& keyboard, PageCycle& pages, PlaybackStats& stats, const std::string& songName) {
    KeyDecoder decoder;
    std::uint8_t input[64];
    // True when the key ends the loop.
    auto handle = [&pages](std::optional<Key> key) {
        if (key == Key::Space) pages.showNext();
        return key == Key::Escape;
    };
    while (StopSignals::caught() == 0) {
        if (stats.takeFallingBehind())
            std::fprintf(stderr, "synthplay: %s: %s\n", songName.c_str(), stats.fallingBehindMessage().c_str());
        if (!keyboard.active()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliseconds));
            continue;
        }
        if (continuedAfterStop) {
            continuedAfterStop = 0;
            keyboard.reapply();
        }
        const std::optional<int> got = keyboard.read(input, kPollMilliseconds);
        if (!got) return;
        const KeyDecoder::Millis now = nowMillis();
        for (int i = 0; i < *got; ++i)
            if (handle(decoder.feed(input[i], now))) return;
        for (std::optional<Key> key = decoder.expire(now); key; key = decoder.expire(now))
            if (handle(key)) return;
    }
}

}  // namespace

int runPlayer(std::span<const std::uint8_t> songBytes, const std::string& songName, bool printStats) {
    const StopSignals stopSignals;
    // The render threads outlive the song that uses them.
    ThreadPool renderThreads(ThreadPool::machineThreads());
    auto song = std::make_unique<Song>(songBytes);
    song->setTaskRunner(&renderThreads);
    PlayerSong player(*song);
    OutputRing ring(song->sampleRate());
    std::string whyNoSound;
    std::unique_ptr<AudioDevice> device = openSdlAudioDevice(ring, whyNoSound);
    const bool silent = !device;
    if (silent) device = openSilentAudioDevice(ring);
    // Silence until `playing` is set: the ring's first second is heard as is.
    AudioThread audio(player, ring);

    const PlayerSignals signals;
    StopSignals::restoreTerminalOnFault();
    RawKeyboard keyboard;
    PageCycle pages;
    pages.showNext();
    // Under the title page, so that the clearing of the screen does not wipe it.
    if (silent)
        std::fprintf(stderr, "synthplay: no audio device could be opened (%s); playing %s without sound\n",
                     whyNoSound.c_str(), songName.c_str());
    {
        const std::lock_guard<std::mutex> hold(player.lock);
        player.playing = true;
    }

    runKeyLoop(keyboard, pages, ring.stats, songName);

    writeText(kClearScreen);
    writeText(kFarewell);
    audio.stop();
    song.reset();
    if (printStats) std::fprintf(stderr, "synthplay: %s: %s\n", songName.c_str(), ring.stats.summary(ring.sampleRate).c_str());
    return exitStatusForSignal(StopSignals::caught());
}

}  // namespace synthplay
