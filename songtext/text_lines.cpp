// Splitting song text into lines of words.
#include "songtext/text_lines.h"

#include <algorithm>
#include <cstdio>

#include "core/utf8.h"
#include "songtext/song_text.h"

namespace synthplay::songtext {

namespace {

// A space, a tab or a carriage return separates words; counting '\r' as a space means a line
// ending in "\r\n" leaves no stray word. '\n' is not checked here because splitLines cuts the text
// at each newline first.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Scans one line, given without its newline, from left to right. A word ends at the next space, or
// at the closing quote if it starts with one. A '#' ends the line only where a word would begin:
// inside a word it is read like any other byte by the unquoted loop.
Line splitLine(std::string_view text, int number, const std::string& fileName) {
    Line line;
    line.number = number;
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && isSpace(text[i])) ++i;
        if (i == text.size() || text[i] == '#') break;
        Word word;
        word.line = number;
        // The column counts bytes, not characters, so a word after a multi-byte UTF-8 character
        // gets a larger column than its character count.
        word.column = static_cast<int>(i) + 1;
        word.order = number;
        if (text[i] == '"') {
            // There are no escapes: the first following quote closes the word, and `""` gives an
            // empty text with quoted set.
            const std::size_t close = text.find('"', i + 1);
            if (close == std::string_view::npos) throw TextError(fileName, number, word.column, "quote not closed");
            word.text = text.substr(i + 1, close - i - 1);
            word.quoted = true;
            i = close + 1;
            // Text glued to a closing quote, as in "a"b, is reported at the column of the b.
            if (i < text.size() && !isSpace(text[i])) {
                throw TextError(fileName, number, static_cast<int>(i) + 1, "expected a space after the closing quote");
            }
        } else {
            const std::size_t start = i;
            while (i < text.size() && !isSpace(text[i])) ++i;
            word.text = text.substr(start, i - start);
        }
        // The column just past the word's last byte, or past its closing quote. For "ab cd" the
        // second word ends with i at 4, so endColumn is 5.
        line.endColumn = static_cast<int>(i) + 1;
        line.words.push_back(std::move(word));
    }
    return line;
}

}  // namespace

std::size_t firstNonTextByte(std::string_view text) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // The smaller of the two finds is the first offending byte. A result outside the text means
    // neither search found one, and it becomes npos.
    const std::size_t at = std::min(text.find('\0'), firstInvalidUtf8(bytes));
    return at < text.size() ? at : std::string_view::npos;
}

void checkTextEncoding(std::string_view text, const std::string& fileName) {
    const std::size_t at = firstNonTextByte(text);
    if (at == std::string_view::npos) return;
    const std::string_view before = text.substr(0, at);
    const int line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t lineStart = before.rfind('\n');
    const int column = static_cast<int>(at - (lineStart == std::string_view::npos ? 0 : lineStart + 1)) + 1;
    // Enough for "0x", two hex digits and the terminating NUL.
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(text[at]));
    throw TextError(fileName, line, column,
                    text[at] == '\0' ? std::string("a NUL byte; a song text holds none")
                                     : std::string("byte ") + byte + " is not UTF-8; song texts are UTF-8");
}

// Every line gets a number, empty ones included, so reported line numbers match the file; only
// lines without words are dropped. Text that ends in '\n' yields an empty last piece, which is
// split and then dropped.
std::vector<Line> splitLines(std::string_view text, const std::string& fileName) {
    std::vector<Line> lines;
    int number = 1;
    for (;;) {
        // When no newline is left, end is npos, and substr(0, npos) takes the whole rest as the
        // last line.
        const std::size_t end = text.find('\n');
        Line line = splitLine(text.substr(0, end), number, fileName);
        if (!line.words.empty()) lines.push_back(std::move(line));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
        ++number;
    }
    return lines;
}

}  // namespace synthplay::songtext
