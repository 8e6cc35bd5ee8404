/*
 * Turns the text listing of the desktop's key bindings into a table of shortcut names and key
 * combinations, and answers which shortcut already holds a given combination. Each line passes
 * through two parsers: the list parser splits the value into accelerator texts, and the
 * accelerator parser splits each text into modifier bits and a symbol name. The caller's look-up
 * then turns the symbol into key codes, and one symbol may give several combinations. A line or
 * accelerator that fails to parse is dropped by itself and the rest still counts. The name
 * catalogue is separate from the table and works on the name alone.
 */
#include "core/shell/SystemHotKeys.h"

#include "core/text/Text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <utility>

namespace pirok {

namespace {

// A text shorter than the prefix is fine: substr stops at its end and the comparison fails.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string lowerASCII(std::string_view s) {
    std::string out(s);
    // std::tolower is undefined for negative values other than EOF, so a char above 0x7F must
    // become unsigned first.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Exact names only; numbered families are matched by prefix in nameKey. A new row needs the array
// size raised with it, or the code does not compile. A size larger than the rows would leave empty
// pairs, which match an empty name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> nameKeys{{
    {"screenshot", "hotkey.system.screenshot"},
    {"screenshot-window", "hotkey.system.screenshot"},
    {"show-screenshot-ui", "hotkey.system.screenshot"},
    {"show-screen-recording-ui", "hotkey.system.screenshot"},
    {"area-screenshot", "hotkey.system.screenshot"},
    {"window-screenshot", "hotkey.system.screenshot"},
    {"screenshot-clip", "hotkey.system.screenshot"},
    {"area-screenshot-clip", "hotkey.system.screenshot"},
    {"window-screenshot-clip", "hotkey.system.screenshot"},
    {"screencast", "hotkey.system.screenshot"},
    {"toggle-overview", "hotkey.system.missionControl"},
    {"toggle-application-view", "hotkey.system.missionControl"},
    {"show-desktop", "hotkey.system.desktop"},
    {"switch-input-source", "hotkey.system.inputSource"},
    {"switch-input-source-backward", "hotkey.system.inputSource"},
    {"panel-run-dialog", "hotkey.system.spotlight"},
    {"search", "hotkey.system.finderSearch"},
}};

}  // namespace

std::optional<std::string> SystemHotKeys::conflict(const HotKeyCombination& combination) const {
    // The map is ordered by plain comparison, so the first match is the smallest name.
    for (const auto& [name, combinations] : entries) {
        if (std::find(combinations.begin(), combinations.end(), combination) != combinations.end()) return name;
    }
    return std::nullopt;
}

std::string_view SystemHotKeys::nameKey(std::string_view name) {
    for (const auto& [entry, key] : nameKeys) {
        if (entry == name) return key;
    }
    // The workspace number is part of the name, as in "switch-to-workspace-1", so only the part
    // before it is compared.
    if (startsWith(name, "switch-to-workspace-") || startsWith(name, "move-to-workspace-")) {
        return "hotkey.system.spaces";
    }
    return "hotkey.system.other";
}

std::optional<SystemHotKeys::Accelerator> SystemHotKeys::parseAccelerator(std::string_view accelerator) {
    Accelerator result;
    std::string_view rest = accelerator;
    // Each round takes one "<Name>" off the front. "<Shift><Super>space" sets shift, then control,
    // and leaves "space" as the symbol.
    while (!rest.empty() && rest.front() == '<') {
        const auto close = rest.find('>');
        if (close == std::string_view::npos) return std::nullopt;
        // close is an index into rest, where '<' stands at 0, so the name has close - 1
        // characters.
        const auto name = lowerASCII(rest.substr(1, close - 1));
        // Bits are combined with |=, so a modifier named twice, or by two of its spellings, counts
        // once.
        if (name == "primary" || name == "control" || name == "ctrl" || name == "ctl") {
            result.modifiers |= HotKeyCombination::command;
        } else if (name == "shift" || name == "shft") {
            result.modifiers |= HotKeyCombination::shift;
        } else if (name == "alt" || name == "mod1") {
            result.modifiers |= HotKeyCombination::option;
        } else if (name == "super" || name == "mod4") {
            result.modifiers |= HotKeyCombination::control;
        } else {
            // An unknown modifier rejects the whole accelerator. Skipping it would record a
            // combination with fewer modifiers than the shortcut really needs.
            return std::nullopt;
        }
        rest.remove_prefix(close + 1);
    }
    // Modifiers without a key, such as "<Super>", are no usable combination.
    if (rest.empty()) return std::nullopt;
    for (const char c : rest) {
        // A modifier after the key, as in "a<Shift>", would otherwise end up inside the symbol
        // name.
        if (c == '<' || c == '>' || std::isspace(static_cast<unsigned char>(c))) return std::nullopt;
    }
    result.symbol = std::string(rest);
    return result;
}

