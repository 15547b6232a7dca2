// The player's main thread: start-up, the screen, the key loop, the end of the song and shutdown.
#include "app/player.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "app/audio_device.h"
#include "app/audio_output.h"
#include "app/command_error.h"
#include "app/console.h"
#include "app/level_meters.h"
#include "app/message_text.h"
#include "app/player_screen.h"
#include "app/session_log.h"
#include "app/signals.h"
#include "app/song_seeker.h"
#include "app/terminal.h"
#include "lib/thread_pool.h"
#include "data/pages.h"
#include "engine/song.h"
#include "lib/song_length.h"

namespace synthplay {

namespace {

// The screen is redrawn this often; meters read their peaks at the same pace.
// Between redraws the key loop sleeps until a key arrives, a signal cuts the
// wait short or a key's timing runs out (an Escape, a space, a channel number).
constexpr int kDrawMilliseconds = 100;
// Without a terminal, a progress line this often.
constexpr int kProgressMilliseconds = 5000;
// A channel number being typed is taken after this long without a key.
constexpr int kEntryTimeoutMilliseconds = 1500;

using Clock = std::chrono::steady_clock;

std::int64_t millisSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A channel number typed after m (mute) or s (solo).
struct ChannelEntry {
    char command = '\0';  // 'm' or 's'; '\0' while nothing is being typed
    std::string digits;
    std::int64_t lastKeyMs = 0;
};

// What the render thread had done at one moment: it is heard one ring cycle
// (one second) later.
struct Snapshot {
    std::int64_t timeMs;
    std::int64_t renderedFrames;
    std::vector<float> peaks;
};

class Player {
public:
    Player(std::span<const std::uint8_t> songBytes, const PlayerOptions& options)
        : options(options),
          drawing(standardOutputIsTerminal()),
          sourceBytes(std::make_shared<const std::vector<std::uint8_t>>(songBytes.begin(), songBytes.end())),
          // Without a screen nothing shows the meters: only the position is kept.
          shared(std::make_unique<SongVersion>(newSong(), drawing)),
          ring(shared.song->sampleRate()),
          sessionLog(stderr, drawing, options.logFile) {
        shared.version->source = sourceBytes;
        followNewVersion();
        const std::int32_t rate = ring.sampleRate;
        if (options.loopRegion) {
            loopFrom = positionFrame(options.loopRegion->from, rate, tempo, "--loop");
            loopTo = positionFrame(options.loopRegion->to, rate, tempo, "--loop");
            if (loopTo <= loopFrom) {
                throw CommandError(kExitUsage, "--loop " + options.loopRegion->from.text + "-" +
                                                   options.loopRegion->to.text + " (" + howRead(options.loopRegion->from) +
                                                   ", " + howRead(options.loopRegion->to) + "): the region ends before it starts");
            }
            if (loopFrom >= endFrames)
                throw CommandError(kExitUsage, pastTheEnd("--loop", options.loopRegion->from, endFrames, rate,
                                                          options.displayName) + barHint(options.loopRegion->from));
        } else if (options.loop && options.watched) {
            // The whole song, in every version: to its end and its tail.
            loopFrom = 0;
            loopTo = -1;
        }
        if (options.start) {
            startFrame = positionFrame(*options.start, rate, tempo, "--start");
            if (startFrame >= endFrames)
                throw CommandError(kExitUsage, pastTheEnd("--start", *options.start, endFrames, rate, options.displayName) +
                                                   barHint(*options.start));
        } else if (loopFrom > 0) {
            startFrame = loopFrom;
        }
    }

