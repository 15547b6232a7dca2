// The song's time map: bar lengths, tempo changes and swing, turning beats into exact frames.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "songtext/musical_time.h"

namespace synthplay::songtext {

// From `bar` on (bars count from 1), a bar holds `beats` beats.
struct BarChange {
    std::int64_t bar = 1;
    std::int32_t beats = 4;
};

// From `at` beats on, a beat lasts 60 / bpm seconds.
struct TempoChange {
    Beats at;
    std::int32_t bpm = 120;
};

// From `at` beats on, each pair of notes `pair / 2` beats long is swung:
// a position at fraction f of its pair moves to 2f·amount when f <= 1/2 and
// to amount + (2f - 1)(1 - amount) after that. An amount of 1/2 is straight.
struct SwingChange {
    Beats at;
    Beats amount = makeBeats(1, 2);
    Beats pair = makeBeats(1, 1);
};

// Positions in beats become frames through the swing, then the tempo
// segments, summed as exact fractions of a minute, with one floor at the end.
// The changes are given sorted by position, each position once.
class TimeMap {
public:
    TimeMap(std::int32_t tempo, std::int32_t rate, std::int32_t beatsPerBar, std::vector<BarChange> bars,
            std::vector<TempoChange> tempos, std::vector<SwingChange> swings);

    // The number of beats in bar `bar` (from 1).
    std::int32_t barBeats(std::int64_t bar) const;
    // The beats before bar `bar` (from 1).
    Beats barStart(std::int64_t bar) const;
    // The length of the bar that holds the position `beats`.
    std::int32_t barBeatsAt(const Beats& beats) const;

    // Where swing moves a position in beats; nothing when the arithmetic overflows.
    std::optional<Beats> swung(const Beats& beats) const;
    // The frame of a position in beats, swung; nothing past the last int32 frame.
    std::optional<std::int32_t> frameAt(const Beats& beats) const;
    // The frames of a length in beats that starts at `frame` (a position
    // given in frames): at the tempo in force at that frame, unswung.
    std::optional<std::int64_t> lengthFrames(std::int64_t frame, const Beats& length) const;

private:
    struct Segment {
        Beats at;            // where the tempo starts, in beats
        Beats startFrames;   // its exact start in frames
        std::int32_t bpm = 120;
    };

    std::int32_t rate;
    std::int32_t firstBarBeats;
    std::vector<BarChange> bars;
    std::vector<WideInt> barChangeStarts;  // the beats before each change's bar
    std::vector<Segment> segments;
    std::vector<SwingChange> swings;
    bool overflowed = false;  // a segment start that cannot be held exactly
};

// Exact fraction arithmetic that reports overflow instead of wrapping.
std::optional<Beats> addExact(const Beats& a, const Beats& b);
std::optional<Beats> subtractExact(const Beats& a, const Beats& b);
std::optional<Beats> multiplyExact(const Beats& a, const Beats& b);
bool lessThan(const Beats& a, const Beats& b);

}  // namespace synthplay::songtext
