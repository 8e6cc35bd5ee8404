#pragma once
// What the tests of the real X server share: the server, waiting on a condition while the event
// loop runs, and a second X client of the tests' own.
#include "support/X11Tools.h"
#include "support/XServer.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pirok::testing {

// The server of this program; null when none could be started.
extern const XServer* x11Server;

// Runs the event loop until the condition holds or thirty seconds pass (a busy machine may be
// slow; a test never waits longer than its condition needs); whether it holds.
bool waitUntil(const std::function<bool()>& condition);

// The X tools on this program's server: what one prints, and xdotool's exit status.
inline std::string tool(const std::vector<std::string>& argv) { return tool(*x11Server, argv).out; }
inline int xdo(const std::vector<std::string>& args) { return xdo(*x11Server, args); }

// Another program's connection to the server, grabbing keys on the root window and pasting.
class OtherClient {
public:
    OtherClient();
    ~OtherClient();
    // The X error code of the grab, 0 when it was granted.
    int grab(std::uint8_t keycode, std::uint16_t modifiers);
    void ungrab(std::uint8_t keycode, std::uint16_t modifiers);
    // What the owner of a selection ("PRIMARY", "CLIPBOARD") gives as UTF-8 text, as a paste
    // asks for it; none when there is no owner or it gives no text.
    std::optional<std::string> selection(const std::string& name);

private:
    xcb_connection_t* connection_;
    xcb_window_t root_;
};

// Skips the test without a server.
class X11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x11Server) GTEST_SKIP() << "no X server (Xvfb) to test against";
    }
    int xdotool(const std::string& keys) const { return x11Server->run({"xdotool", "key", keys}); }
};

}  // namespace pirok::testing
