// Bringing a process's windows to the front, against a window manager of the test's own on a bare
// X server: it says what it supports, lists the windows with their desktops, and writes down the
// requests that reach it, as a window manager receives a pager's.
#include "app/platform/WindowActivation.h"

#include "support/XServer.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace pirok::testing {
namespace {

constexpr std::uint32_t everyDesktop = 0xFFFFFFFF;

class PagersWindowManager {
public:
    explicit PagersWindowManager(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        auto* taken = xcb_request_check(c_,
                                        xcb_change_window_attributes_checked(c_, root_, XCB_CW_EVENT_MASK, &events));
        managing_ = taken == nullptr;
        std::free(taken);
        // What an earlier manager of the server said goes with it.
        for (const char* name : {"_NET_SUPPORTED", "_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST",
                                 "_NET_NUMBER_OF_DESKTOPS", "_NET_CURRENT_DESKTOP"}) {
            xcb_delete_property(c_, root_, atom(name));
        }
    }
    ~PagersWindowManager() { xcb_disconnect(c_); }
    PagersWindowManager(const PagersWindowManager&) = delete;
    PagersWindowManager& operator=(const PagersWindowManager&) = delete;

    bool managing() const { return managing_; }

    xcb_atom_t atom(const char* name) const {
        auto* reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return a;
    }

    void supports(const std::vector<const char*>& names) const {
        std::vector<xcb_atom_t> atoms;
        for (const char* name : names) atoms.push_back(atom(name));
        put(root_, "_NET_SUPPORTED", XCB_ATOM_ATOM, atoms);
    }
    void desktops(std::optional<std::uint32_t> count, std::uint32_t current) const {
        if (count) put(root_, "_NET_NUMBER_OF_DESKTOPS", XCB_ATOM_CARDINAL, {*count});
        put(root_, "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL, {current});
    }
    // A window of the process on that desktop (none: it names no desktop), stacked above the
    // ones before it.
    void window(std::uint32_t pid, std::optional<std::uint32_t> desktop) {
        const xcb_window_t w = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        put(w, "_NET_WM_PID", XCB_ATOM_CARDINAL, {pid});
        if (desktop) put(w, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL, {*desktop});
        windows_.push_back(w);
        put(root_, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, windows_);
        put(root_, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, windows_);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

    // The requests that reached the manager so far, in order: "desktop N" and "activate K", K
    // the window's place in the stack from the bottom.
    std::vector<std::string> requests() {
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        const xcb_atom_t current = atom("_NET_CURRENT_DESKTOP"), active = atom("_NET_ACTIVE_WINDOW");
        std::vector<std::string> out;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
                if (m->type == current) {
                    out.push_back("desktop " + std::to_string(m->data.data32[0]));
                } else if (m->type == active) {
                    std::string place = "unknown";
                    for (std::size_t i = 0; i < windows_.size(); ++i) {
                        if (windows_[i] == m->window) place = std::to_string(i);
                    }
                    out.push_back("activate " + place + (m->data.data32[0] == 2 ? "" : " (not as a pager)"));
                }
            }
            std::free(event);
        }
        return out;
    }

private:
    void put(xcb_window_t window, const char* name, xcb_atom_t type, const std::vector<std::uint32_t>& values) const {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, atom(name), type, 32,
                            static_cast<std::uint32_t>(values.size()), values.data());
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    bool managing_ = false;
    std::vector<xcb_window_t> windows_;
};

using Requests = std::vector<std::string>;

// The process's windows, bottom of the stack first, each on its desktop while the first of two
// desktops is shown: the desktop switched to is the top window's; a window on every desktop
// is activated with the others and moves no one; a desktop the window manager cannot switch to
// (past the last, or no switching at all), or a manager that takes no activation, gets no
// request and the answer false.
TEST(WindowActivation, ThePagersRequestsFollowTheTopWindowsDesktop) {
    if (!XServer::available()) GTEST_SKIP() << "needs Xvfb";
    XServer x(false);
    ASSERT_TRUE(x.running());
    const std::vector<const char*> full{"_NET_ACTIVE_WINDOW", "_NET_CURRENT_DESKTOP", "_NET_NUMBER_OF_DESKTOPS",
                                        "_NET_WM_DESKTOP", "_NET_CLIENT_LIST_STACKING"};
    using Desktop = std::optional<std::uint32_t>;
    const struct {
        const char* what;
        std::vector<Desktop> windows;
        bool activated;
        Requests requests;
        std::vector<const char*> supported;
        std::optional<std::uint32_t> desktopCount = 2;
    } cases[] = {
        {"one window, here", {0}, true, {"activate 0"}, full},
        {"the top one elsewhere, the other here", {0, 1}, true, {"desktop 1", "activate 1"}, full},
        {"the top one here, the other elsewhere", {1, 0}, true, {"activate 1"}, full},
        {"both elsewhere, on the same desktop", {1, 1}, true, {"desktop 1", "activate 0", "activate 1"}, full},
        {"one on every desktop, the top one elsewhere",
         {everyDesktop, 1},
         true,
         {"desktop 1", "activate 0", "activate 1"},
         full},
        {"the top one on every desktop", {1, everyDesktop}, true, {"activate 1"}, full},
        {"the top one naming no desktop", {1, std::nullopt}, true, {"activate 1"}, full},
        {"a desktop past the last", {2}, false, {}, full},
        {"desktops not counted", {1}, false, {}, full, std::nullopt},
        {"no desktop switching", {1}, false, {}, {"_NET_ACTIVE_WINDOW"}},
        {"no desktop switching needed", {0}, true, {"activate 0"}, {"_NET_ACTIVE_WINDOW"}},
        {"no activation", {0}, false, {}, {"_NET_CURRENT_DESKTOP", "_NET_NUMBER_OF_DESKTOPS", "_NET_WM_DESKTOP"}},
        {"no activation, the window elsewhere",
         {1},
         false,
         {},
         {"_NET_CURRENT_DESKTOP", "_NET_NUMBER_OF_DESKTOPS", "_NET_WM_DESKTOP"}},
    };
    const auto self = static_cast<std::uint32_t>(::getpid());
    for (const auto& c : cases) {
        PagersWindowManager manager(x.display());
        ASSERT_TRUE(manager.managing()) << c.what;
        manager.atom("_NET_ACTIVE_WINDOW");  // known to the server, whatever the manager supports
        manager.supports(c.supported);
        manager.desktops(c.desktopCount, 0);
        for (const Desktop& desktop : c.windows) manager.window(self, desktop);
        EXPECT_EQ(activateApplication(static_cast<std::int32_t>(self), x.display()), c.activated) << c.what;
        EXPECT_EQ(manager.requests(), c.requests) << c.what;
    }
}

}  // namespace
}  // namespace pirok::testing
