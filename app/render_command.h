// Offline rendering of a song to audio files, standard output, stems and pictures.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "app/library_song.h"
#include "app/song_file.h"
#include "app/song_position.h"
#include "lib/loaded_song.h"
#include "lib/song_length.h"

namespace synthplay {

// The most threads a render may ask for.
inline constexpr int kMaxRenderThreads = 64;

struct RenderOptions {
    std::string output;                  // a file, "-" for standard output, or empty for none
    std::string format;                  // a format name instead of the output's extension
    std::optional<int> blockFrames;      // default: kDefaultBlockFrames, at most the song's rate
    std::optional<std::int64_t> frames;  // length written in frames ...
    std::optional<double> seconds;       // ... or in seconds; neither: up to the last event + tail
    std::optional<SongPosition> start;   // rendered from 0, written from here
    std::optional<std::string> channel;  // this channel's output instead of the master's: a number or a name
    double gainDb = 0.0;                 // applied to what is written
    std::optional<double> normalizeDb;   // instead of a gain: the peak written lands here (dBFS), in two passes
    std::optional<int> rate;             // the files' rate, resampled from the song's (default: the song's)
    std::string stemsDir;                // a file per channel in this folder
    std::string spectrogram;             // PNG pictures of what is written
    std::string waveform;
    bool floatSamples = false;  // the float buffers instead of 16-bit PCM
    bool showProgress = false;  // a progress bar on `messages`
    bool quiet = false;         // no progress and no notes on `messages`: errors and clipping only
    int threads = 0;            // render threads; 0: one per processor
};

// A channel name as a part of a file name: letters and digits of any script,
// '-', '+' and '.' kept, every other run of characters one '_', no leading
// dot, at most 64 bytes; empty when nothing is left.
std::string fileNamePart(const std::string& name);

// The channel `which` names: its number, or its name in the song's names.
// Throws CommandError (a usage error) for a number past the last channel, a
// name no channel has, or a name two channels have.
int channelOf(const std::string& which, const LibrarySong& song, const std::string& songName);

// Seconds from "90", "1:30.5" or "1:02:03" (hours, minutes, seconds); nullopt
// for anything else or a negative time.
std::optional<double> parseClockTime(const std::string& text);

// The default peak of --normalize, in dBFS: a little room for the converters
// and encoders that follow.
inline constexpr double kDefaultNormalizeDb = -1.0;

// Renders the song in passes of blockFrames frames with the song playing (the
// last pass rendered whole and cut) and writes every requested output: files
// appear only when complete; "-" is written to `out` once the render is done.
// With normalizeDb the song is rendered twice, the first time to measure the
// peak. A file whose type cannot take the rate is written at the nearest rate
// it takes, with a note, unless `rate` asked for that rate. Notes, progress
// and the clipping of 16-bit outputs (a line for each output that clipped)
// go to `messages`. Throws CommandError, and Interrupted
// when a terminating signal arrives: the pass under way stops between two
// devices and nothing is written.
void renderCommand(const SongSource& source, const RenderOptions& options, std::ostream& out, std::ostream& messages);

}  // namespace synthplay
