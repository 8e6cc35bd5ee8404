#pragma once
// The desktop's own keyboard shortcuts, which the shortcut recorder will not take.
//
// On GNOME they are the key bindings of its settings schemas, as `gsettings list-recursively`
// prints them: one line per key, "schema key value", the value a list of GTK accelerators such
// as ['<Super>space', '<Shift><Super>space'] (an empty list is a shortcut switched off).
#include "core/shell/HotKeyCombination.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pirok {

struct SystemHotKeys {
    // Each shortcut by its name (the settings key, such as "switch-input-source") with the
    // combinations it is bound to.
    std::map<std::string, std::vector<HotKeyCombination>> entries;

    // The name of the shortcut that takes the combination; the smallest name by plain
    // comparison when several do; none when none does.
    std::optional<std::string> conflict(const HotKeyCombination& combination) const;

    // The catalogue key that names a shortcut for the user ("hotkey.system.screenshot" …,
    // "hotkey.system.other" for every name without a key of its own).
    static std::string_view nameKey(std::string_view name);

    // The key codes that type a key symbol, by the symbol's name ("space", "a", "F1"), in the
    // current layout.
    using KeyCodes = std::function<std::vector<std::uint16_t>(std::string_view symbolName)>;

    // Reads `gsettings list-recursively` output. Lines that are not "schema key [list of
    // texts]" are skipped, and so are accelerators that cannot be parsed or whose key the
    // layout does not have. A name met twice keeps the combinations of both lines.
    static SystemHotKeys fromGSettings(std::string_view output, const KeyCodes& keyCodes);

    // A GTK accelerator: its key symbol's name and its modifier bits (<Primary>, <Control> and
    // <Ctrl> are command; <Alt> and <Mod1> option; <Super> and <Mod4> control; <Shift> shift;
    // case does not matter). None when it has no key or uses a modifier a combination cannot
    // carry (<Meta>, <Hyper>, <Release>, <Mod2>, <Mod3>, <Mod5>, or one it does not know).
    struct Accelerator {
        std::string symbol;
        std::uint64_t modifiers = 0;
        bool operator==(const Accelerator&) const = default;
    };
    static std::optional<Accelerator> parseAccelerator(std::string_view accelerator);

    // The texts of a GVariant list of strings ("['a', \"b\"]", "@as []"); none for anything else.
    static std::optional<std::vector<std::string>> parseStringList(std::string_view value);
};

}  // namespace pirok
