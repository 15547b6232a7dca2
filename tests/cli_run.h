// The command line run in-process, its exit code and both output streams kept: for tests.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"

namespace synthplay::testing {

struct CliRun {
    int code;
    std::string out;
    std::string err;
};

inline CliRun run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = runCli(args, out, err);
    return {code, out.str(), err.str()};
}

}  // namespace synthplay::testing
