// The terminal's key-at-a-time mode through termios, and reading its bytes with poll.
#include "app/terminal.h"

#include <cerrno>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace synthplay {

struct RawKeyboard::Saved {
    termios settings;
};

RawKeyboard::RawKeyboard() {
    // A background job must leave the terminal alone: touching its settings
    // would stop the process.
    if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp()) return;
    termios settings{};
    if (tcgetattr(STDIN_FILENO, &settings) != 0) return;
    saved = std::make_unique<Saved>(Saved{settings});
    reapply();
}

RawKeyboard::~RawKeyboard() {
    if (saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved->settings);
}

KeyDecoder::Input RawKeyboard::input() const { return KeyDecoder::Input::TerminalBytes; }

void RawKeyboard::reapply() {
    if (!saved) return;
    termios raw = saved->settings;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

std::optional<int> RawKeyboard::read(std::span<std::uint8_t> buffer, int timeoutMs) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&input, 1, timeoutMs);
    if (ready <= 0) return 0;  // timeout, or a signal that the caller looks at
    const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got > 0) return static_cast<int>(got);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    // Readable yet nothing to read: the terminal has gone.
    return std::nullopt;
}

}  // namespace synthplay
