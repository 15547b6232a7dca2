// The libsndfile writer behind the render command, and the formats it may choose.
#include "app/audio_file.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string_view>
#include <vector>

#include "app/command_error.h"
#include "app/output_file.h"
#include "core/utf8_path.h"

namespace synthplay {

namespace {

// Pairs a name users may type with the libsndfile major format it opens; audioFormatNamed matches
// on the name only, while knownFormats also uses the major to skip library entries already
// covered.
struct NamedFormat {
    std::string name;  // without the dot
    int major;
    int codec;  // 0: PCM or float, as asked; else the one subtype the format takes
};

// The short names users type, then every other major format the library
// lists under its own extension.
std::vector<NamedFormat> knownFormats() {
    std::vector<NamedFormat> formats{
        {"wav", SF_FORMAT_WAV, 0},     {"flac", SF_FORMAT_FLAC, 0}, {"aiff", SF_FORMAT_AIFF, 0},
        {"aif", SF_FORMAT_AIFF, 0},    {"caf", SF_FORMAT_CAF, 0},   {"w64", SF_FORMAT_W64, 0},
        {"rf64", SF_FORMAT_RF64, 0},   {"au", SF_FORMAT_AU, 0},     {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
        {"oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS},                   {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},
        {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III},
    };
    // The library's own list goes after the fixed entries, so a typed short name such as "aif" or
    // "oga" is found first, and a library major already present under any name is not added a
    // second time.
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        // An entry the library cannot describe, or one without an extension, is skipped, since
        // there would be no name to type for it.
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0 || info.extension == nullptr) continue;
        const std::string name = info.extension;
        const bool listed = std::any_of(formats.begin(), formats.end(), [&](const NamedFormat& f) {
            return f.name == name || f.major == info.format;
        });
        // Added with codec 0, so the render's sample format picks a 16-bit PCM or float subtype
        // for it.
        if (!listed) formats.push_back({name, info.format, 0});
    }
    return formats;
}

// The cast to unsigned char keeps std::tolower defined for bytes above 127, such as those of UTF-8
// names.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Tests only whether stereo in this major and subtype is a valid combination; the rate against the
// encoder is left to opensAt.
bool writable(int major, int subtype, int sampleRate) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = major | subtype;
    return sf_format_check(&info) != 0;
}

// A file that only counts what is written to it: opening one tells whether
// the library (and the encoder behind it) takes a format at a rate, which
// sf_format_check does not look at.
struct NullSink {
    // `position` is the cursor and `length` the furthest byte written; a seek from the end counts
    // from `length`. Writing 44 bytes, seeking to 4 and writing 4 more leaves length 44 and
    // position 8.
    sf_count_t position = 0;
    sf_count_t length = 0;

    // Turns the user-data pointer handed to sf_open_virtual back into the sink.
    static NullSink& of(void* self) { return *static_cast<NullSink*>(self); }
    static sf_count_t size(void* self) { return of(self).length; }
    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        NullSink& sink = of(self);
        sink.position = whence == SEEK_SET   ? offset
                        : whence == SEEK_CUR ? sink.position + offset
                                             : sink.length + offset;
        return sink.position;
    }
    // Nothing written is kept, so any read-back by the library gets zero bytes.
    static sf_count_t read(void*, sf_count_t, void*) { return 0; }
    // Reports every byte as taken, so the library never sees a short write.
    static sf_count_t write(const void*, sf_count_t bytes, void* self) {
        NullSink& sink = of(self);
        sink.position += bytes;
        sink.length = std::max(sink.length, sink.position);
        return bytes;
    }
    static sf_count_t tell(void* self) { return of(self).position; }
};