    int run() {
        const StopSignals stopSignals;
        std::string whyNoSound;
        std::unique_ptr<AudioDevice> device = openSdlAudioDevice(ring, options.deviceName, options.latencyMs, whyNoSound);
        // A device asked for by name is not replaced by silence.
        if (!device && !options.deviceName.empty()) {
            throw CommandError(kExitFailure, "audio device '" + options.deviceName + "': " + whyNoSound +
                                                 " (see synthplay play --list-devices)");
        }
        if (!device) device = openSilentAudioDevice(ring);
        // Silence until `playing` is set: the ring's first second is heard as is.
        AudioThread audio(shared, ring);
        seeker = std::make_unique<SongSeeker>(shared, ring.sampleRate, drawing);
        seeker->follow(followed->source, endFrames);
        // A start further on is a seek that must land before playing starts.
        if (startFrame > 0) seeker->seek(startFrame);
        // Watching from before the first page: a save made once it shows is seen.
        std::unique_ptr<LiveReload> reload;
        if (options.watched) {
            reload = std::make_unique<LiveReload>(shared, ring.sampleRate, *options.watched, drawing,
                                                  [this](const std::string& news, bool problem) {
                                                      const std::lock_guard<std::mutex> hold(reloadLock);
                                                      if (reloadNews.size() < kMaxNewsWaiting)
                                                          reloadNews.push_back({news, problem});
                                                  });
        }

        ConsoleEvents consoleEvents;
        StopSignals::restoreTerminalOnFault();
        RawKeyboard keyboard;
        if (drawing) screen.emplace();
        if (options.showPages) showNextPage();
        if (!whyNoSound.empty()) {
            const std::string message = "no audio device could be opened (" + whyNoSound + "); playing without sound";
            // On screen it goes in the status line; the page stays as it is.
            if (drawing) setStatus(message, 0);
            sessionLog.add(options.displayName + ": " + message, true);
        }
        start = Clock::now();
        if (startFrame == 0) shared.playing.store(true, std::memory_order_release);
        keyLoop(keyboard, consoleEvents);
        // A reload under way is abandoned, not waited for.
        if (reload) reload->stop();

        if (screen) screen->farewell(kFarewell);
        else writeText(kFarewell);
        audio.stop();
        // Once the audio thread is gone the seeker has the processor to itself.
        seeker->stop();
        device->leaveAtExit();
        screen.reset();
        sessionLog.finish();
        if (options.printStats) {
            std::fprintf(stderr, "synthplay: %s: %s; %s\n", printableMessage(options.displayName).c_str(),
                         ring.stats.summary(ring.sampleRate).c_str(), seeker->memoryText().c_str());
        }
        return exitStatusForSignal(StopSignals::caught());
    }

private:
    // Reads keys, redraws and watches the song's end until one of them says stop.
    void keyLoop(RawKeyboard& keyboard, ConsoleEvents& events) {
        KeyDecoder decoder(keyboard.input());
        std::uint8_t input[64];
        std::int64_t nextDraw = 0;
        while (StopSignals::caught() == 0 && !finished) {
            if (keyboard.active() && events.takeContinued()) {
                keyboard.reapply();
            }
            if (events.takeResized()) {
                if (screen) screen->invalidate();
                nextDraw = 0;
            }
            const int waitMs = millisUntilDue(decoder, nextDraw);
            std::optional<int> got = 0;
            if (keyboard.active()) got = keyboard.read(input, waitMs);
            else StopSignals::waitForStop(waitMs);
            if (!got) return;
            const KeyDecoder::Millis now = millisSince(start);
            bool changed = false;
            for (int i = 0; i < *got && !finished; ++i) {
                if (const std::optional<Key> key = decoder.feed(input[i], now)) changed |= handle(*key, now);
            }
            for (std::optional<Key> key = decoder.expire(now); key && !finished; key = decoder.expire(now))
                changed |= handle(*key, now);
            if (entry.command != '\0' && now - entry.lastKeyMs >= kEntryTimeoutMilliseconds) {
                applyEntry(now);
                changed = true;
            }
            if (changed || now >= nextDraw) {
                tick(now);
                nextDraw = now + kDrawMilliseconds;
            }
        }
    }

    // How long the key loop may sleep: until the next redraw or until a key
    // waiting on its timing is due, whichever comes first.
    int millisUntilDue(const KeyDecoder& decoder, std::int64_t nextDraw) const {
        std::int64_t due = nextDraw;
        if (const std::optional<KeyDecoder::Millis> expiry = decoder.nextExpiry()) due = std::min(due, *expiry);
        if (entry.command != '\0') due = std::min(due, entry.lastKeyMs + kEntryTimeoutMilliseconds);
        return static_cast<int>(std::clamp<std::int64_t>(due - millisSince(start), 0, kDrawMilliseconds));
    }

