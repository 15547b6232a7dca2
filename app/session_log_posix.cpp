// Opening a session's log file and telling the local time on POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/command_error.h"
#include "app/session_log.h"

namespace synthplay {

int openSessionLog(const OutputTarget& target) {
    if (target.kind == OutputKind::File) {
        // The path is the end of any chain of links already: a link put
        // there since is not followed.
        const int fd =
            ::open(target.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
        if (fd < 0) throw fileError(target.name, std::string("cannot open for writing: ") + std::strerror(errno));
        return fd;
    }
    // A pipe without a reader would hold the player up before it starts:
    // opened without waiting, then written to as any file.
    const int fd = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int why = errno;
        throw fileError(target.name, why == ENXIO ? "is a pipe that no program reads"
                                                  : std::string("cannot open for writing: ") + std::strerror(why));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool localTime(std::time_t when, std::tm& local) { return ::localtime_r(&when, &local) != nullptr; }

}  // namespace synthplay
