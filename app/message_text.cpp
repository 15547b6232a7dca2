// Cutting long quoted words and escaping control characters in messages.
#include "app/message_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace synthplay {

namespace {

// The length of the UTF-8 character starting at `at` (1..4), or 0 for a byte
// that starts none.
std::size_t characterLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xbf;
    if (lead < 0x80) return 1;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    const auto second = static_cast<std::uint8_t>(text[at + 1]);
    if (second < low || second > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if ((static_cast<std::uint8_t>(text[at + k]) & 0xc0) != 0x80) return 0;
    return length;
}

// A quote opens a word where no letter comes before it (an apostrophe, as in
// "song's", has one) and closes it where no letter comes after it.
bool isWordCharacter(char c) { return c != ' ' && c != '\t' && c != '\n' && c != '(' && c != ')' && c != ',' && c != ':' && c != ';' && c != '.' && c != '!' && c != '?' && c != '"' && c != '\''; }

bool opensQuote(std::string_view text, std::size_t at) { return at == 0 || !isWordCharacter(text[at - 1]); }

bool closesQuote(std::string_view text, std::size_t at) { return at + 1 == text.size() || !isWordCharacter(text[at + 1]); }

void appendEscaped(std::string& out, std::uint8_t byte) {
    char code[8];
    std::snprintf(code, sizeof code, "\\x%02x", byte);
    out += code;
}

}  // namespace

std::string printableMessage(std::string_view message) {
    std::string out;
    out.reserve(message.size() < 4096 ? message.size() : 4096);
    bool quoted = false;
    std::size_t quotedCharacters = 0;
    for (std::size_t at = 0; at < message.size();) {
        const char c = message[at];
        if (c == '\'' && (quoted ? closesQuote(message, at) : opensQuote(message, at))) {
            // The closing quote of a word that was cut follows its "...".
            quoted = !quoted;
            quotedCharacters = 0;
            out += c;
            ++at;
            continue;
        }
        if (c == '\n') {
            quoted = false;
            out += c;
            ++at;
            continue;
        }
        const std::size_t length = characterLength(message, at);
        if (quoted && ++quotedCharacters > kMaxQuotedCharacters) {
            if (quotedCharacters == kMaxQuotedCharacters + 1) out += "...";
            at += length == 0 ? 1 : length;
            continue;
        }
        const auto byte = static_cast<std::uint8_t>(c);
        if (length == 0 || byte < 0x20 || byte == 0x7f) {
            appendEscaped(out, byte);
            ++at;
        } else if (length == 2 && byte == 0xc2 && static_cast<std::uint8_t>(message[at + 1]) < 0xa0) {
            // U+0080..U+009F: the C1 controls, which some terminals obey.
            appendEscaped(out, byte);
            appendEscaped(out, static_cast<std::uint8_t>(message[at + 1]));
            at += 2;
        } else {
            out.append(message.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::string programMessage(std::string_view message) {
    const std::string printable = printableMessage(message);
    std::string out;
    std::size_t lineStart = 0;
    do {
        const std::size_t lineEnd = std::min(printable.find('\n', lineStart), printable.size());
        out += "synthplay: ";
        out.append(printable, lineStart, lineEnd - lineStart);
        out += '\n';
        lineStart = lineEnd + 1;
    } while (lineStart < printable.size());
    return out;
}

}  // namespace synthplay
