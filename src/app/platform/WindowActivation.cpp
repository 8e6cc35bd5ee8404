/*
 * Asks the window manager, over an X connection opened for the one call, to activate a process's
 * windows or one given window. activateApplication finds the windows by process id, reads their
 * desktops, switches desktop when the top window is elsewhere, and then sends its requests from
 * the bottom up; activateWindow sends a single one. Both first check that the window manager
 * supports the request, stamp it with the server's time and end with a round trip. True therefore
 * means that the requests arrived, not that the window manager granted them.
 */
#include "app/platform/WindowActivation.h"

#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace pirok {

namespace {

constexpr std::uint32_t sourcePager = 2;
constexpr int timestampWaitMilliseconds = 1000;

// XCB allocates replies and events with malloc, so they need free() and not delete.
struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Free>;

// Owns the connection for one call. xcb_connect() gives back an object even when it fails, so ok()
// must be asked before use.
struct Connection {
    xcb_connection_t* c = nullptr;
    explicit Connection(const std::string& display)
        : c(xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr)) {}
    ~Connection() { xcb_disconnect(c); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    bool ok() const { return c && !xcb_connection_has_error(c); }
};

// By default the name is only looked up: XCB_ATOM_NONE then means that nobody on this server has
// used it, so no window can carry such a property. A failed reply gives the same answer.
xcb_atom_t atom(xcb_connection_t* c, std::string_view name, bool onlyIfExists = true) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, onlyIfExists ? 1 : 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::vector<xcb_window_t> windowList(xcb_connection_t* c, xcb_window_t root, xcb_atom_t property) {
    if (property == XCB_ATOM_NONE) return {};
    // The limit counts 4-byte units, so up to 65536 windows are read.
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, property, XCB_ATOM_WINDOW, 0, 1 << 16), nullptr));
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_WINDOW) return {};
    const auto* data = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 12 bytes are 3 windows.
    return std::vector<xcb_window_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
}

// The windows of the process, bottom of the stack first.
std::vector<xcb_window_t> windowsOf(xcb_connection_t* c, xcb_window_t root, std::int32_t pid) {
    auto windows = windowList(c, root, atom(c, "_NET_CLIENT_LIST_STACKING"));
    // The plain client list does not follow the stacking, so after this fallback the last window
    // need not be the one on top.
    if (windows.empty()) windows = windowList(c, root, atom(c, "_NET_CLIENT_LIST"));
    const xcb_atom_t wmPid = atom(c, "_NET_WM_PID");
    if (wmPid == XCB_ATOM_NONE) return {};
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(windows.size());
    // All requests go out before the first reply is awaited, so many windows cost about one round
    // trip instead of one each.
    for (auto w : windows) cookies.push_back(xcb_get_property(c, 0, w, wmPid, XCB_ATOM_CARDINAL, 0, 1));
    std::vector<xcb_window_t> out;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookies[i], nullptr));
        // A window closed since the list was read gives no reply, and one without a process id
        // gives an empty value; both are passed over.
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) continue;
        const auto owner = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        if (owner == static_cast<std::uint32_t>(pid)) out.push_back(windows[i]);
    }
    return out;
}

// The server's current time: the time stamp of a property change on a window of our own.
xcb_timestamp_t serverTime(xcb_connection_t* c, xcb_window_t root) {
    // The window takes input only and is never mapped, so nothing shows on the screen.
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    const xcb_atom_t stamp = atom(c, "_PIROK_TIME_STAMP", false);
    // Appending zero bytes still makes the server send a PropertyNotify event, and that event
    // carries its time.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, stamp, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    // XCB_CURRENT_TIME is 0 and doubles as "not known yet"; it is also what the caller gets after
    // a time-out or a lost connection.
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timestampWaitMilliseconds);
    while (time == XCB_CURRENT_TIME) {
        std::unique_ptr<xcb_generic_event_t, Free> event(xcb_poll_for_event(c));
        if (!event) {
            if (xcb_connection_has_error(c)) break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            // Sleeps only for the time left, so other events or an interrupted poll cannot stretch
            // the wait beyond the deadline.
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left.count()));
            continue;
        }
        // The top bit only marks events sent by another client; without it the event's type
        // remains.
        if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            if (notify->window == window && notify->atom == stamp) time = notify->time;
        }
    }
    xcb_destroy_window(c, window);
    return time;
}

// A window on every desktop.
constexpr std::uint32_t allDesktops = 0xFFFFFFFF;

// Takes the reply of a request already sent, so callers can send several and then collect them. A
// missing property, another type or an error gives no value.
std::optional<std::uint32_t> cardinal(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_CARDINAL ||
        xcb_get_property_value_length(reply.get()) < 4) {
        return std::nullopt;
    }
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

// What the window manager says it supports (_NET_SUPPORTED).
std::vector<xcb_atom_t> supportedAtoms(xcb_connection_t* c, xcb_window_t root) {
    const xcb_atom_t property = atom(c, "_NET_SUPPORTED");
    if (property == XCB_ATOM_NONE) return {};
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, property, XCB_ATOM_ATOM, 0, 1 << 16), nullptr));
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_ATOM) return {};
    const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    return std::vector<xcb_atom_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
}

// XCB_ATOM_NONE is refused outright, and without a window manager's list nothing is supported.
bool supports(const std::vector<xcb_atom_t>& supported, xcb_atom_t atom) {
    return atom != XCB_ATOM_NONE && std::find(supported.begin(), supported.end(), atom) != supported.end();
}

// The desktop shown now, how many there are, and the desktop of each window (none when the
// window names none).
struct Desktops {
    // Stays 0 when the window manager names no current desktop.
    std::uint32_t current = 0;
    std::optional<std::uint32_t> count;
    // One entry per window, in the order of the list given to desktopsOf().
    std::vector<std::optional<std::uint32_t>> ofWindow;
};

