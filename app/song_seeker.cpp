// The seeking thread: the snapshot table, the background render that fills it, and seeks served from it.
#include "app/song_seeker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/signals.h"
#include "app/thread_priority.h"
#include "engine/song.h"

namespace synthplay {

namespace {

// Silent renders go in pieces of this many frames: a newer request is seen
// between two of them, a stop between two devices of one; no longer than
// the audio thread's pieces, so a stop comes as soon for a costly song.
constexpr int kSilentPieceFrames = 256;
constexpr auto kOfferPoll = std::chrono::milliseconds(2);
// A version held for a frame goes on offer this many seconds of song before it.
constexpr std::int64_t kOfferLead = 1;

}  // namespace

SongSeeker::SongSeeker(PlayerSong& player, std::int32_t sampleRate, bool peaksWanted)
    : player(player), rate(sampleRate), peaksWanted(peaksWanted), thread([this] { run(); }) {}

SongSeeker::~SongSeeker() { stop(); }

void SongSeeker::stop() {
    {
        const std::lock_guard<std::mutex> hold(lock);
        stopping.store(true);
    }
    wake.notify_all();
    // At a low priority on a busy machine the thread might wait long for the
    // processor to see the request: it ends at the ordinary priority.
    if (const std::int64_t id = threadId.load(); id != 0) restoreThreadPriority(id);
    if (thread.joinable()) thread.join();
}

void SongSeeker::follow(const SongBytes& bytes, std::int64_t end) {
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (bytes == source) return;
        source = bytes;
        endFrame = end;
        ++generation;
    }
    wake.notify_all();
}

void SongSeeker::seek(std::int64_t frame, std::int64_t takeOverAt) {
    {
        const std::lock_guard<std::mutex> hold(lock);
        request = Request{std::max<std::int64_t>(frame, 0), takeOverAt};
        pending = true;
        requests.fetch_add(1, std::memory_order_release);
    }
    wake.notify_all();
}

bool SongSeeker::busy() const {
    const std::lock_guard<std::mutex> hold(lock);
    return pending || serving;
}

std::string SongSeeker::memoryText() const {
    const std::lock_guard<std::mutex> hold(lock);
    const auto held = static_cast<std::size_t>(std::count(taken.begin(), taken.end(), true));
    char text[128];
    std::snprintf(text, sizeof text, "snapshots %zu every %lld s, %.1f MB of %zu MB", held,
                  static_cast<long long>(rate > 0 ? interval / rate : 0),
                  static_cast<double>(held * stateBytes) / (1 << 20), kSnapshotMemoryLimit >> 20);
    return text;
}

std::unique_ptr<Song> SongSeeker::build(const SongBytes& bytes) const {
    return std::make_unique<Song>(std::span<const std::uint8_t>(*bytes));
}

// Sizes the table for a song of these bytes: a snapshot every
// kSnapshotSeconds, or further apart when that many would pass the limit.
void SongSeeker::plan(Song& song) {
    const std::lock_guard<std::mutex> hold(lock);
    stateBytes = std::max<std::size_t>(song.stateSize(), 1);
    const std::size_t fitting = std::max<std::size_t>(kSnapshotMemoryLimit / stateBytes, 1);
    const std::int64_t wanted = std::max<std::int64_t>(endFrame / (std::int64_t{kSnapshotSeconds} * rate) + 1, 1);
    const auto count = static_cast<std::int64_t>(std::min<std::size_t>(fitting, static_cast<std::size_t>(wanted)));
    interval = std::int64_t{kSnapshotSeconds} * rate;
    if (wanted > count) interval = (endFrame + count - 1) / count;
    snapshots.clear();
    snapshots.resize(static_cast<std::size_t>(count));
    taken.assign(static_cast<std::size_t>(count), false);
}

bool SongSeeker::interrupted(std::uint64_t expected, bool yieldToRequests) const {
    if (stopping.load()) return true;
    const std::lock_guard<std::mutex> hold(lock);
    return generation != expected || (yieldToRequests && pending);
}

bool SongSeeker::renderTo(Song& song, std::int64_t target, std::uint64_t expected, bool yieldToRequests) {
    std::int16_t scratch[2 * kSilentPieceFrames];
    song.setCancelFlag(&stopping);
    for (;;) {
        if (interrupted(expected, yieldToRequests)) return false;
        const std::int64_t at = song.position();
        if (at % interval == 0) {
            const auto k = static_cast<std::size_t>(at / interval);
            if (k < taken.size() && !taken[k]) {
                // Copied outside the lock: only this thread touches the states.
                song.saveState(snapshots[k]);
                const std::lock_guard<std::mutex> hold(lock);
                taken[k] = true;
            }
        }
        if (at >= target) break;
        // Pieces end on the snapshot frames, so each is met exactly.
        const std::int64_t nextSnapshot = (at / interval + 1) * interval;
        const int frames =
            static_cast<int>(std::min({std::int64_t{kSilentPieceFrames}, target - at, nextSnapshot - at}));
        if (!song.render(scratch, frames)) return false;
    }
    song.setCancelFlag(nullptr);
    return true;
}

