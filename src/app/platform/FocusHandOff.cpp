#include "app/platform/FocusHandOff.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace pirok::FocusHandOff {

namespace {

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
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
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        std::uint32_t v = 0;
        std::memcpy(&v, xcb_get_property_value(reply), sizeof v);
        value = v;
    }
    std::free(reply);
    return value;
}

// The server's current time: a property change on a window of our own reports it.
xcb_timestamp_t serverTime(xcb_connection_t* c, xcb_window_t root) {
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        const bool found = (event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY;
        if (found) time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
        std::free(event);
        if (found) break;
    }
    xcb_destroy_window(c, window);
    return time;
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
    if (now && !isOurs(*now)) return false;
    activate(window.window, c);
    return true;
}

void activate(std::uint32_t window, xcb_connection_t* c) {
    if (!c) return;
    // A connection of its own, so that waiting for the server's time reads no event of Qt's.
    xcb_connection_t* own = xcb_connect(std::getenv("DISPLAY"), nullptr);
    if (xcb_connection_has_error(own)) {
        xcb_disconnect(own);
        return;
    }
    const xcb_window_t root = rootOf(own);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(own, "_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 2;  // from a pager: the user asked for it
    message.data.data32[1] = serverTime(own, root);
    message.data.data32[2] = XCB_WINDOW_NONE;
    xcb_send_event(own, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(own);
    std::free(xcb_get_input_focus_reply(own, xcb_get_input_focus(own), nullptr));
    xcb_disconnect(own);
}

}  // namespace pirok::FocusHandOff
