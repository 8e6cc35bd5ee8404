#pragma once
// The keyboard's current layout as xkbcommon reads it: from the X server (its keymap and the
// layout group in force), or, without an X display, the default layout of xkbcommon
// (XKB_DEFAULT_LAYOUT and friends, else US). Answers what a key types, the name of its symbol,
// and which keys type a symbol. Main thread only.
#include "core/shell/HotKeyCombination.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pirok {

class KeyboardLayout {
public:
    // Read afresh on each call, so a layout switched meanwhile is seen.
    static KeyboardLayout current();

    // The character the key types without modifiers; none for keys that type nothing visible.
    std::optional<std::string> typedCharacter(std::uint16_t keyCode) const;
    // The name of the key's symbol without modifiers ("Print", "a").
    std::optional<std::string> symbolName(std::uint16_t keyCode) const;
    // The keys that type the named symbol without modifiers (letters compare without case).
    std::vector<std::uint16_t> keyCodes(std::string_view symbolName) const;

    HotKeyCombination::Layout layout() const;
    std::string title(const HotKeyCombination& combination) const { return combination.title(layout()); }

    struct State;

private:
    std::shared_ptr<const State> state_;
};

}  // namespace pirok
