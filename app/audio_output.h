// The one-second output ring, its playback statistics and the audio thread that refills what the device has played.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace synthplay {

class LevelMeters;
class Song;

// A change of the song the player asks for, applied by the audio thread
// between two pieces of rendering.
struct SongControl {
    enum class Kind : std::uint8_t { Mute, Unmute, Solo, AllOn };
    Kind kind = Kind::AllOn;
    std::int32_t channel = 0;
};

// Controls from one thread (the key loop) to the audio thread, without a lock:
// a ring of slots with a count written by each side.
class ControlQueue {
public:
    static constexpr std::uint32_t kCapacity = 64;
    // False when the queue is full (the control is dropped).
    bool push(const SongControl& control);
    bool pop(SongControl& control);

private:
    SongControl slots[kCapacity];
    std::atomic<std::uint32_t> pushed{0};
    std::atomic<std::uint32_t> popped{0};
};

// A version of the song with what the audio thread publishes about it: its
// levels and position, and its channels' mutes as last applied. Made away
// from the audio thread, handed to it whole, freed by the main thread.
struct SongVersion {
    SongVersion(std::unique_ptr<Song> song, bool peaksWanted);
    ~SongVersion();
    SongVersion(const SongVersion&) = delete;
    SongVersion& operator=(const SongVersion&) = delete;

    // Copies the song's mutes into `mutes` (the audio thread, or before the
    // version is handed over).
    void publishMutes();

    const std::unique_ptr<Song> song;
    const std::unique_ptr<LevelMeters> meters;
    const std::unique_ptr<std::atomic<bool>[]> mutes;
    // Fixed at load time, so any thread may read them.
    const int channelCount;
    const std::int32_t tempo;
    const std::int64_t lastEventFrame;
    // Set by whoever offers it: it plays from its own position (the player's
    // loop from the start, a seek) instead of taking over at the playing
    // position (a reloaded version).
    bool fromStart = false;
    // The bytes it was built from, when known: seeks build more versions from them.
    std::shared_ptr<const std::vector<std::uint8_t>> source;
};

// The song as the player shares it between its threads. Only the audio
// thread renders it or changes it; every other thread reaches it through the
// atomics below, so nothing waits for a render to end.
struct PlayerSong {
    // A song the caller owns (tests, tools), without published versions.
    explicit PlayerSong(Song& song) : song(&song) {}
    // The player's first version; the PlayerSong owns every version it gets.
    explicit PlayerSong(std::unique_ptr<SongVersion> first);
    ~PlayerSong();
    PlayerSong(const PlayerSong&) = delete;
    PlayerSong& operator=(const PlayerSong&) = delete;

    // --- the audio thread's ---
    Song* song;
    LevelMeters* meters = nullptr;  // when set, measured after every render
    SongVersion* version = nullptr;  // the version `song` belongs to, if any

    // --- shared, lock-free ---
    std::atomic<bool> playing{false};  // while false the ring gets silence and the song does not advance
    ControlQueue controls;
    std::atomic<std::uint64_t> controlsApplied{0};  // how many controls the audio thread has applied
    // The song's position, published after every piece and swap.
    std::atomic<std::int64_t> position{0};
    // The version playing now (null without versions).
    std::atomic<SongVersion*> current{nullptr};
    // A version offered to the audio thread, one it handed back (a take-over
    // that had fallen too far behind to finish between two pieces), and one
    // it replaced, waiting for the main thread to free it.
    std::atomic<SongVersion*> offered{nullptr};
    // A version offered to take over at a frame (the end of a loop region):
    // until the song reaches `takeOverAt` the audio thread leaves it on
    // offer, and it ends a piece exactly there. −1: none. The pointer is
    // only compared, never followed: its offerer may withdraw it.
    std::atomic<std::int64_t> takeOverAt{-1};
    std::atomic<SongVersion*> heldOffer{nullptr};
    std::atomic<SongVersion*> handedBack{nullptr};
    std::atomic<SongVersion*> retired{nullptr};
};

// The audio thread's work between two pieces: applies the queued controls
// and swaps in an offered version, a take-over first rendered silently up to
// the playing position when that is at most kSwapSlackFrames away (else it is
// handed back). `cancel` may cut that render short; the offered version is
// then handed back, fit only for destruction.
void applyBetweenPieces(PlayerSong& player, const std::atomic<bool>* cancel);

// Fills `samples` interleaved 16-bit values (samples / 2 frames) of the ring:
// the song's next frames while it plays, silence otherwise. Only the audio
// thread calls it; frames must not exceed one second. Returns false when the
// song's cancel flag cut the render short (the region is then not filled).
bool renderOutput(PlayerSong& player, std::int16_t* region, int samples);

// How playback is going, written by the device and the audio thread and read
// by anyone (the player's status line, its exit summary) without a lock.
struct PlaybackStats {
    // Times the device wanted audio that had not been rendered yet, and the
    // frames it played as silence instead. Each such frame puts the song one
    // frame further behind the clock: underrunFrames is the song's lag.
    std::atomic<std::int64_t> underruns{0};
    std::atomic<std::int64_t> underrunFrames{0};
    // Render time over the audio time rendered: below 1 the renderer keeps up.
    // Smoothed over about a second of audio; the peak is of smoothed values.
    std::atomic<double> renderLoad{0.0};
    std::atomic<double> peakLoad{0.0};

    // The audio thread's side: one pass took `renderSeconds` for `audioSeconds`
    // of audio. An exponential average weighted by the audio rendered, with a
    // time constant of a second of audio, corrected for its start from 0.
    void recordPass(double renderSeconds, double audioSeconds);