    // Returns true when the screen should show the change at once.
    bool handle(Key key, std::int64_t nowMs) {
        followNewVersion();
        const char typed = keyCharacter(key);
        if (entry.command != '\0') {
            entry.lastKeyMs = nowMs;
            if (typed >= '0' && typed <= '9') {
                entry.digits += typed;
                // Take the number as soon as no further digit could make a channel.
                if (std::stoll(entry.digits) * 10 >= channelCount() || entry.digits.size() > 6) applyEntry(nowMs);
                else setStatus(entryPrompt(), nowMs);
                return true;
            }
            if (key == Key::Enter) {
                applyEntry(nowMs);
                return true;
            }
            if (key == Key::Escape) {
                entry = {};
                status.clear();
                return true;
            }
            applyEntry(nowMs);  // any other key ends the entry, then acts as itself
        }
        if (key == Key::Escape || typed == 'q' || typed == 'Q') {
            finished = true;
            return false;
        }
        if (key == Key::Space && options.showPages) {
            showNextPage();
            return true;
        }
        if ((key == Key::Space || typed == 'p' || typed == 'P') && startFrame == 0) {
            paused = !paused;
            shared.playing.store(!paused, std::memory_order_release);
            return true;
        }
        if (key == Key::Left || key == Key::Right || key == Key::Home || typed == '[' || typed == ']') {
            seekBy(key, typed, nowMs);
            return true;
        }
        if (typed == 'm' || typed == 's') {
            entry = {typed, "", nowMs};
            setStatus(entryPrompt(), nowMs);
            return true;
        }
        return false;
    }

    // ← → five seconds, [ ] a bar, Home the start; from where the last seek
    // asked for while one is under way, else from what is heard.
    void seekBy(Key key, char typed, std::int64_t nowMs) {
        if (!seeker || startFrame > 0) return;
        const std::int32_t rate = ring.sampleRate;
        const std::int64_t from = seekTarget >= 0 ? seekTarget : heardFrames;
        std::int64_t to = 0;
        if (key == Key::Left || key == Key::Right) {
            to = from + (key == Key::Left ? -5 : 5) * static_cast<std::int64_t>(rate);
        } else if (typed == '[' || typed == ']') {
            if (tempo <= 0) {
                setStatus("no tempo: no bars to seek by", nowMs);
                return;
            }
            // The bar holding `from`, then the one before or after it.
            const double barFrames = kBeatsPerBar * 60.0 * rate / tempo;
            const std::int64_t bar = static_cast<std::int64_t>(std::floor(static_cast<double>(from) / barFrames + 1e-9));
            to = barStartFrame(bar + (typed == '[' ? -1 : 1));
        }
        to = std::clamp<std::int64_t>(to, 0, std::max<std::int64_t>(endFrames - 1, 0));
        seekTarget = to;
        seekLanded = seeker->landedCount();
        seeker->seek(to);
        setStatus("seeking to " + positionText(to), nowMs);
    }

    // The first frame of bar `bar` (from 0), exactly as --start barN:1 reads it.
    std::int64_t barStartFrame(std::int64_t bar) const {
        if (bar < 0) return 0;
        return bar * kBeatsPerBar * 60 * static_cast<std::int64_t>(ring.sampleRate) / tempo;
    }

    // "1:05.250 (frame 2877525, bar 28:2)".
    std::string positionText(std::int64_t frame) const {
        std::string text = clockText(frame, ring.sampleRate) + " (frame " + std::to_string(frame);
        if (tempo > 0) text += ", bar " + formatBarBeat(frame, ring.sampleRate, tempo);
        return text + ")";
    }

    // A seek swapped in: the status line says where it landed. The loop
    // asks for its next turn as soon as the last one has been taken.
    void followSeeks(std::int64_t nowMs) {
        if (!seeker) return;
        const std::uint64_t landed = seeker->landedCount();
        if (startFrame > 0 && landed > 0) {
            startFrame = 0;
            shared.playing.store(!paused, std::memory_order_release);
        }
        if (seekTarget >= 0 && landed != seekLanded && seeker->landedFrame() == seekTarget) {
            setStatus("at " + positionText(seekTarget) + "; " + seeker->memoryText(), nowMs);
            seekTarget = -1;
        }
        if (loopTo != 0 && startFrame == 0 && seekTarget < 0 && !seeker->busy()) {
            const std::int64_t end = loopTo > 0 ? loopTo : endFrames;
            seeker->seek(loopFrom, end);
        }
    }

