// Formatting the player's panel and drawing it in the terminal.
#include "app/player_screen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/console.h"
#include "app/status_line.h"

namespace synthplay {

namespace {

// Cursor home, then erase the whole screen.
constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";
constexpr std::string_view kHome = "\x1b[H";
constexpr std::string_view kEraseLineEnd = "\x1b[K";
constexpr std::string_view kWrapOff = "\x1b[?7l", kWrapOn = "\x1b[?7h";
constexpr std::string_view kCursorOff = "\x1b[?25l", kCursorOn = "\x1b[?25h";

// The meters span this range; below it a bar is empty.
constexpr double kMeterFloorDb = -60.0;

// Meter labels are padded to at least this many characters and cut at the most.
constexpr int kLabelColumns = 8;
constexpr int kMaxLabelColumns = 20;

// Characters of UTF-8 text: its bytes other than continuation bytes.
int columnsOf(const std::string& text) {
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xc0) != 0x80; }));
}

// The first `width` characters of a line (a name may hold UTF-8 sequences,
// which stay whole).
std::string cut(std::string line, int width) {
    if (width <= 0) return {};
    int columns = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((line[i] & 0xc0) == 0x80) continue;
        if (columns++ == width) {
            line.resize(i);
            break;
        }
    }
    return line;
}

std::string padded(const std::string& text, int width) {
    return text + std::string(static_cast<std::size_t>(std::max(width - columnsOf(text), 0)), ' ');
}

// "master  -12.3 [##########------|---]": label, level and a bar with the
// held peak as '|', filling `width`.
std::string meterLine(const std::string& label, int labelWidth, const ChannelMeterView& meter, int width) {
    char level[32];
    if (meter.levelDb <= kMeterFloorDb - 20.0) std::snprintf(level, sizeof level, "%s  -inf ", meter.muted ? "M" : " ");
    else std::snprintf(level, sizeof level, "%s%6.1f ", meter.muted ? "M" : " ", meter.levelDb);
    const std::string line = padded(label, labelWidth) + level;
    const int headColumns = columnsOf(line);
    const int bar = width - headColumns - 2;
    if (bar < 4) return cut(line, width);
    auto cells = [bar](double db) {
        return static_cast<int>(std::clamp((db - kMeterFloorDb) / -kMeterFloorDb, 0.0, 1.0) * bar);
    };
    std::string inside(static_cast<std::size_t>(bar), '-');
    std::fill_n(inside.begin(), cells(meter.levelDb), '#');
    const int hold = cells(meter.holdDb);
    if (meter.holdDb > kMeterFloorDb) inside[static_cast<std::size_t>(std::min(hold, bar - 1))] = '|';
    return line + "[" + inside + "]";
}

