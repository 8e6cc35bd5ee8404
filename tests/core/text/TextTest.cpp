#include "core/text/Text.h"

#include <gtest/gtest.h>

using namespace pirok;

TEST(Text, OrdersByCodePointAfterComposition) {
    const std::string composed = "\u00e9";     // é
    const std::string decomposed = "e\u0301";  // e + combining acute
    EXPECT_TRUE(text::equivalent(composed, decomposed));
    EXPECT_EQ(text::compare(composed, decomposed), std::strong_ordering::equal);
    // Decomposed "e\u0301" would sort before "f" byte-wise only by accident; composed é (U+00E9) sorts after "z".
    EXPECT_TRUE(text::less("z", decomposed));
    EXPECT_TRUE(text::less("ab", "abc"));
    EXPECT_FALSE(text::less("abc", "ab"));
    EXPECT_TRUE(text::less("B", "a"));
}

TEST(Text, CountsAndCutsGraphemeClusters) {
    struct Case {
        std::string input;
        std::size_t limit;
        std::string expected;
    };
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one cluster
    const Case cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc\u2026"},
        {"ab  cd", 4, "ab\u2026"},                        // trailing blanks of the cut are trimmed
        {"ab" + family, 3, "ab" + family},                // the family emoji is one character
        {"ab" + family + "x", 3, "ab" + family + "\u2026"},
        {"abe\u0301x", 3, "abe\u0301\u2026"},             // a combining mark stays with its base
        {"abe\u0301", 3, "abe\u0301"},
        {"a\r\nb", 2, "a\r\n\u2026"},                     // CR LF is one character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::shortened(c.input, c.limit), c.expected) << c.input;
    }
    // Clipping cuts the same way but trims nothing.
    EXPECT_EQ(text::clipped("ab  cd", 4), "ab  \u2026");
    EXPECT_EQ(text::clipped("abcd", 4), "abcd");
    EXPECT_EQ(text::clipped("ab" + family + "x", 3), "ab" + family + "\u2026");
    EXPECT_EQ(text::clipped("x", 0), "\u2026");
    EXPECT_EQ(text::clipped("", 0), "");
    EXPECT_EQ(text::length(family), 1u);
    EXPECT_EQ(text::length("e\u0301"), 1u);
    EXPECT_EQ(text::length("a\r\nb"), 3u);
}

TEST(Text, TrimsTheTwoBlankSets) {
    EXPECT_EQ(text::trimWhitespace("\t\u00a0 a b \u3000"), "a b");
    EXPECT_EQ(text::trimWhitespace("\na\n"), "\na\n");
    EXPECT_EQ(text::trimWhitespaceAndNewlines("\u2028 \n a \r\n\u0085"), "a");
    EXPECT_TRUE(text::isBlank(" \t\n\u2029"));
    EXPECT_FALSE(text::isBlank(" x "));
}

TEST(Text, SplitsAtEveryLineBreak) {
    const std::vector<std::string> expected{"a", "b", "", "c", "d", "e", "f", "g", "h", ""};
    EXPECT_EQ(text::splitLines("a\nb\r\n\rc\vd\fe\u0085f\u2028g\u2029h\n"), expected);
    EXPECT_EQ(text::splitLines(""), std::vector<std::string>{""});
}

TEST(Text, EscapesControlCharacters) {
    EXPECT_EQ(text::escapedControls("a\x1b[31mb\x7f\n"), "a\\x1b[31mb\\x7f\\x0a");
    EXPECT_EQ(text::escapedControls("\u0085x\u00e9"), "\\x85x\u00e9");
    EXPECT_EQ(text::escapedControls("plain"), "plain");
}
