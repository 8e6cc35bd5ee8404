#pragma once
// Giving the keyboard focus back: a window of ours that comes forward remembers the window the
// user was working in (the X11 active window, _NET_ACTIVE_WINDOW, with its owner from
// _NET_WM_PID) and, when it goes away while it is still the active one, activates that window
// again through the window manager (a _NET_ACTIVE_WINDOW request with a real server time). Used
// by the machines window and the chat panel. Main thread; X11 only: elsewhere there is no front
// window and nothing is restored.
#include <cstdint>
#include <optional>

struct xcb_connection_t;

namespace pirok {

struct FrontWindow {
    std::uint32_t window = 0;
    std::int32_t pid = 0;  // 0 when the window names no owner
    bool operator==(const FrontWindow&) const = default;
};

namespace FocusHandOff {

// The application's own X connection; null when it runs on another platform.
xcb_connection_t* connection();

// The active window; none without X11, without a window manager that tells it, or when no
// window is active.
std::optional<FrontWindow> frontmost(xcb_connection_t* connection = FocusHandOff::connection());
// Whether the window belongs to this process.
bool isOurs(const FrontWindow& window);
// Activates the window when the active one is still ours (or none is active); otherwise the
// user has moved on and nothing happens. Whether the request was sent.
bool restore(const FrontWindow& window, xcb_connection_t* connection = FocusHandOff::connection());
// Asks the window manager to activate a window, as a pager would (source 2) with the server's
// current time.
void activate(std::uint32_t window, xcb_connection_t* connection = FocusHandOff::connection());

}  // namespace FocusHandOff

}  // namespace pirok
