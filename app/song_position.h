// Positions in a song as the command line gives them: a time, or a bar and beat.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace synthplay {

// "90", "1:30.5" or "1:02:03" (seconds, M:SS, H:MM:SS), or "bar5:1" (bar 5,
// beat 1, both from 1; the beat may carry a fraction: "bar5:2.5"; "bar5" is
// its first beat). A bare "5:1" is a time, as everywhere on the command line;
// the prefix makes it a bar.
struct SongPosition {
    std::string text;  // as given
    bool isBar = false;
    double seconds = 0.0;  // a time
    std::int64_t bar = 1;  // a bar position
    double beat = 1.0;
};

// Bars hold this many beats of the song's tempo, as the player's screen counts them.
inline constexpr int kBeatsPerBar = 4;

// Nothing for text that is neither form.
std::optional<SongPosition> parseSongPosition(const std::string& text);

// How a position was read: "read as 5 min 1 s" for 5:1, "read as bar 5,
// beat 1" for bar5:1; the part that messages about it put in parentheses.
std::string howRead(const SongPosition& position);

// The position's frame in a song of `rate` frames per second and `tempo`
// beats per minute (a beat of a bar lasts 60 / tempo s). Throws CommandError
// (a usage error) naming `option`, the position and how it was read for a
// beat past the bar's last, or a song without a tempo for a bar position.
std::int64_t positionFrame(const SongPosition& position, std::int32_t rate, std::int32_t tempo,
                           const std::string& option);

// "--start 5:1 (read as 5 min 1 s) is past the end of song.txt at 0:12.300":
// the start of the message about a position past `endFrame`.
std::string pastTheEnd(const std::string& option, const SongPosition& position, std::int64_t endFrame,
                       std::int32_t rate, const std::string& songName);
// "; for bar 5, beat 1 write bar5:1" after a time M:SS, which may have been
// meant as a bar and beat; empty otherwise.
std::string barHint(const SongPosition& position);

// A region FROM-TO of two positions, FROM before TO.
struct SongRegion {
    SongPosition from;
    SongPosition to;
};
std::optional<SongRegion> parseSongRegion(const std::string& text);

// "1:05.250": minutes, seconds and milliseconds of a frame.
std::string clockText(std::int64_t frame, std::int32_t rate);

}  // namespace synthplay
