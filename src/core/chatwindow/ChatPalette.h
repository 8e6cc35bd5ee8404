/*
 * Defines the colour type and the fixed colours, which are compile-time constants that never
 * change at run time. Each colour's channels are written once, and the list at the end refers to
 * the constants, so an edited channel reaches the list by itself. A new constant needs more: it
 * must be declared above the list, given an entry there, and the array's size raised with it. Too
 * small a size does not compile, while too large a one leaves trailing entries with an empty name
 * and opaque black.
 */
#pragma once
// The chat window's named colours, made for its dark look; none adapts to a light one. Each is an
// opaque sRGB colour whose channels are whole numbers out of 255. A view that draws one at a
// reduced opacity says so where it draws it (the application's adapter takes the opacity).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pirok {

// One colour of the chat window: sRGB channels out of 255 and an opacity.
struct ChatColour {
    // Brace initialisation rejects a constant channel outside 0 to 255 as narrowing, so {256, 0,
    // 0} does not compile.
    std::uint8_t red = 0, green = 0, blue = 0;
    // The palette's initialisers give three values and stop before this field, which is how those
    // colours become opaque.
    double opacity = 1;
    // The same colour at another opacity.
    constexpr ChatColour at(double alpha) const { return {red, green, blue, alpha}; }
    // Opacity is compared exactly, as a double: at(0.3) and at(0.1 + 0.2) give unequal colours.
    constexpr bool operator==(const ChatColour&) const = default;
};

struct NamedChatColour {
    // Owns no characters. The palette's names are string literals, which last as long as the
    // program; a name built at run time would have to outlive this struct.
    std::string_view name;
    ChatColour colour;
};

// The colour types stand outside and are only aliased here, because a nested class's default
// member initialisers cannot be used until the enclosing class is complete, and the constants need
// them before that.
struct ChatPalette {
    using Colour = ChatColour;
    using Named = NamedChatColour;

    static constexpr Colour ground{18, 19, 20};
    static constexpr Colour edge{42, 43, 46};
    static constexpr Colour field{28, 29, 32};
    static constexpr Colour fieldEdge{52, 54, 58};
    static constexpr Colour fieldEdgeFocused{78, 81, 87};
    static constexpr Colour chipEdge{48, 50, 54};
    // Exactly one above chip {31, 32, 35} in each channel, so raising chip by one would make the
    // two equal.
    static constexpr Colour chipHover{32, 33, 36};
    static constexpr Colour mine{38, 40, 44};
    static constexpr Colour text{242, 242, 242};
    static constexpr Colour reply{230, 230, 230};
    static constexpr Colour chipText{201, 203, 208};
    static constexpr Colour placeholder{138, 141, 147};
    static constexpr Colour faint{109, 112, 118};
    static constexpr Colour failure{240, 113, 103};
    static constexpr Colour done{120, 190, 140};
    static constexpr Colour button{58, 60, 64};
    static constexpr Colour buttonText{221, 221, 221};
    static constexpr Colour amber{245, 165, 36};
    static constexpr Colour amberInk{27, 20, 6};
    static constexpr Colour cardGround{33, 26, 12};
    static constexpr Colour cardEdge{107, 79, 22};
    static constexpr Colour cardTitle{245, 196, 105};
    static constexpr Colour cardText{217, 201, 166};
    static constexpr Colour cardCode{243, 227, 192};
    static constexpr Colour chip{31, 32, 35};
    static constexpr Colour chipName{226, 226, 226};
    // The tag colours come in pairs, a dark ground and a light text of similar hue. This blue
    // ground and the violet tagImage differ only by swapping red and green.
    static constexpr Colour tagDocument{45, 58, 74};
    static constexpr Colour tagDocumentText{159, 195, 238};
    static constexpr Colour tagImage{58, 45, 74};
    static constexpr Colour tagImageText{210, 177, 240};
    static constexpr Colour tagOther{44, 46, 50};
    static constexpr Colour tagOtherText{176, 179, 184};
    static constexpr Colour dropEdge{120, 124, 132};
    static constexpr Colour codeGround{11, 12, 13};
    static constexpr Colour codeEdge{37, 39, 42};
    static constexpr Colour codeText{214, 218, 224};
    static constexpr Colour inlineCode{226, 214, 190};
    static constexpr Colour inlineCodeGround{36, 37, 41};
    static constexpr Colour tableHeader{24, 25, 28};
    static constexpr Colour link{125, 176, 245};
    static constexpr Colour quoteBar{70, 73, 79};

    // Every constant with its name, in declaration order.
    static constexpr std::array<Named, 41> all{{
        Named{"ground", ground},
        Named{"edge", edge},
        Named{"field", field},
        Named{"fieldEdge", fieldEdge},
        Named{"fieldEdgeFocused", fieldEdgeFocused},
        Named{"chipEdge", chipEdge},
        Named{"chipHover", chipHover},
        Named{"mine", mine},
        Named{"text", text},
        Named{"reply", reply},
        Named{"chipText", chipText},
        Named{"placeholder", placeholder},
        Named{"faint", faint},
        Named{"failure", failure},
        Named{"done", done},
        Named{"button", button},
        Named{"buttonText", buttonText},
        Named{"amber", amber},
        Named{"amberInk", amberInk},
        Named{"cardGround", cardGround},
        Named{"cardEdge", cardEdge},
        Named{"cardTitle", cardTitle},
        Named{"cardText", cardText},
        Named{"cardCode", cardCode},
        Named{"chip", chip},
        Named{"chipName", chipName},
        Named{"tagDocument", tagDocument},
        Named{"tagDocumentText", tagDocumentText},
        Named{"tagImage", tagImage},
        Named{"tagImageText", tagImageText},
        Named{"tagOther", tagOther},
        Named{"tagOtherText", tagOtherText},
        Named{"dropEdge", dropEdge},
        Named{"codeGround", codeGround},
        Named{"codeEdge", codeEdge},
        Named{"codeText", codeText},
        Named{"inlineCode", inlineCode},
        Named{"inlineCodeGround", inlineCodeGround},
        Named{"tableHeader", tableHeader},
        Named{"link", link},
        Named{"quoteBar", quoteBar},
    }};
};

}  // namespace pirok
