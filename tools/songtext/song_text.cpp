// PLACEHOLDER until the text compiler lands.
#include "tools/songtext/song_text.h"

#include "engine/song_data.h"

namespace synthplay::songtext {

// Ignores its text, path and directory arguments and always encodes the same song: fixed tempo and
// sample rate and one default channel.
std::vector<std::uint8_t> compileSongText(std::string_view, const std::filesystem::path&,
                                          const std::vector<std::filesystem::path>&) {
    SongData song;
    song.tempo = 102;
    song.sampleRate = 44100;
    song.channels.emplace_back();
    return encodeSongData(song);
}

// Gives an empty string for any bytes.
std::string decompileSong(std::span<const std::uint8_t>) { return {}; }

}  // namespace synthplay::songtext
