// The layout every page text must keep, whatever its wording.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "data/pages.h"

using namespace synthplay;

namespace {

// The prompt that ends pages 0 to 5: 25 spaces and then the key name, 32 characters in all.
const std::string kPrompt = std::string(25, ' ') + "[space]";
// The box rule is 32 characters wide, the width the title and subtitle lines are held to.
const std::string kRule = "+" + std::string(30, '-') + "+";

// The lines of a text whose every line ends in a newline.
std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    // Splits on newlines and drops them; an empty text gives no lines, and a final piece with no
    // newline fails the test and is left out, so a later count check fails too.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            ADD_FAILURE() << "text does not end in a newline: " << text;
            break;
        }
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool isPlainText(std::string_view text) {
    // Only a newline or a byte from 0x20 to 0x7e passes; tabs, carriage returns and every byte of
    // a multibyte character fail.
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7f); });
}

// A credit line: one space, then the text.
bool isCredit(const std::string& line) { return line.size() > 1 && line[0] == ' ' && line[1] != ' '; }

}  // namespace

TEST(Pages, AllAreNewlineTerminatedPrintableText) {
    for (std::string_view page : kPages) EXPECT_TRUE(isPlainText(page)) << page;
    EXPECT_TRUE(isPlainText(kFarewell));
    const std::vector<std::string> farewell = linesOf(kFarewell);
    // The farewell must be exactly one line, and not an empty one.
    ASSERT_EQ(farewell.size(), 1u);
    EXPECT_FALSE(farewell[0].empty());
}

TEST(Pages, TitlePageIsABoxCreditsAndThePrompt) {
    const std::vector<std::string> lines = linesOf(kPages[0]);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], kRule);
    EXPECT_EQ(lines[2], kRule);
    EXPECT_EQ(lines[4], kRule);

    const std::string& title = lines[1];
    ASSERT_EQ(title.size(), 32u) << title;
    EXPECT_EQ(title.substr(0, 2), "| ");
    EXPECT_NE(title[2], ' ') << "the title is left-aligned after \"| \"";
    EXPECT_EQ(title.back(), '|');

    const std::string& subtitle = lines[3];
    ASSERT_EQ(subtitle.size(), 32u) << subtitle;
    EXPECT_EQ(subtitle.front(), '|');
    // In the 32-character subtitle, characters 29 to 31 must be ") |"; the first non-space after
    // the leading bar must be the opening parenthesis.
    EXPECT_EQ(subtitle.substr(29), ") |") << "the subtitle is right-aligned before \" |\"";
    const std::size_t open = subtitle.find_first_not_of(' ', 1);
    EXPECT_EQ(subtitle[open], '(');

    EXPECT_EQ(lines[5], "");
    EXPECT_TRUE(isCredit(lines[6])) << lines[6];
    EXPECT_TRUE(isCredit(lines[7])) << lines[7];
    EXPECT_EQ(lines[8], "");
    EXPECT_EQ(lines[9], "");
    EXPECT_EQ(lines[10], "");
    EXPECT_EQ(lines[11], kPrompt);
}

TEST(Pages, ProsePagesAreTenShortLinesAndThePrompt) {
    for (int page = 1; page <= 5; ++page) {
        SCOPED_TRACE("page " + std::to_string(page + 1));
        const std::vector<std::string> lines = linesOf(kPages[static_cast<std::size_t>(page)]);
        ASSERT_EQ(lines.size(), 12u);
        for (int i = 0; i < 10; ++i) EXPECT_LE(lines[static_cast<std::size_t>(i)].size(), 35u) << lines[static_cast<std::size_t>(i)];
        EXPECT_EQ(lines[10], "");
        EXPECT_EQ(lines[11], kPrompt);
    }
}

TEST(Pages, LastTwoAreACreditLineAndABlankScreen) {
    const std::vector<std::string> credit = linesOf(kPages[6]);
    ASSERT_EQ(credit.size(), 1u);
    EXPECT_TRUE(isCredit(credit[0])) << credit[0];
    // The last page is an empty string, so it has no lines to split.
    EXPECT_EQ(kPages[7], "");
}
