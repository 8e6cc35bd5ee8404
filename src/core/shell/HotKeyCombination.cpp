#include "core/shell/HotKeyCombination.h"

#include "core/text/Text.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <utility>

namespace pirok {

namespace {

// Keys named the same in every language and layout.
constexpr std::array<std::pair<std::uint16_t, std::string_view>, 35> names{{
    {49, "Space"},  {36, "Return"}, {48, "Tab"},   {51, "Backspace"}, {117, "Del"}, {53, "Esc"},   {123, "Left"},
    {124, "Right"}, {126, "Up"},    {125, "Down"}, {115, "Home"},     {119, "End"}, {116, "PgUp"}, {121, "PgDown"},
    {76, "Enter"},  {122, "F1"},    {120, "F2"},   {99, "F3"},        {118, "F4"},  {96, "F5"},    {97, "F6"},
    {98, "F7"},     {100, "F8"},    {101, "F9"},   {109, "F10"},      {103, "F11"}, {111, "F12"},  {105, "F13"},
    {107, "F14"},   {113, "F15"},   {106, "F16"},  {64, "F17"},       {79, "F18"},  {80, "F19"},   {90, "F20"},
}};

constexpr std::array<std::uint16_t, 20> functionKeys{122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                                     103, 111, 105, 107, 113, 106, 64, 79,  80,  90};

// Key code and the evdev code of the key in the same place.
constexpr std::array<std::pair<std::uint16_t, std::uint16_t>, 109> evdevCodes{{
    {0x00, 30},   // A
    {0x01, 31},   // S
    {0x02, 32},   // D
    {0x03, 33},   // F
    {0x04, 35},   // H
    {0x05, 34},   // G
    {0x06, 44},   // Z
    {0x07, 45},   // X
    {0x08, 46},   // C
    {0x09, 47},   // V
    {0x0A, 86},   // the extra key of ISO keyboards
    {0x0B, 48},   // B
    {0x0C, 16},   // Q
    {0x0D, 17},   // W
    {0x0E, 18},   // E
    {0x0F, 19},   // R
    {0x10, 21},   // Y
    {0x11, 20},   // T
    {0x12, 2},    // 1
    {0x13, 3},    // 2
    {0x14, 4},    // 3
    {0x15, 5},    // 4
    {0x16, 7},    // 6
    {0x17, 6},    // 5
    {0x18, 13},   // =
    {0x19, 10},   // 9
    {0x1A, 8},    // 7
    {0x1B, 12},   // -
    {0x1C, 9},    // 8
    {0x1D, 11},   // 0
    {0x1E, 27},   // ]
    {0x1F, 24},   // O
    {0x20, 22},   // U
    {0x21, 26},   // [
    {0x22, 23},   // I
    {0x23, 25},   // P
    {0x24, 28},   // Return
    {0x25, 38},   // L
    {0x26, 36},   // J
    {0x27, 40},   // '
    {0x28, 37},   // K
    {0x29, 39},   // ;
    {0x2A, 43},   // backslash
    {0x2B, 51},   // ,
    {0x2C, 53},   // /
    {0x2D, 49},   // N
    {0x2E, 50},   // M
    {0x2F, 52},   // .
    {0x30, 15},   // Tab
    {0x31, 57},   // Space
    {0x32, 41},   // `
    {0x33, 14},   // Backspace
    {0x35, 1},    // Escape
    {0x40, 187},  // F17
    {0x41, 83},   // keypad .
    {0x43, 55},   // keypad *
    {0x45, 78},   // keypad +
    {0x48, 115},  // volume up
    {0x49, 114},  // volume down
    {0x4A, 113},  // mute
    {0x4B, 98},   // keypad /
    {0x4C, 96},   // keypad Enter
    {0x4E, 74},   // keypad -
    {0x4F, 188},  // F18
    {0x50, 189},  // F19
    {0x51, 117},  // keypad =
    {0x52, 82},   // keypad 0
    {0x53, 79},   // keypad 1
    {0x54, 80},   // keypad 2
    {0x55, 81},   // keypad 3
    {0x56, 75},   // keypad 4
    {0x57, 76},   // keypad 5
    {0x58, 77},   // keypad 6
    {0x59, 71},   // keypad 7
    {0x5A, 190},  // F20
    {0x5B, 72},   // keypad 8
    {0x5C, 73},   // keypad 9
    {0x5D, 124},  // yen
    {0x5E, 89},   // ro
    {0x5F, 95},   // keypad comma (JIS)
    {0x60, 63},   // F5
    {0x61, 64},   // F6
    {0x62, 65},   // F7
    {0x63, 61},   // F3
    {0x64, 66},   // F8
    {0x65, 67},   // F9
    {0x66, 123},  // eisu
    {0x67, 87},   // F11
    {0x68, 122},  // kana
    {0x69, 183},  // F13
    {0x6A, 186},  // F16
    {0x6B, 184},  // F14
    {0x6D, 68},   // F10
    {0x6E, 127},  // menu
    {0x6F, 88},   // F12
    {0x71, 185},  // F15
    {0x72, 110},  // Insert (Help)
    {0x73, 102},  // Home
    {0x74, 104},  // Page Up
    {0x75, 111},  // Delete
    {0x76, 62},   // F4
    {0x77, 107},  // End
    {0x78, 60},   // F2
    {0x79, 109},  // Page Down
    {0x7A, 59},   // F1
    {0x7B, 105},  // Left
    {0x7C, 106},  // Right
    {0x7D, 108},  // Down
    {0x7E, 103},  // Up
}};

std::string upperCased(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto d = text::decodeAt(s, i);
        text::appendUTF8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(d.codePoint))));
        i += d.size;
    }
    return out;
}

