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
#include "app/terminal.h"
#include "data/pages.h"
#include "engine/song.h"

namespace synthplay {

namespace {

// Cursor home, then erase the whole screen.
constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";

// The key loop's period while no input arrives; it also bounds how late a
// signal or an Escape timeout is noticed.
constexpr int kPollMilliseconds = 10;

volatile std::sig_atomic_t quitRequested = 0;
volatile std::sig_atomic_t continuedAfterStop = 0;

extern "C" void onQuitSignal(int) { quitRequested = 1; }
extern "C" void onContinue(int) { continuedAfterStop = 1; }

// While the player runs: SIGINT (Ctrl-C), SIGTERM and SIGHUP end it the same
// clean way as Escape; SIGCONT asks for the keyboard mode again; a closed
// standard output does not kill the process (SIGPIPE ignored). The previous
// handlers come back on destruction.
class PlayerSignals {
public:
    PlayerSignals() {
        quitRequested = 0;
        continuedAfterStop = 0;
        for (std::size_t i = 0; i < kHandled; ++i) {
            struct sigaction action{};
            action.sa_handler = handlerFor(kSignals[i]);
            sigemptyset(&action.sa_mask);
            // No SA_RESTART: a signal cuts the key loop's wait short.
            sigaction(kSignals[i], &action, &previous[i]);
        }
    }
    ~PlayerSignals() {
        for (std::size_t i = 0; i < kHandled; ++i) sigaction(kSignals[i], &previous[i], nullptr);
    }
    PlayerSignals(const PlayerSignals&) = delete;
    PlayerSignals& operator=(const PlayerSignals&) = delete;

private:
    static constexpr std::size_t kHandled = 5;
    static constexpr int kSignals[kHandled] = {SIGINT, SIGTERM, SIGHUP, SIGCONT, SIGPIPE};

    static void (*handlerFor(int signal))(int) {
        if (signal == SIGCONT) return onContinue;
        if (signal == SIGPIPE) return SIG_IGN;
        return onQuitSignal;
    }

    struct sigaction previous[kHandled];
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

// Turns pages on Space until Escape, a quit signal, or the end of terminal
// input. Without a terminal only a signal ends it.
void runKeyLoop(RawKeyboard& keyboard, PageCycle& pages) {
    KeyDecoder decoder;
    std::uint8_t input[64];
    // True when the key ends the loop.
    auto handle = [&pages](std::optional<Key> key) {
        if (key == Key::Space) pages.showNext();
        return key == Key::Escape;
    };
    while (!quitRequested) {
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

int runPlayer(std::span<const std::uint8_t> songBytes, const std::string& songName,
              const std::optional<WatchedSong>& watched) {
    auto song = std::make_unique<Song>(songBytes);
    PlayerSong player(*song);
    OutputRing ring(song->sampleRate());
    std::string whyNoSound;
    std::unique_ptr<AudioDevice> device = openSdlAudioDevice(ring, whyNoSound);
    const bool silent = !device;
    if (silent) device = openSilentAudioDevice(ring);
    // Silence until `playing` is set: the ring's first second is heard as is.
    AudioThread audio(player, ring);
    // Watching from before the title page: a save made once it shows is seen.
    std::unique_ptr<LiveReload> reload;
    if (watched)
        reload = std::make_unique<LiveReload>(player, song, *watched, [](const std::string& line) {
            std::fprintf(stderr, "synthplay: %s\n", line.c_str());
        });

    const PlayerSignals signals;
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

    runKeyLoop(keyboard, pages);
    reload.reset();

    writeText(kClearScreen);
    writeText(kFarewell);
    audio.stop();
    song.reset();
    return 0;
}

}  // namespace synthplay
