// Channel levels measured on the render thread and read by the screen, through atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace synthplay {

class Song;

// The render thread measures after each render call (under the song's lock);
// the screen reads whenever it redraws. Between reads the peaks accumulate as
// maxima, so a short transient is never missed; a read takes them and starts
// afresh. Nothing here locks or allocates after construction.
class LevelMeters {
public:
    explicit LevelMeters(int channels);

    // Without peaks measure() publishes the position alone, for a player that
    // shows no meters. Peaks are wanted at first; set before the render
    // thread starts.
    void setPeaksWanted(bool wanted) { peaksWanted = wanted; }

    // --- render thread ---
    // The song's channel peaks over its last render call (when wanted), and
    // its position.
    void measure(const Song& song);
    // A fresh song from the start (the player's loop).
    void restart();

    // --- screen thread ---
    int channels() const { return static_cast<int>(scratch.size()); }
    // Meters for another number of channels (a new version of the song),
    // starting from silence. The caller holds the song's lock, so measure()
    // is not running.
    void setChannels(int channels);
    // Each channel's peak magnitude since the previous take (0 for silence).
    void take(std::span<float> peaks);
    // Frames the song has rendered.
    std::int64_t renderedFrames() const { return position.load(std::memory_order_acquire); }

private:
    bool peaksWanted = true;
    std::vector<float> scratch;                  // render thread only
    std::unique_ptr<std::atomic<float>[]> held;  // the largest peak since the last take
    std::atomic<std::int64_t> position{0};
};

// What a meter shows of the peaks it is given at a steady rate: the level,
// falling back at a fixed speed after a peak, and the highest recent peak,
// held for a while, both in dB.
class MeterBallistics {
public:
    static constexpr double kHoldSeconds = 1.5;
    static constexpr double kFallDbPerSecond = 24.0;
    static constexpr double kFloorDb = -90.0;

    // A peak magnitude measured over the last `seconds`.
    void update(float peak, double seconds);
    double levelDb() const { return level; }
    double holdDb() const { return hold; }
    void reset() { *this = MeterBallistics{}; }

private:
    double level = kFloorDb;
    double hold = kFloorDb;
    double holdAge = 0.0;  // seconds the hold has stood
};

}  // namespace synthplay
