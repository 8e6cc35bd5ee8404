#pragma once
// Bringing an application to the front with all its windows, as a pager does: every normal
// window whose _NET_WM_PID is the process gets a _NET_ACTIVE_WINDOW request (source 2, the
// server's current time) from the window manager's stacking list, bottom first, so that the
// window on top ends up active. Needs a window manager. Only the host's windows are asked for,
// so the bar itself never takes the focus. A window on another virtual desktop is reached as a
// pager reaches it: the desktop of the process's top window (_NET_WM_DESKTOP) is brought
// forward first (_NET_CURRENT_DESKTOP), unless that window is on every desktop; the process's
// windows on other desktops are left where they are.
#include <cstdint>
#include <string>

namespace pirok {

// False when the process is gone, when it has no window the window manager lists, when no X
// server or window manager answers, or when the window manager does not take the requests
// (_NET_ACTIVE_WINDOW, and _NET_CURRENT_DESKTOP with the window's desktop among its desktops
// when a switch is needed, in its _NET_SUPPORTED). `display` empty: DISPLAY.
bool activateApplication(std::int32_t pid, const std::string& display = {});

// The same request for one window. False when no X server or window manager answers, or when
// the window manager does not take _NET_ACTIVE_WINDOW.
bool activateWindow(std::uint32_t window, const std::string& display = {});

}  // namespace pirok
