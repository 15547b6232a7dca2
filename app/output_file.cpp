// The names of output temporaries and the checks of a destination, the same on every system.
#include "app/output_file.h"

#include <charconv>
#include <filesystem>

#include "app/command_error.h"
#include "core/utf8_path.h"

namespace synthplay {

std::string temporaryPrefix(const std::string& destination) {
    return "." + utf8FromPath(pathFromUtf8(destination).filename()) + ".tmp-";
}

long temporaryOwner(std::string_view name, std::string_view prefix) {
    if (name.substr(0, prefix.size()) != prefix) return 0;
    const std::string_view rest = name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return 0;
    int pid = 0;  // a process id is an int wherever this runs
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (error != std::errc() || end != rest.data() + dash || pid <= 0) return 0;
    return rest.find_first_not_of("0123456789", dash + 1) == std::string_view::npos ? pid : 0;
}

void OutputFile::checkDestination(const std::string& destination) {
    const std::filesystem::path target = pathFromUtf8(destination);
    std::error_code ec;
    if (!target.has_filename() || std::filesystem::is_directory(target, ec)) {
        throw fileError(destination, "is a directory");
    }
}

}  // namespace synthplay
