// Bar lengths, tempo changes and swing in exact fractions.
#include "songtext/time_map.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace synthplay::songtext {

namespace {

// The largest frame that fits an int32; frameAt returns nothing for positions past it.
constexpr WideInt kLastFrame = std::numeric_limits<std::int32_t>::max();

// The compiler builtin reports overflow instead of wrapping, so overflow turns into nullopt.
std::optional<WideInt> times(WideInt a, WideInt b) {
    WideInt product;
    if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
    return product;
}

std::optional<WideInt> plus(WideInt a, WideInt b) {
    WideInt sum;
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

// floor(a / b) for b > 0.
WideInt floorDivide(WideInt a, WideInt b) {
    // C++ division truncates toward zero, so a negative quotient with a remainder is one too high.
    // For -7 / 2, q is -3 with remainder -1, which gives -4.
    const WideInt q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace

// Adds by a/b + c/d = (ad + cb) / bd, checking each product and the sum. The denominators are
// multiplied whole, so large denominators can overflow even when the sum itself is small.
std::optional<Beats> addExact(const Beats& a, const Beats& b) {
    const auto x = times(a.numerator, b.denominator);
    const auto y = times(b.numerator, a.denominator);
    const auto d = times(a.denominator, b.denominator);
    if (!x || !y || !d) return std::nullopt;
    const auto n = plus(*x, *y);
    if (!n) return std::nullopt;
    return makeBeats(*n, *d);
}

std::optional<Beats> subtractExact(const Beats& a, const Beats& b) {
    return addExact(a, Beats{-b.numerator, b.denominator});
}

std::optional<Beats> multiplyExact(const Beats& a, const Beats& b) {
    // Cross-reduce first so that products stay small.
    const Beats left = makeBeats(a.numerator, b.denominator);
    const Beats right = makeBeats(b.numerator, a.denominator);
    const auto n = times(left.numerator, right.numerator);
    const auto d = times(left.denominator, right.denominator);
    if (!n || !d) return std::nullopt;
    return makeBeats(*n, *d);
}

// Normally the sign of the exact difference decides. In the fallback, 7/2 and 10/3 both have the
// whole part 3, so their rests 0.5 and 0.333... are compared in long double.
bool lessThan(const Beats& a, const Beats& b) {
    const std::optional<Beats> difference = subtractExact(a, b);
    if (difference) return difference->numerator < 0;
    // Too large to subtract exactly: compare the whole parts, then the rests.
    const WideInt wa = floorDivide(a.numerator, a.denominator);
    const WideInt wb = floorDivide(b.numerator, b.denominator);
    if (wa != wb) return wa < wb;
    return static_cast<long double>(a.numerator - wa * a.denominator) / static_cast<long double>(a.denominator) <
           static_cast<long double>(b.numerator - wb * b.denominator) / static_cast<long double>(b.denominator);
}

// Builds two lookup tables. Each bar change's start adds the beats of the bars since the previous
// change at the old length. With 4 beats per bar, a change to 3 at bar 3 starts at 8, and a change
// to 5 at bar 5 starts at 8 + 2·3 = 14. Each tempo segment stores its exact start frame so that
// frameAt only adds the span inside one segment.
TimeMap::TimeMap(std::int32_t tempo, std::int32_t rate, std::int32_t beatsPerBar, std::vector<BarChange> barChanges,
                 std::vector<TempoChange> tempos, std::vector<SwingChange> swingChanges)
    : rate(rate), firstBarBeats(beatsPerBar), bars(std::move(barChanges)), swings(std::move(swingChanges)) {
    WideInt beats = 0;
    std::int64_t from = 1;
    std::int32_t length = firstBarBeats;
    for (const BarChange& change : bars) {
        beats += WideInt{change.bar - from} * length;
        barChangeStarts.push_back(beats);
        from = change.bar;
        length = change.beats;
    }
    segments.push_back(Segment{makeBeats(0, 1), makeBeats(0, 1), tempo});
    // Frames per minute. Multiplied by beats and divided by bpm, it gives frames: at 44100 Hz and
    // 120 bpm, a change at beat 4 starts at 4·2646000/120 = 88200.
    const WideInt perMinute = WideInt{rate} * 60;
    for (const TempoChange& change : tempos) {
        const Segment& previous = segments.back();
        // start = previous start + (at - previous at) * rate * 60 / previous bpm
        const std::optional<Beats> span = subtractExact(change.at, previous.at);
        const std::optional<Beats> frames = span ? multiplyExact(*span, makeBeats(perMinute, previous.bpm)) : std::nullopt;
        const std::optional<Beats> start = frames ? addExact(previous.startFrames, *frames) : std::nullopt;
        // Segments after the first failed start are never built. The flag tells frameAt that the
        // last kept segment's end is unknown.
        if (!start) {
            overflowed = true;
            break;
        }
        segments.push_back(Segment{change.at, *start, change.bpm});
    }
}

std::int32_t TimeMap::barBeats(std::int64_t bar) const {
    const auto after = std::upper_bound(bars.begin(), bars.end(), bar,
                                        [](std::int64_t b, const BarChange& change) { return b < change.bar; });
    // upper_bound finds the first change after bar, so the one before it is in force. Bars before
    // every change use firstBarBeats.
    return after == bars.begin() ? firstBarBeats : std::prev(after)->beats;
}

Beats TimeMap::barStart(std::int64_t bar) const {
    const auto after = std::upper_bound(bars.begin(), bars.end(), bar,
                                        [](std::int64_t b, const BarChange& change) { return b < change.bar; });
    if (after == bars.begin()) return makeBeats(WideInt{bar - 1} * firstBarBeats, 1);
    const std::size_t last = static_cast<std::size_t>(after - bars.begin()) - 1;
    // With the changes above, bar 6 falls after the change at bar 5, which starts at 14, so it
    // starts at 14 + 1·5 = 19.
    return makeBeats(barChangeStarts[last] + WideInt{bar - bars[last].bar} * bars[last].beats, 1);
}

std::int32_t TimeMap::barBeatsAt(const Beats& beats) const {
    // A binary search over barChangeStarts. It uses lessThan because the position is a fraction
    // while the starts are whole beats.
    std::size_t count = 0;  // the changes whose bars start at or before `beats`
    std::size_t high = bars.size();
    while (count < high) {
        const std::size_t middle = (count + high) / 2;
        if (lessThan(beats, makeBeats(barChangeStarts[middle], 1))) {
            high = middle;
        } else {
            count = middle + 1;
        }
    }
    return count == 0 ? firstBarBeats : bars[count - 1].beats;
}

std::optional<Beats> TimeMap::swung(const Beats& beats) const {
    const auto after = std::upper_bound(swings.begin(), swings.end(), beats,
                                        [](const Beats& b, const SwingChange& change) { return lessThan(b, change.at); });
    const SwingChange* swing = after == swings.begin() ? nullptr : &*std::prev(after);
    // With no swing in force, or an amount of exactly 1/2, the position is returned unchanged.
    if (!swing || (swing->amount.numerator * 2 == swing->amount.denominator)) return beats;
    // q whole pairs and the fraction f of the pair the position lies at.
    const std::optional<Beats> pairs = multiplyExact(beats, makeBeats(swing->pair.denominator, swing->pair.numerator));
    if (!pairs) return std::nullopt;
    const WideInt whole = floorDivide(pairs->numerator, pairs->denominator);
    const Beats f = makeBeats(pairs->numerator - whole * pairs->denominator, pairs->denominator);
    const Beats one = makeBeats(1, 1);
    std::optional<Beats> g;
    // With pair 1 and amount 2/3, beat 1/4 gives f = 1/4 and g = 1/2·2/3 = 1/3. Beat 3/4 gives f =
    // 3/4 and g = 2/3 + 1/2·1/3 = 5/6.
    if (f.numerator * 2 <= f.denominator) {
        g = multiplyExact(makeBeats(2 * f.numerator, f.denominator), swing->amount);
    } else {
        const std::optional<Beats> rest = subtractExact(one, swing->amount);
        const std::optional<Beats> part = rest ? multiplyExact(makeBeats(2 * f.numerator - f.denominator, f.denominator), *rest)
                                               : std::nullopt;
        g = part ? addExact(swing->amount, *part) : std::nullopt;
    }
    if (!g) return std::nullopt;
    const std::optional<Beats> inPairs = addExact(makeBeats(whole, 1), *g);
    // The pair count is turned back into beats.
    return inPairs ? multiplyExact(*inPairs, swing->pair) : std::nullopt;
}

std::optional<std::int32_t> TimeMap::frameAt(const Beats& beats) const {
    const std::optional<Beats> moved = swung(beats);
    if (!moved || moved->numerator < 0) return std::nullopt;
    const auto after = std::upper_bound(segments.begin(), segments.end(), *moved,
                                        [](const Beats& b, const Segment& segment) { return lessThan(b, segment.at); });
    // Segment 0 starts at beat 0 and moved is not negative, so upper_bound never returns begin and
    // s is valid.
    const auto s = static_cast<std::size_t>(after - segments.begin()) - 1;
    // When the constructor stopped early, the last kept segment has no known end, so no position
    // in it gets a frame.
    if (overflowed && s + 1 == segments.size()) return std::nullopt;
    if (s == 0) return songtext::frameAt(*moved, Clock{segments[0].bpm, rate});
    const Segment& segment = segments[s];
    const std::optional<Beats> span = subtractExact(*moved, segment.at);
    const std::optional<Beats> frames =
        span ? multiplyExact(*span, makeBeats(WideInt{rate} * 60, segment.bpm)) : std::nullopt;
    const std::optional<Beats> total = frames ? addExact(segment.startFrames, *frames) : std::nullopt;
    if (!total) return std::nullopt;
    // Only this floor rounds. With 44100 Hz, 120 bpm, and a change to 60 bpm at beat 4, beat 5 is
    // 88200 + 1·2646000/60 = 132300.
    const WideInt frame = floorDivide(total->numerator, total->denominator);
    if (frame > kLastFrame) return std::nullopt;
    return static_cast<std::int32_t>(frame);
}

std::optional<std::int64_t> TimeMap::lengthFrames(std::int64_t frame, const Beats& length) const {
    // The segment is chosen by comparing the frame with each segment's floored start frame. Its
    // bpm is used for the whole length, even when the length crosses a later tempo change.
    const auto after = std::upper_bound(segments.begin(), segments.end(), frame, [](std::int64_t f, const Segment& segment) {
        return f < floorDivide(segment.startFrames.numerator, segment.startFrames.denominator);
    });
    const std::int32_t bpm = after == segments.begin() ? segments[0].bpm : std::prev(after)->bpm;
    const std::optional<std::int32_t> frames = songtext::frameAt(length, Clock{bpm, rate});
    if (!frames) return std::nullopt;
    return *frames;
}

}  // namespace synthplay::songtext