// The rates an MPEG layer III stream can carry (MPEG-1, 2 and 2.5).
constexpr std::array<int, 9> kMpegRates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// Opens a write into a NullSink and closes it at once; a null handle means the library or its
// encoder refused this major, subtype and rate, and no bytes are kept either way.
bool opensAt(int major, int subtype, int sampleRate) {
    // libsndfile leaks its MPEG encoder when it refuses a rate, so an MPEG
    // file is only opened at a rate the stream can carry.
    if (major == SF_FORMAT_MPEG && std::find(kMpegRates.begin(), kMpegRates.end(), sampleRate) == kMpegRates.end())
        return false;
    // The callbacks in libsndfile's order: file length, seek, read, write, tell.
    SF_VIRTUAL_IO io{NullSink::size, NullSink::seek, NullSink::read, NullSink::write, NullSink::tell};
    NullSink sink;
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = major | subtype;
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &sink);
    if (file == nullptr) return false;
    sf_close(file);
    return true;
}

// The rates tried when a format refuses the song's: the telephone, broadcast,
// CD, video and studio rates.
constexpr std::array<int, 13> kCommonRates = {8000,  11025, 12000, 16000, 22050,  24000, 32000,
                                              44100, 48000, 88200, 96000, 176400, 192000};

// Two channels of 4-byte floats or of 2-byte shorts.
int bytesPerFrame(SampleFormat samples) { return samples == SampleFormat::Float32 ? 8 : 4; }

}  // namespace

// Only the subtype decides; a codec subtype (Vorbis, Opus, MPEG layer III) always gives false.
bool AudioFormat::lossless() const {
    return subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_FLOAT;
}

// Each format is tried at 48000 Hz with its codec or 16-bit PCM, then with float; one writable
// with neither is left out, and a listed name can still be refused at another rate.
std::string audioFormatNames() {
    std::string names;
    for (const NamedFormat& f : knownFormats()) {
        if (!writable(f.major, f.codec != 0 ? f.codec : SF_FORMAT_PCM_16, 48000) &&
            !writable(f.major, SF_FORMAT_FLOAT, 48000))
            continue;
        names += (names.empty() ? "" : ", ") + f.name;
    }
    return names;
}

AudioFormat audioFormatNamed(const std::string& name, SampleFormat samples, int sampleRate, const std::string& what,
                             RateChoice choice) {
    std::string key = lowered(name);
    // One leading dot is removed after lowering, so ".WAV" becomes "wav".
    if (!key.empty() && key.front() == '.') key.erase(0, 1);
    const std::vector<NamedFormat> formats = knownFormats();
    const auto found = std::find_if(formats.begin(), formats.end(), [&](const NamedFormat& f) { return f.name == key; });
    if (found == formats.end()) {
        throw fileError(what, "unknown audio file type '" + name + "' (known: " + audioFormatNames() + ")", kExitUsage);
    }
    AudioFormat format;
    format.major = found->major;
    format.extension = "." + found->name;
    // A codec format ignores `samples`: an .ogg is Vorbis even for 16-bit input.
    format.subtype = found->codec != 0 ? found->codec
                                       : samples == SampleFormat::Float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16;
    format.rate = sampleRate;
    // This branch runs when the combination is valid but opening fails at the song's rate; every
    // common rate is then tried by opening it.
    if (writable(format.major, format.subtype, sampleRate) && !opensAt(format.major, format.subtype, sampleRate)) {
        // The type is right but the rate is not: the nearest rate it takes, on
        // the higher side when two are as near.
        std::string rates;
        int nearest = 0;
        for (const int rate : kCommonRates) {
            if (!opensAt(format.major, format.subtype, rate)) continue;
            rates += (rates.empty() ? "" : ", ") + std::to_string(rate);
            // Rates rise through the loop and `<=` lets a later one replace an equal distance, so
            // a tie goes up: if 8000 and 12000 both open, asking for 10000 gives 12000; asking
            // 44100 of 24000 and 48000 gives 48000.
            if (nearest == 0 || std::abs(rate - sampleRate) <= std::abs(nearest - sampleRate)) nearest = rate;
        }
        // With no rate that opens, Nearest falls through to the error, which then lists none.
        if (choice == RateChoice::Nearest && nearest != 0) {
            format.rate = nearest;
            return format;
        }
        std::string cause =
            "this libsndfile cannot write a ." + found->name + " file at " + std::to_string(sampleRate) + " Hz";
        if (!rates.empty()) cause += " (it takes " + rates + ")";
        throw fileError(what, cause, kExitUsage);
    }
    // Reached when the combination itself is refused; the float wording is added only for
    // PCM-or-float formats asked for float.
    if (!writable(format.major, format.subtype, sampleRate)) {
        std::string cause = "this libsndfile cannot write a ." + found->name + " file";
        if (found->codec == 0 && samples == SampleFormat::Float32) cause += " of 32-bit float samples";
        cause += " at " + std::to_string(sampleRate) + " Hz";
        throw fileError(what, cause, kExitUsage);
    }
    return format;
}

