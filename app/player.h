// The real-time player: the song through the audio device, pages in the terminal, Space and Escape.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/live_reload.h"

namespace synthplay {

// Loads the song (a SongFormatError propagates), starts the audio and shows
// the title page, then plays while Space turns the pages, until Escape,
// Ctrl-C, SIGTERM or SIGHUP. With standard input not a terminal it plays until
// a signal. Without an audio device it says so on standard error and plays on
// silently in real time. On the way out it clears the screen, prints the
// farewell line, stops the audio thread, releases the song and puts the
// terminal back as it was. Returns 0. With `watched` every save of that file
// is reloaded and takes over at the song's position; errors and reloads are
// told on standard error.
int runPlayer(std::span<const std::uint8_t> songBytes, const std::string& songName,
              const std::optional<WatchedSong>& watched = std::nullopt);

}  // namespace synthplay