// A row and the erasing of what is left of the previous frame on it. A row
// that fills the width needs none: with the line wrap off the cursor stays on
// the last column, and erasing from there would take the last character.
void appendRow(std::string& frame, const std::string& row, int width) {
    frame += row;
    if (columnsOf(row) < width) frame += kEraseLineEnd;
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

std::string formatTime(double seconds) {
    const auto tenths = static_cast<std::int64_t>(std::floor(std::max(seconds, 0.0) * 10.0));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                  static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
    return text;
}

std::string formatBarBeat(std::int64_t frames, int sampleRate, int tempo) {
    const auto beats = static_cast<std::int64_t>(std::floor(static_cast<double>(frames) * tempo / 60.0 / sampleRate));
    return std::to_string(beats / 4 + 1) + ":" + std::to_string(beats % 4 + 1);
}

std::string progressLine(const PlayerView& view) {
    std::string line = formatTime(static_cast<double>(view.positionFrames) / view.sampleRate) + " / " +
                       formatTime(static_cast<double>(view.lengthFrames) / view.sampleRate);
    if (view.tempo > 0) line += "  bar " + formatBarBeat(view.positionFrames, view.sampleRate, view.tempo);
    if (view.paused) line += "  paused";
    return line + "  " + view.name;
}

std::vector<std::string> panelLines(const PlayerView& view, int width, int height) {
    std::string position = formatTime(static_cast<double>(view.positionFrames) / view.sampleRate) + " / " +
                           formatTime(static_cast<double>(view.lengthFrames) / view.sampleRate);
    if (view.tempo > 0) position += "   bar " + formatBarBeat(view.positionFrames, view.sampleRate, view.tempo);
    position += view.paused ? "   paused" : "   playing";
    const std::string keys = std::string("q quit  p pause") + (view.pages ? "  Space page" : "") +
                             "  m<n> mute  s<n> solo  <- -> [ ] Home seek";

    const int channelCount = static_cast<int>(view.channels.size()) - 1;
    std::vector<std::string> labels;
    int labelWidth = kLabelColumns;
    for (int c = 0; c < channelCount; ++c) {
        const std::string& name = view.channels[static_cast<std::size_t>(c)].name;
        labels.push_back(cut((name.empty() ? "ch " : std::to_string(c) + " ") + (name.empty() ? std::to_string(c) : name),
                             kMaxLabelColumns));
        labelWidth = std::max(labelWidth, columnsOf(labels.back()));
    }
    std::vector<std::string> top{view.name, position};
    if (!view.channels.empty()) top.push_back(meterLine("master", labelWidth, view.channels.back(), width));
    std::vector<std::string> channels;
    for (int c = 0; c < channelCount; ++c) {
        channels.push_back(meterLine(labels[static_cast<std::size_t>(c)], labelWidth,
                                     view.channels[static_cast<std::size_t>(c)], width));
    }

    const std::string status = statusText(view.status, width);

    // Rows: the top lines and the status always (as many as fit), then the
    // keys, then as many channels as the rest holds.
    std::vector<std::string> lines;
    const int fixed = static_cast<int>(top.size()) + 1;
    const bool withKeys = height >= fixed + 1;
    int room = height - fixed - (withKeys ? 1 : 0);
    lines.insert(lines.end(), top.begin(), top.end());
    if (room >= channelCount) {
        lines.insert(lines.end(), channels.begin(), channels.end());
    } else if (room > 0) {
        lines.insert(lines.end(), channels.begin(), channels.begin() + (room - 1));
        lines.push_back("(" + std::to_string(channelCount - room + 1) + " more channels)");
    }
    if (withKeys) lines.push_back(keys);
    lines.push_back(status);
    if (static_cast<int>(lines.size()) > height) {
        // Too short even for the fixed lines: keep the first ones and the status.
        std::vector<std::string> kept(lines.begin(), lines.begin() + std::max(height - 1, 0));
        if (height > 0) kept.push_back(status);
        lines = std::move(kept);
    }
    for (std::string& line : lines) line = cut(std::move(line), width);
    return lines;
}

TerminalScreen::TerminalScreen() {
    writeText(kWrapOff);
    writeText(kCursorOff);
}

TerminalScreen::~TerminalScreen() {
    writeText(kWrapOn);
    writeText(kCursorOn);
}

void TerminalScreen::showPage(std::string_view page) {
    hasPage = true;
    pageLines = splitLines(page);
    // The page itself exactly as it is, as the first thing on a clean screen.
    writeText(kClearScreen);
    const ConsoleSize size = consoleSize();
    std::string shown;
    for (int row = 0; row < std::min(static_cast<int>(pageLines.size()), size.rows); ++row) {
        shown += cut(pageLines[static_cast<std::size_t>(row)], size.columns);
        if (row + 1 < static_cast<int>(pageLines.size())) shown += "\r\n";
    }
    writeText(shown);
    clearNext = false;
}

void TerminalScreen::draw(const PlayerView& view) {
    const ConsoleSize size = consoleSize();
    // The page keeps its twelve rows above the panel while the terminal has
    // room for both; a short terminal shows its top rows only.
    constexpr int kPageRows = 13;  // twelve lines and one blank
    constexpr int kMinimumPanel = 4;
    const int pageRows = hasPage ? std::clamp(size.rows - kMinimumPanel, 0, kPageRows) : 0;
    std::string frame(clearNext ? kClearScreen : kHome);
    for (int row = 0; row < pageRows; ++row) {
        const std::size_t i = static_cast<std::size_t>(row);
        appendRow(frame, cut(i < pageLines.size() ? pageLines[i] : std::string(), size.columns), size.columns);
        frame += "\r\n";
    }
    const std::vector<std::string> panel = panelLines(view, size.columns, size.rows - pageRows);
    for (std::size_t i = 0; i < panel.size(); ++i) {
        appendRow(frame, panel[i], size.columns);
        if (i + 1 < panel.size()) frame += "\r\n";
    }
    // Nothing stale below the panel. Erased from the start of the next row:
    // after a row that fills the width the cursor stays on its last
    // character, which an erase from there would take.
    if (pageRows + static_cast<int>(panel.size()) < size.rows) frame += "\r\n\x1b[J";
    writeText(frame);
    clearNext = false;
}

void TerminalScreen::farewell(std::string_view text) {
    writeText(kClearScreen);
    writeText(text);
}

}  // namespace synthplay
