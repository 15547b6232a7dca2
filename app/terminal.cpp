// Key decoding: a terminal's bytes told apart by timing, a console's whole keys taken as they come.
#include "app/terminal.h"

namespace synthplay {

namespace {

constexpr std::uint8_t kEsc = 0x1b;

bool isFinalByte(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7e; }
bool isParameterOrIntermediate(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x3f; }

}  // namespace

namespace {

// The final byte of an unmodified cursor key's sequence.
std::optional<Key> cursorKey(std::uint8_t final) {
    switch (final) {
    case 'D': return Key::Left;
    case 'C': return Key::Right;
    case 'H': return Key::Home;
    default: return std::nullopt;
    }
}

}  // namespace

std::optional<Key> KeyDecoder::feed(std::uint8_t byte, Millis now) {
    if (input == Input::ConsoleKeys) return feedConsoleKey(byte, now);
    switch (mode) {
    case Mode::EscapeSeen:
        if (byte == kEsc) {
            // A prefix of what follows: wait on for that.
            escapeTime = now;
            return std::nullopt;
        }
        mode = byte == '[' ? Mode::ControlSequence : byte == 'O' ? Mode::ShiftedKey : Mode::Plain;
        parameterCount = 0;
        return std::nullopt;
    case Mode::ControlSequence:
        if (isParameterOrIntermediate(byte)) {
            if (parameterCount < static_cast<int>(parameters.size()))
                parameters[static_cast<std::size_t>(parameterCount)] = static_cast<char>(byte);
            ++parameterCount;
            return std::nullopt;
        }
        mode = Mode::Plain;
        if (isFinalByte(byte)) {
            if (parameterCount == 0) return cursorKey(byte);
            if (parameterCount == 1 && byte == '~' && (parameters[0] == '1' || parameters[0] == '7')) return Key::Home;
            return std::nullopt;
        }
        break;  // a broken sequence: the byte stands for itself
    case Mode::ShiftedKey:
        mode = Mode::Plain;
        if (byte >= 0x20) return cursorKey(byte);
        break;
    case Mode::Plain:
        break;
    }
    if (byte == kEsc) {
        mode = Mode::EscapeSeen;
        escapeTime = now;
        return std::nullopt;
    }
    if (byte == ' ') return feedSpace(now);
    if (byte == '\r' || byte == '\n') return Key::Enter;
    if (byte > ' ' && byte < 0x7f) return static_cast<Key>(byte);
    return std::nullopt;
}

std::optional<Key> KeyDecoder::feedSpace(Millis now) {
    std::optional<Key> key;
    // A waiting space that nothing followed closely was a press of its own.
    if (pendingSpace && now - *pendingSpace >= kRepeatGap) {
        key = Key::Space;
        pendingSpace.reset();
    }
    const bool repeat = lastSpace && now - *lastSpace < kRepeatGap;
    const bool maybeFirstRepeat = lastSpace && now - *lastSpace < kRepeatDelay;
    lastSpace = now;
    if (repeat) {
        // Also settles a waiting space: it was the first repeat of a held key.
        pendingSpace.reset();
        return key;
    }
    // A space that cannot be reported now (undecided, or one key already
    // returned) waits for expire().
    if (maybeFirstRepeat || key) {
        pendingSpace = now;
        return key;
    }
    return Key::Space;
}

std::optional<Key> KeyDecoder::feedConsoleKey(std::uint8_t byte, Millis now) {
    if (byte == ' ') return feedSpace(now);
    const auto key = static_cast<Key>(byte);
    switch (key) {
    case Key::Enter:
    case Key::Escape:
    case Key::Left:
    case Key::Right:
    case Key::Home: return key;
    default: break;
    }
    if (keyCharacter(key) != '\0') return key;
    return std::nullopt;
}

std::optional<Key> KeyDecoder::expire(Millis now) {
    if (mode == Mode::EscapeSeen && now - escapeTime >= kEscapeTimeout) {
        mode = Mode::Plain;
        return Key::Escape;
    }
    if (pendingSpace && now - *pendingSpace >= kRepeatGap) {
        pendingSpace.reset();
        return Key::Space;
    }
    return std::nullopt;
}

std::optional<KeyDecoder::Millis> KeyDecoder::nextExpiry() const {
    std::optional<Millis> next;
    if (mode == Mode::EscapeSeen) next = escapeTime + kEscapeTimeout;
    if (pendingSpace && (!next || *pendingSpace + kRepeatGap < *next)) next = *pendingSpace + kRepeatGap;
    return next;
}

}  // namespace synthplay
