// The player's status line: one message at a time, on one line, fitted to the terminal's width.
#pragma once

#include <string>
#include <string_view>

namespace synthplay {

// The status line showing `message` on a terminal `width` characters wide.
// Only its first line is shown; the lines after it (the further errors of a
// version that does not compile) are counted as " (+N more)". What does not
// fit is cut at a whole UTF-8 character and ends in "…", the count staying
// in view while there is room for it. Control characters are shown escaped,
// so the line can always be drawn over the previous one and cleared to its
// end: it never holds a newline, a tab or an escape sequence.
std::string statusText(std::string_view message, int width);

}  // namespace synthplay
