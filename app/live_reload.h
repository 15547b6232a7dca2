// Live editing: a saved song file or text is reloaded and takes over at the position the player has reached.
#pragma once

#include <atomic>
#include <chrono>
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
    // The other files the playing version was made from (the texts it
    // includes, its samples): saving any of them reloads the song too.
    std::vector<std::filesystem::path> files = {};
};

// A new version must reach the playing position within this long, or the
// previous version plays on.
inline constexpr std::chrono::milliseconds kCatchUpLimit{2000};

// A background thread that waits for saves of the watched file and, for each,
// loads it anew (a text is compiled), renders it silently on its own thread
// (one core at most, at a low priority) until it is close to the playing
// position, and offers it to the audio thread, which renders the last few
// frames and swaps it in between two pieces (applyBetweenPieces): the new
// version then plays on the render threads of the old one, with its channels
// muted as that one's were, index for index. What happened is told through
// `report`, one line each, from that thread: the position the new version took
// over at, or why the old one plays on (a compile error with
// file:line:column, a damaged song file, another sample rate, a version too
// slow to catch up within kCatchUpLimit, with its render load). A half-written
// file only fails to load; the next save is tried again, and a save during a
// catch-up starts it afresh.
//
// Every file the song is made from is followed: the file itself, the texts it
// includes and its samples, as the last version loaded read them (a version
// that fails to compile adds the files it read before failing). Saving any of
// them reloads. A file deleted or moved away, or its folder, is told of and
// watched for its return, which reloads.
class LiveReload {
public:
    // One piece of news: its first line is what the status line shows, the
    // lines after it are further errors of the same version. `problem` is set
    // for the news that something went wrong (the old version plays on, a
    // file is gone), clear for a reload that took over or a file back.
    using Report = std::function<void(const std::string& news, bool problem)>;

    // `player` must have versions (PlayerSong(std::unique_ptr<SongVersion>))
    // and outlive the reloader; `sampleRate` is the playing song's. Throws
    // CommandError when the file's folder cannot be watched.
    LiveReload(PlayerSong& player, std::int32_t sampleRate, WatchedSong watched, bool peaksWanted, Report report);
    ~LiveReload();
    LiveReload(const LiveReload&) = delete;
    LiveReload& operator=(const LiveReload&) = delete;

    // Abandons a reload in progress without waiting for it: from here on the
    // thread touches neither the player nor `report`, and it ends at its next
    // look at the stop request (within one device's work of a render).
    void stop();

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
    std::thread thread;
};

}  // namespace synthplay
