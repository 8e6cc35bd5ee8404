#include "core/text/Text.h"

#include <gtest/gtest.h>

#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <random>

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
        {"ab  cd", 4, "ab\u2026"},          // trailing blanks of the cut are trimmed
        {"ab" + family, 3, "ab" + family},  // the family emoji is one character
        {"ab" + family + "x", 3, "ab" + family + "\u2026"},
        {"abe\u0301x", 3, "abe\u0301\u2026"},  // a combining mark stays with its base
        {"abe\u0301", 3, "abe\u0301"},
        {"a\r\nb", 2, "a\r\n\u2026"},  // CR LF is one character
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

// Pieces handed over as views are those splitLines gives: ASCII goes undecoded, so a break among
// other scripts, next to invalid bytes or a lone C1 byte (not NEL unless encoded as one) is where
// decoding puts it.
TEST(Text, HandsOverTheSamePiecesAsViews) {
    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"plain", {"plain"}},
        {"a\r\n", {"a", ""}},
        {"\r\r\n\n", {"", "", "", ""}},
        {"caf\u00e9\n\u4e2d\u6587\u2028x", {"caf\u00e9", "\u4e2d\u6587", "x"}},
        {"a\x85"
         "b\n\xc2\x85"
         "c",
         {"a\x85"
          "b",
          "", "c"}},
        {"\xff\n\xe2\x80\n\xe2\x80\xa8", {"\xff", "\xe2\x80", "", ""}},
        {std::string("a\0b\x0b", 4), {std::string("a\0b", 3), ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text::escapedControls(c.text));
        std::vector<std::string> viewed;
        text::forEachLine(c.text, [&viewed, &c](std::string_view piece) {
            EXPECT_TRUE(piece.empty() ||
                        (piece.data() >= c.text.data() && piece.data() < c.text.data() + c.text.size()));
            viewed.emplace_back(piece);
        });
        EXPECT_EQ(viewed, c.pieces);
        EXPECT_EQ(text::splitLines(c.text), c.pieces);
    }
}

TEST(Text, EscapesControlCharacters) {
    EXPECT_EQ(text::escapedControls("a\x1b[31mb\x7f\n"), "a\\x1b[31mb\\x7f\\x0a");
    EXPECT_EQ(text::escapedControls("\u0085x\u00e9"), "\\x85x\u00e9");
    EXPECT_EQ(text::escapedControls("plain"), "plain");
    // One control among printable ASCII, at either edge of the printable range.
    EXPECT_EQ(text::escapedControls("a\x1b[31mb"), "a\\x1b[31mb");
    EXPECT_EQ(text::escapedControls(" ~\x1f"), " ~\\x1f");
    EXPECT_EQ(text::escapedControls("~\x7f"), "~\\x7f");
    EXPECT_EQ(text::escapedControls("x\ty"), "x\\x09y");
    // Appended, what the text held stays before it.
    for (const auto& [piece, escaped] : {std::pair<std::string, std::string>{"plain", "plain"},
                                         {"a\x1b[31mb", "a\\x1b[31mb"},
                                         {"\u0085x", "\\x85x"},
                                         {"", ""}}) {
        std::string out = "held: ";
        text::appendEscapedControls(out, piece);
        EXPECT_EQ(out, "held: " + escaped);
    }
}

TEST(Text, UpperCasesEveryCodePoint) {
    EXPECT_EQ(text::uppercased("jpeg"), "JPEG");
    EXPECT_EQ(text::uppercased("Tar.Gz 1"), "TAR.GZ 1");
    EXPECT_EQ(text::uppercased("\u00fcml \u00e9t\u00e9"), "\u00dcML \u00c9T\u00c9");
    EXPECT_EQ(text::uppercased(""), "");
    EXPECT_EQ(text::uppercased("bad\xFF"
                               "byte"),
              "bad\xFF"
              "byte");  // not UTF-8: as it stands
}

// The composition agrees with the library's own NFC on texts short enough for it: characters
// with canonical decompositions, Hangul syllables and jamo, marks of several classes in every
// order, composition exclusions and singletons, ASCII between them.
TEST(Text, ComposesAsTheLibraryDoes) {
    const char32_t pool[] = {
        U'a',    U'e',   U'o',   U'A',   U'E',   U' ',   U'-',  // starters that compose
        0x00E9,  0x00C5, 0x1E69, 0x01FA, 0x212B, 0x2126,        // composed, and singletons (Å, Ω)
        0x0301,  0x0300, 0x0302, 0x0307, 0x0308, 0x030A,        // class 230
        0x0316,  0x0323, 0x0327, 0x031B, 0x0334, 0x05B0,        // classes 220, 202, 216, 1, 10
        0x0344,  0x0958, 0x2ADC, 0xFB1D, 0x0F73,                // exclusions and non-starter decompositions
        0x1100,  0x1161, 0x11A8, 0xAC00, 0xAC01, 0xD7A3,        // jamo and syllables
        0x0CCA,  0x0CC6, 0x0CC2, 0x0CD5,                        // a three-part composition
        0x1F600, 0xFFFD, 0x0378,                                // outside the composition tables, unassigned
    };
    std::mt19937 random(12345u);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1);
    std::uniform_int_distribution<int> length(1, 12);
    for (int round = 0; round < 8000; ++round) {
        std::string s;
        for (int i = length(random); i > 0; --i) text::appendUTF8(s, pool[pick(random)]);
        std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> expected(
            utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(s.c_str())), &std::free);
        ASSERT_TRUE(expected);
        ASSERT_EQ(text::nfc(s), reinterpret_cast<const char*>(expected.get())) << "round " << round;
    }
    // Texts that are not UTF-8 stay as they are.
    EXPECT_EQ(text::nfc("e\u0301\xff"), "e\u0301\xff");
    EXPECT_EQ(text::nfc("\xed\xa0\x80"), "\xed\xa0\x80");  // an encoded surrogate
}

