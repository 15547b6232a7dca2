// The real-time player: the song through the audio device, a screen of position and meters, keys.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/live_reload.h"
#include "app/output_target.h"
#include "app/song_position.h"

namespace synthplay {

struct PlayerOptions {
    std::string displayName;  // the song's name on screen
    bool showPages = false;   // the embedded song: its pages cycle with Space and it plays on forever
    bool loop = false;        // a song file starts again when it ends
    std::optional<SongRegion> loopRegion;  // with `loop`: this region again and again instead
    std::optional<SongPosition> start;     // where playing starts (default: the start, or the loop region's)
    std::string deviceName;   // empty: the default audio output
    double latencyMs = 0.0;   // the device buffer; 0: chosen from the rate
    bool printStats = false;  // underruns, lag and render load at exit
    std::optional<WatchedSong> watched;   // reloaded on every save; with `loop`, the loop plays on in each version
    std::optional<OutputTarget> logFile;  // the session's news as it comes, instead of standard error
};

// Loads the song (a SongFormatError propagates), starts the audio and shows
// the screen, then plays until Escape or q, a terminating signal (Ctrl-C,
// Ctrl-\, SIGTERM, SIGHUP, ...), or, for
// a song file without `loop`, until its end (last event plus the release
// tail) has been heard. With standard input not a terminal only a signal or
// the end stops it; with standard output not a terminal it prints a plain
// progress line now and then instead of drawing. Without an audio device it
// says so and plays on silently in real time; a device named in the options
// that cannot be opened is a CommandError instead. On the way out it clears the
// screen, prints the farewell line, stops the audio thread, releases the song
// and puts the terminal back as it was; with `printStats` it then prints the
// underruns, lag and render load on standard error. A song that cannot keep up
// is named once with its render load. Returns 0 after a quit key or the end,
// 128 + N after signal N. With `options.watched` every save of that file, or
// of a file it is made from, is reloaded and takes over at the song's
// position. Reloads and errors are told in the status line; without a screen
// they are told on standard error as they come, and with one the errors are
// printed there at the end. With `options.logFile` they are all written to
// that file instead (a CommandError when it cannot be opened).
int runPlayer(std::span<const std::uint8_t> songBytes, const PlayerOptions& options);

}  // namespace synthplay