AudioFormat audioFormatFor(const std::string& path, const std::string& formatOption, SampleFormat samples,
                           int sampleRate, RateChoice choice) {
    if (!formatOption.empty()) return audioFormatNamed(formatOption, samples, sampleRate, path, choice);
    // An empty option string counts as no option; std::filesystem gives the extension with its
    // dot, which audioFormatNamed strips.
    const std::string extension = utf8FromPath(pathFromUtf8(path).extension());
    if (!extension.empty()) return audioFormatNamed(extension, samples, sampleRate, path, choice);
    // The error_code overload keeps a missing path from throwing; it reads as not existing, so it
    // is not special and still needs an extension.
    std::error_code failed;
    const std::filesystem::file_status info = std::filesystem::status(pathFromUtf8(path), failed);
    const bool special =
        path == "-" || (std::filesystem::exists(info) && !std::filesystem::is_regular_file(info));
    if (!special) {
        throw fileError(path, "no extension to tell the audio file type (add one, or use --format)", kExitUsage);
    }
    return audioFormatNamed("wav", samples, sampleRate, path, choice);
}

// For WAV, AIFF and AU this is (4294967295 - 65536) / 4 = 1073725439 frames of 16-bit stereo,
// about 6.2 hours at 48 kHz, and half that for float.
std::int64_t maxFramesFor(const AudioFormat& format, SampleFormat samples) {
    switch (format.major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_AU:
        // 32-bit data sizes, less room for the headers.
        return (std::int64_t{0xFFFFFFFF} - 65536) / bytesPerFrame(samples);
    // Every other major, RF64 and W64 among them, gets no limit here.
    default: return std::numeric_limits<std::int64_t>::max();
    }
}

