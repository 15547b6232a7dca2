// Seeking in the player: snapshots of the song every few seconds of song time and silent renders from the nearest one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/audio_output.h"
#include "engine/song_state.h"

namespace synthplay {

// The bytes a song version was built from, shared by every version built from them.
using SongBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// A background thread that keeps snapshots of the song (engine/song_state.h)
// at every kSnapshotSeconds of song time, found by rendering the song
// silently ahead of the listener at a low priority, and answers a seek: a
// new version of the song built from the same bytes, set to the nearest
// snapshot at or before the frame asked for, rendered silently from there to
// exactly that frame, and offered to the audio thread, which swaps it in
// between two pieces (PlayerSong::takeOverAt can hold the swap back to an
// exact frame: the end of a loop). All snapshots together stay within
// kSnapshotMemoryLimit: a song whose state is too large for one every
// kSnapshotSeconds up to its end keeps them further apart.
class SongSeeker {
public:
    static constexpr int kSnapshotSeconds = 10;
    static constexpr std::size_t kSnapshotMemoryLimit = std::size_t{256} << 20;

    // `player` must have versions and outlive the seeker; the versions it
    // makes measure peaks when `peaksWanted`. It renders on its own thread
    // alone: a version it offers takes the player's render threads when it
    // is swapped in.
    SongSeeker(PlayerSong& player, std::int32_t sampleRate, bool peaksWanted);
    ~SongSeeker();
    SongSeeker(const SongSeeker&) = delete;
    SongSeeker& operator=(const SongSeeker&) = delete;

    // The bytes the playing version was built from and where the song ends
    // (snapshots are taken up to there). New bytes (a reload) forget the
    // snapshots of the old ones. Called by the main thread.
    void follow(const SongBytes& bytes, std::int64_t endFrame);

    // A version at `frame` to take over as soon as it is ready, or once the
    // playing song reaches `takeOverAt` (−1: at once), with the channels
    // muted as the playing song's are then. A request replaces one not yet
    // swapped in.
    void seek(std::int64_t frame, std::int64_t takeOverAt = -1);

    // Counts the seeks swapped in; the frame of the last one.
    std::uint64_t landedCount() const { return landed.load(std::memory_order_acquire); }
    std::int64_t landedFrame() const { return landedAt.load(std::memory_order_acquire); }
    // Whether a seek waits to be offered or swapped in.
    bool busy() const;

    // "snapshots 3 every 10 s, 3.6 MB of 256 MB": what the snapshots hold.
    std::string memoryText() const;

    // Ends the thread (within one device's work of a render).
    void stop();

private:
    struct Request {
        std::int64_t frame = -1;
        std::int64_t takeOverAt = -1;
    };
    void run();
    void serve(Request request, const SongBytes& bytes, std::uint64_t generation);
    bool scoutAhead(const SongBytes& bytes, std::uint64_t generation);
    // Renders `song` silently to `target`, saving the snapshots on the way
    // and at `target`; false
    // when stopped, superseded by a newer request, or the bytes changed.
    bool renderTo(Song& song, std::int64_t target, std::uint64_t generation, bool yieldToRequests);
    void plan(Song& song);
    std::unique_ptr<Song> build(const SongBytes& bytes) const;
    bool interrupted(std::uint64_t generation, bool yieldToRequests) const;

    PlayerSong& player;
    const std::int32_t rate;
    const bool peaksWanted;

    mutable std::mutex lock;
    std::condition_variable wake;
    // --- under `lock` ---
    SongBytes source;
    std::int64_t endFrame = 0;
    std::uint64_t generation = 0;  // steps with every new `source`
    bool pending = false;
    Request request;
    bool serving = false;
    // Snapshot k holds the song at k · interval frames; `taken` tells which
    // hold one. Sized when the first song of a generation is built.
    std::vector<SongState> snapshots;
    std::vector<bool> taken;
    std::int64_t interval = 0;
    std::size_t stateBytes = 0;

    std::unique_ptr<Song> scout;  // the background render, the thread's own
    std::atomic<bool> stopping{false};
    std::atomic<std::int64_t> threadId{0};  // the thread's id, to raise its priority for the stop
    std::atomic<std::uint64_t> requests{0};  // steps with every seek(), read between pieces
    std::atomic<std::uint64_t> landed{0};
    std::atomic<std::int64_t> landedAt{-1};
    std::thread thread;
};

}  // namespace synthplay
