// Splitting song text into lines of words, each word remembering its column.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace synthplay::songtext {

struct Word {
    std::string text;     // without the quotes of a quoted word
    int line = 1;         // from 1
    int column = 1;       // of the first character (the opening quote), from 1
    bool quoted = false;
    int source = 0;       // which text the word comes from (the compiler's numbering)
    int order = 0;        // the place of its line among all lines compiled, for sorting messages
};

struct Line {
    int number = 1;       // from 1
    std::vector<Word> words;
    int endColumn = 1;    // just past the last word: where a missing word is reported
};

// Where the first byte of `text` lies that a song text may not hold: a NUL
// or a byte that is not well-formed UTF-8 (overlong forms, surrogates and
// code points past U+10FFFF included); npos when there is none.
std::size_t firstNonTextByte(std::string_view text);

// Throws TextError at the line and column (in bytes, from 1) of the first
// byte firstNonTextByte() finds.
void checkTextEncoding(std::string_view text, const std::string& fileName);

// The lines that hold at least one word. A `#` at the start of a word begins a
// comment, so note names such as C#4 keep theirs. Throws TextError for a quote
// that is not closed or not followed by a space.
std::vector<Line> splitLines(std::string_view text, const std::string& fileName);

}  // namespace synthplay::songtext
