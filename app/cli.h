// The synthplay command line: play, render, info, compile and decompile.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace synthplay {

// Runs one command line given without the program name and returns the exit
// status: 0 on success, 2 for a wrong command line, 1 for anything else.
// Messages go to `err` as "synthplay: <file>: <cause>". A render's progress bar
// is drawn on `err` only when `errIsTerminal`. `play` and `render` stopped by
// a terminating signal N return 128 + N (a render once its partial output is
// gone); quitting the player with a key returns 0.
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal = false);

// The process entry: the arguments of main, standard output and error.
int runCli(int argc, char** argv);

}  // namespace synthplay
