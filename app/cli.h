// The synthplay command line: play, render, info, compile and decompile.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace synthplay {

// Runs one command line given without the program name and returns the exit
// status: 0 on success, 2 for a wrong command line, 1 for anything else.
// Messages go to `err` as "synthplay: <file>: <cause>". A render's progress bar
// is drawn on `err` only when `errIsTerminal`. A render ended by SIGINT or
// SIGTERM re-raises that signal once its partial output is removed.
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal = false);

// The process entry: the arguments of main, standard output and error.
int runCli(int argc, char** argv);

}  // namespace synthplay
