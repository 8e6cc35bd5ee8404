/*
 * Checks how the desktop's own shortcuts are read from gsettings text, so that a chosen
 * combination can be compared with them. Each line yields a setting name and a list of strings;
 * each string is parsed as an accelerator, and a caller's function turns its key symbol into key
 * codes. The result is a table from name to combinations, which conflict() searches for an exact
 * match. The name it finds can then be turned into a catalogue key for display. Text that cannot
 * be understood adds no combination and does not stop the reading.
 */
#include "core/shell/SystemHotKeys.h"

#include <gtest/gtest.h>

namespace pirok {
namespace {

constexpr auto shift = HotKeyCombination::shift;
constexpr auto control = HotKeyCombination::control;  // Super
constexpr auto option = HotKeyCombination::option;    // Alt
constexpr auto command = HotKeyCombination::command;  // Ctrl

// A US layout, as far as these tests need it.
std::vector<std::uint16_t> usKeys(std::string_view symbol) {
    // One symbol may stand for several keys, so the lookup returns a list, and an empty list means
    // that the layout has no such key. XF86Keyboard and F6 in the sample output take that way out.
    if (symbol == "space") return {49};
    if (symbol == "a") return {0};
    if (symbol == "s") return {1};
    if (symbol == "l") return {37};
    if (symbol == "F1") return {122};
    if (symbol == "F2") return {120};
    if (symbol == "Tab") return {48};
    if (symbol == "Home") return {115};
    if (symbol == "Print") return {256 + 99};
    // Two keys carry this symbol, so a single accelerator with Return produces two combinations.
    if (symbol == "Return") return {36, 76};
    return {};
}

// Modifier names ignore case and have synonyms: Primary, Control and Ctrl give command, Super and
// Mod4 give control, Alt and Mod1 give option. One modifier that a combination cannot hold refuses
// the whole text, since dropping it would turn <Meta>a into a plain a. The key symbol is kept as
// written and not looked up here, but it must be present and free of blanks.
TEST(SystemHotKeys, ParsesAccelerators) {
    using A = SystemHotKeys::Accelerator;
    struct Case {
        const char* text;
        std::optional<A> expected;
    };
    const Case cases[] = {
        {"<Super>space", A{"space", control}},
        {"<Primary><Shift>a", A{"a", command | shift}},
        {"<Control><Alt>Delete", A{"Delete", command | option}},
        {"<ctrl><ALT>t", A{"t", command | option}},
        {"<Shift><Super>Page_Down", A{"Page_Down", shift | control}},
        {"<Mod1>F4", A{"F4", option}},
        {"<Mod4>l", A{"l", control}},
        {"Print", A{"Print", 0}},
        {"<Meta>a", std::nullopt},
        {"<Hyper>a", std::nullopt},
        {"<Release>a", std::nullopt},
        {"<Mod2>a", std::nullopt},
        {"<Super>", std::nullopt},
        {"<Super", std::nullopt},
        {"", std::nullopt},
        {"<Super>a b", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemHotKeys::parseAccelerator(c.text), c.expected) << c.text;
    }
}

// An empty list and a failure are different results: [] and its typed form @as [] are lists with
// nothing in them, while a number, a bare string, a missing comma or bracket, or text after the
// closing bracket gives nullopt. Either quote character may enclose a string, and the other one
// may then appear inside it unescaped.
TEST(SystemHotKeys, ParsesStringLists) {
    using V = std::vector<std::string>;
    EXPECT_EQ(SystemHotKeys::parseStringList("['<Super>space', '<Shift><Super>space']"),
              (V{"<Super>space", "<Shift><Super>space"}));
    EXPECT_EQ(SystemHotKeys::parseStringList("@as []"), V{});
    EXPECT_EQ(SystemHotKeys::parseStringList("[]"), V{});
    EXPECT_EQ(SystemHotKeys::parseStringList("[\"it's\"]"), V{"it's"});
    EXPECT_EQ(SystemHotKeys::parseStringList("['a\\'b']"), V{"a'b"});
    EXPECT_EQ(SystemHotKeys::parseStringList("['']"), V{""});
    EXPECT_EQ(SystemHotKeys::parseStringList("6"), std::nullopt);
    EXPECT_EQ(SystemHotKeys::parseStringList("'a'"), std::nullopt);
    EXPECT_EQ(SystemHotKeys::parseStringList("['a'"), std::nullopt);
    EXPECT_EQ(SystemHotKeys::parseStringList("['a' 'b']"), std::nullopt);
    EXPECT_EQ(SystemHotKeys::parseStringList("['a'] x"), std::nullopt);
    EXPECT_EQ(SystemHotKeys::parseStringList("['a"), std::nullopt);
}

// Sample output with a schema, a key and a value on each line. It mixes usable bindings with the
// forms that must be passed over: an empty typed list, an empty string, an unsupported modifier, a
// number, a path, a line of prose and a blank line. The name toggle-overview occurs under two
// schemas on purpose.
const char* gsettingsOutput =
    "org.gnome.desktop.wm.keybindings activate-window-menu ['<Alt>space']\n"
    "org.gnome.desktop.wm.keybindings switch-input-source ['<Super>space', 'XF86Keyboard']\n"
    "org.gnome.desktop.wm.keybindings switch-input-source-backward ['<Shift><Super>space', '<Shift>XF86Keyboard']\n"
    "org.gnome.desktop.wm.keybindings switch-to-workspace-1 ['<Super>Home']\n"
    "org.gnome.desktop.wm.keybindings switch-windows @as []\n"
    "org.gnome.desktop.wm.keybindings toggle-fullscreen ['']\n"
    "org.gnome.desktop.wm.keybindings maximize ['<Meta>a']\n"
    "org.gnome.desktop.wm.keybindings cycle-group ['<Alt>F6']\n"
    "org.gnome.shell.keybindings show-screenshot-ui ['Print']\n"
    "org.gnome.shell.keybindings toggle-overview ['<Super>s']\n"
    "org.gnome.settings-daemon.plugins.media-keys volume-step 6\n"
    "org.gnome.settings-daemon.plugins.media-keys screensaver ['<Super>l']\n"
    "org.gnome.settings-daemon.plugins.media-keys custom-keybindings ['/org/gnome/custom0/']\n"
    "org.gnome.mutter.keybindings toggle-overview ['<Primary><Alt>Tab']\n"
    "a line that is not a setting\n"
    "\n";

TEST(SystemHotKeys, ReadsGSettingsOutput) {
    const auto table = SystemHotKeys::fromGSettings(gsettingsOutput, usKeys);
    using C = std::vector<HotKeyCombination>;
    EXPECT_EQ(table.entries.at("activate-window-menu"), (C{{49, option}}));
    EXPECT_EQ(table.entries.at("switch-input-source"), (C{{49, control}})) << "XF86Keyboard has no key here";
    EXPECT_EQ(table.entries.at("switch-to-workspace-1"), (C{{115, control}}));
    // A setting whose value is a list keeps its entry even when no combination comes of it. Only a
    // value that is not a list, such as the 6 of volume-step, leaves the name out of the table.
    EXPECT_EQ(table.entries.at("switch-windows"), C{});
    EXPECT_EQ(table.entries.at("toggle-fullscreen"), C{});
    EXPECT_EQ(table.entries.at("maximize"), C{}) << "Meta cannot be part of a combination";
    // Print has no code of the family, so its key code is 256 plus evdev 99. A modifier value of 0
    // is allowed here, though a user's own stored combination needs more.
    EXPECT_EQ(table.entries.at("show-screenshot-ui"), (C{{256 + 99, 0}}));
    EXPECT_EQ(table.entries.at("screensaver"), (C{{37, control}}));
    // The schema is not part of the table's key, so the two lines are merged in the order they
    // were read.
    EXPECT_EQ(table.entries.at("toggle-overview"), (C{{1, control}, {48, command | option}}))
        << "both schemas' bindings of one name count";
    EXPECT_FALSE(table.entries.contains("volume-step"));
    EXPECT_EQ(table.entries.at("custom-keybindings"), C{});
    EXPECT_EQ(SystemHotKeys::fromGSettings(gsettingsOutput, {}).conflict({49, option}), std::nullopt)
        << "without a layout no key is known";
}

// A combination is kept once per name, in the order first met, whether it comes again in the same
// list, under another spelling or on another schema's line; the same combination under another
// name is that name's too.
TEST(SystemHotKeys, KeepsEachCombinationOncePerNameInItsFirstOrder) {
    const std::string output =
        "org.gnome.a keys ['<Super>a', '<Mod4>a', '<Shift>Tab', '<super>a', 'Return']\n"
        "org.gnome.b keys ['<Shift>Tab', 'F1', '<Super>a']\n"
        "org.gnome.b other ['<Super>a']\n";
    const auto table = SystemHotKeys::fromGSettings(output, usKeys);
    using C = std::vector<HotKeyCombination>;
    // The first line gives Super+A, Shift+Tab and the two Return keys; <Mod4>a and <super>a are
    // Super+A again. The second line adds only F1, as its other two are already present.
    // Duplicates must be judged by the resulting combination, not by the text.
    EXPECT_EQ(table.entries.at("keys"), (C{{0, control}, {48, shift}, {36, 0}, {76, 0}, {122, 0}}));
    EXPECT_EQ(table.entries.at("other"), (C{{0, control}}));
}

// Several settings can hold the same combination. Returning the smallest name keeps the answer
// independent of the order in which the settings were read.
TEST(SystemHotKeys, FindsTheSmallestConflictingName) {
    const auto table = SystemHotKeys::fromGSettings(gsettingsOutput, usKeys);
    EXPECT_EQ(table.conflict({49, option}), "activate-window-menu");
    EXPECT_EQ(table.conflict({49, control}), "switch-input-source");
    EXPECT_EQ(table.conflict({49, control | shift}), "switch-input-source-backward");
    // This is the application's default combination, which nothing in the sample occupies.
    EXPECT_EQ(table.conflict({49, command | shift}), std::nullopt);
    EXPECT_EQ(table.conflict({0, control}), std::nullopt) << "<Meta>a is never matched";
    EXPECT_EQ(table.conflict({40, command}), std::nullopt);

    SystemHotKeys two;
    // The larger name is entered first, so an answer based on insertion order would give zoom and
    // fail.
    two.entries["zoom"] = {{120, control}};
    two.entries["area-screenshot"] = {{120, control}};
    two.entries["off"] = {};
    EXPECT_EQ(two.conflict({120, control}), "area-screenshot");
    EXPECT_EQ(two.conflict({120, control | shift}), std::nullopt) << "modifiers must match exactly";
}

// Several settings can share one catalogue key, as the workspace settings do whatever their
// ending. A common beginning is not enough, though: switch-windows falls to the general key, as
// does an empty name.
TEST(SystemHotKeys, NamesShortcutsByCatalogueKey) {
    struct Case {
        const char* name;
        const char* key;
    };
    const Case cases[] = {
        {"show-screenshot-ui", "hotkey.system.screenshot"},
        {"screenshot-window", "hotkey.system.screenshot"},
        {"toggle-overview", "hotkey.system.missionControl"},
        {"show-desktop", "hotkey.system.desktop"},
        {"switch-input-source", "hotkey.system.inputSource"},
        {"switch-input-source-backward", "hotkey.system.inputSource"},
        {"panel-run-dialog", "hotkey.system.spotlight"},
        {"search", "hotkey.system.finderSearch"},
        {"switch-to-workspace-3", "hotkey.system.spaces"},
        {"move-to-workspace-last", "hotkey.system.spaces"},
        {"switch-windows", "hotkey.system.other"},
        {"", "hotkey.system.other"},
    };
    for (const auto& c : cases) EXPECT_EQ(SystemHotKeys::nameKey(c.name), c.key) << c.name;
}

}  // namespace
}  // namespace pirok