std::optional<std::vector<std::string>> SystemHotKeys::parseStringList(std::string_view value) {
    std::string_view v = value;
    // GVariant text puts the type before an empty list, since the element type cannot be seen from
    // "[]".
    if (startsWith(v, "@as ")) v.remove_prefix(4);
    auto skipBlanks = [&v] {
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    };
    skipBlanks();
    if (v.empty() || v.front() != '[') return std::nullopt;
    v.remove_prefix(1);
    std::vector<std::string> items;
    skipBlanks();
    // The empty list is handled before the loop because the loop demands a quoted text after every
    // '[' or ','. That also makes a trailing comma, as in "['a',]", an error.
    if (!v.empty() && v.front() == ']') {
        v.remove_prefix(1);
        skipBlanks();
        if (!v.empty()) return std::nullopt;
        return items;
    }
    while (true) {
        skipBlanks();
        if (v.empty() || (v.front() != '\'' && v.front() != '"')) return std::nullopt;
        // The text ends only at the same kind of quote that opened it, so "it's" in double quotes
        // keeps its apostrophe.
        const char quote = v.front();
        v.remove_prefix(1);
        std::string item;
        bool closed = false;
        while (!v.empty()) {
            const char c = v.front();
            v.remove_prefix(1);
            if (c == quote) {
                closed = true;
                break;
            }
            if (c == '\\') {
                if (v.empty()) return std::nullopt;
                // The character after a backslash is taken as it stands, so an escaped quote
                // becomes part of the text and does not close it.
                item.push_back(v.front());
                v.remove_prefix(1);
            } else {
                item.push_back(c);
            }
        }
        if (!closed) return std::nullopt;
        items.push_back(std::move(item));
        skipBlanks();
        if (v.empty()) return std::nullopt;
        if (v.front() == ',') {
            v.remove_prefix(1);
            continue;
        }
        if (v.front() != ']') return std::nullopt;
        v.remove_prefix(1);
        skipBlanks();
        // Only blanks may follow the closing bracket; anything else makes the whole value invalid.
        if (!v.empty()) return std::nullopt;
        return items;
    }
}

SystemHotKeys SystemHotKeys::fromGSettings(std::string_view output, const KeyCodes& keyCodes) {
    SystemHotKeys result;
    // The combinations each name already holds, so that a key with many accelerators costs one
    // look-up per accelerator, not a walk over the ones before it.
    std::map<std::string, std::set<std::pair<std::uint16_t, std::uint64_t>>, std::less<>> seen;
    for (const auto& line : text::splitLines(output)) {
        const std::string_view l = line;
        const auto first = l.find(' ');
        if (first == std::string_view::npos) continue;
        const auto second = l.find(' ', first + 1);
        // Two spaces in a row would give an empty name, so such a line is skipped.
        if (second == std::string_view::npos || second == first + 1) continue;
        const std::string name(l.substr(first + 1, second - first - 1));
        // Everything after the second space is the value, including the spaces between list items.
        const auto accelerators = parseStringList(l.substr(second + 1));
        if (!accelerators) continue;
        // The entry is created only after the list has parsed, so a malformed line leaves no name
        // behind. An empty list does leave one, with no combinations, and conflict can never
        // return it.
        auto& combinations = result.entries[name];
        auto& held = seen[name];
        for (const auto& text : *accelerators) {
            const auto accelerator = parseAccelerator(text);
            if (!accelerator || !keyCodes) continue;
            for (const auto code : keyCodes(accelerator->symbol)) {
                const HotKeyCombination combination{code, accelerator->modifiers};
                // emplace reports whether the pair is new. The set and the vector must grow
                // together: the set finds duplicates, the vector keeps the order in which the
                // combinations were met.
                if (held.emplace(combination.keyCode, combination.modifiers).second)
                    combinations.push_back(combination);
            }
        }
    }
    return result;
}

}  // namespace pirok
