// What a song text's `include` line asks for, and the resolver outside the compiler that answers it.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace synthplay::songtext {

// One `include` line's question.
struct IncludeRequest {
    std::string name;  // as the line writes it, without quotes
    // The texts being read, the song first and the one holding the line
    // last: a relative name starts beside the last, and a text that is
    // already among them would be read in a circle.
    std::vector<std::filesystem::path> readers;
};

// The answer: where the text was found (the name it goes by in messages) and
// its bytes, or the place in `readers` of the same file (reached by whatever
// path) when reading it would make a circle, with no bytes then.
struct IncludedText {
    std::filesystem::path file;
    std::string text;
    int circleAt = -1;
};

// An include that cannot be given: the cause (the compiler puts the line's
// place in front), and the file it found but could not read, if any, which a
// watcher of the song then follows.
class IncludeError : public std::runtime_error {
public:
    explicit IncludeError(const std::string& cause, std::filesystem::path file = {})
        : std::runtime_error(cause), file(std::move(file)) {}
    const std::filesystem::path file;
};

// Finds and reads the text an `include` line names. The compiler opens no
// files itself: its caller decides where texts come from. Throws IncludeError.
using IncludeResolver = std::function<IncludedText(const IncludeRequest& request)>;

}  // namespace synthplay::songtext
