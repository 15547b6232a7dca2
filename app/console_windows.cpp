// The Windows console: UTF-8 output, virtual terminal sequences, or the console's own calls where those are refused.
#include "app/console.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <string>

namespace synthplay {

namespace {

bool isConsole(DWORD standardHandle) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(standardHandle), &mode) != 0;
}

// What the ConsoleSession changed, to be put back: the output mode, and the
// code page (0: unchanged).
std::atomic<bool> outputModeSaved{false};
std::atomic<DWORD> savedOutputMode{0};
std::atomic<UINT> savedCodePage{0};

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring converted(static_cast<std::size_t>(std::max(units, 0)), L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), length, converted.data(), units);
    return converted;
}

// A console takes text in UTF-16, whatever its code page.
void writeConsole(HANDLE out, std::wstring_view text) {
    while (!text.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 16384));
        if (!WriteConsoleW(out, text.data(), chunk, &written, nullptr) || written == 0) return;
        text.remove_prefix(written);
    }
}

void writeFile(HANDLE out, std::string_view text) {
    while (!text.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
        if (!WriteFile(out, text.data(), chunk, &written, nullptr) || written == 0) return;
        text.remove_prefix(written);
    }
}

// One control sequence, "ESC [ parameters final", done with the console's
// calls: the cursor home, erasing the screen, its rest or the line's rest,
// and switching the line wrap or the cursor. These are all the player screen
// writes; others are dropped.
void runSequence(HANDLE out, std::string_view parameters, char final) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info)) return;
    // The screen is the window onto the (often taller) buffer.
    const SMALL_RECT window = info.srWindow;
    const COORD cursor = info.dwCursorPosition;
    const DWORD width = static_cast<DWORD>(info.dwSize.X);
    auto erase = [&](COORD from, DWORD cells) {
        DWORD done = 0;
        FillConsoleOutputCharacterW(out, L' ', cells, from, &done);
        FillConsoleOutputAttribute(out, info.wAttributes, cells, from, &done);
    };
    const DWORD rowsBelow = static_cast<DWORD>(std::max(window.Bottom - cursor.Y, 0));
    if (final == 'H' && parameters.empty()) {
        SetConsoleCursorPosition(out, COORD{window.Left, window.Top});
    } else if (final == 'J' && parameters == "2") {
        erase(COORD{0, window.Top}, width * static_cast<DWORD>(window.Bottom - window.Top + 1));
    } else if (final == 'J' && parameters.empty()) {
        erase(cursor, width - static_cast<DWORD>(cursor.X) + width * rowsBelow);
    } else if (final == 'K' && parameters.empty()) {
        erase(cursor, width - static_cast<DWORD>(cursor.X));
    } else if (parameters == "?25" && (final == 'h' || final == 'l')) {
        CONSOLE_CURSOR_INFO shape;
        if (!GetConsoleCursorInfo(out, &shape)) return;
        shape.bVisible = final == 'h';
        SetConsoleCursorInfo(out, &shape);
    } else if (parameters == "?7" && (final == 'h' || final == 'l')) {
        DWORD mode = 0;
        if (!GetConsoleMode(out, &mode)) return;
        SetConsoleMode(out, final == 'h' ? mode | ENABLE_WRAP_AT_EOL_OUTPUT
                                         : mode & ~static_cast<DWORD>(ENABLE_WRAP_AT_EOL_OUTPUT));
    }
}

// For a console without virtual terminal processing (before Windows 10):
// the text as it is, the control sequences as console calls.
void writeThroughConsoleCalls(HANDLE out, std::string_view text) {
    while (!text.empty()) {
        const std::size_t escape = text.find('\x1b');
        writeConsole(out, wide(text.substr(0, escape)));
        if (escape == std::string_view::npos) return;
        text.remove_prefix(escape + 1);
        if (text.empty() || text.front() != '[') continue;
        // Parameters and intermediates run to the final byte, 0x40..0x7E.
        std::size_t end = 1;
        while (end < text.size() && (text[end] < 0x40 || text[end] > 0x7e)) ++end;
        if (end == text.size()) return;
        runSequence(out, text.substr(1, end - 1), text[end]);
        text.remove_prefix(end + 1);
    }
}

ConsoleSize lastSize;

// Ctrl-C and the like while no command stops on them: the system's own
// handler, next in line, then ends the process, which skips the session's
// destructor.
BOOL WINAPI restoreBeforeTheEnd(DWORD) {
    restoreConsoleSession();
    return FALSE;
}

}  // namespace

bool standardOutputIsTerminal() { return isConsole(STD_OUTPUT_HANDLE); }
bool standardErrorIsTerminal() { return isConsole(STD_ERROR_HANDLE); }

ConsoleSize consoleSize() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
        if (columns > 0 && rows > 0) return {columns, rows};
    }
    return {};
}

void writeText(std::string_view text) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(out, &mode)) writeFile(out, text);
    else if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) writeConsole(out, wide(text));
    else writeThroughConsoleCalls(out, text);
}

ConsoleSession::ConsoleSession() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) {
        savedOutputMode.store(mode);
        outputModeSaved.store(true);
        // Consoles before Windows 10 refuse it: writeText then makes the calls itself.
        SetConsoleMode(out, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
    // The page is the console's, shared with standard error and whatever
    // runs in it after the program: 0 when there is no console at all.
    const UINT page = GetConsoleOutputCP();
    if (page != 0 && page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) savedCodePage.store(page);
    SetConsoleCtrlHandler(restoreBeforeTheEnd, TRUE);
}

ConsoleSession::~ConsoleSession() {
    SetConsoleCtrlHandler(restoreBeforeTheEnd, FALSE);
    restoreConsoleSession();
}

void restoreConsoleSession() {
    if (outputModeSaved.exchange(false)) SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), savedOutputMode.load());
    if (const UINT page = savedCodePage.exchange(0); page != 0) SetConsoleOutputCP(page);
}

// A console reports its size changes only as input events, which the
// keyboard reads and drops: the size is compared at each look instead.
ConsoleEvents::ConsoleEvents() { lastSize = consoleSize(); }
ConsoleEvents::~ConsoleEvents() = default;

bool ConsoleEvents::takeResized() {
    const ConsoleSize now = consoleSize();
    if (now.columns == lastSize.columns && now.rows == lastSize.rows) return false;
    lastSize = now;
    return true;
}

// No job control: a console program is never stopped and continued.
bool ConsoleEvents::takeContinued() { return false; }

}  // namespace synthplay
