// The output ring, its statistics, the refill pass and the audio thread.
#include "app/audio_output.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/level_meters.h"
#include "app/signals.h"
#include "core/wake_word.h"
#include "engine/song.h"

namespace synthplay {

namespace {

// The render load is smoothed over about this much audio.
constexpr double kLoadSmoothingSeconds = 1.0;

// A ring offset from a byte count.
std::int32_t ringOffset(const OutputRing& ring, std::int64_t count) {
    return static_cast<std::int32_t>(count % ring.sizeBytes);
}

}  // namespace

bool ControlQueue::push(const SongControl& control) {
    const std::uint32_t at = pushed.load(std::memory_order_relaxed);
    if (at - popped.load(std::memory_order_acquire) == kCapacity) return false;
    slots[at % kCapacity] = control;
    // Release: the slot is written before the count shows it.
    pushed.store(at + 1, std::memory_order_release);
    return true;
}

bool ControlQueue::pop(SongControl& control) {
    const std::uint32_t at = popped.load(std::memory_order_relaxed);
    if (at == pushed.load(std::memory_order_acquire)) return false;
    control = slots[at % kCapacity];
    // Release: the slot is read before the pusher may reuse it.
    popped.store(at + 1, std::memory_order_release);
    return true;
}

SongVersion::SongVersion(std::unique_ptr<Song> song, bool peaksWanted)
    : song(std::move(song)),
      meters(std::make_unique<LevelMeters>(this->song->channelCount())),
      mutes(new std::atomic<bool>[static_cast<std::size_t>(this->song->channelCount())]),
      channelCount(this->song->channelCount()),
      tempo(this->song->tempo()),
      lastEventFrame(this->song->lastEventFrame()) {
    meters->setPeaksWanted(peaksWanted);
    publishMutes();
}

SongVersion::~SongVersion() = default;

void SongVersion::publishMutes() {
    for (int c = 0; c < channelCount; ++c) mutes[c].store(song->channelMuted(c), std::memory_order_relaxed);
}

PlayerSong::PlayerSong(std::unique_ptr<SongVersion> first)
    : song(first->song.get()), meters(first->meters.get()), version(first.get()) {
    position.store(song->position(), std::memory_order_relaxed);
    current.store(first.release(), std::memory_order_release);
}

PlayerSong::~PlayerSong() {
    // Only versions this object was given: `version` is the current one.
    delete version;
    delete offered.exchange(nullptr);
    delete handedBack.exchange(nullptr);
    delete retired.exchange(nullptr);
}

namespace {

void applyControl(Song& song, const SongControl& control) {
    const int count = song.channelCount();
    const bool inRange = control.channel >= 0 && control.channel < count;
    switch (control.kind) {
        case SongControl::Kind::Mute:
        case SongControl::Kind::Unmute:
            // A version saved since may have fewer channels.
            if (inRange) song.setChannelMuted(control.channel, control.kind == SongControl::Kind::Mute);
            break;
        case SongControl::Kind::Solo:
            if (inRange) song.soloChannel(control.channel);
            break;
        case SongControl::Kind::AllOn:
            song.clearMutes();
            break;
    }
}

// Renders `song` silently up to `target`; false when cancelled.
bool renderSilentlyUpTo(Song& song, std::int64_t target) {
    std::int16_t scratch[2 * 256];
    while (song.position() < target) {
        const int frames = static_cast<int>(std::min<std::int64_t>(256, target - song.position()));
        if (!song.render(scratch, frames)) return false;
    }
    return true;
}

// Puts `next` in the place of the playing version; the old one waits in
// `retired` for the main thread.
void swapIn(PlayerSong& player, SongVersion* next) {
    // A mute silences a channel's output after its work, so setting them now
    // leaves the caught-up state as it is. The new version renders on the
    // threads of the one it replaces.
    Song& fresh = *next->song;
    fresh.setTaskRunner(player.song->taskRunner());
    const int kept = std::min(fresh.channelCount(), player.song->channelCount());
    for (int c = 0; c < kept; ++c) fresh.setChannelMuted(c, player.song->channelMuted(c));
    next->publishMutes();
    player.retired.store(player.version, std::memory_order_release);
    player.song = &fresh;
    player.meters = next->meters.get();
    player.version = next;
    player.position.store(fresh.position(), std::memory_order_release);
    player.current.store(next, std::memory_order_release);
}

}  // namespace

void applyBetweenPieces(PlayerSong& player, const std::atomic<bool>* cancel) {
    SongControl control;
    bool changed = false;
    while (player.controls.pop(control)) {
        applyControl(*player.song, control);
        player.controlsApplied.fetch_add(1, std::memory_order_release);
        changed = true;
    }
    if (changed && player.version != nullptr) player.version->publishMutes();

    // A swap waits until the main thread has freed the version replaced last.
    if (player.retired.load(std::memory_order_acquire) != nullptr) return;
    // A version held for a later frame stays on offer until then.
    const std::int64_t takeOverAt = player.takeOverAt.load(std::memory_order_acquire);
    const bool early = takeOverAt >= 0 && player.song->position() < takeOverAt;
    SongVersion* const seen = player.offered.load(std::memory_order_acquire);
    if (seen == nullptr || (early && seen == player.heldOffer.load(std::memory_order_acquire))) return;
    SongVersion* next = player.offered.exchange(nullptr, std::memory_order_acq_rel);
    if (next == nullptr) return;
    if (!next->fromStart) {
        const std::int64_t behind = player.song->position() - next->song->position();
        const Song* const fresh = next->song.get();
        next->song->setCancelFlag(cancel);
        if (behind < 0 || behind > kSwapSlackFrames || !renderSilentlyUpTo(*next->song, player.song->position()) ||
            fresh->position() != player.song->position()) {
            player.handedBack.store(next, std::memory_order_release);
            return;
        }
    }
    if (next == player.heldOffer.load(std::memory_order_acquire)) {
        player.takeOverAt.store(-1, std::memory_order_release);
        player.heldOffer.store(nullptr, std::memory_order_release);
    }
    swapIn(player, next);
    if (cancel != nullptr) player.song->setCancelFlag(cancel);
}

bool renderOutput(PlayerSong& player, std::int16_t* region, int samples) {
    if (!player.playing.load(std::memory_order_acquire)) {
        std::memset(region, 0, static_cast<std::size_t>(samples) * sizeof(std::int16_t));
        return true;
    }
    const bool rendered = player.song->render(region, samples / 2);
    if (rendered && player.meters != nullptr) player.meters->measure(*player.song);
    player.position.store(player.song->position(), std::memory_order_release);
    return rendered;
}

void PlaybackStats::recordPass(double renderSeconds, double audioSeconds) {
    const double weight = std::min(1.0, audioSeconds / kLoadSmoothingSeconds);
    loadAverage += weight * (renderSeconds / audioSeconds - loadAverage);
    loadWeight += weight * (1.0 - loadWeight);
    const double load = loadAverage / loadWeight;
    renderLoad.store(load, std::memory_order_relaxed);
    if (load > peakLoad.load(std::memory_order_relaxed)) peakLoad.store(load, std::memory_order_relaxed);
}

bool PlaybackStats::takeFallingBehind() {
    if (renderLoad.load(std::memory_order_relaxed) < 1.0) return false;
    return !fallingBehindTaken.exchange(true);
}

std::string PlaybackStats::fallingBehindMessage() const {
    char text[160];
    std::snprintf(text, sizeof text,
                  "render load %.2f: the song needs more processor time than it plays for; it will stutter",
                  renderLoad.load(std::memory_order_relaxed));
    return text;
}

std::string PlaybackStats::summary(std::int32_t sampleRate) const {
    const std::int64_t frames = underrunFrames.load(std::memory_order_relaxed);
    char text[200];
    std::snprintf(text, sizeof text, "underruns %lld (%lld frames, %.3f s of lag), render load %.2f (peak %.2f)",
                  static_cast<long long>(underruns.load(std::memory_order_relaxed)), static_cast<long long>(frames),
                  static_cast<double>(frames) / sampleRate, renderLoad.load(std::memory_order_relaxed),
                  peakLoad.load(std::memory_order_relaxed));
    return text;
}

OutputRing::OutputRing(std::int32_t sampleRate)
    : sampleRate(sampleRate),
      sizeBytes(sampleRate * kFrameBytes),
      samples(new std::int16_t[static_cast<std::size_t>(sizeBytes / 2)]()),
      writtenBytes(sizeBytes) {}

std::int64_t OutputRing::bufferedFrames() const {
    return (writtenBytes.load(std::memory_order_acquire) - playedBytes.load(std::memory_order_acquire)) / kFrameBytes;
}

std::int64_t OutputRing::freeBytes() const {
    return playedBytes.load(std::memory_order_acquire) + sizeBytes - writtenBytes.load(std::memory_order_acquire);
}

void OutputRing::waitForRoom(const std::atomic<bool>& stop, std::chrono::milliseconds limit) {
    // The count is read before the tests: a wake() after them changes it, and
    // the wait then returns at once.
    const std::uint32_t seen = wakeups.load(std::memory_order_seq_cst);
    if (stop.load(std::memory_order_seq_cst) || freeBytes() >= kMinimumWriteBytes) return;
    waitOnWord(wakeups, seen, limit);
}

void OutputRing::wake() {
    wakeups.fetch_add(1, std::memory_order_seq_cst);
    wakeAllOnWord(wakeups);
}

void OutputRing::play(std::uint8_t* out, std::int32_t bytes) {
    // Pairs with the audio thread's release store: everything it has rendered
    // up to `written` is visible before it is copied out.
    const std::int64_t written = writtenBytes.load(std::memory_order_acquire);
    std::int64_t played = playedBytes.load(std::memory_order_relaxed);
    const auto* ring = reinterpret_cast<const std::uint8_t*>(samples.get());
    std::int32_t ready = static_cast<std::int32_t>(std::min<std::int64_t>(bytes, written - played));
    ready -= ready % kFrameBytes;
    for (std::int32_t copied = 0; copied < ready;) {
        const std::int32_t at = ringOffset(*this, played + copied);
        const std::int32_t run = std::min(ready - copied, sizeBytes - at);
        std::memcpy(out + copied, ring + at, static_cast<std::size_t>(run));
        copied += run;
    }
    std::memset(out + ready, 0, static_cast<std::size_t>(bytes - ready));
    skip(bytes);
}

void OutputRing::skip(std::int64_t bytes) {
    const std::int64_t written = writtenBytes.load(std::memory_order_acquire);
    const std::int64_t played = playedBytes.load(std::memory_order_relaxed);
    const std::int64_t ready = std::min(bytes, written - played);
    const std::int64_t missingFrames = (bytes - ready) / kFrameBytes;
    if (missingFrames > 0) {
        stats.underruns.fetch_add(1, std::memory_order_relaxed);
        stats.underrunFrames.fetch_add(missingFrames, std::memory_order_relaxed);
    }
    // Release: the bytes before the new count have been read and may be rewritten.
    const std::int64_t nowPlayed = played + ready - ready % kFrameBytes;
    playedBytes.store(nowPlayed, std::memory_order_release);
    // The audio thread sleeps until a pass has work: a span of the minimum.
    if (nowPlayed != played && nowPlayed + sizeBytes - written >= kMinimumWriteBytes) wake();
}

std::int32_t refillPlayedSpan(PlayerSong& player, OutputRing& ring, const std::atomic<bool>* cancel) {
    using Clock = std::chrono::steady_clock;
    applyBetweenPieces(player, cancel);
    // Acquire: the device has finished reading everything before `played`.
    const std::int64_t played = ring.playedBytes.load(std::memory_order_acquire);
    const std::int64_t written = ring.writtenBytes.load(std::memory_order_relaxed);
    const auto span = static_cast<std::int32_t>(played + ring.sizeBytes - written);
    if (span < kMinimumWriteBytes) return 0;

    // The flag is the song's only for this pass: the thread that owns it may end.
    struct CancelScope {
        PlayerSong& player;
        ~CancelScope() { player.song->setCancelFlag(nullptr); }
    } scope{player};
    player.song->setCancelFlag(cancel);
    const Clock::time_point start = Clock::now();
    constexpr std::int32_t kMaxPieceBytes = kMaxPieceFrames * OutputRing::kFrameBytes;
    std::int64_t at = written;
    for (std::int32_t left = span; left > 0;) {
        // Up to the end of the ring, then on from its start.
        const std::int32_t offset = ringOffset(ring, at);
        std::int32_t piece = std::min({left, ring.sizeBytes - offset, kMaxPieceBytes});
        // A piece ends where an offered version is to take over.
        const std::int64_t takeOverAt = player.takeOverAt.load(std::memory_order_acquire);
        const std::int64_t before = takeOverAt - player.song->position();
        if (takeOverAt >= 0 && before > 0)
            piece = static_cast<std::int32_t>(std::min<std::int64_t>(piece, before * OutputRing::kFrameBytes));
        if (at != written) applyBetweenPieces(player, cancel);
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return static_cast<std::int32_t>(at - written);
        if (!renderOutput(player, ring.samples.get() + offset / 2, piece / 2)) return static_cast<std::int32_t>(at - written);
        at += piece;
        left -= piece;
        // Release: the device may play the piece as soon as it sees the count.
        ring.writtenBytes.store(at, std::memory_order_release);
    }
    const double renderSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    ring.stats.recordPass(renderSeconds, static_cast<double>(span) / ring.sizeBytes);
    return span;
}

AudioThread::AudioThread(PlayerSong& player, OutputRing& ring)
    : ring(ring), thread([this, &player, &ring] { run(player, ring); }) {}

AudioThread::~AudioThread() { stop(); }

void AudioThread::stop() {
    stopping.store(true);
    ring.wake();
    if (thread.joinable()) thread.join();
}

void AudioThread::run(PlayerSong& player, OutputRing& ring) {
    // A late pass is heard as a gap, so the renderer asks to be scheduled ahead
    // of ordinary work; where that is not allowed it runs at normal priority.
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
    StopSignals::blockInThisThread();
    while (!stopping.load()) {
        refillPlayedSpan(player, ring, &stopping);
        // No wake-up until the device has played at least the minimum span;
        // passes stay at least the poll period apart, as with a 3 ms poll
        // (the device's own period is normally longer: then no second sleep).
        const auto nextPoll = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollMilliseconds);
        ring.waitForRoom(stopping, std::chrono::milliseconds(kIdleWakeMilliseconds));
        std::this_thread::sleep_until(nextPoll);
    }
}

}  // namespace synthplay
