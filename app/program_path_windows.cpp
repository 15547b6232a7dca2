// The running program's path on Windows: the module file name of the process.
#include "app/program_path.h"

#include <windows.h>

#include <string>

namespace synthplay {

std::filesystem::path runningProgramPath() {
    // Long paths may exceed MAX_PATH: grow until the name fits.
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return {};
        if (length < name.size()) {
            name.resize(length);
            return std::filesystem::path(name);
        }
        if (name.size() >= 32768) return {};
        name.resize(name.size() * 2);
    }
}

}  // namespace synthplay
