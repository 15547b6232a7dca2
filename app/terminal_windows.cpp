// The console's key events through ReadConsoleInputW, with line input and echo switched off.
#include "app/terminal.h"

#include <windows.h>

#include <algorithm>
#include <iterator>

namespace synthplay {

struct RawKeyboard::Saved {
    DWORD mode;
};

namespace {

HANDLE standardInput() { return GetStdHandle(STD_INPUT_HANDLE); }

std::uint8_t byteOf(Key key) { return static_cast<std::uint8_t>(key); }

// The key a key press stands for, as the KeyDecoder takes it (the value of a
// Key), or 0 for none. As in a terminal, an Alt chord is no key, nor is an
// arrow with a modifier; Ctrl and Alt together are AltGr, which types
// characters (brackets, on many keyboards) and so counts.
std::uint8_t keyByte(const KEY_EVENT_RECORD& event) {
    const DWORD state = event.dwControlKeyState;
    const bool ctrl = (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
    const bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
    const bool shift = (state & SHIFT_PRESSED) != 0;
    switch (event.wVirtualKeyCode) {
    case VK_SPACE: return ctrl || alt ? 0 : byteOf(Key::Space);
    case VK_ESCAPE: return ctrl || alt ? 0 : byteOf(Key::Escape);
    case VK_RETURN: return ctrl || alt ? 0 : byteOf(Key::Enter);
    case VK_LEFT: return ctrl || alt || shift ? 0 : byteOf(Key::Left);
    case VK_RIGHT: return ctrl || alt || shift ? 0 : byteOf(Key::Right);
    case VK_HOME: return ctrl || alt || shift ? 0 : byteOf(Key::Home);
    default: break;
    }
    const wchar_t typed = event.uChar.UnicodeChar;
    if (alt && !ctrl) return 0;
    // Printable ASCII only, as from a terminal.
    return typed > L' ' && typed < 0x7f ? static_cast<std::uint8_t>(typed) : 0;
}

}  // namespace

RawKeyboard::RawKeyboard() {
    DWORD mode = 0;
    if (!GetConsoleMode(standardInput(), &mode)) return;  // not a console: a pipe or a file
    saved = std::make_unique<Saved>(Saved{mode});
    reapply();
}

RawKeyboard::~RawKeyboard() {
    if (saved) SetConsoleMode(standardInput(), saved->mode);
}

KeyDecoder::Input RawKeyboard::input() const { return KeyDecoder::Input::ConsoleKeys; }

void RawKeyboard::reapply() {
    if (!saved) return;
    // Keys one at a time, unechoed, as key events rather than the sequences a
    // terminal would send. Ctrl-C stays with the system (ENABLE_PROCESSED_INPUT
    // as it was), which hands it to the stop handler.
    const DWORD raw =
        saved->mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
    SetConsoleMode(standardInput(), raw);
}

std::optional<int> RawKeyboard::read(std::span<std::uint8_t> buffer, int timeoutMs) {
    const HANDLE input = standardInput();
    const DWORD ready = WaitForSingleObject(input, static_cast<DWORD>(std::max(timeoutMs, 0)));
    if (ready == WAIT_TIMEOUT) return 0;
    if (ready != WAIT_OBJECT_0) return std::nullopt;  // the console has gone
    INPUT_RECORD events[32];
    const auto wanted = static_cast<DWORD>(std::min(std::size(events), buffer.size()));
    DWORD count = 0;
    if (wanted == 0) return 0;
    if (!ReadConsoleInputW(input, events, wanted, &count)) return std::nullopt;
    // Releases, the mouse, focus and size changes are read and dropped.
    std::size_t used = 0;
    for (DWORD i = 0; i < count; ++i) {
        if (events[i].EventType != KEY_EVENT || !events[i].Event.KeyEvent.bKeyDown) continue;
        const std::uint8_t byte = keyByte(events[i].Event.KeyEvent);
        if (byte == 0) continue;
        // A held key's repeats may come as one event with their count; the
        // decoder tells them from new presses by their timing.
        for (WORD left = std::max<WORD>(events[i].Event.KeyEvent.wRepeatCount, 1); left > 0 && used < buffer.size();
             --left) {
            buffer[used++] = byte;
        }
    }
    return static_cast<int>(used);
}

}  // namespace synthplay
