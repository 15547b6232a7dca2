// The catch-up render, the swap under the player's lock, and the thread that reloads a saved song.
#include "app/live_reload.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "app/song_file.h"
#include "engine/song.h"

namespace synthplay {

namespace {

// The catch-up renders in passes of this many frames, like an offline render.
constexpr int kCatchUpFrames = 1024;

// A song that renders faster than real time closes the distance to the
// playing song by that factor each round; this many rounds reach any song
// that renders twice as fast as it plays.
constexpr int kMaxChaseRounds = 32;

// How often the thread looks at its stop request while no save comes.
constexpr int kWatchPollMilliseconds = 50;

// Saves closer together than this are taken as one: an editor may close the
// file more than once while it saves.
constexpr int kSettleMilliseconds = 30;
constexpr int kMaxSettleRounds = 10;

// The scheduling weight of the reloading thread: well below the player's.
constexpr int kBackgroundNice = 10;

std::int64_t playingPosition(PlayerSong& player) {
    const std::lock_guard<std::mutex> hold(player.lock);
    return player.song->position();
}

// Renders `song` silently up to `target` frames; false when cancelled.
bool renderUpTo(Song& song, std::int64_t target, std::int16_t* scratch) {
    while (song.position() < target) {
        const int frames = static_cast<int>(std::min<std::int64_t>(kCatchUpFrames, target - song.position()));
        if (!song.render(scratch, frames)) return false;
    }
    return true;
}

// "1:02.5" for a position in frames.
std::string minutesAndSeconds(std::int64_t frames, std::int32_t rate) {
    const double seconds = static_cast<double>(frames) / rate;
    const long minutes = static_cast<long>(seconds / 60.0);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%04.1f", minutes, seconds - 60.0 * static_cast<double>(minutes));
    return text;
}

}  // namespace

std::unique_ptr<Song> catchUpAndSwap(PlayerSong& player, std::unique_ptr<Song>& playing, std::unique_ptr<Song> fresh,
                                     const std::atomic<bool>& cancel) {
    std::int16_t scratch[2 * kCatchUpFrames];
    fresh->setCancelFlag(&cancel);
    for (int round = 0; round < kMaxChaseRounds; ++round) {
        const std::int64_t target = playingPosition(player);
        if (target - fresh->position() <= kSwapSlackFrames) break;
        if (!renderUpTo(*fresh, target, scratch)) return nullptr;
    }

    const std::lock_guard<std::mutex> hold(player.lock);
    if (!renderUpTo(*fresh, player.song->position(), scratch)) return nullptr;
    // From here the audio thread renders it, and only quitting stops that.
    fresh->setCancelFlag(nullptr);
    // A mute silences a channel's output after its work, so setting them now
    // leaves the caught-up state as it is.
    fresh->setTaskRunner(player.song->taskRunner());
    const int kept = std::min(fresh->channelCount(), player.song->channelCount());
    for (int c = 0; c < kept; ++c) fresh->setChannelMuted(c, player.song->channelMuted(c));
    player.song = fresh.get();
    playing.swap(fresh);
    return fresh;
}

LiveReload::LiveReload(PlayerSong& player, std::unique_ptr<Song>& playing, WatchedSong watched, Report report)
    : player(player),
      playing(playing),
      watched(std::move(watched)),
      report(std::move(report)),
      watch(this->watched.path),
      thread([this] { run(); }) {}

LiveReload::~LiveReload() { stop(); }

void LiveReload::stop() {
    stopping.store(true);
    if (thread.joinable()) thread.join();
}

void LiveReload::run() {
    // The catch-up may render minutes of song; on a machine with few cores it
    // must yield to the audio thread, whose lateness is heard.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice);
    while (!stopping.load()) {
        if (!watch.waitForSave(kWatchPollMilliseconds)) continue;
        for (int i = 0; i < kMaxSettleRounds && watch.waitForSave(kSettleMilliseconds); ++i) {
        }
        if (!stopping.load()) reload();
    }
}

void LiveReload::reload() {
    std::unique_ptr<Song> fresh;
    try {
        const SongSource source = SongSource::open(watched.path, watched.sampleDirs, watched.presetDirs);
        fresh = buildSong(source, parseSong(source));
    } catch (const std::exception& e) {
        report(std::string(e.what()) + " (the previous version plays on)");
        return;
    }
    const std::int32_t rate = [this] {
        const std::lock_guard<std::mutex> hold(player.lock);
        return player.song->sampleRate();
    }();
    if (fresh->sampleRate() != rate) {
        report(watched.path + ": the new version's rate " + std::to_string(fresh->sampleRate()) +
               " Hz differs from the " + std::to_string(rate) +
               " Hz being played; restart to hear it (the previous version plays on)");
        return;
    }
    const std::unique_ptr<Song> replaced = catchUpAndSwap(player, playing, std::move(fresh), stopping);
    if (!replaced) return;
    report(watched.path + ": reloaded, playing on from " + minutesAndSeconds(replaced->position(), rate));
}

}  // namespace synthplay