    std::string entryPrompt() const {
        return std::string(entry.command == 'm' ? "mute" : "solo") + " channel (0.." +
               std::to_string(channelCount() - 1) + ", Enter" + (entry.command == 's' ? " alone: all on" : "") +
               "): " + entry.digits + "_";
    }

    void applyEntry(std::int64_t nowMs) {
        const ChannelEntry done = entry;
        entry = {};
        const int count = channelCount();
        if (done.digits.empty()) {
            if (done.command == 's') {
                setSolo(-1);
                setStatus("every channel on", nowMs);
            } else {
                status.clear();
            }
            return;
        }
        const long long channel = std::stoll(done.digits);
        if (channel >= count) {
            setStatus("no channel " + done.digits + " (0.." + std::to_string(count - 1) + ")", nowMs);
            return;
        }
        const int c = static_cast<int>(channel);
        if (done.command == 'm') {
            muted[static_cast<std::size_t>(c)] = !muted[static_cast<std::size_t>(c)];
            soloed = -1;
            send({muted[static_cast<std::size_t>(c)] ? SongControl::Kind::Mute : SongControl::Kind::Unmute, c});
            setStatus(channelTitle(c) + (muted[static_cast<std::size_t>(c)] ? " muted" : " on"), nowMs);
        } else {
            setSolo(soloed == c ? -1 : c);
            setStatus(soloed < 0 ? "every channel on" : channelTitle(c) + " solo", nowMs);
        }
    }

    // "channel 3", or "channel 3 (lead)" when it has a name.
    std::string channelTitle(int c) const {
        const auto index = static_cast<std::size_t>(c);
        const std::string name = index < channelNames.size() ? channelNames[index] : "";
        return "channel " + std::to_string(c) + (name.empty() ? "" : " (" + name + ")");
    }

    // Solo `channel`, or -1: every channel on. The audio thread works out
    // which channels that mutes; the screen shows them once it has.
    void setSolo(int channel) {
        soloed = channel;
        send({channel < 0 ? SongControl::Kind::AllOn : SongControl::Kind::Solo, std::max(channel, 0)});
    }

    // A control for the audio thread, taken between two pieces of its work.
    void send(const SongControl& control) {
        if (shared.controls.push(control)) ++controlsSent;
    }

    // The channels of the version the screen and the keys follow.
    int channelCount() const { return static_cast<int>(muted.size()); }

    // The mutes as the audio thread last published them, once it has applied
    // every control sent (until then the screen shows what was asked for).
    void readMutes() {
        if (shared.controlsApplied.load(std::memory_order_acquire) != controlsSent) return;
        const int count = std::min(followed->channelCount, channelCount());
        for (int c = 0; c < count; ++c) muted[static_cast<std::size_t>(c)] = followed->mutes[c].load(std::memory_order_relaxed);
    }

    // Where the song's events end, and where playing stops (the release tail after).
    void measureLength() {
        lengthFrames = followed->lastEventFrame;
        endFrames = defaultEnd(lengthFrames);
    }
    std::int64_t defaultEnd(std::int64_t lastEvent) const {
        bool capped = false;
        return defaultRenderFrames(lastEvent, ring.sampleRate, 0, capped);
    }

    // A version swapped in by the audio thread (a reload, or the loop's fresh
    // start): what the screen and the keys know of the song's channels follows
    // it, and playing ends where it ends. The one it replaced is freed here.
    void followNewVersion() {
        delete shared.retired.exchange(nullptr, std::memory_order_acq_rel);
        SongVersion* const now = shared.current.load(std::memory_order_acquire);
        if (now == followed) {
            readMutes();
            return;
        }
        followed = now;
        tempo = now->tempo;
        // A reloaded version brings its bytes: seeks and loops build on them.
        if (seeker && now->source) seeker->follow(now->source, defaultEnd(now->lastEventFrame));
        channelNames = now->song->names().channels;
        measureLength();
        const int count = now->channelCount;
        if (count != channelCount()) {
            muted.assign(static_cast<std::size_t>(count), false);
            ballistics.assign(static_cast<std::size_t>(count), MeterBallistics{});
            for (Snapshot& s : pending) s.peaks.resize(static_cast<std::size_t>(count), 0.0f);
            if (soloed >= count) soloed = -1;
        }
        readMutes();
    }

