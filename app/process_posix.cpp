// The program's arguments: main's own, which the terminal already gives in UTF-8.
#include "app/process.h"

#include <algorithm>

namespace synthplay {

std::vector<std::string> programArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

}  // namespace synthplay
