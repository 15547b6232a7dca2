// The real-time player: the song through the audio device, pages in the terminal, Space and Escape.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace synthplay {

// Loads the song (a SongFormatError propagates), starts the audio and shows
// the title page, then plays while Space turns the pages, until Escape or a
// terminating signal (Ctrl-C, Ctrl-\, SIGTERM, SIGHUP, ...). With standard
// input not a terminal it plays until a signal. Without an audio device it
// says so on standard error and plays on silently in real time; a song that
// cannot keep up is named once on standard error with its render load. On the
// way out it clears the screen, prints the farewell line, stops the audio
// thread (cutting a pass short), releases the song and puts the terminal back
// as it was; with `printStats` it then prints the underruns, lag and render
// load on standard error. Returns 0 after Escape, 128 + N after signal N.
int runPlayer(std::span<const std::uint8_t> songBytes, const std::string& songName, bool printStats = false);

}  // namespace synthplay
