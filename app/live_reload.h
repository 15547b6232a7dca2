// Live editing: a saved song file or text is reloaded and takes over at the position the player has reached.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/audio_output.h"
#include "app/file_watch.h"

namespace synthplay {

class Song;

// The file a player reloads when it is saved, where the samples of a text
// are looked for after the text's own folder, and its presets after its own.
struct WatchedSong {
    std::string path;
    std::vector<std::filesystem::path> sampleDirs;
    std::vector<std::filesystem::path> presetDirs = {};
};

// Frames at most left for the catch-up to render under the player's lock: at
// 44100 Hz about 46 ms of song, a few milliseconds of work, while the ring
// holds a second.
inline constexpr std::int64_t kSwapSlackFrames = 2048;

// Brings `fresh` to the position of the song the player plays and puts it in
// its place. The catch-up renders silently on the calling thread without the
// lock, chasing the playing song's position, until less than kSwapSlackFrames
// are left (or the chase gives up after a bounded number of rounds, for a song
// that renders slower than real time); the rest is rendered under the lock,
// where the position stands still, and the swap follows: `playing` (the slot
// that owns the player's song) then owns `fresh`, rendering on the threads of
// the song it replaced, its channels muted as that song's were, index for
// index (channels beyond the old version's play). Returns the song it replaced,
// to be freed outside the lock, or null with nothing changed when `cancel` was
// set during the catch-up. The sample rates must match.
std::unique_ptr<Song> catchUpAndSwap(PlayerSong& player, std::unique_ptr<Song>& playing, std::unique_ptr<Song> fresh,
                                     const std::atomic<bool>& cancel);

// A background thread that waits for saves of the watched file and, for each,
// loads it anew (a text is compiled) and swaps it in with catchUpAndSwap. What
// happened is told through `report`, one line each, from that thread: the
// position the new version took over at, or why the old one plays on (a
// compile error with file:line:column, a damaged song file, another sample
// rate). A half-written file only fails to load; the next save is tried again.
class LiveReload {
public:
    using Report = std::function<void(const std::string&)>;

    // `playing` must outlive the reloader; only the reloader changes it while
    // it runs. Throws CommandError when the file's folder cannot be watched.
    LiveReload(PlayerSong& player, std::unique_ptr<Song>& playing, WatchedSong watched, Report report);
    ~LiveReload();
    LiveReload(const LiveReload&) = delete;
    LiveReload& operator=(const LiveReload&) = delete;

    // Abandons a catch-up in progress and waits for the thread to end.
    void stop();

private:
    void run();
    void reload();

    PlayerSong& player;
    std::unique_ptr<Song>& playing;
    const WatchedSong watched;
    const Report report;
    FileWatch watch;
    std::atomic<bool> stopping{false};
    std::thread thread;  // last: starts once everything above is in place
};

}  // namespace synthplay
