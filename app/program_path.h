// The running program's own file, from which it finds what it ships with.
#pragma once

#include <filesystem>

namespace synthplay {

// The path of the running program's executable, free of links; empty when
// the system does not tell it.
std::filesystem::path runningProgramPath();

}  // namespace synthplay
