// The running program's path on Linux: the kernel's link to it.
#include "app/program_path.h"

#include <system_error>

namespace synthplay {

std::filesystem::path runningProgramPath() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self;
}

}  // namespace synthplay
