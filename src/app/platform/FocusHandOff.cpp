/*
 * Reads the active window and its owner's pid from window properties with blocking xcb requests,
 * and uses them to decide whether focus may be handed back. restore() looks at the active window
 * afresh and goes on to activate() only if that window is ours or there is none. A null connection
 * makes each step do nothing.
 */
#include "app/platform/FocusHandOff.h"

#include "app/platform/WindowActivation.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace pirok::FocusHandOff {

namespace {

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
    // The 1 means only if it exists: a name nobody has interned gives XCB_ATOM_NONE instead of a
    // new atom.
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()),
                                        nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
}

xcb_window_t rootOf(xcb_connection_t* c) {
    const auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    return it.rem ? it.data->root : xcb_window_t{XCB_WINDOW_NONE};
}

// The one 32-bit value of a window's property; none when it has none.
std::optional<std::uint32_t> cardinal(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1), nullptr);
    std::optional<std::uint32_t> value;
    // A property of another type comes back without value bytes, so the length check turns it away
    // along with a missing one.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        std::uint32_t v = 0;
        std::memcpy(&v, xcb_get_property_value(reply), sizeof v);
        value = v;
    }
    std::free(reply);
    return value;
}

}  // namespace

xcb_connection_t* connection() {
    if (!qGuiApp) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

std::optional<FrontWindow> frontmost(xcb_connection_t* c) {
    if (!c || xcb_connection_has_error(c)) return std::nullopt;
    const xcb_atom_t active = atom(c, "_NET_ACTIVE_WINDOW");
    if (active == XCB_ATOM_NONE) return std::nullopt;
    const auto window = cardinal(c, rootOf(c), active, XCB_ATOM_WINDOW);
    if (!window || *window == XCB_WINDOW_NONE) return std::nullopt;
    FrontWindow front{*window, 0};
    const xcb_atom_t wmPid = atom(c, "_NET_WM_PID");
    if (wmPid != XCB_ATOM_NONE) {
        // A larger value would turn negative in the signed pid, so it is left at 0, which isOurs()
        // never matches.
        if (const auto pid = cardinal(c, *window, wmPid, XCB_ATOM_CARDINAL); pid && *pid <= 0x7FFFFFFF) {
            front.pid = static_cast<std::int32_t>(*pid);
        }
    }
    return front;
}

bool isOurs(const FrontWindow& window) { return window.pid == static_cast<std::int32_t>(::getpid()); }

bool restore(const FrontWindow& window, xcb_connection_t* c) {
    if (!c) return false;
    const auto now = frontmost(c);
    // No active window lets the request through as well.
    if (now && !isOurs(*now)) return false;
    activate(window.window, c);
    return true;
}

void activate(std::uint32_t window, xcb_connection_t* c) {
    // The connection only decides whether to act; it is not passed on.
    if (c) activateWindow(window);
}

}  // namespace pirok::FocusHandOff
