// The program's arguments as the platform hands them over, in UTF-8.
#pragma once

#include <string>
#include <vector>

namespace synthplay {

// The command line's arguments after the program's name, in UTF-8. Elsewhere
// they are main's bytes as they are; Windows passes main its arguments in the
// ANSI code page, which cannot hold every name, so they are taken from the
// wide command line instead.
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace synthplay
