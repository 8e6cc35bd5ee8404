/*
 * Checks the chat window's colour table against a second copy typed in by hand. One loop walks
 * both tables side by side and compares name, red, green, blue and opacity, so a colour that is
 * added, moved or changed in one table has to be matched in the other. A few named constants are
 * then compared with literal values, because the loop reads the table alone. The last checks cover
 * a colour taken at a lower opacity.
 */
#include "core/chatwindow/ChatPalette.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pirok {
namespace {

// The colours as the chat window is designed with them, typed in on their own.
TEST(ChatPaletteTest, HoldsEveryNamedColourOpaque) {
    struct Expected {
        const char* name;
        int red, green, blue;
    };
    // Row i is compared with entry i of the palette, so a new colour goes at the same position in
    // both tables. Opacity has no column because 1.0 is expected for every row.
    const Expected expected[] = {
        {"ground", 18, 19, 20},
        {"edge", 42, 43, 46},
        {"field", 28, 29, 32},
        {"fieldEdge", 52, 54, 58},
        {"fieldEdgeFocused", 78, 81, 87},
        {"chipEdge", 48, 50, 54},
        {"chipHover", 32, 33, 36},
        {"mine", 38, 40, 44},
        {"text", 242, 242, 242},
        {"reply", 230, 230, 230},
        {"chipText", 201, 203, 208},
        {"placeholder", 138, 141, 147},
        {"faint", 109, 112, 118},
        {"failure", 240, 113, 103},
        {"done", 120, 190, 140},
        {"button", 58, 60, 64},
        {"buttonText", 221, 221, 221},
        {"amber", 245, 165, 36},
        {"amberInk", 27, 20, 6},
        {"cardGround", 33, 26, 12},
        {"cardEdge", 107, 79, 22},
        {"cardTitle", 245, 196, 105},
        {"cardText", 217, 201, 166},
        {"cardCode", 243, 227, 192},
        {"chip", 31, 32, 35},
        {"chipName", 226, 226, 226},
        {"tagDocument", 45, 58, 74},
        {"tagDocumentText", 159, 195, 238},
        {"tagImage", 58, 45, 74},
        {"tagImageText", 210, 177, 240},
        {"tagOther", 44, 46, 50},
        {"tagOtherText", 176, 179, 184},
        {"dropEdge", 120, 124, 132},
        {"codeGround", 11, 12, 13},
        {"codeEdge", 37, 39, 42},
        {"codeText", 214, 218, 224},
        {"inlineCode", 226, 214, 190},
        {"inlineCodeGround", 36, 37, 41},
        {"tableHeader", 24, 25, 28},
        {"link", 125, 176, 245},
        {"quoteBar", 70, 73, 79},
    };
    // This has to end the test on a mismatch: the loop below uses one index for both tables and
    // would read past the end of a shorter palette.
    ASSERT_EQ(ChatPalette::all.size(), std::size(expected));
    std::set<std::string> names;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const NamedChatColour& named = ChatPalette::all[i];
        EXPECT_EQ(named.name, expected[i].name);  // in declaration order
        EXPECT_EQ(named.colour.red, expected[i].red) << named.name;
        EXPECT_EQ(named.colour.green, expected[i].green) << named.name;
        EXPECT_EQ(named.colour.blue, expected[i].blue) << named.name;
        EXPECT_EQ(named.colour.opacity, 1.0) << named.name;
        names.insert(std::string(named.name));
    }
    // A set keeps equal names once, so a name used twice leaves fewer names than rows, even if
    // both tables repeat it.
    EXPECT_EQ(names.size(), std::size(expected));
    // The named constants are the ones listed.
    EXPECT_EQ(ChatPalette::ground, (ChatColour{18, 19, 20, 1}));
    EXPECT_EQ(ChatPalette::failure, (ChatColour{240, 113, 103, 1}));
    EXPECT_EQ(ChatPalette::amber, (ChatColour{245, 165, 36, 1}));
    // A reduced opacity is the drawing view's, on a copy.
    EXPECT_EQ(ChatPalette::amber.at(0.6), (ChatColour{245, 165, 36, 0.6}));
    EXPECT_EQ(ChatPalette::amber.opacity, 1.0);
}

}  // namespace
}  // namespace pirok
