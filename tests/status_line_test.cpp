// The player's status line (one message, one line, the screen's width) and where a session's errors go.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_error.h"
#include "app/output_target.h"
#include "app/player_screen.h"
#include "app/session_log.h"
#include "app/status_line.h"

using namespace synthplay;
namespace fs = std::filesystem;

namespace {

// Characters of UTF-8 text.
int characters(const std::string& text) {
    // Counts every byte that is not a continuation byte (10xxxxxx), so each UTF-8 character counts
    // once: "Grüße" is 7 bytes but 5 characters.
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xc0) != 0x80; }));
}

// Whether `text` is whole UTF-8: every lead byte followed by all its continuation bytes.
bool wholeUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the character's length: below 0x80 one byte, below 0xe0 two, below
        // 0xf0 three, else four; 🎹 starts with 0xf0, so 4.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        // A continuation byte where a lead is expected means the text was cut inside a character.
        if (lead >= 0x80 && lead < 0xc0) return false;
        // A character whose bytes run past the end also means a cut split it.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
        i += length;
    }
    return true;
}

// Two errors on two lines: the first is the headline and the second is only counted, as "(+1
// more)".
const std::string kTwoErrors =
    "w.txt:4:1: rate given twice (the previous version plays on)\n"
    "w.txt:9:8: unknown device type 'Reverb' (FmSynth, AnalogSynth, ...)";

}  // namespace

TEST(StatusText, OneLineWithTheCountOfTheOthersCutAtTheWidth) {
    struct Case {
        const char* what;
        std::string message;
        int width;
        std::string shown;
    };
    // The "…" is one character of three bytes and takes the last place. With width 13, "channel 2
    // solo" (14 characters) keeps 12 and the ellipsis. With width 30, "w.txt:4:1: rate giv" (19)
    // plus "…" plus " (+1 more)" (10) is exactly 30. At 14 the count no longer fits, so the whole
    // text is cut. "ab\x1b" is shown as 6 characters, "ab\x1b", so width 5 keeps "ab\x" and the
    // ellipsis.
    const Case cases[] = {
        {"a message that fits", "channel 2 solo", 80, "channel 2 solo"},
        {"exactly the width", "channel 2 solo", 14, "channel 2 solo"},
        {"one too long: the last place says it is cut", "channel 2 solo", 13, "channel 2 so…"},
        {"further errors counted, not drawn below", kTwoErrors, 80,
         "w.txt:4:1: rate given twice (the previous version plays on) (+1 more)"},
        {"many errors; blank lines are none", "a.txt:1:1: first\na.txt:2:1: second\n\na.txt:3:1: third\n", 80,
         "a.txt:1:1: first (+2 more)"},
        {"the count stays in view when the headline is cut", kTwoErrors, 30, "w.txt:4:1: rate giv… (+1 more)"},
        {"too narrow for both: cut as one", kTwoErrors, 14, "w.txt:4:1: ra…"},
        {"characters, not bytes: a name in UTF-8", "Grüße aus Köln: reloaded", 12, "Grüße aus K…"},
        {"a four-byte character stays whole", "🎹🎹🎹🎹 piano", 3, "🎹🎹…"},
        {"control characters shown escaped, never obeyed", "bad\tname\x1b[2J", 80, "bad\\x09name\\x1b[2J"},
        {"an escape is cut as the characters it is shown as", "ab\x1b", 5, "ab\\x…"},
        {"a line with no room", "anything", 0, ""},
        {"nothing", "", 80, ""},
    };
    // Each case also checks the rules that hold for any input: never wider than the width (a
    // negative width counts as 0), no control characters, and no character split.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string shown = statusText(c.message, c.width);
        EXPECT_EQ(shown, c.shown);
        EXPECT_LE(characters(shown), std::max(c.width, 0));
        EXPECT_EQ(shown.find_first_of("\n\r\t\x1b"), std::string::npos);
        EXPECT_TRUE(wholeUtf8(shown));
    }
}

// The panel draws the status in one row, whatever the message holds: the
// rows above it keep their places and the next message replaces it whole.
TEST(StatusText, ThePanelGivesAMessageOfManyLinesOneRow) {
    PlayerView view;
    view.name = "song.txt";
    view.sampleRate = 8000;
    view.channels.resize(3);
    view.status = "done";
    const std::vector<std::string> calm = panelLines(view, 40, 12);
    // Four errors over three newlines, so the headline gets "(+3 more)".
    view.status = kTwoErrors + "\n" + kTwoErrors;
    const std::vector<std::string> broken = panelLines(view, 40, 12);
    ASSERT_EQ(broken.size(), calm.size());
    // Every row but the last is the same, so the status takes only the bottom row.
    EXPECT_TRUE(std::equal(calm.begin(), calm.end() - 1, broken.begin()));
    // 40 columns: the headline cut to 29 characters, then "…", then " (+3 more)" (10).
    EXPECT_EQ(broken.back(), "w.txt:4:1: rate given twice (… (+3 more)");
}

