#pragma once
// Bringing an application to the front with all its windows, as a pager does: every normal
// window whose _NET_WM_PID is the process gets a _NET_ACTIVE_WINDOW request (source 2, the
// server's current time) from the window manager's stacking list, bottom first, so that the
// window on top ends up active. Needs a window manager. Only the host's windows are asked for,
// so the bar itself never takes the focus.
#include <cstdint>
#include <string>

namespace pirok {

// False when the process is gone, when it has no window the window manager lists, or when no X
// server or window manager answers. `display` empty: DISPLAY.
bool activateApplication(std::int32_t pid, const std::string& display = {});

// The same request for one window. False when no X server or window manager answers.
bool activateWindow(std::uint32_t window, const std::string& display = {});

}  // namespace pirok
