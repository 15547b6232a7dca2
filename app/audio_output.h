// The one-second output ring and the audio thread that re-renders what the device has played.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace synthplay {

class LevelMeters;
class Song;

// The song as the player shares it between its threads. The audio thread holds
// the lock for each whole pass; other threads take it to change `playing` or
// to put another song in place.
struct PlayerSong {
    explicit PlayerSong(Song& song) : song(&song) {}
    Song* song;
    std::mutex lock;
    bool playing = false;  // while false the ring gets silence and the song does not advance
    LevelMeters* meters = nullptr;  // when set, measured after every render
};

// Fills `samples` interleaved 16-bit values (samples / 2 frames) of the ring:
// the song's next frames while it plays, silence otherwise. The caller holds
// the lock; frames must not exceed one second.
void renderOutput(PlayerSong& player, std::int16_t* region, int samples);

// A looping ring of one second of 16-bit stereo PCM at the song's rate, shared
// by the device, which plays it from the play position onwards, and the audio
// thread, which rewrites the span that has just been played. Positions are
// byte offsets on frame boundaries (4 bytes: left, then right).
struct OutputRing {
    static constexpr std::int32_t kFrameBytes = 4;

    explicit OutputRing(std::int32_t sampleRate);

    // --- format ---
    const std::int32_t sampleRate;
    const std::int32_t sizeBytes;  // one second: sampleRate * 4

    // --- audio: interleaved left/right samples, silence until first written ---
    const std::unique_ptr<std::int16_t[]> samples;

    // --- positions ---
    // Where the device will play next. Only the device stores it; its release
    // store tells the audio thread that the bytes before it have been read.
    std::atomic<std::int32_t> playPosition{0};
    // Up to where the audio thread has written new audio. Its release store
    // publishes the rendered bytes to the device, which loads it with acquire
    // before reading them.
    std::atomic<std::int32_t> writePosition{0};

    // The device's side: copies `bytes` bytes from the play position into
    // `out`, wrapping at the end of the ring, and advances the play position.
    void play(std::uint8_t* out, std::int32_t bytes);
    // The device's side without sound: advances the play position only.
    void skip(std::int64_t bytes);
};

// Spans shorter than this are left for a later pass, so every pass renders at
// least 250 frames.
inline constexpr std::int32_t kMinimumWriteBytes = 1000;

// One pass of the audio thread. Under the song's lock it reads the play
// position and, once at least kMinimumWriteBytes have been played since the
// last write, renders exactly that span from the song into the ring: one
// renderOutput call, or two when the span wraps past the end of the ring (the
// song advances by both parts in order). Returns the number of bytes rendered.
std::int32_t refillPlayedSpan(PlayerSong& player, OutputRing& ring);

// The audio thread: a pass every 3 ms at raised priority, from construction
// until stop() or destruction.
class AudioThread {
public:
    static constexpr int kPollMilliseconds = 3;

    AudioThread(PlayerSong& player, OutputRing& ring);
    ~AudioThread();
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

    // Lets a pass in progress finish, starts no further pass and waits for the
    // thread to end. Afterwards the song is no longer touched.
    void stop();

private:
    void run(PlayerSong& player, OutputRing& ring);

    std::atomic<bool> stopping{false};
    std::thread thread;
};

}  // namespace synthplay
