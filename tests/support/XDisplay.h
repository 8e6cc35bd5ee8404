#pragma once
// A private X server for one test (header-only): Xvfb on a display number it picks itself (-displayfd), and
// optionally openbox as its window manager. DISPLAY is given only to the children that are
// started with environment(); the test process's own environment is not changed.
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace pirok::testing {

class XDisplay {
public:
    static bool available() { return onPath("Xvfb"); }

    // `home` receives the window manager's own files.
    XDisplay(bool windowManager, const std::filesystem::path& home) : home_(home) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        server_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
            environmentWith({}), fds[1]);
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (server_->started() && ::poll(&p, 1, 10000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number.push_back(c);
        }
        ::close(fds[0]);
        if (number.empty()) return;
        display_ = ":" + number;
        if (windowManager) {
            std::filesystem::create_directories(home_);
            manager_ = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox"}, environment({}));
            managing_ = manager_->started() && managerAnnounced();
        }
    }

    ~XDisplay() {
        manager_.reset();
        server_.reset();
    }

    bool ready() const { return display_.has_value() && (!manager_ || managing_); }
    const std::string& display() const { return *display_; }

    // The environment for a child of this display, with a home of its own.
    std::vector<std::string> environment(std::vector<std::pair<std::string, std::string>> changes) const {
        changes.insert(changes.begin(), {{"DISPLAY", display_.value_or("")},
                                         {"HOME", home_.string()},
                                         {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                                         {"XDG_CACHE_HOME", (home_ / ".cache").string()},
                                         {"XDG_DATA_HOME", (home_ / ".local/share").string()}});
        return environmentWith(changes);
    }

private:
    // The manager handles requests: a window of our own that it frames and lists. Until then a
    // client that maps a window may wait on it.
    bool managerAnnounced() const {
        xcb_connection_t* c = xcb_connect(display_->c_str(), nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return false;
        }
        const char name[] = "_NET_CLIENT_LIST";
        auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
        const xcb_atom_t clientList = atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(atom);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(c, window);
        xcb_flush(c);
        const bool listed = waitUntil([&] {
            auto* reply = xcb_get_property_reply(
                c, xcb_get_property(c, 0, screen->root, clientList, XCB_ATOM_WINDOW, 0, 1024), nullptr);
            bool found = false;
            if (reply && reply->format == 32) {
                const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
                const int n = xcb_get_property_value_length(reply) / 4;
                for (int i = 0; i < n; ++i) found = found || ids[i] == window;
            }
            std::free(reply);
            return found;
        });
        xcb_disconnect(c);  // the window goes with the connection
        return listed;
    }

    std::filesystem::path home_;
    bool managing_ = false;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> manager_;
    std::optional<std::string> display_;
};

}  // namespace pirok::testing