    void showNextPage() {
        const std::string_view page = kPages[static_cast<std::size_t>(pageIndex)];
        pageIndex = (pageIndex + 1) % kPageCount;
        if (screen) screen->showPage(page);
        else writeText(page);
    }

    // Every redraw: the meters' news, the end of the song, the screen.
    void tick(std::int64_t nowMs) {
        followNewVersion();
        renderRunner.observeLoad(ring.stats.renderLoad.load(std::memory_order_relaxed));
        LevelMeters& meters = *followed->meters;
        Snapshot taken{nowMs, meters.renderedFrames(), std::vector<float>(ballistics.size())};
        meters.take(taken.peaks);
        pending.push_back(std::move(taken));
        // What the render thread did one ring cycle ago is what is heard now.
        std::vector<float> heardPeaks(ballistics.size(), 0.0f);
        while (!pending.empty() && pending.front().timeMs <= nowMs - kRingMilliseconds) {
            heardFrames = pending.front().renderedFrames;
            for (std::size_t c = 0; c < heardPeaks.size(); ++c) heardPeaks[c] = std::max(heardPeaks[c], pending.front().peaks[c]);
            pending.erase(pending.begin());
        }
        const double seconds = static_cast<double>(nowMs - lastTickMs) / 1000.0;
        lastTickMs = nowMs;
        for (std::size_t c = 0; c < ballistics.size(); ++c) ballistics[c].update(heardPeaks[c], seconds);

        followSeeks(nowMs);
        if (!options.showPages) watchTheEnd();
        const PlayerView shown = view(nowMs);
        if (screen) {
            screen->draw(shown);
        } else if (nowMs >= nextProgressMs) {
            nextProgressMs = nowMs + kProgressMilliseconds;
            writeText(progressLine(shown) + "\n");
        }
    }

    // A song file ends once its end has been heard, or starts again: a fresh
    // version from the start, with the channels muted as they are, offered to
    // the audio thread.
    void watchTheEnd() {
        if (loopTo != 0) return;  // the seeker loops
        if (options.loop && followed->meters->renderedFrames() >= endFrames) {
            if (restartOffered == nullptr) {
                auto fresh = std::make_unique<SongVersion>(newSong(), drawing);
                for (int c = 0; c < std::min(fresh->channelCount, channelCount()); ++c)
                    fresh->song->setChannelMuted(c, muted[static_cast<std::size_t>(c)]);
                fresh->fromStart = true;
                fresh->source = sourceBytes;
                SongVersion* none = nullptr;
                if (shared.offered.compare_exchange_strong(none, fresh.get(), std::memory_order_acq_rel))
                    restartOffered = fresh.release();
            }
            return;
        }
        if (followed == restartOffered) restartOffered = nullptr;
        if (!options.loop && heardFrames >= endFrames) finished = true;
    }

    // A song built from the bytes, rendering on the player's threads.
    std::unique_ptr<Song> newSong() {
        auto built = std::make_unique<Song>(std::span<const std::uint8_t>(*sourceBytes));
        built->setTaskRunner(&renderRunner);
        return built;
    }

    // A message in the status line, from `nowMs` on, for kMessageMilliseconds.
    void setStatus(std::string message, std::int64_t nowMs) {
        status = printableMessage(message);
        statusSetMs = nowMs;
    }

    // A message while it is fresh (the channel being typed for as long as
    // it is typed); otherwise how the renderer keeps up, always current.
    std::string statusLine(std::int64_t nowMs) {
        std::vector<News> arrived;
        {
            const std::lock_guard<std::mutex> hold(reloadLock);
            arrived.swap(reloadNews);
        }
        // Each replaces the one before on screen; every one reaches the log.
        for (const News& news : arrived) {
            if (drawing) setStatus(news.text, nowMs);
            sessionLog.add(news.text, news.problem);
        }
        if (ring.stats.takeFallingBehind()) {
            fallingBehind = true;
            sessionLog.add(options.displayName + ": " + ring.stats.fallingBehindMessage(), true);
        }
        if (entry.command != '\0' || (!status.empty() && nowMs - statusSetMs < kMessageMilliseconds)) return status;
        status.clear();
        char health[160];
        std::snprintf(health, sizeof health, "render load %.2f, underruns %lld%s",
                      ring.stats.renderLoad.load(std::memory_order_relaxed),
                      static_cast<long long>(ring.stats.underruns.load(std::memory_order_relaxed)),
                      fallingBehind ? ": the song needs more processor time than it plays for; it will stutter" : "");
        return health;
    }