    // True exactly once, the first time the smoothed load reaches 1: the song
    // needs more processor time than it plays for. Any thread may ask.
    bool takeFallingBehind();

    // "render load 2.50: the song needs more processor time than it plays for; it will stutter"
    std::string fallingBehindMessage() const;
    // "underruns 3 (12000 frames, 0.272 s of lag), render load 0.41 (peak 0.63)"
    std::string summary(std::int32_t sampleRate) const;

private:
    std::atomic<bool> fallingBehindTaken{false};
    // --- the average, the audio thread's only ---
    double loadAverage = 0.0;  // biased towards 0 while few passes are in
    double loadWeight = 0.0;   // the same average of a constant 1: the bias
};

// A looping ring of one second of 16-bit stereo PCM at the song's rate, shared
// by the device, which plays what has been rendered, and the audio thread,
// which renders into the part that has been played. Both sides count bytes
// from the start (64 bits, so they never wrap); a count's place in the ring is
// count % sizeBytes. Counts stay on frame boundaries (4 bytes: left, then right).
//
//   playedBytes <= writtenBytes <= playedBytes + sizeBytes
//
// [playedBytes, writtenBytes) is rendered audio waiting for the device, which
// only the device reads; [writtenBytes, playedBytes + sizeBytes) has been
// played and is free, and only the audio thread writes it.
struct OutputRing {
    static constexpr std::int32_t kFrameBytes = 4;

    explicit OutputRing(std::int32_t sampleRate);

    // --- format ---
    const std::int32_t sampleRate;
    const std::int32_t sizeBytes;  // one second: sampleRate * 4

    // --- audio: interleaved left/right samples; the first second is silence ---
    const std::unique_ptr<std::int16_t[]> samples;

    // --- positions ---
    // Bytes the device has taken. Only the device stores it; its release store
    // tells the audio thread that the bytes before it are free again.
    std::atomic<std::int64_t> playedBytes{0};
    // Bytes of audio put in the ring, the initial second of silence included.
    // Only the audio thread stores it; its release store publishes the
    // rendered bytes to the device, which loads it with acquire.
    std::atomic<std::int64_t> writtenBytes;

    PlaybackStats stats;

    // Frames rendered and not yet taken by the device.
    std::int64_t bufferedFrames() const;
    // Bytes played and not yet rendered again: the span the next pass renders.
    std::int64_t freeBytes() const;

    // The audio thread's side: sleeps until at least kMinimumWriteBytes are
    // free, `stop` is set (after a wake()), or `limit` has passed, so it wakes
    // when there is a span to render rather than every poll period.
    void waitForRoom(const std::atomic<bool>& stop, std::chrono::milliseconds limit);
    // Ends a waitForRoom() at once (the device does it when it frees a span).
    void wake();

    // The device's side: copies `bytes` bytes of rendered audio into `out` and
    // advances playedBytes by what it copied. What has not been rendered yet is
    // given as silence and counted as an underrun: the device never replays old
    // audio and never skips audio that is still to come. Once the free span
    // reaches kMinimumWriteBytes it wakes the audio thread.
    void play(std::uint8_t* out, std::int32_t bytes);
    // The device's side without sound: the same accounting, nothing copied.
    void skip(std::int64_t bytes);

private:
    // Steps on every wake(): the word the audio thread sleeps on.
    std::atomic<std::uint32_t> wakeups{0};
};

// Spans shorter than this are left for a later pass, so every pass renders at
// least 250 frames.
inline constexpr std::int32_t kMinimumWriteBytes = 1000;
// A played span longer than this is rendered in pieces of at most this many
// frames, so a stop request is seen between the devices of a piece soon enough
// however costly the song (one instrument with all 256 voices sounding takes
// some 30 ms for a piece on a busy machine), controls and new versions are
// taken between pieces, and a pass works on buffers that stay in the cache.
inline constexpr std::int32_t kMaxPieceFrames = 512;

// Frames at most that a take-over renders on the audio thread to reach the
// playing position: at 44100 Hz about 46 ms of song, a few milliseconds of
// work for a song that keeps up, while the ring holds a second.
inline constexpr std::int64_t kSwapSlackFrames = 2048;

// One pass of the audio thread. It reads the played count and, once at least
// kMinimumWriteBytes are free, renders exactly that span from the song into
// the ring: one renderOutput per piece, split where the span wraps past the
// end of the ring (the song advances by the pieces in order), each piece
// published to the device as soon as it is done, applyBetweenPieces before
// each. The song's cancel flag is set to `cancel` for the pass. Records the
// render load. Returns the number of bytes rendered.
std::int32_t refillPlayedSpan(PlayerSong& player, OutputRing& ring, const std::atomic<bool>* cancel = nullptr);

// The audio thread, at raised priority from construction until stop() or
// destruction: a pass, then sleep until the device has freed a span to render
// (or, as a safety net against a missed wake-up, until kIdleWakeMilliseconds
// pass) and at least the 3 ms poll period has passed since the pass.
class AudioThread {
public:
    static constexpr int kPollMilliseconds = 3;
    static constexpr int kIdleWakeMilliseconds = 100;

    AudioThread(PlayerSong& player, OutputRing& ring);
    ~AudioThread();
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

    // Cuts a pass in progress short between two devices, starts no further
    // pass and waits for the thread to end: quick whatever the song costs.
    // Afterwards the song is no longer touched; if a pass was cut short, it is
    // fit only for destruction.
    void stop();

private:
    void run(PlayerSong& player, OutputRing& ring);

    OutputRing& ring;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

}  // namespace synthplay