void SongSeeker::run() {
    StopSignals::blockInThisThread();
    threadId.store(currentThreadId());
    // Below the audio thread and the player's render threads: the background
    // render only uses time they leave.
    lowerThisThreadPriority();
    std::uint64_t planned = 0;  // the generation the table is sized for
    while (!stopping.load()) {
        SongBytes bytes;
        std::uint64_t now = 0;
        Request asked;
        bool hasRequest = false;
        {
            std::unique_lock<std::mutex> hold(lock);
            bytes = source;
            now = generation;
            if (pending) {
                asked = request;
                pending = false;
                hasRequest = true;
                serving = true;
            }
        }
        if (!bytes) {
            std::unique_lock<std::mutex> hold(lock);
            wake.wait(hold, [this] { return stopping.load() || source != nullptr; });
            continue;
        }
        try {
            if (planned != now) {
                scout = build(bytes);
                plan(*scout);
                planned = now;
            }
            if (hasRequest) {
                serve(asked, bytes, now);
                const std::lock_guard<std::mutex> hold(lock);
                serving = false;
                continue;
            }
            if (scoutAhead(bytes, now)) continue;
        } catch (const std::exception&) {
            // Bytes that loaded once load again; should they not (memory),
            // seeking stays where it is and the song plays on.
            const std::lock_guard<std::mutex> hold(lock);
            serving = false;
        }
        std::unique_lock<std::mutex> hold(lock);
        wake.wait(hold, [&] { return stopping.load() || pending || generation != now; });
    }
}

// The background render one step further: false once every snapshot is taken.
bool SongSeeker::scoutAhead(const SongBytes&, std::uint64_t now) {
    if (!scout) return false;
    const std::int64_t last = (static_cast<std::int64_t>(taken.size()) - 1) * interval;
    if (scout->position() >= last) {
        scout.reset();
        return false;
    }
    renderTo(*scout, std::min((scout->position() / interval + 1) * interval, last), now, true);
    return true;
}

void SongSeeker::serve(Request asked, const SongBytes& bytes, std::uint64_t now) {
    std::unique_ptr<Song> song = build(bytes);
    // The nearest snapshot at or before the frame.
    std::size_t from = std::min(static_cast<std::size_t>(asked.frame / interval), taken.size() - 1);
    while (from > 0 && !taken[from]) --from;
    if (taken[from]) song->restoreState(snapshots[from]);
    if (!renderTo(*song, asked.frame, now, true)) return;

    // The audio thread gives it the playing song's mutes when it swaps it in.
    auto version = std::make_unique<SongVersion>(std::move(song), peaksWanted);
    version->fromStart = true;
    version->source = bytes;
    SongVersion* const offer = version.get();
    if (asked.takeOverAt >= 0) {
        // The audio thread ends its pieces at the frame from now on; the
        // version goes on offer only shortly before, so that a reloaded
        // version finds the place free the rest of the time.
        player.takeOverAt.store(asked.takeOverAt, std::memory_order_release);
        while (player.position.load(std::memory_order_acquire) < asked.takeOverAt - kOfferLead * rate) {
            if (interrupted(now, true)) {
                player.takeOverAt.store(-1, std::memory_order_release);
                return;
            }
            std::this_thread::sleep_for(kOfferPoll);
        }
    }
    // One offer at a time: wait for the place, unless something newer comes.
    for (;;) {
        if (interrupted(now, true)) {
            player.takeOverAt.store(-1, std::memory_order_release);
            return;
        }
        player.heldOffer.store(asked.takeOverAt >= 0 ? offer : nullptr, std::memory_order_release);
        SongVersion* expected = nullptr;
        if (player.offered.compare_exchange_strong(expected, offer, std::memory_order_acq_rel)) break;
        std::this_thread::sleep_for(kOfferPoll);
    }
    version.release();
    for (;;) {
        if (player.current.load(std::memory_order_acquire) == offer) break;
        if (stopping.load()) return;  // a version left on offer is the player's to free
        if (interrupted(now, true)) {
            // Withdrawn, unless the audio thread has just taken it.
            SongVersion* expected = offer;
            if (player.offered.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) {
                player.takeOverAt.store(-1, std::memory_order_release);
                player.heldOffer.store(nullptr, std::memory_order_release);
                delete offer;
                return;
            }
        }
        std::this_thread::sleep_for(kOfferPoll);
    }
    landedAt.store(asked.frame, std::memory_order_release);
    landed.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace synthplay
