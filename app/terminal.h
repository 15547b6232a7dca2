// The keyboard in a terminal: key-at-a-time input with restore, and decoding of Space and Escape.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace synthplay {

// A key press: Space, Escape, Enter, or the printable character it typed
// (Key{'q'}, Key{'7'}).
// Printable keys are their character; the arrows and Home lie past ASCII.
enum class Key : std::uint8_t { Enter = '\r', Escape = 0x1b, Space = ' ', Left = 0x80, Right = 0x81, Home = 0x82 };

// The printable character of a key, or 0 for Space, Escape, Enter, the arrows and Home.
inline char keyCharacter(Key key) {
    const auto c = static_cast<std::uint8_t>(key);
    return c > ' ' && c < 0x7f ? static_cast<char>(c) : '\0';
}

// Turns the bytes a terminal sends into key presses: a printable character or
// Enter (CR or LF) as soon as it arrives, Space and Escape as follows. A terminal reports no key
// releases and sends Escape as the first byte of other keys' sequences, so
// both keys are told apart by timing (times in milliseconds, any origin):
//
// Escape: an ESC byte followed by no other byte within kEscapeTimeout. An ESC
// followed by "[" starts a control sequence (arrows, function keys), which
// runs to its final byte 0x40..0x7E; "O" takes one more byte; any other byte
// is an Alt chord. Of these, the left and right arrows and Home without
// modifiers are keys (ESC [ D, ESC [ C, ESC [ H, ESC [ 1 ~ or ESC [ 7 ~, and
// ESC O D, C or H as a terminal in application mode sends them); the
// others are none.
//
// Space: a held key first sends one space, then, after the keyboard's repeat
// delay (typically 250..660 ms), a stream of repeats less than kRepeatGap
// apart. So a space less than kRepeatGap after the previous one is a repeat;
// a space kRepeatDelay or more after the previous one is a new press, at
// once; a space in between is a new press only when no other space follows
// it within kRepeatGap (otherwise it was the first repeat of a held key). A
// held key turns one page, on the press; two deliberate presses closer than
// kRepeatGap count as one.
//
// A console that reports whole keys (Windows) needs no timing for Escape:
// with Input::ConsoleKeys every byte fed is the value of a Key and stands for
// that key alone, at once. A held Space repeats there too, so spaces still go
// through the repeat rule above.
class KeyDecoder {
public:
    using Millis = std::int64_t;
    enum class Input { TerminalBytes, ConsoleKeys };

    explicit KeyDecoder(Input input = Input::TerminalBytes) : input(input) {}

    // A terminal writes a key's whole sequence at once, so its bytes arrive
    // together; a lone Escape waits no longer than this to be told apart.
    static constexpr Millis kEscapeTimeout = 25;
    static constexpr Millis kRepeatGap = 150;
    static constexpr Millis kRepeatDelay = 1000;

    // Takes one byte read at `now`; returns a key the byte completes.
    std::optional<Key> feed(std::uint8_t byte, Millis now);
    // Returns a key whose waiting time has run out by `now`. The caller feeds
    // all input read so far first, so a sequence is never cut by a late read.
    std::optional<Key> expire(Millis now);
    // When expire() may next return a key, if a key waits on time at all: an
    // Escape is told once its timeout has passed, a space once its repeat gap has.
    std::optional<Millis> nextExpiry() const;

private:
    std::optional<Key> feedSpace(Millis now);
    std::optional<Key> feedConsoleKey(std::uint8_t byte, Millis now);

    Input input;

    // --- escape sequences ---
    enum class Mode { Plain, EscapeSeen, ControlSequence, ShiftedKey };
    Mode mode = Mode::Plain;
    Millis escapeTime = 0;  // when the ESC of Mode::EscapeSeen was read
    // The parameter bytes of the control sequence being read (a few are enough
    // to tell the keys apart; longer ones are no key here).
    std::array<char, 4> parameters{};
    int parameterCount = 0;

    // --- space repeat ---
    std::optional<Millis> lastSpace;     // when the previous space was read
    std::optional<Millis> pendingSpace;  // a space waiting to be told press from repeat
};

// Key-at-a-time input from standard input while it is a terminal in the
// foreground: no line buffering, no echo. Ctrl-C and the other signal keys
// keep working. The saved settings are put back on destruction. On Windows
// this is the console's key events: presses only (a held key's repeats
// included), Ctrl-C and Ctrl-Break left to the system.
class RawKeyboard {
public:
    RawKeyboard();
    ~RawKeyboard();
    RawKeyboard(const RawKeyboard&) = delete;
    RawKeyboard& operator=(const RawKeyboard&) = delete;

    // False when standard input is not a terminal the program may read.
    bool active() const { return saved != nullptr; }
    // What read() hands over, for the KeyDecoder: a terminal's bytes, or whole keys.
    KeyDecoder::Input input() const;
    // Sets the key-at-a-time mode again, e.g. after a stop and continue in a
    // shell, which restores its own settings meanwhile.
    void reapply();
    // Waits up to `timeoutMs` for input and reads what has arrived. Returns the
    // number of bytes read (0 when none came), or nullopt once input has ended.
    std::optional<int> read(std::span<std::uint8_t> buffer, int timeoutMs);

private:
    // The terminal's settings as they were, in the platform's own form.
    struct Saved;
    std::unique_ptr<Saved> saved;
};

}  // namespace synthplay
