// Windows error codes put into words by the system, as UTF-8.
#include "app/windows_error.h"

#include <windows.h>

#include <filesystem>

#include "core/utf8_path.h"

namespace synthplay {

std::string windowsErrorText(unsigned long code) {
    wchar_t* text = nullptr;
    // ALLOCATE_BUFFER makes the system allocate the text and store its address through the cast
    // pointer, which is why LocalFree follows.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring words = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
    if (text != nullptr) LocalFree(text);
    // Trailing line ends, spaces and full stops are trimmed, so "Access is denied.\r\n" becomes
    // "Access is denied".
    while (!words.empty() &&
           (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ' || words.back() == L'.'))
        words.pop_back();
    if (words.empty()) return "error " + std::to_string(code);
    try {
        // If the UTF-8 conversion throws, the code number is used instead.
        return utf8FromPath(std::filesystem::path(words));
    } catch (const std::exception&) {
        return "error " + std::to_string(code);
    }
}

}  // namespace synthplay