namespace {

// Walks the pages from offset 0, reading each whole (fixed header, segment table, body), writing
// the fixed serial into it and renewing the checksum; it stops cleanly only where a page would
// start at the end of the file.
void fixOggSerialNumber(int fd, const std::string& name) {
    // A page: "OggS", version, flags, granule position (8 bytes), serial
    // number (4, at 14), sequence number (4), checksum (4, at 22), the
    // segment count and the segment sizes; then the body.
    constexpr std::size_t kHeaderFixed = 27;
    constexpr std::uint32_t kSerial = 0x73796e74;
    // Room for the largest page: 27 fixed bytes, 255 segment sizes and 255 segments of up to 255
    // bytes, 65307 bytes in all.
    std::vector<unsigned char> page(kHeaderFixed + 255 + 255 * 255);
    auto readWhole = [&](unsigned char* to, std::size_t size, std::int64_t at) {
        return readAt(fd, to, size, at) == static_cast<std::int64_t>(size);
    };
    for (std::int64_t at = 0;;) {
        const std::int64_t got = readAt(fd, page.data(), kHeaderFixed, at);
        if (got == 0) return;
        if (got != static_cast<std::int64_t>(kHeaderFixed) ||
            std::string_view(reinterpret_cast<char*>(page.data()), 4) != "OggS") {
            throw fileError(name, "cannot read back the Ogg pages written");
        }
        const std::size_t segments = page[26];
        if (!readWhole(page.data() + kHeaderFixed, segments, at + static_cast<std::int64_t>(kHeaderFixed))) {
            throw fileError(name, "cannot read back the Ogg pages written");
        }
        std::size_t bodySize = 0;
        for (std::size_t i = 0; i < segments; ++i) bodySize += page[kHeaderFixed + i];
        const std::size_t headerSize = kHeaderFixed + segments;
        if (!readWhole(page.data() + headerSize, bodySize, at + static_cast<std::int64_t>(headerSize))) {
            throw fileError(name, "cannot read back the Ogg pages written");
        }
        // Stored least significant byte first, as Ogg stores its numbers.
        for (int i = 0; i < 4; ++i) page[14 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(kSerial >> (8 * i));
        ogg_page view{page.data(), static_cast<long>(headerSize), page.data() + headerSize, static_cast<long>(bodySize)};
        // libogg computes the checksum over the changed header and the body and stores it in the
        // header.
        ogg_page_checksum_set(&view);
        // The body is unchanged, so only the header bytes are written back.
        if (!writeAt(fd, page.data(), headerSize, at)) throw fileError(name, "cannot write");
        at += static_cast<std::int64_t>(headerSize + bodySize);
    }
}

// RIFF-style chunks after the 12-byte file header: a four-letter id, a
// 32-bit little-endian size, the data padded to an even length.
void clearPeakTime(int fd, const std::string& name) {
    unsigned char head[8];
    // The walk ends at the first chunk header that cannot be read whole, which includes the end of
    // the file.
    for (std::int64_t at = 12; readAt(fd, head, sizeof head, at) == static_cast<std::int64_t>(sizeof head);) {
        // The top byte is widened before its shift so the shift stays in unsigned arithmetic.
        const std::uint32_t size = head[4] | head[5] << 8 | head[6] << 16 | static_cast<std::uint32_t>(head[7]) << 24;
        if (std::string_view(reinterpret_cast<char*>(head), 4) == "PEAK") {
            // The chunk: version, then the time in seconds, then the peaks.
            const unsigned char zero[4] = {};
            // Skips the 8-byte chunk header and the 4-byte version to reach the time field.
            if (!writeAt(fd, zero, sizeof zero, at + 12)) throw fileError(name, "cannot write");
            return;
        }
        // Stops at the data chunk, so a PEAK chunk placed after the data is left as it is.
        if (std::string_view(reinterpret_cast<char*>(head), 4) == "data") return;
        // Odd sizes are padded: a chunk of size 5 moves the walk on by 8 + 5 + 1 = 14 bytes.
        at += 8 + static_cast<std::int64_t>(size) + static_cast<std::int64_t>(size & 1);
    }
}

}  // namespace

// Only Ogg files and RF64 float files are changed; every other format is left untouched.
void makeReproducible(int fd, const AudioFormat& format, const std::string& name) {
    if (format.major == SF_FORMAT_OGG) fixOggSerialNumber(fd, name);
    if (format.major == SF_FORMAT_RF64 && format.subtype == SF_FORMAT_FLOAT) clearPeakTime(fd, name);
}

AudioFileWriter::AudioFileWriter(int fd, std::string name, const AudioFormat& format, int sampleRate)
    : name(std::move(name)) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = format.major | format.subtype;
    // SF_FALSE keeps libsndfile from closing the caller's descriptor when the file is closed.
    file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    // With no handle to ask, sf_strerror(nullptr) reports the error of the failed open.
    if (file == nullptr) throw fileError(this->name, std::string("cannot write audio: ") + sf_strerror(nullptr));
    // The PEAK chunk of float files carries the time of writing.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

AudioFileWriter::~AudioFileWriter() {
    // Null once close() has run, so the file is never closed twice; errors are not reported here.
    if (file != nullptr) sf_close(file);
}

void AudioFileWriter::check(sf_count_t written, std::int64_t frames) {
    // Any short count throws, with the reason libsndfile gives for this handle.
    if (written != frames) throw fileError(name, std::string("cannot write audio: ") + sf_strerror(file));
}

void AudioFileWriter::write(const std::int16_t* interleaved, std::int64_t frames) {
    check(sf_writef_short(file, interleaved, frames), frames);
}

void AudioFileWriter::write(const float* interleaved, std::int64_t frames) {
    check(sf_writef_float(file, interleaved, frames), frames);
}

void AudioFileWriter::close() {
    // The handle is cleared before closing so that, even when close throws, the destructor does
    // not close it again.
    SNDFILE* closing = file;
    file = nullptr;
    const int error = sf_close(closing);
    if (error != 0) throw fileError(name, std::string("cannot write audio: ") + sf_error_number(error));
}

}  // namespace synthplay
