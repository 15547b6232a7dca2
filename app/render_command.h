// Offline rendering of a song to an audio file, pass by pass as the player would.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "app/song_file.h"

namespace synthplay {

inline constexpr int kDefaultBlockFrames = 1024;
// Time rendered after the song's last event or automation point, for releases and echoes.
inline constexpr int kDefaultTailSeconds = 3;
// The most threads a render may ask for.
inline constexpr int kMaxRenderThreads = 64;

struct RenderOptions {
    std::string output;
    int blockFrames = kDefaultBlockFrames;
    std::optional<std::int64_t> frames;  // length in frames ...
    std::optional<double> seconds;       // ... or in seconds; neither: last event + tail
    bool floatSamples = false;           // the master's float buffers instead of 16-bit PCM
    bool showProgress = false;           // a progress bar on `progress`
    int threads = 0;                     // render threads; 0: one per processor
};

// Renders the song and writes options.output atomically. Every pass is one
// renderOutput of blockFrames frames with the song playing; the last pass is
// rendered whole and cut to the requested length. Throws CommandError, and
// Interrupted when a terminating signal arrives: the pass under way stops
// between two devices and the output is not written.
void renderCommand(const SongSource& source, const RenderOptions& options, std::ostream& progress);

}  // namespace synthplay