Desktops desktopsOf(xcb_connection_t* c, xcb_window_t root, const std::vector<xcb_window_t>& windows) {
    const xcb_atom_t wmDesktop = atom(c, "_NET_WM_DESKTOP");
    auto read = [c](xcb_window_t window, xcb_atom_t property) {
        return xcb_get_property(c, 0, window, property, XCB_ATOM_CARDINAL, 0, 1);
    };
    // When an atom is none, the server answers this with an error, which cardinal() turns into no
    // value.
    const auto current = read(root, atom(c, "_NET_CURRENT_DESKTOP"));
    const auto count = read(root, atom(c, "_NET_NUMBER_OF_DESKTOPS"));
    std::vector<xcb_get_property_cookie_t> cookies;
    if (wmDesktop != XCB_ATOM_NONE) {
        for (auto w : windows) cookies.push_back(read(w, wmDesktop));
    }
    Desktops d;
    d.current = cardinal(c, current).value_or(0);
    d.count = cardinal(c, count);
    // Sized by the windows and not by the cookies: without _NET_WM_DESKTOP there are no cookies,
    // yet each window still needs its entry.
    d.ofWindow.resize(windows.size());
    for (std::size_t i = 0; i < cookies.size(); ++i) d.ofWindow[i] = cardinal(c, cookies[i]);
    return d;
}

// A request to the window manager about `window`, sent to the root window as pagers send it.
void requestOf(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, xcb_atom_t type, std::uint32_t first,
               std::uint32_t second, std::uint32_t third = 0) {
    xcb_client_message_event_t message;
    // The event is sent as a whole, so the fields not set below must be zero and not stack
    // leftovers.
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    message.data.data32[0] = first;
    message.data.data32[1] = second;
    message.data.data32[2] = third;
    // The window manager is the client that listens for these two masks on the root window, so
    // they are what makes the message reach it.
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
}

void requestDesktop(xcb_connection_t* c, xcb_window_t root, xcb_atom_t currentDesktop, std::uint32_t desktop,
                    xcb_timestamp_t time) {
    // A switch concerns no single window, so the root window stands in the message.
    requestOf(c, root, root, currentDesktop, desktop, time);
}

void requestActivation(xcb_connection_t* c, xcb_window_t root, xcb_atom_t active, xcb_window_t window,
                       xcb_timestamp_t time) {
    requestOf(c, root, window, active, sourcePager, time, XCB_NONE);
}

// A round trip: the requests have reached the server before the connection closes.
bool delivered(xcb_connection_t* c) {
    // The server handles a connection's requests in order, so an answer to this small query shows
    // that the earlier ones have been taken. No reply means the connection broke.
    Reply<xcb_get_input_focus_reply_t> done(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return done != nullptr;
}

// Signal 0 only tests for existence, and EPERM means that the process exists under another user.
// Zero and negative numbers would address process groups, hence the first test.
bool processRuns(std::int32_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

bool activateApplication(std::int32_t pid, const std::string& display) {
    if (!processRuns(pid)) return false;
    Connection connection(display);
    if (!connection.ok()) return false;
    xcb_connection_t* c = connection.c;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return false;
    const xcb_window_t root = screen->root;
    const auto windows = windowsOf(c, root, pid);
    const xcb_atom_t active = atom(c, "_NET_ACTIVE_WINDOW");
    if (windows.empty() || active == XCB_ATOM_NONE) return false;
    const auto supported = supportedAtoms(c, root);
    if (!supports(supported, active)) return false;
    // The window on top decides the desktop; the windows elsewhere stay where they are, or each
    // request would move the user to another desktop.
    const Desktops desktops = desktopsOf(c, root, windows);
    // The list is not empty here and has an entry per window; the last one belongs to the top
    // window.
    const std::optional<std::uint32_t> target = desktops.ofWindow.back();
    const bool elsewhere = target && *target != allDesktops && *target != desktops.current;
    const xcb_atom_t currentDesktop = atom(c, "_NET_CURRENT_DESKTOP");
    // Checked before anything is sent, so a refusal leaves the user's desktop as it was. With 4
    // desktops, targets 0 to 3 pass.
    if (elsewhere && (!supports(supported, currentDesktop) || !desktops.count || *target >= *desktops.count)) {
        return false;  // a desktop the window manager cannot switch to
    }
    const xcb_timestamp_t time = serverTime(c, root);
    // The switch goes out before the activations, so that the window manager sees them with the
    // target desktop already asked for.
    if (elsewhere) requestDesktop(c, root, currentDesktop, *target, time);
    const std::uint32_t shown = elsewhere ? *target : desktops.current;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto on = desktops.ofWindow[i];
        // With windows on desktops 0, 2 and 2 and the top one last, `shown` is 2 and the first is
        // skipped. The top window is always asked for, and last, so that it ends up active.
        if (i + 1 == windows.size() || !on || *on == allDesktops || *on == shown) {
            requestActivation(c, root, active, windows[i], time);
        }
    }
    return delivered(c);
}

bool activateWindow(std::uint32_t window, const std::string& display) {
    Connection connection(display);
    if (!connection.ok()) return false;
    xcb_connection_t* c = connection.c;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t active = atom(c, "_NET_ACTIVE_WINDOW");
    // The window is not looked up in the window manager's list; only the support for the request
    // is checked.
    if (!screen || !supports(supportedAtoms(c, screen->root), active)) return false;
    requestActivation(c, screen->root, active, window, serverTime(c, screen->root));
    return delivered(c);
}

}  // namespace pirok
