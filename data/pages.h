// The console pages shown in a cycle while the song plays, and the farewell line.
#pragma once

#include <array>
#include <string_view>

namespace synthplay {

inline constexpr int kPageCount = 8;

// Shown in order and cyclically, each on a cleared screen. Pages 1 to 6 are
// twelve lines with the "[space]" prompt on the last one (page 1 is the title
// box with two credit lines, pages 2 to 6 are ten lines of prose of at most
// 35 characters); page 7 is a single credit line without a prompt; page 8 is
// empty, leaving a blank screen.
extern const std::array<std::string_view, kPageCount> kPages;

// One line, printed on a cleared screen when the player quits.
extern const std::string_view kFarewell;

}  // namespace synthplay
