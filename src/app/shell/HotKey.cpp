/*
 * Grabs one key combination on the X root window and calls onPress when it is pressed.
 * registerKey() translates the combination to a keycode and a modifier mask and grabs it once for
 * each state of Caps Lock and Num Lock. The grabbed events arrive through nativeEventFilter(),
 * which compares them with the values stored by the last successful registration. The filter is
 * installed at the first registration with a connection and stays until unregister().
 */
#include "app/shell/HotKey.h"

#include "app/platform/X11Window.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace pirok {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The real modifiers that carry Alt, Super and Num Lock in the server's modifier map; the
// usual ones when the map says nothing.
struct ModifierMasks {
    std::uint16_t alt = XCB_MOD_MASK_1;
    std::uint16_t super = XCB_MOD_MASK_4;
    std::uint16_t numLock = XCB_MOD_MASK_2;
};

// Looks up which of Mod1 to Mod5 holds a key that produces each wanted keysym; the first modifier
// found wins. Either reply missing leaves the usual masks.
ModifierMasks modifierMasks(xcb_connection_t* connection) {
    constexpr xcb_keysym_t altL = 0xffe9, altR = 0xffea, superL = 0xffeb, superR = 0xffec, numLock = 0xff7f;
    ModifierMasks masks;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    // Both requests go out before either reply is awaited, which saves a round trip.
    const auto modifierCookie = xcb_get_modifier_mapping(connection);
    const auto keyboardCookie = xcb_get_keyboard_mapping(
        connection, setup->min_keycode, static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1));
    Reply<xcb_get_modifier_mapping_reply_t> modifiers(
        xcb_get_modifier_mapping_reply(connection, modifierCookie, nullptr));
    Reply<xcb_get_keyboard_mapping_reply_t> keyboard(
        xcb_get_keyboard_mapping_reply(connection, keyboardCookie, nullptr));
    if (!modifiers || !keyboard) return masks;

    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    const int perModifier = modifiers->keycodes_per_modifier;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(keyboard.get());
    const int keysymCount = xcb_get_keyboard_mapping_keysyms_length(keyboard.get());
    const int perKey = keyboard->keysyms_per_keycode;
    bool altFound = false, superFound = false, numLockFound = false;
    // Mod1 to Mod5 are the modifiers 3 to 7 of the map.
    for (int modifier = 3; modifier < 8; ++modifier) {
        const auto bit = static_cast<std::uint16_t>(1u << modifier);
        for (int i = 0; i < perModifier; ++i) {
            // The map is a table with perModifier entries for each modifier: with 4 of them, Mod1
            // has the entries 12 to 15. Unused entries are 0.
            const xcb_keycode_t key = keycodes[modifier * perModifier + i];
            if (key == 0 || key < setup->min_keycode) continue;
            for (int j = 0; j < perKey; ++j) {
                // Keysyms are stored in rows of perKey, beginning at the lowest keycode: with a
                // minimum of 8 and 7 to a row, keycode 64 starts at (64 - 8) * 7 = 392.
                const int index = (key - setup->min_keycode) * perKey + j;
                if (index >= keysymCount) break;
                const xcb_keysym_t sym = keysyms[index];
                if (!altFound && (sym == altL || sym == altR)) {
                    masks.alt = bit;
                    altFound = true;
                } else if (!superFound && (sym == superL || sym == superR)) {
                    masks.super = bit;
                    superFound = true;
                } else if (!numLockFound && sym == numLock) {
                    masks.numLock = bit;
                    numLockFound = true;
                }
            }
        }
    }
    return masks;
}

}  // namespace

HotKey::HotKey() = default;

HotKey::~HotKey() {
    // Cleared first, so that nothing can call the owner's handler while the rest is taken down.
    onPress = nullptr;
    unregister();
}

