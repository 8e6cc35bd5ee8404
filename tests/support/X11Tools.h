#pragma once
// The X tools the tests drive a private X server with: xdotool, xprop and their kind run on the
// server's display, and a real xterm to click into and work in.
#include "support/Process.h"
#include "support/XServer.h"

#include <sys/types.h>
#include <xcb/xproto.h>

#include <memory>

#include <string>
#include <vector>

namespace pirok::testing {

class ChildProcess;

// Runs one of the X tools (/usr/bin/<argv[0]>) on the server's display and waits for it: what it
// printed and its status.
ProcessResult tool(const XServer& server, const std::vector<std::string>& argv);

// Runs xdotool with the arguments on the server's display; its exit status.
int xdo(const XServer& server, const std::vector<std::string>& args);

// A real xterm on the server, titled `title` and placed at `geometry` ("80x24+700+300"), running
// `command` (what follows its -e); found by its title once it shows.
struct Terminal {
    Terminal(const XServer& server, const std::string& title, const std::string& geometry,
             const std::vector<std::string>& command);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Its window as xdotool names it, in decimal; what the window manager is asked about it.
    xcb_window_t window() const;
    // The window that holds the keyboard focus, as xdotool names it.
    std::string focus() const;
    // Activated through the window manager, as a click into it would (the tests' openbox binds
    // no mouse buttons of its own); xdotool's exit status.
    int activate() const;
    // The xterm's process.
    pid_t pid() const;

    const XServer& server;
    std::unique_ptr<ChildProcess> process;
    // Empty when the window never showed.
    std::string id;
};

}  // namespace pirok::testing
