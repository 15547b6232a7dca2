// The reloading thread: a saved song loaded, caught up silently with the playing position, and offered to the audio thread.
#include "app/live_reload.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "app/signals.h"
#include "app/song_file.h"
#include "app/thread_priority.h"
#include "core/utf8_path.h"
#include "engine/song.h"
#include "songtext/song_text.h"

namespace synthplay {

namespace {

using Clock = std::chrono::steady_clock;

// The catch-up renders in passes of this many frames, like an offline render.
constexpr int kCatchUpFrames = 1024;

// How often the thread looks at its stop request while no save comes.
constexpr int kWatchPollMilliseconds = 50;

// Saves closer together than this are taken as one: an editor may close the
// file more than once while it saves.
constexpr int kSettleMilliseconds = 30;
constexpr int kMaxSettleRounds = 10;

// How often an offered version is looked at while the audio thread decides.
constexpr auto kOfferPoll = std::chrono::milliseconds(2);

// A stopped reloader is waited for this long at most; a reload still busy then
// is left to end on its own.
constexpr auto kJoinWait = std::chrono::milliseconds(20);

// "1:02.5" for a position in frames.
std::string minutesAndSeconds(std::int64_t frames, std::int32_t rate) {
    const double seconds = static_cast<double>(frames) / rate;
    const long minutes = static_cast<long>(seconds / 60.0);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%04.1f", minutes, seconds - 60.0 * static_cast<double>(minutes));
    return text;
}

enum class CatchUp { Swapped, TooSlow, SavedAgain, Stopped };

// `remark` after the first line of `news`: it belongs to the news as a whole,
// so it stays with the headline when only that is shown.
std::string withRemark(const std::string& news, const std::string& remark) {
    const std::size_t lineEnd = news.find('\n');
    if (lineEnd == std::string::npos) return news + remark;
    return news.substr(0, lineEnd) + remark + news.substr(lineEnd);
}

}  // namespace

// What the reloading thread shares with the player. The thread holds it too,
// so a reload abandoned at exit finishes with its own state intact.
struct LiveReload::Shared {
    Shared(PlayerSong& player, std::int32_t rate, WatchedSong watched, bool peaksWanted, Report report)
        : player(player), rate(rate), watched(std::move(watched)), peaksWanted(peaksWanted), report(std::move(report)),
          watch(pathFromUtf8(this->watched.path)), followed(this->watched.files) {
        watch.follow(followed);
    }

    // Runs `touch` (which reaches the player or the report) unless the
    // reloader was stopped; the player never waits on more than one touch.
    template <typename Touch>
    bool attached(Touch touch) {
        const std::lock_guard<std::mutex> hold(gate);
        if (detached) return false;
        touch();
        return true;
    }
    void tell(const std::string& news, bool problem = true) {
        attached([&] { report(news, problem); });
    }
    // What the watch had to say besides saves: files gone and back.
    void tellNotes() {
        for (const WatchNote& note : watch.takeNotes()) tell(note.text, note.problem);
    }

    void run();
    void reload();
    CatchUp catchUp(std::unique_ptr<SongVersion>& version, double& load);