// An integer of the stored form: a JSON integer (not a Boolean, not a fraction), as its sign
// and magnitude.
struct StoredInteger {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

std::optional<StoredInteger> storedInteger(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) return StoredInteger{false, it->get<std::uint64_t>()};
    if (it->is_number_integer()) {
        const auto value = it->get<std::int64_t>();
        if (value < 0) return StoredInteger{true, 0};
        return StoredInteger{false, static_cast<std::uint64_t>(value)};
    }
    return std::nullopt;
}

}  // namespace

std::string HotKeyCombination::title(const Layout& layout) const {
    std::string out;
    if (modifiers & command) out += "Ctrl+";
    if (modifiers & option) out += "Alt+";
    if (modifiers & shift) out += "Shift+";
    if (modifiers & control) out += "Super+";
    out += keyName(keyCode, layout);
    return out;
}

std::string HotKeyCombination::keyName(std::uint16_t keyCode, const Layout& layout) {
    for (const auto& [code, name] : names) {
        if (code == keyCode) return std::string(name);
    }
    if (layout.typedCharacter) {
        if (auto typed = layout.typedCharacter(keyCode); typed && !text::isBlank(*typed)) return upperCased(*typed);
    }
    if (layout.symbolName) {
        if (auto name = layout.symbolName(keyCode); name && !name->empty()) return *name;
    }
    std::string unnamed = "#";
    unnamed += std::to_string(keyCode);
    return unnamed;
}

std::optional<HotKeyCombination> HotKeyCombination::fromStored(const std::optional<nlohmann::json>& stored) {
    if (!stored || !stored->is_object() || stored->empty()) return std::nullopt;
    const auto keyCode = storedInteger(*stored, "keyCode");
    const auto modifiers = storedInteger(*stored, "modifiers");
    if (!keyCode || !modifiers) return std::nullopt;
    if (keyCode->negative || keyCode->magnitude > 65535) return std::nullopt;
    if (modifiers->negative) return std::nullopt;
    if ((modifiers->magnitude & requiredMask) == 0) return std::nullopt;
    return HotKeyCombination{static_cast<std::uint16_t>(keyCode->magnitude), modifiers->magnitude & modifierMask};
}

nlohmann::json HotKeyCombination::stored() const {
    return nlohmann::json{{"keyCode", keyCode}, {"modifiers", modifiers}};
}

bool HotKeyCombination::isFunctionKey(std::uint16_t keyCode) {
    return std::find(functionKeys.begin(), functionKeys.end(), keyCode) != functionKeys.end();
}

std::uint16_t HotKeyCombination::fromEvdev(std::uint32_t evdev) {
    for (const auto& [code, ev] : evdevCodes) {
        if (ev == evdev) return code;
    }
    return static_cast<std::uint16_t>(evdevBase + std::min<std::uint32_t>(evdev, 65535 - evdevBase));
}

std::optional<std::uint32_t> HotKeyCombination::evdevCode(std::uint16_t keyCode) {
    for (const auto& [code, ev] : evdevCodes) {
        if (code == keyCode) return ev;
    }
    if (keyCode >= evdevBase) {
        const std::uint32_t ev = keyCode - evdevBase;
        // Only codes that no key of the table owns: 256 + 57 is not a second space bar.
        for (const auto& entry : evdevCodes) {
            if (entry.second == ev) return std::nullopt;
        }
        return ev;
    }
    return std::nullopt;
}

}  // namespace pirok
