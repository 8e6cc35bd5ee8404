#pragma once
// A private X server for one test program: Xvfb on a free display (it picks the number
// itself), with openbox as its window manager, both stopped when the value goes away. Programs
// run through run() see only this display, a temporary HOME and XDG folders of their own.
#include "support/TempDir.h"

#include <sys/types.h>

#include <cstdint>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pirok::testing {

class XServer {
public:
    // Whether Xvfb can be found on the PATH.
    static bool available();

    // Starts the server (and the window manager when asked); running() tells whether it came up.
    // Unless `resets`, the server keeps its state when its last client leaves, as a desktop's
    // does; otherwise it resets then, as Xvfb does by default.
    explicit XServer(bool windowManager = true, bool resets = false);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool running() const { return !display_.empty(); }
    // ":N"
    const std::string& display() const { return display_; }
    const std::filesystem::path& home() const { return dir_.path(); }

    // Runs a program on this display and waits for it; its exit status, or -1.
    int run(const std::vector<std::string>& argv) const;

    // Paints the root window in one colour (0xRRGGBB), so that what no window covers is told
    // apart from what a window draws.
    void paintRoot(std::uint32_t rgb) const;
    // The process id the window manager's active window names; 0 for none.
    long activeWindowPid() const;
    // Where the pointer is on the root window, as the server has it after every request sent
    // before.
    std::pair<int, int> pointer() const;
    // Whether another client holds the key on the root window with exactly those modifiers, as a
    // global shortcut does: a grab of the test's own is refused then (one that is granted is let
    // go at once).
    bool keyHeld(std::uint8_t keycode, std::uint16_t modifiers) const;

    // The environment of programs started here: the caller's with DISPLAY, HOME and the XDG
    // folders replaced.
    std::vector<std::string> environment() const;
    // The same with some variables replaced or added.
    std::vector<std::string> environment(const std::vector<std::pair<std::string, std::string>>& changes) const;
    // Makes the calling process a client of this server, before it makes its QApplication:
    // DISPLAY, HOME and the XDG folders of environment(), no Wayland display or desktop name,
    // Qt on xcb.
    void becomeClient() const;

private:
    pid_t spawn(const std::vector<std::string>& argv) const;
    bool waitForWindowManager() const;

    TempDir dir_;
    std::string display_;
    pid_t server_ = -1;
    pid_t windowManager_ = -1;
};

}  // namespace pirok::testing
