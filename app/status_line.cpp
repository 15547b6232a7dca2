// Fitting a message into the status line: its first line, the count of the others, cut at the width.
#include "app/status_line.h"

#include <cstddef>

#include "app/message_text.h"

namespace synthplay {

namespace {

constexpr std::string_view kEllipsis = "…";

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// Characters of UTF-8 text: its bytes other than continuation bytes.
int charactersOf(std::string_view text) {
    int count = 0;
    for (const char c : text) count += isContinuationByte(c) ? 0 : 1;
    return count;
}

// The bytes of the first `characters` characters of `text`.
std::size_t prefixBytes(std::string_view text, int characters) {
    std::size_t at = 0;
    for (int seen = 0; at < text.size(); ++at) {
        if (!isContinuationByte(text[at]) && seen++ == characters) break;
    }
    return at;
}

// `text` in at most `width` characters: cut, with "…" in the last place.
std::string fitted(std::string_view text, int width) {
    if (width <= 0) return {};
    if (charactersOf(text) <= width) return std::string(text);
    return std::string(text.substr(0, prefixBytes(text, width - 1))) + std::string(kEllipsis);
}

}  // namespace

std::string statusText(std::string_view message, int width) {
    // Escaped first: an escaped control character is several characters wide.
    const std::string printable = printableMessage(message);
    std::string_view rest = printable;
    const std::string_view headline = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(headline.size());
    int more = 0;
    while (!rest.empty()) {
        rest.remove_prefix(1);  // the newline
        const std::size_t end = rest.find('\n');
        if (!rest.substr(0, end).empty()) ++more;
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    if (more == 0) return fitted(headline, width);
    const std::string count = " (+" + std::to_string(more) + " more)";
    const int countWidth = charactersOf(count);
    // The count needs a word of the headline before it to mean anything.
    if (width - countWidth < 8) return fitted(std::string(headline) + count, width);
    return fitted(headline, width - countWidth) + count;
}

}  // namespace synthplay
