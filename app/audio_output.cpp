// The output ring, the refill pass and the audio thread.
#include "app/audio_output.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "app/level_meters.h"
#include "engine/song.h"

namespace synthplay {

void renderOutput(PlayerSong& player, std::int16_t* region, int samples) {
    if (!player.playing) {
        std::memset(region, 0, static_cast<std::size_t>(samples) * sizeof(std::int16_t));
        return;
    }
    player.song->render(region, samples / 2);
    if (player.meters != nullptr) player.meters->measure(*player.song);
}

OutputRing::OutputRing(std::int32_t sampleRate)
    : sampleRate(sampleRate),
      sizeBytes(sampleRate * kFrameBytes),
      samples(new std::int16_t[static_cast<std::size_t>(sizeBytes / 2)]()) {}

void OutputRing::play(std::uint8_t* out, std::int32_t bytes) {
    // Pairs with the audio thread's release store: everything it has rendered
    // is visible before it is copied out.
    (void)writePosition.load(std::memory_order_acquire);
    const auto* ring = reinterpret_cast<const std::uint8_t*>(samples.get());
    std::int32_t position = playPosition.load(std::memory_order_relaxed);
    while (bytes > 0) {
        const std::int32_t run = std::min(bytes, sizeBytes - position);
        std::memcpy(out, ring + position, static_cast<std::size_t>(run));
        out += run;
        bytes -= run;
        position = (position + run) % sizeBytes;
    }
    playPosition.store(position, std::memory_order_release);
}

void OutputRing::skip(std::int64_t bytes) {
    const std::int32_t position = playPosition.load(std::memory_order_relaxed);
    playPosition.store(static_cast<std::int32_t>((position + bytes) % sizeBytes), std::memory_order_release);
}

std::int32_t refillPlayedSpan(PlayerSong& player, OutputRing& ring) {
    const std::lock_guard<std::mutex> hold(player.lock);
    const std::int32_t played = ring.playPosition.load(std::memory_order_acquire);
    const std::int32_t written = ring.writePosition.load(std::memory_order_relaxed);
    std::int32_t span = played - written;
    if (span < 0) span += ring.sizeBytes;
    if (span < kMinimumWriteBytes) return 0;

    // The span runs from the write position to the end of the ring, then on
    // from the ring's start when it wraps.
    const std::int32_t first = std::min(span, ring.sizeBytes - written);
    const std::int32_t second = span - first;
    renderOutput(player, ring.samples.get() + written / 2, first / 2);
    if (second != 0) renderOutput(player, ring.samples.get(), second / 2);
    ring.writePosition.store(played, std::memory_order_release);
    return span;
}

AudioThread::AudioThread(PlayerSong& player, OutputRing& ring) : thread([this, &player, &ring] { run(player, ring); }) {}

AudioThread::~AudioThread() { stop(); }

void AudioThread::stop() {
    stopping.store(true);
    if (thread.joinable()) thread.join();
}

void AudioThread::run(PlayerSong& player, OutputRing& ring) {
    // A late pass is heard as a repeated second, so the renderer asks to be
    // scheduled ahead of ordinary work; where that is not allowed it runs at
    // normal priority.
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
    while (!stopping.load()) {
        refillPlayedSpan(player, ring);
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliseconds));
    }
}

}  // namespace synthplay
