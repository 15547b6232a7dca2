// Telling Space presses and Escape from what a terminal sends, by timing, and taking a console's whole keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/terminal.h"

using namespace synthplay;

namespace {

// Bytes that one read returned at a time (ms); the key loop feeds them all,
// then lets waiting keys expire at that time.
struct Read {
    KeyDecoder::Millis time;
    std::string bytes;
};

// The keys as a string: 'S' for Space, 'E' for Escape, 'N' for Enter, 'L',
// 'R' and 'H' for the left and right arrows and Home, a
// typed character as itself, each followed by the time it was reported, e.g.
// "S0 S650 E700 q710".
std::string decode(const std::vector<Read>& reads, KeyDecoder::Input input = KeyDecoder::Input::TerminalBytes) {
    KeyDecoder decoder(input);
    std::string keys;
    auto report = [&keys](Key key, KeyDecoder::Millis time) {
        if (!keys.empty()) keys += ' ';
        const char typed = keyCharacter(key);
        keys += (typed != '\0'       ? typed
                 : key == Key::Space ? 'S'
                 : key == Key::Enter ? 'N'
                 : key == Key::Left  ? 'L'
                 : key == Key::Right ? 'R'
                 : key == Key::Home  ? 'H'
                                     : 'E') +
                std::to_string(time);
    };
    for (const Read& read : reads) {
        for (char byte : read.bytes)
            if (auto key = decoder.feed(static_cast<std::uint8_t>(byte), read.time)) report(*key, read.time);
        while (auto key = decoder.expire(read.time)) report(*key, read.time);
    }
    return keys;
}

// A held space: the press, the first repeat after `delay`, then repeats every
// `interval` until `until`.
std::vector<Read> heldSpace(KeyDecoder::Millis from, KeyDecoder::Millis delay, KeyDecoder::Millis interval,
                            KeyDecoder::Millis until) {
    std::vector<Read> reads{{from, " "}};
    for (KeyDecoder::Millis t = from + delay; t <= until; t += interval) reads.push_back({t, " "});
    return reads;
}

std::vector<Read> operator+(std::vector<Read> a, const std::vector<Read>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(KeyDecoder, EscapeIsALoneEscByte) {
    struct Case {
        const char* name;
        std::vector<Read> reads;
        std::string keys;
    };
    const Case cases[] = {
        {"lone ESC, reported once the timeout has passed", {{0, "\x1b"}, {24, ""}, {25, ""}, {90, ""}}, "E25"},
        {"arrow key in one read", {{0, "\x1b[A"}, {1000, ""}}, ""},
        {"arrow key in application mode", {{0, "\x1bOB"}, {1000, ""}}, ""},
        {"sequence split across reads", {{0, "\x1b"}, {20, "[1;5"}, {70, "C"}, {1000, ""}}, ""},
        {"late rest of a sequence still read before the timeout is judged", {{0, "\x1b"}, {400, "[D"}, {1000, ""}}, "L400"},
        {"space inside a sequence is not a page", {{0, "\x1b[2 q"}, {1000, ""}}, ""},
        {"Alt chord", {{0, "\x1bx"}, {1000, ""}}, ""},
        {"Alt with space", {{0, "\x1b "}, {1000, ""}}, ""},
        {"ESC prefix then a lone ESC", {{0, "\x1b\x1b"}, {20, ""}, {30, ""}}, "E30"},
        {"ESC after a complete sequence", {{0, "\x1b[B\x1b"}, {60, ""}}, "E60"},
        {"broken sequence: the control byte stands for itself", {{0, "\x1b[1\x1b"}, {60, ""}}, "E60"},
        {"typed keys and Enter at once, a function key's letters not", {{0, "m12\r"}, {5, "\x1bOPq\n"}, {200, ""}},
         "m0 10 20 N0 q5 N5"},
        {"Escape then a typed key past the timeout are both keys", {{0, "\x1b"}, {60, ""}, {70, "p"}}, "E60 p70"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.reads), c.keys) << c.name;
}

// The keys that seek: the arrows and Home as terminals send them, in either
// cursor mode; with a modifier, or another key of the same family, no key.
TEST(KeyDecoder, ArrowsAndHomeAreKeysOtherSequencesNot) {
    const std::pair<const char*, const char*> cases[] = {
        {"\x1b[D", "L0"}, {"\x1b[C", "R0"}, {"\x1b[H", "H0"}, {"\x1bOD", "L0"}, {"\x1bOC", "R0"},
        {"\x1bOH", "H0"}, {"\x1b[1~", "H0"}, {"\x1b[7~", "H0"}, {"\x1b[A", ""}, {"\x1b[5~", ""},
        {"\x1b[1;5D", ""}, {"\x1b[4~", ""}, {"\x1b[D\x1b[D]", "L0 L0 ]0"},
    };
    for (const auto& [bytes, keys] : cases) EXPECT_EQ(decode({{0, bytes}, {1000, ""}}), keys) << bytes;
}

TEST(KeyDecoder, AHeldSpaceIsOnePressAndSeparatePressesAreEach) {
    struct Case {
        const char* name;
        std::vector<Read> reads;
        std::string keys;
    };
    const Case cases[] = {
        {"single press, at once", {{0, " "}, {2000, ""}}, "S0"},
        {"held with a short repeat delay", heldSpace(0, 250, 33, 3000) + std::vector<Read>{{4000, ""}}, "S0"},
        {"held with a long repeat delay, slow repeat", heldSpace(0, 660, 95, 3000) + std::vector<Read>{{4000, ""}}, "S0"},
        {"two presses 400 ms apart: the second once nothing follows it",
         {{0, " "}, {400, " "}, {500, ""}, {550, ""}, {2000, ""}}, "S0 S550"},
        {"presses more than a second apart, each at once", {{0, " "}, {1200, " "}, {2500, " "}, {4000, ""}}, "S0 S1200 S2500"},
        {"held twice", heldSpace(0, 500, 40, 1500) + heldSpace(3000, 500, 40, 4000) + std::vector<Read>{{6000, ""}},
         "S0 S3000"},
        {"a waiting press followed by another after a missed expiry",
         {{0, " "}, {400, " "}, {700, " "}, {900, ""}}, "S0 S700 S900"},
        {"Escape while held: the page turned on the press, then quit",
         heldSpace(0, 500, 40, 900) + std::vector<Read>{{920, "\x1b"}, {980, ""}}, "S0 E980"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.reads), c.keys) << c.name;
}

// A console reports whole keys, each as the value of its Key: Escape needs no
// wait and starts no sequence, while a held space still repeats.
TEST(KeyDecoder, ConsoleKeysAreTakenAsTheyComeExceptARepeatingSpace) {
    struct Case {
        const char* name;
        std::vector<Read> reads;
        std::string keys;
    };
    const std::string arrows{'\x80', '\x81', '\x82'};
    const Case cases[] = {
        {"Escape at once, and what follows it is typed", {{0, "\x1b[D"}, {1, "\x1bOq"}}, "E0 [0 D0 E1 O1 q1"},
        {"arrows and Home", {{0, arrows}}, "L0 R0 H0"},
        {"Enter and typed keys", {{0, "\rm3"}}, "N0 m0 30"},
        {"bytes that are no key", {{0, std::string{'\x01', '\x7f', '\x83', '\xff'}}}, ""},
        {"a held space's repeats in one event", {{0, "      "}, {2000, ""}}, "S0"},
        {"a held space, repeat by repeat", heldSpace(0, 500, 33, 2000) + std::vector<Read>{{3000, ""}}, "S0"},
        {"Escape while Space is held", heldSpace(0, 500, 40, 900) + std::vector<Read>{{920, "\x1b"}}, "S0 E920"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.reads, KeyDecoder::Input::ConsoleKeys), c.keys) << c.name;
}

namespace {

// The keys, with their times, of a key loop that reads input as it arrives and
// otherwise sleeps: either it wakes every millisecond to ask expire(), or
// (`sleeping`) only when nextExpiry() says a key may be due.
std::string decodeInRealTime(const std::vector<Read>& reads, KeyDecoder::Millis until, bool sleeping) {
    KeyDecoder decoder;
    std::string keys;
    auto report = [&keys](Key key, KeyDecoder::Millis time) {
        keys += (key == Key::Space ? "S" : key == Key::Escape ? "E" : std::string(1, keyCharacter(key))) +
                std::to_string(time) + " ";
    };
    std::size_t next = 0;
    for (KeyDecoder::Millis now = 0; now <= until;) {
        while (next < reads.size() && reads[next].time == now) {
            for (char byte : reads[next++].bytes)
                if (auto key = decoder.feed(static_cast<std::uint8_t>(byte), now)) report(*key, now);
        }
        while (auto key = decoder.expire(now)) report(*key, now);
        KeyDecoder::Millis wake = next < reads.size() ? reads[next].time : until + 1;
        if (!sleeping) wake = now + 1;
        else if (const auto expiry = decoder.nextExpiry()) wake = std::min(wake, std::max(*expiry, now + 1));
        now = wake;
    }
    return keys;
}

}  // namespace

TEST(KeyDecoder, ALoopThatSleepsUntilTheNextExpiryReportsWhatPollingWouldAtTheSameTimes) {
    const std::vector<Read> cases[] = {
        {{0, "\x1b"}},                                          // Escape after its timeout
        {{0, "\x1b"}, {30, "[A"}, {100, "\x1b\x1b"}},           // a sequence, then an ESC prefix and a lone ESC
        {{0, " "}, {400, " "}},                                 // a second press judged after its repeat gap
        {{0, " "}, {400, " "}, {480, " "}, {700, "q"}},         // a first repeat, then a typed key
        heldSpace(0, 500, 40, 900) + std::vector<Read>{{920, "\x1b"}},
        {{0, " "}, {300, " \x1b"}},                             // a waiting space and an Escape, both on time
    };
    for (const std::vector<Read>& reads : cases) {
        const std::string polled = decodeInRealTime(reads, 3000, false);
        EXPECT_FALSE(polled.empty());
        EXPECT_EQ(decodeInRealTime(reads, 3000, true), polled);
    }
    EXPECT_EQ(KeyDecoder().nextExpiry(), std::nullopt) << "nothing waits: the loop sleeps until input or a redraw";
}