    PlayerView view(std::int64_t nowMs) {
        PlayerView v;
        v.name = printableMessage(options.displayName);
        v.positionFrames = heardFrames;
        v.lengthFrames = lengthFrames;
        v.sampleRate = ring.sampleRate;
        v.tempo = tempo;
        v.paused = paused;
        v.pages = options.showPages;
        for (std::size_t c = 0; c < ballistics.size(); ++c) {
            v.channels.push_back({ballistics[c].levelDb(), ballistics[c].holdDb(), muted[c],
                                  c < channelNames.size() ? channelNames[c] : std::string()});
        }
        v.status = statusLine(nowMs);
        return v;
    }

    static constexpr std::int64_t kRingMilliseconds = 1000;
    // A message stays in the status line this long; then the render load.
    static constexpr std::int64_t kMessageMilliseconds = 10000;

    // --- the song and what the audio thread shares ---
    const PlayerOptions options;
    const bool drawing;  // standard output is a terminal
    const SongBytes sourceBytes;  // the song's bytes, shared with the versions built from them
    // The render threads outlive every song that uses them; a song's passes
    // use the helpers only while its render load asks for them.
    ThreadPool renderThreads{ThreadPool::machineThreads(), std::chrono::microseconds(0),
                             StopSignals::blockInThisThread};
    LoadSpreadThreads renderRunner{renderThreads};
    PlayerSong shared;
    OutputRing ring;
    std::int64_t lengthFrames = 0;  // to the last event
    std::int64_t endFrames = 0;     // the last event plus the release tail
    // The version the fields below describe (the main thread's view; the
    // audio thread may have swapped in another since).
    SongVersion* followed = nullptr;
    SongVersion* restartOffered = nullptr;  // the loop's fresh start, until it plays
    std::uint64_t controlsSent = 0;
    std::int32_t tempo = 0;

    // --- what the screen shows ---
    std::vector<MeterBallistics> ballistics;
    std::vector<bool> muted;
    std::vector<std::string> channelNames;  // the song's, or empty
    int soloed = -1;
    // The main thread's copy of `playing` (it alone changes it).
    bool paused = false;
    std::vector<Snapshot> pending;  // not heard yet
    std::int64_t heardFrames = 0;
    std::string status;
    std::int64_t statusSetMs = 0;
    bool fallingBehind = false;
    ChannelEntry entry;
    // What the reloading thread had to say, until the screen takes it.
    struct News {
        std::string text;
        bool problem;
    };
    std::mutex reloadLock;
    std::vector<News> reloadNews;
    // Taken ten times a second; a flood beyond this between two looks is dropped.
    static constexpr std::size_t kMaxNewsWaiting = 64;
    SessionLog sessionLog;
    int pageIndex = 0;

    // --- the terminal and time ---
    std::optional<TerminalScreen> screen;
    Clock::time_point start = Clock::now();
    std::int64_t lastTickMs = 0;
    std::int64_t nextProgressMs = 0;
    bool finished = false;

    // --- seeking and the loop region ---
    std::unique_ptr<SongSeeker> seeker;
    std::int64_t seekTarget = -1;  // the frame a seek under way goes to
    std::uint64_t seekLanded = 0;  // the seeker's count of landed seeks when it was asked
    std::int64_t startFrame = 0;   // a start further on, until it has landed (playing waits for it)
    // The loop region: [loopFrom, loopTo), loopTo −1 for the song's end, 0 without a region.
    std::int64_t loopFrom = 0;
    std::int64_t loopTo = 0;
};

}  // namespace

int runPlayer(std::span<const std::uint8_t> songBytes, const PlayerOptions& options) {
    Player player(songBytes, options);
    return player.run();
}

}  // namespace synthplay
