// Messages made safe for a terminal: long quoted words cut, control characters shown escaped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace synthplay {

// Quoted words ('...') longer than this many characters are cut, with "...".
inline constexpr std::size_t kMaxQuotedCharacters = 40;

// `message` as it may be printed: a quoted word of more than
// kMaxQuotedCharacters characters cut to that many followed by "...", and
// every control character (a newline aside), every C1 control and every byte
// that is not UTF-8 shown as \xHH, so no escape sequence reaches the terminal.
std::string printableMessage(std::string_view message);

// The one form of every error, warning and note the program prints:
// `message` made printable, with the program's name in front of each of its
// lines ("synthplay: song.txt:4:1: warning: ...") and a newline after the last.
std::string programMessage(std::string_view message);

}  // namespace synthplay