namespace {

// Each test gets a fresh directory from mkdtemp and a temporary file that stands for standard
// error.
class SessionLogFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "synthplay-session-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in pattern's own buffer, so pattern then names the created
        // directory.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        err = std::tmpfile();
        ASSERT_NE(err, nullptr);
    }
    void TearDown() override {
        std::fclose(err);
        // Removes everything a test left there, such as the log file and the fifo.
        fs::remove_all(dir);
    }

    // What has been printed on the stand-in for standard error.
    std::string printed() {
        std::fflush(err);
        std::rewind(err);
        std::string text;
        for (int c = std::fgetc(err); c != EOF; c = std::fgetc(err)) text += static_cast<char>(c);
        return text;
    }

    static std::string readAll(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir;
    std::FILE* err = nullptr;
};

}  // namespace

TEST_F(SessionLogFolder, UnderAScreenTheErrorsArePrintedAtTheEndInTheirOrder) {
    // With the second argument true, nothing reaches err until finish.
    SessionLog log(err, true, std::nullopt);
    log.add(kTwoErrors, true);
    log.add(kTwoErrors, true);
    log.add("w.txt: reloaded, playing on from 0:12.0", false);
    log.add("kick.wav: deleted or moved away", true);
    EXPECT_EQ(printed(), "") << "nothing while the screen is drawn";
    log.finish();
    // The same message added twice in a row is printed once, with "(2 times in a row)" on its
    // first line. The line added with false is not printed. Each printed line starts with
    // "synthplay: ".
    EXPECT_EQ(printed(),
              "synthplay: w.txt:4:1: rate given twice (the previous version plays on) (2 times in a row)\n"
              "synthplay: w.txt:9:8: unknown device type 'Reverb' (FmSynth, AnalogSynth, ...)\n"
              "synthplay: kick.wav: deleted or moved away\n");
}

TEST_F(SessionLogFolder, WithoutAScreenEverythingIsPrintedAsItComes) {
    SessionLog log(err, false, std::nullopt);
    log.add("w.txt: reloaded, playing on from 0:01.0", false);
    // The escape is printed escaped, as the status line shows it.
    log.add("w.txt:4:1: rate given twice\x1b[2J", true);
    const std::string expected =
        "synthplay: w.txt: reloaded, playing on from 0:01.0\n"
        "synthplay: w.txt:4:1: rate given twice\\x1b[2J\n";
    EXPECT_EQ(printed(), expected);
    log.finish();
    EXPECT_EQ(printed(), expected) << "nothing twice";
}

TEST_F(SessionLogFolder, ALongSessionKeepsABoundedNumberOfErrorsAndSaysHowManyMore) {
    SessionLog log(err, true, std::nullopt);
    // Adds 50 more errors than are kept. The output should be kMaxKeptErrors lines plus one
    // summary line. The earliest errors are the ones kept, starting with "error 0".
    for (std::size_t i = 0; i < kMaxKeptErrors + 50; ++i) log.add("error " + std::to_string(i), true);
    log.finish();
    const std::string text = printed();
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), kMaxKeptErrors + 1);
    EXPECT_EQ(text.rfind("synthplay: error 0\n", 0), 0u);
    EXPECT_NE(text.find("synthplay: 50 more errors came after these and were not kept\n"), std::string::npos);
}

TEST_F(SessionLogFolder, ALogFileGetsEveryPieceAsItComesWithTheTime) {
    const fs::path logPath = dir / "session.log";
    std::ofstream(logPath) << "an older session\n";
    {
        SessionLog log(err, true, checkOutput(logPath.string(), false));
        // Opening the log empties the old session's file before anything is added.
        EXPECT_EQ(readAll(logPath), "") << "a new session's log replaces the old one";
        log.add(kTwoErrors, true);
        // Written at once, not at the end.
        const std::string first = readAll(logPath);
        // The two-line message lands at once as two lines, each with its own time.
        ASSERT_EQ(std::count(first.begin(), first.end(), '\n'), 2) << first;
        log.add("w.txt: reloaded, playing on from 0:12.0", false);
        log.finish();
    }
    std::istringstream lines(readAll(logPath));
    const std::string ends[] = {" w.txt:4:1: rate given twice (the previous version plays on)",
                                " w.txt:9:8: unknown device type 'Reverb' (FmSynth, AnalogSynth, ...)",
                                " w.txt: reloaded, playing on from 0:12.0"};
    for (const std::string& end : ends) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        // "HH:MM:SS" first.
        ASSERT_GT(line.size(), 8u);
        // A line starts with an 8-character "HH:MM:SS", so substr(8) begins at the space before
        // the message.
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[0])) && line[2] == ':' && line[5] == ':') << line;
        EXPECT_EQ(line.substr(8), end);
    }
    // At finish, err gets only a pointer to the log. It counts one error because kTwoErrors was a
    // single add.
    EXPECT_EQ(printed(), "synthplay: 1 error of this session is in " + logPath.string() + "\n");
}

TEST_F(SessionLogFolder, ALogThatCannotBeOpenedIsAnErrorBeforeTheSessionStarts) {
    const fs::path pipe = dir / "log.fifo";
    // A fifo with no reader at the other end; the session must refuse it with a CommandError.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    try {
        SessionLog log(err, true, checkOutput(pipe.string(), false));
        // Reached only if no exception was thrown.
        ADD_FAILURE() << "a pipe without a reader was opened";
    } catch (const CommandError& e) {
        EXPECT_EQ(std::string(e.what()), pipe.string() + ": is a pipe that no program reads");
    }
}
