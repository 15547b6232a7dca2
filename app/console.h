// The terminal behind the standard streams: what they are, its size, writing to it, its set-up and its events.
#pragma once

#include <string_view>

namespace synthplay {

// Whether standard output or error is an interactive terminal (on Windows, a console).
bool standardOutputIsTerminal();
bool standardErrorIsTerminal();

struct ConsoleSize {
    int columns = 80;
    int rows = 24;
};

// The visible size of the terminal on standard output; 80 by 24 when it tells none.
ConsoleSize consoleSize();

// Writes all of `text` (UTF-8, with the cursor and erase sequences the player
// screen uses) to standard output; failures are ignored, the music goes on
// without a screen.
void writeText(std::string_view text);

// For the program's lifetime: a terminal that takes UTF-8 text and cursor
// sequences. A Windows console is switched to UTF-8 output and to virtual
// terminal processing; a console that refuses the latter is driven through
// its own calls instead. What was changed is put back on destruction. A
// terminal elsewhere needs nothing.
class ConsoleSession {
public:
    ConsoleSession();
    ~ConsoleSession();
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;
};

// Puts back what the ConsoleSession changed, for the ways out that skip its
// destructor (a fault, the console window closing). May be called from any
// thread and more than once.
void restoreConsoleSession();

// What happened to the terminal between two looks, while one exists: it was
// resized (the screen must be drawn anew), or the program was continued after
// a stop by the shell (the keyboard mode must be set again). Only one may
// exist at a time.
class ConsoleEvents {
public:
    ConsoleEvents();
    ~ConsoleEvents();
    ConsoleEvents(const ConsoleEvents&) = delete;
    ConsoleEvents& operator=(const ConsoleEvents&) = delete;

    // Each returns true once per event, then false until the next.
    bool takeResized();
    bool takeContinued();
};

}  // namespace synthplay
