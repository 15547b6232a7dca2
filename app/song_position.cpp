// Reading positions and regions of the command line, and saying how they were read.
#include "app/song_position.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/command_error.h"
#include "app/render_command.h"

namespace synthplay {

namespace {

// A whole number or one with a point, no sign.
std::optional<double> plainNumber(const std::string& text) {
    // Only digits and at most one point reach stod, so signs, exponents and spaces are refused.
    // For example, "2.5" gives 2.5, ".5" gives 0.5 and "5." gives 5.
    if (text.empty() || text == "." || text.find_first_not_of("0123456789.") != std::string::npos ||
        std::count(text.begin(), text.end(), '.') > 1) {
        return std::nullopt;
    }
    return std::stod(text);
}

// "5", "2.5": a number the way a message shows it.
std::string numberText(double value) {
    // Six significant digits with trailing zeros dropped: 5 shows as "5", 2.5 as "2.5" and 1234567
    // as "1.23457e+06".
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

}  // namespace

// The "bar" prefix is matched in any case, but the rest is taken from the original text, so
// "BAR5:2" reads as bar 5, beat 2. At most nine digits keep stoll in range. Without a colon the
// beat stays 1.0, and bar 0 or a beat below 1 is refused. A beat past the bar's last is accepted
// here and refused by positionFrame. Anything else goes to parseClockTime, and a result that is
// not finite is refused.
std::optional<SongPosition> parseSongPosition(const std::string& text) {
    SongPosition position;
    position.text = text;
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.rfind("bar", 0) == 0) {
        const std::string rest = text.substr(3);
        const std::size_t colon = rest.find(':');
        const std::string barText = rest.substr(0, colon);
        if (barText.empty() || barText.size() > 9 || barText.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        position.isBar = true;
        position.bar = std::stoll(barText);
        if (colon != std::string::npos) {
            const std::optional<double> beat = plainNumber(rest.substr(colon + 1));
            if (!beat) return std::nullopt;
            position.beat = *beat;
        }
        if (position.bar < 1 || position.beat < 1.0) return std::nullopt;
        return position;
    }
    const std::optional<double> seconds = parseClockTime(text);
    if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
    position.seconds = *seconds;
    return position;
}

// The total seconds are split by the number of colons in the text. "5:1" holds 301 s, which gives
// 5 min 1 s. "1:02:03" holds 3723 s: 62 whole minutes become 1 h 2 min, with 3 s left over.
std::string howRead(const SongPosition& position) {
    const std::string read = "read as ";
    if (position.isBar) return read + "bar " + std::to_string(position.bar) + ", beat " + numberText(position.beat);
    // The fields as given: hours and minutes only when the text has them.
    const auto colons = std::count(position.text.begin(), position.text.end(), ':');
    const double total = position.seconds;
    const double wholeMinutes = std::floor(total / 60.0);
    if (colons == 0) return read + numberText(total) + " s";
    const double seconds = total - wholeMinutes * 60.0;
    if (colons == 1) return read + numberText(wholeMinutes) + " min " + numberText(seconds) + " s";
    const double hours = std::floor(wholeMinutes / 60.0);
    return read + numberText(hours) + " h " + numberText(wholeMinutes - hours * 60.0) + " min " + numberText(seconds) +
           " s";
}

// A time is rounded to the nearest frame: 2.5 s at 48000 gives 120000. For a bar, bar5:1 at 120
// bpm and 48000 is beat 16, so 16·60·48000/120 = 384000. Whole beats take the integer path and
// fractions are floored: bar1:2.5 is 1.5 beats, which gives 36000.
std::int64_t positionFrame(const SongPosition& position, std::int32_t rate, std::int32_t tempo,
                           const std::string& option) {
    const std::string what = option + " " + position.text + " (" + howRead(position) + ")";
    double frames = 0.0;
    if (!position.isBar) {
        frames = std::round(position.seconds * rate);
    } else {
        if (tempo <= 0) throw CommandError(kExitUsage, what + ": the song has no tempo to count bars by");
        // With four beats a bar, a beat up to 4.999 passes and 5 is refused.
        if (position.beat >= kBeatsPerBar + 1.0) {
            throw CommandError(kExitUsage, what + ": a bar has " + std::to_string(kBeatsPerBar) + " beats");
        }
        // Whole beats in exact integers, as the song text places its notes;
        // a fraction of a beat in double precision, floored the same way.
        const double beats = static_cast<double>(position.bar - 1) * kBeatsPerBar + (position.beat - 1.0);
        frames = std::floor(beats * 60.0 * rate / tempo);
        if (beats == std::floor(beats) && beats < 1e12) {
            const auto whole = static_cast<std::int64_t>(beats);
            frames = static_cast<double>(whole * 60 * static_cast<std::int64_t>(rate) / tempo);
        }
    }
    // The negated comparison also catches NaN, and the upper bound keeps the cast to int64 in
    // range.
    if (!(frames >= 0.0) || frames > 1e15) throw CommandError(kExitUsage, what + " is out of range");
    return static_cast<std::int64_t>(frames);
}

std::string pastTheEnd(const std::string& option, const SongPosition& position, std::int64_t endFrame,
                       std::int32_t rate, const std::string& songName) {
    return option + " " + position.text + " (" + howRead(position) + ") is past the end of " + songName + " at " +
           clockText(endFrame, rate);
}

// For "5:1" this gives "; for bar 5, beat 1 write bar5:1". Bar positions, plain seconds and
// H:MM:SS times give an empty string.
std::string barHint(const SongPosition& position) {
    // A time written like a bar and beat may have been meant as one.
    if (position.isBar || std::count(position.text.begin(), position.text.end(), ':') != 1) return "";
    return "; for bar " + position.text.substr(0, position.text.find(':')) + ", beat " +
           position.text.substr(position.text.find(':') + 1) + " write bar" + position.text;
}

// Exactly one dash is allowed. Positions carry no sign, so the split is unambiguous. Both halves
// must parse, and their order is not checked here.
std::optional<SongRegion> parseSongRegion(const std::string& text) {
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos || text.find('-', dash + 1) != std::string::npos) return std::nullopt;
    std::optional<SongPosition> from = parseSongPosition(text.substr(0, dash));
    std::optional<SongPosition> to = parseSongPosition(text.substr(dash + 1));
    if (!from || !to) return std::nullopt;
    return SongRegion{*from, *to};
}

// Milliseconds are truncated and the minutes are not wrapped into hours. Frame 2988000 at 48000 is
// 62250 ms, which shows as "1:02.250". A rate of zero or below shows "0:00.000".
std::string clockText(std::int64_t frame, std::int32_t rate) {
    const std::int64_t millis = rate > 0 ? frame * 1000 / rate : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(millis / 60000),
                  static_cast<long long>(millis / 1000 % 60), static_cast<long long>(millis % 1000));
    return text;
}

}  // namespace synthplay
