// Note names and exact beat-to-frame arithmetic.
#include "songtext/musical_time.h"

#include <array>
#include <cctype>
#include <limits>

#include "songtext/number_text.h"

namespace synthplay::songtext {

namespace {

constexpr WideInt kLastFrame = std::numeric_limits<std::int32_t>::max();

WideInt gcd(WideInt a, WideInt b) {
    if (a < 0) a = -a;
    while (b != 0) {
        const WideInt r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// Positions the decompiler tries, coarsest grid first: whole beats, halves,
// triplets, quarters and so on down to 64ths.
constexpr std::array<int, 12> kGrids = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64};

constexpr std::array<std::string_view, 12> kPitchClasses = {"C",  "C#", "D",  "D#", "E",  "F",
                                                            "F#", "G",  "G#", "A",  "A#", "B"};

}  // namespace

Beats makeBeats(WideInt numerator, WideInt denominator) {
    const WideInt common = gcd(numerator, denominator);
    return {numerator / common, denominator / common};
}

Beats operator+(const Beats& a, const Beats& b) {
    return makeBeats(a.numerator * b.denominator + b.numerator * a.denominator, a.denominator * b.denominator);
}

std::optional<std::int32_t> frameAt(const Beats& beats, const Clock& clock) {
    // With w whole beats and r/d the rest: frame = floor((w*d + r) * K / (d * T)),
    // K = rate * 60 frames per minute, T = tempo. The frame is at least w*K/T, so
    // w*K is bounded first, which keeps w*K*d inside 128 bits.
    const WideInt perMinute = WideInt{clock.rate} * 60;
    const WideInt tempo = clock.tempo;
    const WideInt whole = beats.numerator / beats.denominator;
    const WideInt rest = beats.numerator % beats.denominator;
    if (whole > (WideInt{1} << 62) || whole * perMinute > (kLastFrame + 1) * tempo) return std::nullopt;
    const WideInt frame = (whole * perMinute * beats.denominator + rest * perMinute) / (beats.denominator * tempo);
    if (frame > kLastFrame) return std::nullopt;
    return static_cast<std::int32_t>(frame);
}

std::optional<Beats> beatsAt(std::int32_t frame, const Clock& clock) {
    if (frame < 0) return std::nullopt;
    const WideInt perMinute = WideInt{clock.rate} * 60;
    for (const int grid : kGrids) {
        // The first grid point at or after the frame's start, n/grid beats with
        // n = ceil(frame * T * grid / K); it names the frame when it lies inside it.
        const WideInt scaled = WideInt{frame} * clock.tempo * grid;
        const WideInt n = (scaled + perMinute - 1) / perMinute;
        const Beats beats = makeBeats(n, grid);
        if (frameAt(beats, clock) == frame) return beats;
    }
    return std::nullopt;
}

std::optional<std::string> musicalPosition(std::int32_t frame, const Clock& clock, std::int32_t beatsPerBar) {
    const std::optional<Beats> beats = beatsAt(frame, clock);
    if (!beats) return std::nullopt;
    const WideInt whole = beats->numerator / beats->denominator;
    const WideInt bar = whole / beatsPerBar + 1;
    if (bar > kLastFrame) return std::nullopt;
    std::string text = std::to_string(static_cast<std::int64_t>(bar)) + ":" +
                       std::to_string(static_cast<std::int64_t>(whole % beatsPerBar + 1));
    const Beats fraction = makeBeats(beats->numerator % beats->denominator, beats->denominator);
    if (fraction.numerator != 0) {
        text += "+" + std::to_string(static_cast<std::int64_t>(fraction.numerator)) + "/" +
                std::to_string(static_cast<std::int64_t>(fraction.denominator));
    }
    return text;
}

std::string lengthText(const Beats& beats) {
    const WideInt whole = beats.numerator / beats.denominator;
    const WideInt rest = beats.numerator % beats.denominator;
    const std::string fraction = std::to_string(static_cast<std::int64_t>(rest)) + "/" +
                                 std::to_string(static_cast<std::int64_t>(beats.denominator));
    if (rest == 0) return std::to_string(static_cast<std::int64_t>(whole));
    if (whole == 0) return fraction;
    return std::to_string(static_cast<std::int64_t>(whole)) + "+" + fraction;
}

std::optional<std::int64_t> noteNameNumber(std::string_view text) {
    static constexpr std::string_view kLetters = "C D EF G A B";  // letter position = semitone
    if (text.empty() || text.front() == ' ') return std::nullopt;
    // The first character is always the letter, in either case; so a `b` or
    // `B` right after it can only be a flat, never a second note: `bb3` and
    // `BB3` are B flat 3, `b3` is B 3.
    const std::size_t semitone = kLetters.find(static_cast<char>(std::toupper(static_cast<unsigned char>(text.front()))));
    if (semitone == std::string_view::npos) return std::nullopt;
    text.remove_prefix(1);
    int accidental = 0;
    if (!text.empty() && (text.front() == '#' || text.front() == 'b' || text.front() == 'B')) {
        accidental = text.front() == '#' ? 1 : -1;
        text.remove_prefix(1);
    }
    // The octave is bounded well before the arithmetic could overflow; an
    // octave this far out is no note whatever it says.
    const std::optional<std::int64_t> octave = parseInteger(text);
    if (!octave || *octave < -1000 || *octave > 1000) return std::nullopt;
    return (*octave + 1) * 12 + static_cast<std::int64_t>(semitone) + accidental;
}

std::optional<int> parseNoteName(std::string_view text) {
    const std::optional<std::int64_t> note = noteNameNumber(text);
    if (!note || *note < 0 || *note > 255) return std::nullopt;
    return static_cast<int>(*note);
}

std::optional<std::string> likelyNoteName(std::string_view text) {
    // The typographic signs, as a word processor or a score program writes them.
    static constexpr std::string_view kSharpSign = "\u266f", kFlatSign = "\u266d";
    std::string plain;
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at, kSharpSign.size()) == kSharpSign) {
            plain += '#';
            at += kSharpSign.size();
        } else if (text.substr(at, kFlatSign.size()) == kFlatSign) {
            plain += 'b';
            at += kFlatSign.size();
        } else {
            plain += text[at++];
        }
    }
    if (plain != text && parseNoteName(plain)) return plain;
    // The accidental written after the octave: A4# for A#4.
    if (plain.size() >= 3 && (plain.back() == '#' || plain.back() == 'b')) {
        const std::string moved = plain.substr(0, 1) + plain.back() + plain.substr(1, plain.size() - 2);
        if (parseNoteName(moved)) return moved;
    }
    return std::nullopt;
}

std::string noteText(int note) {
    if (note < 0 || note > 127) return std::to_string(note);
    return std::string(kPitchClasses[static_cast<std::size_t>(note % 12)]) + std::to_string(note / 12 - 1);
}

}  // namespace synthplay::songtext
