// Writing rendered stereo audio through libsndfile; the container follows the
// output file name's extension.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

namespace synthplay {

enum class SampleFormat { Pcm16, Float32 };

// The libsndfile container for a file name's extension (.wav, .flac, .aiff,
// .caf, .w64, .rf64, .au). Throws a usage CommandError for any other name and
// for a container that cannot hold `format`.
int containerForPath(const std::string& path, SampleFormat format);

// Frames of stereo `format` that fit the container; containers with 32-bit
// chunk sizes hold about 4 GiB.
std::int64_t maxFramesFor(int container, SampleFormat format);

class AudioFileWriter {
public:
    // Writes into the open descriptor `fd` (which stays owned by the caller);
    // `name` is the file named in error messages.
    AudioFileWriter(int fd, std::string name, int container, SampleFormat format, int sampleRate);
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
