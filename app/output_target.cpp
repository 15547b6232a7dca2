// Outputs checked against each other and against the inputs, the same on every system.
#include "app/output_target.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/command_error.h"
#include "core/utf8_path.h"

namespace synthplay {

namespace {

namespace fs = std::filesystem;

fs::path folderOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// A name for a file that does not exist yet: its folder's real path and its
// own name, so two spellings of one new file compare equal.
std::string newFileKey(const std::string& name) {
    const fs::path path = pathFromUtf8(name);
    std::error_code failed;
    const fs::path folder = fs::weakly_canonical(folderOf(path), failed);
    return utf8FromPath((failed ? folderOf(path) : folder) / path.filename());
}

bool sameFile(const OutputTarget& a, const OutputTarget& b) {
    if (a.kind == OutputKind::StandardOutput || b.kind == OutputKind::StandardOutput) return false;
    if (a.exists != b.exists) return false;
    if (a.exists) return a.device == b.device && a.inode == b.inode;
    return newFileKey(a.path) == newFileKey(b.path);
}

}  // namespace

void OutputPlan::addInput(const std::string& path) {
    OutputTarget input;
    if (!fileIdentity(path, input.device, input.inode)) return;
    input.name = path;
    input.path = path;
    input.exists = true;
    entries.push_back({input, "the input " + path});
}

OutputTarget OutputPlan::addOutput(const std::string& name, const std::string& option, bool standardOutputAllowed) {
    OutputTarget target = checkOutput(name, standardOutputAllowed);
    for (const Entry& earlier : entries) {
        if (sameFile(earlier.target, target)) {
            throw fileError(name, option + " names the same file as " + earlier.role + "; nothing written");
        }
    }
    entries.push_back({target, option + " " + name});
    return target;
}

CommandError standardOutputFailed() {
    const int error = errno;
    return fileError("standard output",
                     error != 0 ? "cannot write: " + std::string(std::strerror(error)) : "cannot write");
}

}  // namespace synthplay
