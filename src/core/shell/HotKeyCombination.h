#pragma once
// The global shortcut: one key and a set of modifiers, its title, and its stored form.
//
// Key codes number the keys by their place on the keyboard, whatever the layout types there:
// 49 is the space bar, 53 Escape, 0 the key that types "A" on a US layout, 122 F1. Keys of PC
// keyboards that have no number of that family get 256 plus their Linux input (evdev) code.
// The numbers stay the same across layouts, so a stored shortcut keeps meaning the same key.
//
// Modifiers are bits: shift 0x20000, control 0x40000, option 0x80000, command 0x100000.
// On Linux command is the Ctrl key, control the Super key and option Alt, so the default,
// command-shift-space, is Ctrl+Shift+Space.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pirok {

struct HotKeyCombination {
    static constexpr std::uint64_t shift = 0x20000;
    static constexpr std::uint64_t control = 0x40000;   // the Super key
    static constexpr std::uint64_t option = 0x80000;    // Alt
    static constexpr std::uint64_t command = 0x100000;  // Ctrl
    // The four modifiers a combination may carry.
    static constexpr std::uint64_t modifierMask = shift | control | option | command;
    // At least one of these must be held: shift alone is not enough.
    static constexpr std::uint64_t requiredMask = control | option | command;

    static constexpr std::uint16_t spaceKey = 49;
    static constexpr std::uint16_t escapeKey = 53;
    // Key codes from here on are 256 plus an evdev code.
    static constexpr std::uint16_t evdevBase = 256;

    // User-defaults keys: the combination and the on/off switch.
    static constexpr std::string_view storageKey = "chat.hotkey.combination";
    static constexpr std::string_view switchKey = "chat.hotkey";

    std::uint16_t keyCode = spaceKey;
    std::uint64_t modifiers = command | shift;

    bool operator==(const HotKeyCombination&) const = default;

    // Command-Shift-Space (Ctrl+Shift+Space).
    static HotKeyCombination defaultCombination() { return {}; }

    // What the keyboard's current layout says about a key; either function may be empty.
    struct Layout {
        // The character the key types without modifiers; none for keys that type nothing.
        std::function<std::optional<std::string>(std::uint16_t keyCode)> typedCharacter;
        // The name of the key's symbol ("Print", "Insert"), for keys that type nothing.
        std::function<std::optional<std::string>(std::uint16_t keyCode)> symbolName;
    };

    // The modifiers in the order Ctrl, Alt, Shift, Super, then the key, joined by "+":
    // "Ctrl+Shift+Space".
    std::string title(const Layout& layout) const;

    // The name of a key: from the fixed table of named keys; else the typed character
    // upper-cased; else the key's symbol name; else "#" and the code.
    static std::string keyName(std::uint16_t keyCode, const Layout& layout);

    // The combination stored under storageKey, or none unless the value is an object holding an
    // integer "keyCode" in 0...65535 and a non-negative integer "modifiers" that includes
    // control, option or command. The modifiers are masked to the four bits.
    static std::optional<HotKeyCombination> fromStored(const std::optional<nlohmann::json>& stored);
    // {"keyCode": …, "modifiers": …}
    nlohmann::json stored() const;

    // F1 to F20.
    static bool isFunctionKey(std::uint16_t keyCode);

    // Between key codes and Linux input codes (an X key code is the evdev code plus 8).
    static std::uint16_t fromEvdev(std::uint32_t evdevCode);
    static std::optional<std::uint32_t> evdevCode(std::uint16_t keyCode);
};

}  // namespace pirok
