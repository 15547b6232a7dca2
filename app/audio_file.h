// Writing rendered stereo audio through libsndfile, in any format the library writes.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

namespace synthplay {

enum class SampleFormat { Pcm16, Float32 };

// A libsndfile major format with the subtype the render writes into it.
struct AudioFormat {
    int major = SF_FORMAT_WAV;
    int subtype = SF_FORMAT_PCM_16;
    std::string extension;  // ".wav": the name stems are given
    int rate = 0;           // frames per second the file is written at
    // True for formats that keep the samples exactly (PCM and float); the
    // others (Vorbis, Opus, MPEG) are fed floats and encode them.
    bool lossless() const;
};

// What to do when a format cannot be written at the rate asked for: refuse,
// or take the nearest rate it can (Opus, for one, takes only 8, 12, 16, 24
// and 48 kHz; MP3 nothing above 48 kHz).
enum class RateChoice { Exact, Nearest };

// The format a name stands for: an extension with or without its dot (".wav",
// "flac", "ogg", "opus", "mp3", or any the installed libsndfile lists), at
// `sampleRate` or, by `choice`, the nearest common rate the format can take.
// Throws a usage CommandError naming `what` (the file or option) for an unknown
// name, and for a format that cannot hold `samples` at the rate.
AudioFormat audioFormatNamed(const std::string& name, SampleFormat samples, int sampleRate, const std::string& what,
                             RateChoice choice = RateChoice::Exact);

// The format of an output path: --format when given, else the extension, else
// WAV for standard output ("-") and for a path that names no regular file
// (/dev/null, a pipe). Throws like audioFormatNamed.
AudioFormat audioFormatFor(const std::string& path, const std::string& formatOption, SampleFormat samples,
                           int sampleRate, RateChoice choice = RateChoice::Exact);

// Every name audioFormatNamed accepts, for help texts: "wav, flac, ...".
std::string audioFormatNames();

// Frames of stereo `samples` that fit the format; containers with 32-bit
// chunk sizes hold about 4 GiB.
std::int64_t maxFramesFor(const AudioFormat& format, SampleFormat samples);

// Two renders of the same song give the same bytes only once what libsndfile
// stamps on a file in passing is made constant: Ogg streams get a random
// serial number (set to one fixed number here, with each page's checksum
// renewed), and RF64 float files a PEAK chunk with the time of writing, which
// the library does not leave out when asked (set to zero here). `fd` is the
// finished file open for reading and writing. Throws CommandError naming
// `name` on a read or write failure or a file not in its format.
void makeReproducible(int fd, const AudioFormat& format, const std::string& name);

class AudioFileWriter {
public:
    // Writes into the open descriptor `fd` (which stays owned by the caller);
    // `name` is the file named in error messages. The file carries no time or
    // date, so the same render gives the same bytes.
    AudioFileWriter(int fd, std::string name, const AudioFormat& format, int sampleRate);
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // Interleaved left/right frames. 16-bit samples reach a 16-bit file as
    // they are and floats a float file as they are: no scaling, no clipping.
    void write(const std::int16_t* interleaved, std::int64_t frames);
    void write(const float* interleaved, std::int64_t frames);
    // Finishes the headers; throws if the library reports a failure.
    void close();

private:
    void check(sf_count_t written, std::int64_t frames);

    std::string name;
    SNDFILE* file = nullptr;
};

}  // namespace synthplay