// Returns 0 on success, noDisplay or noSuchKey, or the X error code of the first failed grab. A
// different earlier combination is given up before the new one is tried, so after a failure none
// is registered.
std::int32_t HotKey::registerKey(const HotKeyCombination& combination) {
    if (combination_) {
        if (*combination_ == combination) return 0;
        ungrab();
        combination_.reset();
    }
    auto* connection = x11Connection();
    if (!connection) return noDisplay;
    if (!filterInstalled_) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        filterInstalled_ = true;
    }

    const xcb_setup_t* setup = xcb_get_setup(connection);
    const auto evdev = HotKeyCombination::evdevCode(combination.keyCode);
    // X keycodes on Linux are the evdev codes plus 8, so evdev 30 is keycode 38. The range is
    // checked before the cast, which would cut off larger numbers.
    if (!evdev || *evdev + 8 < setup->min_keycode || *evdev + 8 > setup->max_keycode) return noSuchKey;
    const auto keycode = static_cast<xcb_keycode_t>(*evdev + 8);

    const auto masks = modifierMasks(connection);
    std::uint16_t mask = 0;
    if (combination.modifiers & HotKeyCombination::shift) mask |= XCB_MOD_MASK_SHIFT;
    if (combination.modifiers & HotKeyCombination::command) mask |= XCB_MOD_MASK_CONTROL;
    if (combination.modifiers & HotKeyCombination::option) mask |= masks.alt;
    if (combination.modifiers & HotKeyCombination::control) mask |= masks.super;

    // A grab matches the exact modifier state, so the locks need grabs of their own. With Num Lock
    // on Mod2, Shift and Control give the mask 0x05 and the grabs 0x05, 0x07, 0x15 and 0x17.
    const std::uint16_t locks = XCB_MOD_MASK_LOCK | masks.numLock;
    std::vector<std::uint16_t> variants;
    for (const std::uint16_t variant : {std::uint16_t(0), std::uint16_t(XCB_MOD_MASK_LOCK), masks.numLock, locks}) {
        if (std::find(variants.begin(), variants.end(), variant) == variants.end()) variants.push_back(variant);
    }

    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    std::vector<xcb_void_cookie_t> cookies;
    for (const auto variant : variants) {
        // All grabs are sent before the first is checked, so they do not each cost a round trip.
        // cookies and variants share their indices, which the check below relies on.
        cookies.push_back(xcb_grab_key_checked(connection, 0, root, static_cast<std::uint16_t>(mask | variant), keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    std::int32_t status = 0;
    std::vector<std::uint16_t> grabbed;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        Reply<xcb_generic_error_t> error(xcb_request_check(connection, cookies[i]));
        if (error) {
            if (status == 0) status = error->error_code;
        } else {
            grabbed.push_back(variants[i]);
        }
    }
    if (status != 0) {
        // All or nothing: a combination that worked only with some lock states is given back, and
        // the flush sends this out without waiting for later requests.
        for (const auto variant : grabbed) {
            xcb_ungrab_key(connection, keycode, root, static_cast<std::uint16_t>(mask | variant));
        }
        xcb_flush(connection);
        return status;
    }

    // Stored only now that every grab has succeeded; the event filter and ungrab() work from these
    // fields.
    root_ = root;
    keycode_ = keycode;
    mask_ = mask;
    variants_ = std::move(variants);
    locks_ = locks;
    down_ = false;
    combination_ = combination;
    return 0;
}

void HotKey::unregister() {
    // Must come before the reset and may find no connection any more, in which case nothing is
    // sent.
    if (combination_) ungrab();
    combination_.reset();
    removeFilter();
}

void HotKey::ungrab() {
    auto* connection = x11Connection();
    if (!connection) return;
    for (const auto variant : variants_) {
        xcb_ungrab_key(connection, keycode_, root_, static_cast<std::uint16_t>(mask_ | variant));
    }
    xcb_flush(connection);
    variants_.clear();
    // The release of a key held at this moment may never arrive, and a leftover true would make
    // the next press look like a repeat.
    down_ = false;
}

void HotKey::removeFilter() {
    if (!filterInstalled_) return;
    // The application object may already be gone at shutdown.
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    filterInstalled_ = false;
}

// Returning true keeps the event from Qt; anything that is not the registered key is passed on.
bool HotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!combination_ || eventType != "xcb_generic_event_t" || !message) return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client and is not part of the type.
    const auto type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (key->event != root_ || key->detail != keycode_) return false;

    if (type == XCB_KEY_RELEASE) {
        // The modifiers may already be up; the key's release ends the press either way.
        down_ = false;
        lastRelease_ = key->time;
        return true;
    }
    // The low eight bits are the modifiers, those above them the mouse buttons. With locks_ 0x12,
    // a state of 0x17 becomes 0x05 and matches that mask.
    if ((key->state & 0xff & ~locks_) != mask_) return false;
    // Auto-repeat in X sends a release and a press with the same time stamp. The release has
    // already cleared down_, so the equal times are what reveal the repeat.
    const bool repeat = down_ || key->time == lastRelease_;
    down_ = true;
    if (repeat) return true;
    // Queued, so that onPress runs from the event loop and not inside the event filter, and may
    // itself register or unregister a key. It is looked up only then, so a handler cleared in
    // between is not called.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (onPress) onPress();
        },
        Qt::QueuedConnection);
    return true;
}

}  // namespace pirok