// A long run of marks in the order canonical ordering must undo comes out ordered and whole.
TEST(Text, ComposesALongRunOfMarks) {
    std::string run = "a";
    for (int i = 0; i < 32768; ++i) run += i % 2 == 0 ? "\u0301" : "\u0316";
    // The class-220 marks move ahead of the class-230 ones; the first of those, blocked by none of
    // them, composes with the letter.
    std::string expected = "\u00e1";
    for (int i = 0; i < 16384; ++i) expected += "\u0316";
    for (int i = 1; i < 16384; ++i) expected += "\u0301";
    const std::string composed = text::nfc(run);
    EXPECT_EQ(composed, expected);
    EXPECT_TRUE(text::equivalent(run, composed));
}

// Sorting by composed texts: a decomposed text sorts where its composed form does, and texts
// that compose alike keep their order.
TEST(Text, SortsByComposedTexts) {
    std::vector<std::pair<std::string, int>> items{{"e\u0301x", 1}, {"z", 2}, {"\u00e9x", 3}, {"a", 4}, {"B", 5}};
    text::stableSortByComposed(items, [](const auto& item) -> const std::string& { return item.first; });
    std::vector<int> order;
    for (const auto& item : items) order.push_back(item.second);
    EXPECT_EQ(order, (std::vector<int>{5, 4, 2, 1, 3}));
}

TEST(Text, ValidUTF8) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"b\xc3\xb6x \xe6\x9d\xb1", true},
        {"\xf0\x9f\x98\x80", true},
        {"a\x80"
         "b",
         false},
        {"\xbf", false},
        {"a\xc3", false},
        {"\xc3\x28", false},
        {"\xff", false},
        {"\xed\xa0\x80", false},
        {"\xc0\xaf", false},
    };
    for (const auto& [s, valid] : cases) EXPECT_EQ(text::isValidUTF8(s), valid) << s;
}

TEST(Text, ReplacesEachInvalidByte) {
    const std::string fffd = "\uFFFD";
    struct Case {
        std::string bytes, text;
    };
    for (const auto& c : {Case{"", ""}, Case{"plain \u00e9\U0001F600", "plain \u00e9\U0001F600"},
                          Case{"\xA9tail", fffd + "tail"},         // a character cut at the front
                          Case{"ok\xE2\x82", "ok" + fffd + fffd},  // cut at the end
                          Case{"a\xFF\xFE"
                               "b",
                               "a" + fffd + fffd + "b"},             // bytes that never begin one
                          Case{"\xED\xA0\x80", fffd + fffd + fffd},  // an encoded surrogate
                          Case{fffd, fffd}}) {
        EXPECT_EQ(text::replacingInvalidUTF8(c.bytes), c.text);
        EXPECT_TRUE(text::isValidUTF8(text::replacingInvalidUTF8(c.bytes)));
    }
}

TEST(Text, TerminalControlsAreLeftOut) {
    const std::pair<std::string, std::string> cases[] = {
        {"Error: \033[31mInvalid API key\033[0m", "Error: Invalid API key"},
        {"\033[1;38;5;196mbold red\033[m \033[38:2::255:0:0mtrue\033[K", "bold red true"},
        {"\033[?25lhidden cursor\033[?25h", "hidden cursor"},
        {"a\033[2 qb", "ab"},                                         // an intermediate byte
        {"\033]8;;https://x.test/\033\\link\033]8;;\033\\", "link"},  // OSC ended by ST
        {"\033]0;window title\007text", "text"},                      // OSC ended by BEL
        {"\033Pdevice\033\\x\033_app\033\\y\033^pm\007z\033Xsos\033\\!", "xyz!"},
        {"\033(Bcharset\033=keypad\0337", "charsetkeypad"},          // two- and three-byte ones
        {"\u009b31m8-bit\u009b0m \u009dtitle\u009cok", "8-bit ok"},  // the C1 forms
        {"bell\007 back\b nul? del\177 c1\u0085 cr\r", "bell back nul? del c1 cr"},
        {"tab\tstays", "tab\tstays"},
        {"lone \033\tand \033é", "lone \tand é"},  // an ESC that starts none
        {"cut \033[31", "cut "},                   // ends inside a sequence
        {"cut \033]0;title", "cut "},
        {"\033", ""},
        {"\033[31\nnext", "next"},  // a byte no sequence holds ends it
        {"été 🧪 — ok", "été 🧪 — ok"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(text::withoutTerminalControls(input), expected) << text::escapedControls(input);
    }
}
