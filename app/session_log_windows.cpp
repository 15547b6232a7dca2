// Opening a session's log file and telling the local time on Windows.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "app/command_error.h"
#include "app/session_log.h"
#include "core/utf8_path.h"

namespace synthplay {

int openSessionLog(const OutputTarget& target) {
    // Binary: the log's lines end as every other file of the program's does.
    const int flags = target.kind == OutputKind::File ? _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT
                                                      : _O_WRONLY | _O_BINARY | _O_NOINHERIT;
    const int fd = ::_wopen(pathFromUtf8(target.path).c_str(), flags, _S_IREAD | _S_IWRITE);
    if (fd < 0) throw fileError(target.name, std::string("cannot open for writing: ") + std::strerror(errno));
    return fd;
}

bool localTime(std::time_t when, std::tm& local) { return ::localtime_s(&local, &when) == 0; }

}  // namespace synthplay
