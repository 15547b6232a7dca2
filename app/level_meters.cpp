// Peak measurement and publication, and the meters' rise, fall and hold.
#include "app/level_meters.h"

#include <algorithm>
#include <cmath>

#include "engine/song.h"

namespace synthplay {

LevelMeters::LevelMeters(int channels) { setChannels(channels); }

// Each channel keeps the larger of its held value and the new peak, so peaks pile up as maxima
// until take() clears them; the position is stored last, with release, after the peaks.
void LevelMeters::measure(const Song& song) {
    if (peaksWanted) {
        song.channelPeaks(scratch);
        for (std::size_t c = 0; c < scratch.size(); ++c) {
            float seen = held[c].load(std::memory_order_relaxed);
            // On failure compare_exchange_weak reloads `seen`, so a take() that cleared the
            // channel to 0 meanwhile is compared again. The loop ends once the held value is
            // already at least this peak.
            while (scratch[c] > seen && !held[c].compare_exchange_weak(seen, scratch[c], std::memory_order_relaxed)) {
            }
        }
    }
    position.store(song.position(), std::memory_order_release);
}

void LevelMeters::setChannels(int channels) {
    const auto count = static_cast<std::size_t>(channels);
    scratch.assign(count, 0.0f);
    // Atomics cannot be resized, so a fresh array is made and every channel starts at silence.
    held.reset(new std::atomic<float>[count]);
    for (std::size_t c = 0; c < count; ++c) held[c].store(0.0f);
}

void LevelMeters::restart() { position.store(0, std::memory_order_release); }

void LevelMeters::take(std::span<float> peaks) {
    const std::size_t count = std::min(peaks.size(), scratch.size());
    for (std::size_t c = 0; c < count; ++c) peaks[c] = held[c].exchange(0.0f, std::memory_order_relaxed);
}

void MeterBallistics::update(float peak, double seconds) {
    // A peak of 0.5 gives 20·log10(0.5) ≈ -6.0 dB; silence or a tiny peak is clamped to -90 dB.
    const double db = peak > 0.0f ? std::max(20.0 * std::log10(static_cast<double>(peak)), kFloorDb) : kFloorDb;
    // Instant rise, steady fall.
    level = std::max(db, std::max(level - kFallDbPerSecond * seconds, kFloorDb));
    holdAge += seconds;
    // The hold resets when a peak reaches it, or after 1.5 s have passed; it then drops to the
    // current level at most.
    if (db >= hold || holdAge > kHoldSeconds) {
        hold = std::max(db, level);
        holdAge = 0.0;
    }
}

}  // namespace synthplay
