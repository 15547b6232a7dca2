// The song as the library holds it: loaded from bytes or text, rendered on a fixed block grid, played live.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/song.h"
#include "engine/song_state.h"
#include "lib/thread_pool.h"
#include "songtext/song_text.h"

namespace synthplay {

// Frames per block unless asked otherwise; songs slower than this get blocks
// of one second (their channel buffers hold no more).
inline constexpr int kDefaultBlockFrames = 1024;
// Frames rendered by one engine call, in blocks: 32 of the default. On several
// threads a call ends where its last block's buses wait for its slowest
// channel, with the other threads idle; long calls make that rare.
inline constexpr int kRenderFramesPerCall = 32768;
// How long render threads look for the next block before they sleep.
inline constexpr std::chrono::microseconds kRenderLinger{2000};

// Why a load or a call failed, as the C interface reports it.
enum class LibraryFault {
    Argument,   // a value or index out of range
    Format,     // song bytes outside the format, or input that is no song
    Text,       // a song text that does not compile
    File,       // a file that cannot be read
    NotFound,   // no parameter of that name
    Full,       // a channel's live notes are full
    Cancelled,  // a render or seek stopped by the song's cancel flag
};

class LibraryError : public std::runtime_error {
public:
    LibraryError(LibraryFault fault, const std::string& message) : std::runtime_error(message), fault(fault) {}
    const LibraryFault fault;
};

struct LoadSettings {
    std::string name;        // names the song in messages
    int renderThreads = 1;   // the calling thread included
    int blockFrames = 0;     // 0: the command line's default
    songtext::SampleResolver resolveSample;  // empty: sampleFileResolver(sampleDirs)
    std::vector<std::filesystem::path> sampleDirs;
    // Run first on each render thread the song starts (the program's signal mask, say).
    std::function<void()> threadStart;
    // Set by another thread (or a signal handler) to stop a render within one
    // device's work; null: renders are never stopped.
    const std::atomic<bool>* cancel = nullptr;
};

// The C interface's core, and the C++ layer for programs in this project.
// Not thread-safe: the C interface locks around every call.
class LoadedSong {
public:
    // The most frames a song renders from its start: the engine counts
    // frames in 32 bits.
    static constexpr std::int64_t kMaxPosition = 2147483647;
    static constexpr int kMaxRenderThreads = 64;

    // Song bytes or song text, told apart by content. Throws LibraryError
    // with "name: byte N: cause" or "name:line:column: cause".
    LoadedSong(std::vector<std::uint8_t> input, const LoadSettings& settings);

    // The next `frames` frames of the master, interleaved (2 · frames values).
    // Throws LibraryError (Argument) past kMaxPosition, with nothing written.
    // Throws LibraryError (Cancelled) when the cancel flag stopped the
    // engine: the song is then fit only for destruction.
    void render(float* interleaved, std::int64_t frames);
    void render(std::int16_t* interleaved, std::int64_t frames);
    // The same frames of the master (into `master`, unless null) and of each
    // channel c < count whose outputs[c] is not null: its own pair after its
    // chain, gain and mute, as its routes take it.
    void renderChannels(float* master, float* const* outputs, int count, std::int64_t frames);

    std::int64_t position() const { return delivered; }
    std::int64_t length() const { return song->lastEventFrame(); }
    void seek(std::int64_t frame);

    std::int32_t sampleRate() const { return song->sampleRate(); }
    int blockFrames() const { return block; }
    // Another block grid, 1 .. the rate frames, for a song that has rendered
    // nothing yet (or has gone back to its start). Throws LibraryError
    // (Argument) otherwise.
    void setBlockFrames(int frames);
    std::int32_t tempo() const { return song->tempo(); }
    const std::string& title() const { return names.title; }
    int channelCount() const { return song->channelCount(); }
    const std::string& channelName(int channel) const;
    // What the song data says of a channel: its gain, events, automation lanes and routes.
    float channelGain(int channel) const;
    int eventCount(int channel) const;
    int laneCount(int channel) const;
    int routeCount(int channel) const;
    const ChannelRoute& route(int channel, int index) const;
    int deviceCount(int channel) const;
    DeviceType deviceType(int channel, int device) const;
    const std::string& deviceLabel(int channel, int device) const;

    int paramCount(int channel, int device) const;
    // The song text's name of a parameter (a static string); the index of a
    // name (or of `pN`).
    const char* paramName(int channel, int device, int index) const;
    int paramIndex(int channel, int device, const std::string& name) const;
    float param(int channel, int device, int index) const;
    void setParam(int channel, int device, int index, float value);

    void note(int channel, bool on, int note, int velocity, std::int64_t offset);

    void setMuted(int channel, bool muted);
    bool muted(int channel) const;
    void solo(int channel);  // −1: every channel on
    // Peaks of the latest block; returns how many were written.
    int levels(float* peaks, int count) const;

    // The engine's song, for the player's own needs (meters, outputs).
    Song& engineSong() { return *song; }

private:
    void build();
    template <typename Sample>
    void renderFrames(Sample* interleaved, std::int64_t frames);
    // Renders the next call's blocks into `ahead`.
    // Renders the next blocks into `ahead`, at most `maxPasses` of them.
    void renderAhead(std::int64_t wanted, int maxPasses);
    void checkFrames(std::int64_t frames) const;
    void checkChannel(int channel) const;
    void checkDevice(int channel, int device) const;

    std::vector<std::uint8_t> bytes;  // the song, to build it again when seeking back
    SongNames names;
    // The song data's figures of each channel that the engine does not keep.
    struct ChannelFacts {
        float gain = 1.0f;
        int events = 0;
        int lanes = 0;
        std::vector<ChannelRoute> routes;
    };
    std::vector<ChannelFacts> facts;
    const std::atomic<bool>* cancel = nullptr;
    int threads = 1;
    int block = 0;
    std::unique_ptr<ThreadPool> pool;  // null on one thread
    std::unique_ptr<Song> song;
    // Frames rendered beyond what the calls took: ahead[aheadStart ..
    // aheadStart + aheadFrames) frames, interleaved.
    std::vector<float> ahead;
    std::int64_t aheadStart = 0;
    std::int64_t aheadFrames = 0;
    // Where the engine's last pass begins in `ahead`: the channels' outputs
    // are that pass's, and what is left ahead always lies inside it (a call
    // renders no more blocks than it needs).
    std::int64_t lastPassStart = 0;
    std::vector<float> channelPass;  // one channel's output of the last pass
    std::int64_t delivered = 0;

    // Copies of the song's state that a seek back starts from instead of the
    // song's start: taken by seeks as they render forwards, every
    // kSeekMarkSeconds of song at most, while the song is as loaded (no live
    // parameter or note since it was built or put back to one), within
    // kSeekMarkMemory.
    static constexpr int kSeekMarkSeconds = 10;
    static constexpr std::size_t kSeekMarkMemory = std::size_t{64} << 20;
    void takeSeekMark();
    std::vector<SongState> seekMarks;  // in frame order
    bool asLoaded = true;
};

}  // namespace synthplay
