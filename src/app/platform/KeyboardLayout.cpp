/*
 * Translates between key codes and what the keys give without modifiers, using an xkbcommon
 * keymap. current() takes a snapshot of the X server's keymap and active layout group, or falls
 * back to the default keymap, and the lookups then read only that snapshot. Codes pass through
 * evdev numbers on the way to xkb keycodes, and both directions share unmodifiedSymbol(), so a
 * symbol found for a key leads back to that key.
 */
#include "app/platform/KeyboardLayout.h"

#include "app/platform/X11Window.h"
#include "core/text/Text.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <array>

namespace pirok {

// The keymap may be null when neither source could be compiled, so the public lookups check it
// before using the helpers above them.
struct KeyboardLayout::State {
    std::shared_ptr<xkb_keymap> keymap;
    xkb_layout_index_t group = 0;
};

namespace {

// Made on first use and kept for the program's life; null if xkbcommon could not create it, which
// callers check.
xkb_context* context() {
    static xkb_context* shared = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    return shared;
}

// Takes over the caller's reference and drops it with the last copy.
std::shared_ptr<xkb_keymap> own(xkb_keymap* keymap) {
    if (!keymap) return nullptr;
    return std::shared_ptr<xkb_keymap>(keymap, xkb_keymap_unref);
}

// The layout xkbcommon would compile with no names given; built once.
std::shared_ptr<xkb_keymap> defaultKeymap() {
    static std::shared_ptr<xkb_keymap> keymap = context() ? own(xkb_keymap_new_from_names(context(), nullptr,
                                                                                          XKB_KEYMAP_COMPILE_NO_FLAGS))
                                                          : nullptr;
    return keymap;
}

// The symbol the key gives without modifiers, or XKB_KEY_NoSymbol.
xkb_keysym_t unmodifiedSymbol(const KeyboardLayout::State& state, xkb_keycode_t key) {
    xkb_keymap* keymap = state.keymap.get();
    const auto layouts = xkb_keymap_num_layouts_for_key(keymap, key);
    if (layouts == 0) return XKB_KEY_NoSymbol;
    // A key can have fewer layouts than the keyboard: with group 2 active, a key with one layout
    // is read in its group 0.
    const xkb_layout_index_t group = state.group < layouts ? state.group : 0;
    const xkb_keysym_t* syms = nullptr;
    // Level 0 is the unshifted one; of several symbols on it, the first counts.
    if (xkb_keymap_key_get_syms_by_level(keymap, key, group, 0, &syms) < 1 || !syms) return XKB_KEY_NoSymbol;
    return syms[0];
}

std::optional<xkb_keycode_t> xkbKey(const KeyboardLayout::State& state, std::uint16_t keyCode) {
    const auto evdev = HotKeyCombination::evdevCode(keyCode);
    if (!evdev) return std::nullopt;
    // xkb keycodes on X11 lie 8 above evdev codes: evdev 30 becomes 38.
    const xkb_keycode_t key = *evdev + 8;
    if (key < xkb_keymap_min_keycode(state.keymap.get()) || key > xkb_keymap_max_keycode(state.keymap.get())) {
        return std::nullopt;
    }
    return key;
}

// True if the text holds a C0 control, DEL or a C1 control: 0x0D and 0x7F count, 0x20 does not.
bool isControl(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto d = text::decodeAt(s, i);
        if (d.codePoint < 0x20 || (d.codePoint >= 0x7F && d.codePoint < 0xA0)) return true;
        i += d.size;
    }
    return false;
}

}  // namespace

KeyboardLayout KeyboardLayout::current() {
    auto state = std::make_shared<State>();
    if (auto* connection = x11Connection(); connection && context()) {
        // The extension has to be set up on the connection before the device calls below can work.
        if (xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                        XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
            const auto device = xkb_x11_get_core_keyboard_device_id(connection);
            if (device >= 0) {
                state->keymap = own(
                    xkb_x11_keymap_new_from_device(context(), connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
                if (state->keymap) {
                    if (auto* live = xkb_x11_state_new_from_device(state->keymap.get(), connection, device)) {
                        // The group is copied out and the state released, so a later layout switch
                        // is seen only by calling current() again.
                        state->group = xkb_state_serialize_layout(live, XKB_STATE_LAYOUT_EFFECTIVE);
                        xkb_state_unref(live);
                    }
                }
            }
        }
    }
    // Any failed step above ends here, with the group still 0.
    if (!state->keymap) state->keymap = defaultKeymap();
    KeyboardLayout layout;
    layout.state_ = std::move(state);
    return layout;
}

std::optional<std::string> KeyboardLayout::typedCharacter(std::uint16_t keyCode) const {
    if (!state_ || !state_->keymap) return std::nullopt;
    const auto key = xkbKey(*state_, keyCode);
    if (!key) return std::nullopt;
    const auto sym = unmodifiedSymbol(*state_, *key);
    if (sym == XKB_KEY_NoSymbol) return std::nullopt;
    std::array<char, 16> buffer{};
    const int size = xkb_keysym_to_utf8(sym, buffer.data(), buffer.size());
    // The size includes the closing NUL: "a" gives 2 and keeps one byte, while 0 means no
    // character and -1 a buffer too small.
    if (size <= 1) return std::nullopt;
    std::string typed(buffer.data(), static_cast<std::size_t>(size - 1));
    // Keys such as Return or Space do yield text, but none that could be shown as a label.
    if (isControl(typed) || text::isBlank(typed)) return std::nullopt;
    return typed;
}

std::optional<std::string> KeyboardLayout::symbolName(std::uint16_t keyCode) const {
    if (!state_ || !state_->keymap) return std::nullopt;
    const auto key = xkbKey(*state_, keyCode);
    if (!key) return std::nullopt;
    const auto sym = unmodifiedSymbol(*state_, *key);
    if (sym == XKB_KEY_NoSymbol) return std::nullopt;
    std::array<char, 64> buffer{};
    // Unlike the UTF-8 call, this length leaves out the closing NUL, so it is used whole.
    const int size = xkb_keysym_get_name(sym, buffer.data(), buffer.size());
    if (size <= 0) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(size));
}

std::vector<std::uint16_t> KeyboardLayout::keyCodes(std::string_view symbolName) const {
    std::vector<std::uint16_t> codes;
    if (!state_ || !state_->keymap || symbolName.empty()) return codes;
    const std::string name(symbolName);
    auto sym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
    // The exact spelling goes first because case can tell symbols apart; "return" finds Return
    // only in this second try.
    if (sym == XKB_KEY_NoSymbol) sym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
    if (sym == XKB_KEY_NoSymbol) return codes;
    // Both sides are lowered, so "A" finds the key that gives a.
    const auto wanted = xkb_keysym_to_lower(sym);
    xkb_keymap* keymap = state_->keymap.get();
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
        // Below 8 there is no evdev code, and the unsigned subtraction further down would wrap
        // around.
        if (key < 8) continue;
        const auto found = unmodifiedSymbol(*state_, key);
        if (found == XKB_KEY_NoSymbol || xkb_keysym_to_lower(found) != wanted) continue;
        // Several keys may give the same symbol; they are listed by rising keycode.
        codes.push_back(HotKeyCombination::fromEvdev(key - 8));
    }
    return codes;
}

HotKeyCombination::Layout KeyboardLayout::layout() const {
    // The copy shares the state, so the two functions stay usable after this object is gone.
    const KeyboardLayout self = *this;
    return {
        [self](std::uint16_t code) { return self.typedCharacter(code); },
        [self](std::uint16_t code) { return self.symbolName(code); },
    };
}

}  // namespace pirok
