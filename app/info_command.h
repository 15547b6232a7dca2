// A readable summary of a song: header, length and one table row per channel.
#pragma once

#include <ostream>
#include <string>

#include "app/library_song.h"
#include "app/song_file.h"

namespace synthplay {

// The summary of a loaded song, headed by its name.
void printSongInfo(std::ostream& out, const LibrarySong& song, const std::string& name);

// Checks the whole song (building its devices too) and prints its summary.
// Every device's parameters: unit, range, default and named values, as tables.
void printParameterReference(std::ostream& out);

void infoCommand(const SongSource& source, std::ostream& out);

}  // namespace synthplay
