// Advances the whole song and converts the master pair to interleaved 16-bit samples.
#pragma once

#include <cstdint>

namespace synthplay {

class Song;

// One float sample of the master times 32768, rounded to nearest with ties to
// even and clamped to the 16-bit range. NaN becomes silence.
std::int16_t toPcm16(float sample);

// Fills `samples` interleaved 16-bit values (samples / 2 frames). While the song
// is not playing the region is silence and the song does not advance. The caller
// holds the song's lock; frames must not exceed one second.
void renderOutput(Song& song, std::int16_t* region, int samples);

}  // namespace synthplay
