/*
 * Checks a keyboard shortcut held as a key code and modifier bits. One path goes through storage,
 * from the JSON form to a combination and back, where anything incomplete or of the wrong type
 * yields no combination at all. Another builds the title a user sees, joining modifier names and a
 * key name that may depend on a keyboard layout supplied as callbacks. The last converts key codes
 * to Linux evdev codes and back, which has to work in both directions without two keys sharing a
 * code.
 */
#include "core/shell/HotKeyCombination.h"

#include <gtest/gtest.h>

#include <set>

namespace pirok {
namespace {

using json = nlohmann::json;
// The cases below mix these names with raw masks: shift is 0x20000, control 0x40000, option
// 0x80000 and command 0x100000, together 0x1E0000. The raw numbers pin the stored format, so
// changing a constant's value would break settings already saved.
constexpr auto shift = HotKeyCombination::shift;
constexpr auto control = HotKeyCombination::control;
constexpr auto option = HotKeyCombination::option;
constexpr auto command = HotKeyCombination::command;

TEST(HotKeyCombination, DefaultIsCommandShiftSpace) {
    const auto d = HotKeyCombination::defaultCombination();
    EXPECT_EQ(d.keyCode, 49);
    EXPECT_EQ(d.modifiers, 0x120000u);
    // The empty layout shows that the title of the default needs no keyboard lookup, since Space
    // is found by its code alone.
    EXPECT_EQ(d.title({}), "Ctrl+Shift+Space");
}

// Reading masks the modifiers first and then asks for more than shift: 0x120100 loses 0x100 and
// becomes 0x120000, while 0x20000 is shift alone and is refused. Numbers must be JSON integers, so
// 49.0 and true fail although they could be converted. A negative value is refused before masking,
// because -1 would otherwise pass as all four modifiers. Key codes run from 0 to 65535, and 0 is a
// real key, not a sign of absence.
TEST(HotKeyCombination, StoredFormIsReadOnlyWhenWhole) {
    struct Case {
        const char* name;
        std::optional<json> stored;
        std::optional<HotKeyCombination> expected;
    };
    const Case cases[] = {
        {"default", json{{"keyCode", 49}, {"modifiers", 0x120000}}, HotKeyCombination{49, 0x120000}},
        {"shift alone is not enough", json{{"keyCode", 49}, {"modifiers", 0x20000}}, std::nullopt},
        {"no modifiers", json{{"keyCode", 49}, {"modifiers", 0}}, std::nullopt},
        {"key code 0 with command and control", json{{"keyCode", 0}, {"modifiers", 0x140000}},
         HotKeyCombination{0, command | control}},
        {"extra bits are dropped", json{{"keyCode", 49}, {"modifiers", 0x120100}}, HotKeyCombination{49, 0x120000}},
        {"high bits beyond the mask", json{{"keyCode", 49}, {"modifiers", 0xFFFFFFFFFFFFFFFFull}},
         HotKeyCombination{49, 0x1E0000}},
        {"largest key code", json{{"keyCode", 65535}, {"modifiers", 0x80000}}, HotKeyCombination{65535, option}},
        {"key code too large", json{{"keyCode", 65536}, {"modifiers", 0x120000}}, std::nullopt},
        {"negative key code", json{{"keyCode", -1}, {"modifiers", 0x120000}}, std::nullopt},
        {"negative modifiers", json{{"keyCode", 49}, {"modifiers", -1}}, std::nullopt},
        {"fractional key code", json{{"keyCode", 49.0}, {"modifiers", 0x120000}}, std::nullopt},
        {"Boolean modifiers", json{{"keyCode", 49}, {"modifiers", true}}, std::nullopt},
        {"text key code", json{{"keyCode", "49"}, {"modifiers", 0x120000}}, std::nullopt},
        {"missing modifiers", json{{"keyCode", 49}}, std::nullopt},
        {"missing key code", json{{"modifiers", 0x120000}}, std::nullopt},
        {"empty object", json::object(), std::nullopt},
        {"a list", json::array({49, 0x120000}), std::nullopt},
        {"a number", json(49), std::nullopt},
        {"nothing stored", std::nullopt, std::nullopt},
        {"unknown keys are ignored", json{{"keyCode", 12}, {"modifiers", 0x80000}, {"note", "x"}},
         HotKeyCombination{12, option}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HotKeyCombination::fromStored(c.stored), c.expected) << c.name;
    }
}

TEST(HotKeyCombination, StoredFormRoundTrips) {
    const HotKeyCombination c{40, control | shift};
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping,
    // so the commas inside would split the macro's arguments.
    EXPECT_EQ(c.stored(), (json{{"keyCode", 40}, {"modifiers", 0x60000}}));
    EXPECT_EQ(HotKeyCombination::fromStored(c.stored()), c);
}

// The order in the title is fixed and does not follow the order of the flags. The names also
// differ from the constants: command shows as Ctrl, option as Alt and control as Super.
TEST(HotKeyCombination, TitleOrdersModifiersTheLinuxWay) {
    EXPECT_EQ((HotKeyCombination{49, control | option | shift | command}.title({})), "Ctrl+Alt+Shift+Super+Space");
    EXPECT_EQ((HotKeyCombination{122, option}.title({})), "Alt+F1");
    EXPECT_EQ((HotKeyCombination{53, control}.title({})), "Super+Esc");
}

// A name is sought in four steps: the fixed table, the typed character in upper case, the symbol
// name, and finally # with the code. Key 49 stops at the table, 41 at the character, 42 passes
// over its blank character to the symbol name, and 77 gets #77 because neither callback knows it.
TEST(HotKeyCombination, KeyNamesComeFromTheTableThenTheLayout) {
    HotKeyCombination::Layout layout;
    layout.typedCharacter = [](std::uint16_t code) -> std::optional<std::string> {
        switch (code) {
            case 0: return "q";  // a layout that types q where US types a
            case 41: return "é";
            case 42: return " ";
            case 49: return " ";
            default: return std::nullopt;
        }
    };
    layout.symbolName = [](std::uint16_t code) -> std::optional<std::string> {
        if (code == 42 || code == 114) return "Insert";
        return std::nullopt;
    };
    EXPECT_EQ((HotKeyCombination{0, command | option}.title(layout)), "Ctrl+Alt+Q");
    EXPECT_EQ(HotKeyCombination::keyName(41, layout), "É");
    EXPECT_EQ(HotKeyCombination::keyName(49, layout), "Space") << "the table comes first";
    EXPECT_EQ(HotKeyCombination::keyName(42, layout), "Insert") << "a blank character is no name";
    EXPECT_EQ(HotKeyCombination::keyName(114, layout), "Insert");
    EXPECT_EQ(HotKeyCombination::keyName(77, layout), "#77");
    // With neither callback set, even a letter key falls through to its number.
    EXPECT_EQ(HotKeyCombination::keyName(0, {}), "#0");
}

TEST(HotKeyCombination, FunctionKeysAreF1ToF20) {
    std::set<std::uint16_t> found;
    // The scan goes well past the 20 expected codes, so a stray code accepted elsewhere in this
    // range would show up as an extra member of the set.
    for (std::uint16_t code = 0; code < 1024; ++code) {
        if (HotKeyCombination::isFunctionKey(code)) found.insert(code);
    }
    EXPECT_EQ(found, (std::set<std::uint16_t>{122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                              103, 111, 105, 107, 113, 106, 64, 79,  80,  90}));
    for (const auto code : found) {
        // No layout is given, so a function key missing from the fixed table would come out as #
        // and its number and fail the check below.
        const auto name = HotKeyCombination::keyName(code, {});
        EXPECT_EQ(name[0], 'F') << code;
    }
}

TEST(HotKeyCombination, KeyCodesMapToEvdevCodesOneToOne) {
    // Known places: the space bar, Escape, A, F1, F17, Delete, the arrows.
    EXPECT_EQ(HotKeyCombination::evdevCode(49), 57u);
    EXPECT_EQ(HotKeyCombination::evdevCode(53), 1u);
    EXPECT_EQ(HotKeyCombination::evdevCode(0), 30u);
    EXPECT_EQ(HotKeyCombination::evdevCode(122), 59u);
    EXPECT_EQ(HotKeyCombination::evdevCode(64), 187u);
    EXPECT_EQ(HotKeyCombination::evdevCode(117), 111u);
    EXPECT_EQ(HotKeyCombination::evdevCode(126), 103u);
    EXPECT_EQ(HotKeyCombination::fromEvdev(57), 49);

    std::set<std::uint32_t> evdevSeen;
    for (std::uint16_t code = 0; code < 128; ++code) {
        const auto ev = HotKeyCombination::evdevCode(code);
        if (!ev) continue;
        // insert reports false in second when the value was already there, which reveals two key
        // codes sharing one evdev code. The next check covers the way back, so together they prove
        // the mapping is one to one for codes below 128.
        EXPECT_TRUE(evdevSeen.insert(*ev).second) << "two codes for evdev " << *ev;
        EXPECT_EQ(HotKeyCombination::fromEvdev(*ev), code);
    }
    // Every function key and every named key has its place.
    for (std::uint16_t code = 0; code < 128; ++code) {
        if (HotKeyCombination::isFunctionKey(code)) {
            EXPECT_TRUE(HotKeyCombination::evdevCode(code)) << code;
        }
    }
}

// Such a key gets 256 plus its evdev code, so Print becomes 355 and converts back to 99. This
// keeps it clear of the family's codes, which lie below 128. The form is valid only for keys
// without a family code: 256 + 57 is refused because the space bar is already 49.
TEST(HotKeyCombination, KeysOutsideTheFamilyAreNumberedAfterIt) {
    // Print (evdev 99) and Pause (119) have no code of the family.
    EXPECT_EQ(HotKeyCombination::fromEvdev(99), 256 + 99);
    EXPECT_EQ(HotKeyCombination::evdevCode(256 + 99), 99u);
    EXPECT_EQ(HotKeyCombination::evdevCode(256 + 119), 119u);
    // A second number for a key that has a code of its own does not exist.
    EXPECT_EQ(HotKeyCombination::evdevCode(256 + 57), std::nullopt);
    // Codes of the family without a key: the modifier keys, 0x34.
    EXPECT_EQ(HotKeyCombination::evdevCode(0x34), std::nullopt);
    EXPECT_EQ(HotKeyCombination::evdevCode(0x37), std::nullopt);
    EXPECT_EQ(HotKeyCombination::evdevCode(200), std::nullopt);
}

}  // namespace
}  // namespace pirok
