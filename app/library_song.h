// A song loaded through the library's C interface, with its failures turned into the commands' errors.
#pragma once

#include <cstdint>
#include <string>

#include "app/song_file.h"
#include "synthplay/synthplay.h"

namespace synthplay {

// Owns an sp_song loaded from a command's song. Every call's status goes
// through check(): a failure becomes the command's error with the library's
// message, without the function name the library puts in front.
class LibrarySong {
public:
    // Loads the source's song bytes on `renderThreads` threads (the helpers
    // keep the stop signals from themselves). Throws CommandError with
    // "<name>: byte N: cause" for a song that does not load.
    LibrarySong(const SongSource& source, int renderThreads = 1);
    ~LibrarySong() { sp_song_free(song); }
    LibrarySong(const LibrarySong&) = delete;
    LibrarySong& operator=(const LibrarySong&) = delete;

    sp_song* get() const { return song; }

    // The result of `function` (>= 0), or CommandError (kExitFailure) with its
    // message; std::bad_alloc when the library ran out of memory.
    std::int64_t check(std::int64_t result, const char* function) const;
    // A string result, which is NULL on failure.
    std::string check(const char* text, const char* function) const;

private:
    sp_song* song;
};

}  // namespace synthplay
