// What the player shows: the song's name, position, length, meters, help and status, fitted to the terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace synthplay {

struct ChannelMeterView {
    double levelDb = -90.0;
    double holdDb = -90.0;
    bool muted = false;
    std::string name;  // the channel's name in the song; empty when it has none
};

// Everything the panel shows at one moment.
struct PlayerView {
    std::string name;
    std::int64_t positionFrames = 0;  // what is being heard
    std::int64_t lengthFrames = 0;    // to the song's last event
    int sampleRate = 1;
    int tempo = 0;                    // beats per minute; 0: no bars shown
    bool paused = false;
    bool pages = false;               // Space turns pages instead of pausing
    std::vector<ChannelMeterView> channels;  // the last is the master
    std::string status;               // a message or the channel number being typed; only its first line
                                      // is shown, with the count of the others (statusText)
};

// "1:05.3": minutes, seconds and tenths.
std::string formatTime(double seconds);
// "12:3": bar and beat, both from 1, four beats to the bar.
std::string formatBarBeat(std::int64_t frames, int sampleRate, int tempo);

// The panel as at most `height` lines of at most `width` characters: the name,
// the position line, the master meter, the channel meters that fit (with a
// count of those that do not), the keys and the status. A channel's meter is
// labelled "ch N", or "N NAME" when it has a name. Lines are cut, never
// wrapped (at a character, not inside one); when rows are short the channels
// go first, then the keys.
std::vector<std::string> panelLines(const PlayerView& view, int width, int height);

// The one line of progress printed when standard output is not a terminal.
std::string progressLine(const PlayerView& view);

// The player's terminal: a page at the top (the embedded song's), the panel
// below it (or alone), drawn with cursor positioning, the line wrap switched
// off and the cursor hidden while the player runs.
class TerminalScreen {
public:
    TerminalScreen();
    // Puts the line wrap and the cursor back.
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    // Clears the screen and shows `page` (exactly its text, cut to the
    // terminal) at the top; the panel follows at the next draw.
    void showPage(std::string_view page);
    // Clears and redraws everything at the next draw (after a resize).
    void invalidate() { clearNext = true; }
    // Draws the page and the panel for the terminal's current size.
    void draw(const PlayerView& view);
    // Clears the screen and prints `text` as it is.
    void farewell(std::string_view text);

private:
    std::vector<std::string> pageLines;
    bool hasPage = false;
    bool clearNext = true;
};

}  // namespace synthplay
