// The process-wide sample rate every DSP block reads.
#pragma once

namespace synthplay {

// Frames per second. The loader sets it to the song's rate before each device's
// parameter block is applied; afterwards only the audio thread reads it.
extern double sampleRate;

}  // namespace synthplay