    PlayerSong& player;
    const std::int32_t rate;
    const WatchedSong watched;
    const bool peaksWanted;
    const Report report;
    FileWatch watch;
    std::vector<std::filesystem::path> followed;  // the song's files besides itself
    std::atomic<bool> stopping{false};
    std::atomic<bool> finished{false};
    std::mutex gate;
    bool detached = false;  // under `gate`
};

LiveReload::LiveReload(PlayerSong& player, std::int32_t sampleRate, WatchedSong watched, bool peaksWanted,
                       Report report)
    : shared(std::make_shared<Shared>(player, sampleRate, std::move(watched), peaksWanted, std::move(report))),
      thread([state = shared] {
          state->run();
          state->finished.store(true);
      }) {}

LiveReload::~LiveReload() { stop(); }

void LiveReload::stop() {
    if (!thread.joinable()) return;
    {
        const std::lock_guard<std::mutex> hold(shared->gate);
        shared->detached = true;
        shared->stopping.store(true);
    }
    const Clock::time_point until = Clock::now() + kJoinWait;
    while (!shared->finished.load() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (shared->finished.load()) thread.join();
    else thread.detach();
}

void LiveReload::Shared::run() {
    StopSignals::blockInThisThread();
    // The catch-up may render minutes of song; on a machine with few cores it
    // must yield to the audio thread, whose lateness is heard.
    lowerThisThreadPriority();
    while (!stopping.load()) {
        const bool saved = watch.waitForSave(kWatchPollMilliseconds);
        if (saved) {
            for (int i = 0; i < kMaxSettleRounds && watch.waitForSave(kSettleMilliseconds); ++i) {
            }
        }
        tellNotes();
        if (saved && !stopping.load()) reload();
    }
}

void LiveReload::Shared::reload() {
    for (;;) {
        std::unique_ptr<SongVersion> version;
        try {
            const SongSource source = SongSource::open(watched.path, watched.sampleDirs, watched.presetDirs);
            // From now on exactly the files this version is made of.
            followed.clear();
            for (const std::string& file : source.inputFiles()) followed.push_back(pathFromUtf8(file));
            watch.follow(followed);
            version = std::make_unique<SongVersion>(buildSong(source, parseSong(source)), peaksWanted);
            version->source = std::make_shared<const std::vector<std::uint8_t>>(source.bytes().begin(), source.bytes().end());
        } catch (const songtext::TextError& e) {
            // The files read before the error are followed too: fixing a new
            // include is seen.
            for (const std::filesystem::path& file : e.filesRead)
                if (std::find(followed.begin(), followed.end(), file) == followed.end()) followed.push_back(file);
            watch.follow(followed);
            tell(withRemark(e.what(), " (the previous version plays on)"));
            return;
        } catch (const std::exception& e) {
            tell(withRemark(e.what(), " (the previous version plays on)"));
            return;
        }
        if (version->song->sampleRate() != rate) {
            tell(watched.path + ": the new version's rate " + std::to_string(version->song->sampleRate()) +
                 " Hz differs from the " + std::to_string(rate) +
                 " Hz being played; restart to hear it (the previous version plays on)");
            return;
        }
        double load = 0.0;
        switch (catchUp(version, load)) {
            case CatchUp::Swapped:
                attached([&] {
                    const std::int64_t at = player.position.load(std::memory_order_acquire);
                    report(watched.path + ": reloaded, playing on from " + minutesAndSeconds(at, rate), false);
                });
                return;
            case CatchUp::TooSlow: {
                char figure[32];
                std::snprintf(figure, sizeof figure, "%.2f", load);
                tell(watched.path + ": the new version did not catch up with the playing position within " +
                     std::to_string(kCatchUpLimit.count() / 1000) + " s (render load " + figure +
                     "); the previous version plays on");
                return;
            }
            case CatchUp::SavedAgain:
                continue;  // the newer save is loaded instead
            case CatchUp::Stopped:
                return;
        }
    }
}

CatchUp LiveReload::Shared::catchUp(std::unique_ptr<SongVersion>& version, double& load) {
    Song& song = *version->song;
    const Clock::time_point start = Clock::now();
    double renderSeconds = 0.0;
    std::int64_t renderedFrames = 0;
    std::int16_t scratch[2 * kCatchUpFrames];
    const auto tooLate = [&] {
        if (Clock::now() - start <= kCatchUpLimit) return false;
        load = renderedFrames > 0 ? renderSeconds / (static_cast<double>(renderedFrames) / rate) : 0.0;
        return true;
    };
    for (;;) {
        song.setCancelFlag(&stopping);
        if (stopping.load()) return CatchUp::Stopped;
        if (watch.waitForSave(0)) return CatchUp::SavedAgain;
        std::int64_t target = 0;
        if (!attached([&] { target = player.position.load(std::memory_order_acquire); })) return CatchUp::Stopped;

        // The player went back (a seek, a loop): a song renders only forwards,
        // so the version is loaded afresh and catches up from its start.
        if (target < song.position()) return CatchUp::SavedAgain;
        if (target - song.position() <= kSwapSlackFrames) {
            // The audio thread renders the last frames and swaps, or hands
            // the version back when the song has moved too far meanwhile.
            song.setCancelFlag(nullptr);
            SongVersion* const offer = version.release();
            // One offer at a time: a seek's version may hold the place.
            bool placed = false;
            if (!attached([&] {
                    SongVersion* none = nullptr;
                    placed = player.offered.compare_exchange_strong(none, offer, std::memory_order_acq_rel);
                })) {
                delete offer;
                return CatchUp::Stopped;
            }
            if (!placed) {
                version.reset(offer);
                std::this_thread::sleep_for(kOfferPoll);
                continue;
            }
            bool swapped = false;
            bool back = false;
            while (!swapped && !back) {
                std::this_thread::sleep_for(kOfferPoll);
                const bool inTouch = attached([&] {
                    swapped = player.current.load(std::memory_order_acquire) == offer;
                    if (!swapped && player.handedBack.load(std::memory_order_acquire) == offer) {
                        version.reset(player.handedBack.exchange(nullptr, std::memory_order_acq_rel));
                        back = true;
                    } else if (!swapped && tooLate()) {
                        // Withdrawn, unless the audio thread has just taken it.
                        SongVersion* expected = offer;
                        if (player.offered.compare_exchange_strong(expected, nullptr)) {
                            version.reset(offer);
                            back = true;
                        }
                    }
                });
                // A version left on offer is the player's to free.
                if (!inTouch) return CatchUp::Stopped;
            }
            if (swapped) return CatchUp::Swapped;
            if (tooLate()) return CatchUp::TooSlow;
            continue;
        }
        if (tooLate()) return CatchUp::TooSlow;
        const int frames = static_cast<int>(std::min<std::int64_t>(kCatchUpFrames, target - song.position()));
        const Clock::time_point before = Clock::now();
        if (!song.render(scratch, frames)) return CatchUp::Stopped;
        renderSeconds += std::chrono::duration<double>(Clock::now() - before).count();
        renderedFrames += frames;
    }
}

}  // namespace synthplay
