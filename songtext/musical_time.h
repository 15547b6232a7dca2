// Musical time in song text: note names, and beat positions turned into exact frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace synthplay::songtext {

// Wide enough for every product that turning beats into frames forms.
__extension__ typedef __int128 WideInt;

// A non-negative number of beats as a reduced fraction.
struct Beats {
    WideInt numerator = 0;
    WideInt denominator = 1;
};

// numerator / denominator, reduced; the denominator is positive.
Beats makeBeats(WideInt numerator, WideInt denominator);
Beats operator+(const Beats& a, const Beats& b);

// The song's clock: a beat lasts rate * 60 / tempo frames; tempo is positive.
struct Clock {
    std::int32_t tempo = 120;
    std::int32_t rate = 44100;
};

// The frame at which `beats` falls: floor(beats * rate * 60 / tempo) in exact
// integer arithmetic, so long songs do not drift. Nothing when it is past the
// last int32 frame.
std::optional<std::int32_t> frameAt(const Beats& beats, const Clock& clock);

// The beats on a small grid (down to 1/64 beat) whose frame is exactly `frame`, when there are such.
std::optional<Beats> beatsAt(std::int32_t frame, const Clock& clock);

// A note length in beats as song text writes it: 2, 1/2 or 1+1/2.
std::string lengthText(const Beats& beats);

// A BAR:BEAT or BAR:BEAT+N/D position (bars and beats from 1, the fraction with
// a small denominator) whose frame is exactly `frame`, when there is one.
std::optional<std::string> musicalPosition(std::int32_t frame, const Clock& clock, std::int32_t beatsPerBar);

// A note name: letter C D E F G A B, optional # or b, octave from -1 (C4 = 60,
// A4 = 69), all in either case. Nothing for anything else or for notes
// outside 0..255.
std::optional<int> parseNoteName(std::string_view text);

// The number a note name stands for, in 0..255 or not (G21 is 271, Cb-1 is
// -1); nothing for a word that is no note name.
std::optional<std::int64_t> noteNameNumber(std::string_view text);

// The note name a word that is none most likely meant, where a reader would
// correct it without hesitating: the accidental after the octave (A4# for
// A#4) or the typographic signs (C♯4 for C#4, B♭3 for Bb3).
std::optional<std::string> likelyNoteName(std::string_view text);

// The name of notes 0..127 (sharps for the black keys), the number above.
std::string noteText(int note);

}  // namespace synthplay::songtext
