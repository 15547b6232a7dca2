// File system paths from the UTF-8 text of command lines and song files, and back, on either kind of native path.
#pragma once

#include <filesystem>
#include <string>
#include <type_traits>

namespace synthplay {

// Where paths are byte strings the text is the path as it is, whatever its
// bytes; where they are UTF-16 (wide) it is converted, and text that is not
// UTF-8 throws std::filesystem::filesystem_error.
inline std::filesystem::path pathFromUtf8(const std::string& text) {
    if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
        return std::filesystem::path(text);
    } else {
        return std::filesystem::path(std::u8string(text.begin(), text.end()));
    }
}

// The path as UTF-8 text, for messages and for the names kept in strings.
inline std::string utf8FromPath(const std::filesystem::path& path) {
    if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
        return path.string();
    } else {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    }
}

}  // namespace synthplay
