#include "core/chatwindow/ParagraphSlices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pirok {
namespace {

using paragraphSlices::length;
using paragraphSlices::reach;

std::string repeated(const std::string& piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    out.resize(bytes);
    return out;
}

TEST(ParagraphSlicesTest, SlicesEndAfterASpaceNearTheirLengthElseBeforeACharacter) {
    const std::string word = repeated("abcdefghij", 3 * length + reach);
    EXPECT_EQ(paragraphSlices::ends(word, 0), (std::vector<std::size_t>{length, 2 * length, 3 * length}));
    // From a slice's start on.
    EXPECT_EQ(paragraphSlices::ends(word, 2 * length), (std::vector<std::size_t>{3 * length}));
    // A space within reach ends the slice after it; a line break does too.
    std::string words = repeated("x", length + 10) + " " + repeated("y", length + reach);
    EXPECT_EQ(paragraphSlices::ends(words, 0), (std::vector<std::size_t>{length + 11, 2 * length + 11}));
    words[length + 3] = '\n';
    EXPECT_EQ(paragraphSlices::ends(words, 0).front(), length + 4);
    // A space beyond reach does not.
    const std::string far = repeated("x", length + reach + 5) + " " + repeated("y", 10);
    EXPECT_EQ(paragraphSlices::ends(far, 0), (std::vector<std::size_t>{length}));
    // Two-byte characters: the cut is where one begins, or before the ASCII one just before.
    const std::string accented = repeated("\xc3\xa9", 2 * length);
    for (const std::size_t end : paragraphSlices::ends(accented, 0)) {
        EXPECT_NE(static_cast<unsigned char>(accented[end]) & 0xC0, 0x80) << end;
    }
    std::string mixed = repeated("\xc3\xa9", length + reach);
    mixed[length - 5] = 'a';
    EXPECT_EQ(paragraphSlices::ends(mixed, 0).front(), length - 5);
    // Too short to slice, or a last slice that may still end at a space to come.
    EXPECT_TRUE(paragraphSlices::ends(repeated("x", length), 0).empty());
    EXPECT_TRUE(paragraphSlices::ends(repeated("x", length + reach - 1), 0).empty());
}

// Three-byte characters (Chinese, Japanese) without a space, with no ASCII character in the 16
// bytes before a cut or none at all: every slice ends where a character begins, whatever byte of
// a character its length falls on, and the slices read as the text.
TEST(ParagraphSlicesTest, SlicesOfThreeByteCharactersEndWhereACharacterBegins) {
    const std::string han = "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97";  // 中文字
    std::string withLetters;  // ASCII now and then, never within 16 bytes before a cut
    while (withLetters.size() < 6 * length) withLetters += repeated(han, 999) + "a";
    for (const std::string& text :
         {repeated(han, 6 * length), repeated(han, 6 * length + 1), repeated(han, 6 * length + 2), withLetters}) {
        for (const std::size_t from : {std::size_t{0}, std::size_t{3}, std::size_t{6}}) {
            const std::vector<std::size_t> ends = paragraphSlices::ends(text, from);
            ASSERT_GE(ends.size(), 4u);
            std::size_t start = from;
            for (const std::size_t end : ends) {
                ASSERT_LT(end, text.size());
                EXPECT_NE(static_cast<unsigned char>(text[end]) & 0xC0, 0x80) << "cut inside a character at " << end;
                EXPECT_GE(end - start, length - 16);
                EXPECT_LE(end - start, length);
                start = end;
            }
        }
    }
}

// A paragraph that grows keeps its slices: at every length, the ends found are the first ends of
// the whole text.
TEST(ParagraphSlicesTest, AGrowingParagraphKeepsItsSlicesAndOnlyAddsMore) {
    std::string text;
    for (int i = 0; text.size() < 6 * length; ++i) {
        text += i % 7 == 0 ? repeated("w", length + reach + 40) : "the build passes now \xc3\xa9t\xc3\xa9 ";
    }
    const std::vector<std::size_t> whole = paragraphSlices::ends(text, 0);
    ASSERT_GE(whole.size(), 5u);
    for (std::size_t size = 0; size <= text.size(); size += 37) {
        const std::vector<std::size_t> ends = paragraphSlices::ends(std::string_view(text).substr(0, size), 0);
        ASSERT_LE(ends.size(), whole.size());
        ASSERT_TRUE(std::equal(ends.begin(), ends.end(), whole.begin())) << size;
        for (std::size_t k = 0; k < ends.size(); ++k) {
            const std::size_t start = k ? ends[k - 1] : 0;
            EXPECT_GE(ends[k] - start, length - 16);
            EXPECT_LE(ends[k] - start, length + reach);
        }
    }
}

}  // namespace
}  // namespace pirok
