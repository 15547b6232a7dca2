// Temporary-then-rename output files.
#include "app/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/command_error.h"

namespace synthplay {

namespace {

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

void OutputFile::checkDestination(const std::string& destination) {
    const std::filesystem::path target(destination);
    std::error_code ec;
    if (!target.has_filename() || std::filesystem::is_directory(target, ec)) throw fileError(destination, "is a directory");
}

OutputFile::OutputFile(std::string destination) : destinationPath(std::move(destination)) {
    namespace fs = std::filesystem;
    checkDestination(destinationPath);
    const fs::path target(destinationPath);

    // A hidden sibling named after the destination and this process; the
    // counter only matters if a stale temporary of a dead process is there.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string stem = "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; fd < 0; ++attempt) {
        tempPath = (folder / (stem + std::to_string(attempt))).string();
        fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 99)) {
            throw fileError(destinationPath, systemError("cannot create a file in " + folder.string()));
        }
    }
}

OutputFile::~OutputFile() {
    if (fd >= 0) ::close(fd);
    if (!committed) ::unlink(tempPath.c_str());
}

void OutputFile::write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw fileError(destinationPath, systemError("cannot write"));
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
}

void OutputFile::commit() {
    // close() is where some file systems report a failed write.
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0) throw fileError(destinationPath, systemError("cannot write"));
    if (::rename(tempPath.c_str(), destinationPath.c_str()) != 0) {
        throw fileError(destinationPath, systemError("cannot replace"));
    }
    committed = true;
}

}  // namespace synthplay
