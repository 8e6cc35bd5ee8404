// The application run for real under a private X server: it listens on 127.0.0.1 only, reacts to
// a hook post and stops its listener when it is told to end; a port held at start by a
// connection is taken as soon as the connection lets it go. On a bare server that resets when
// its last client leaves it comes up; a display that cannot be opened after all is reported in
// the program's own words; a Wayland session's variables leave Qt on X11. A quit wherever the
// start-up is, the fonts' thread or the endpoint's first answers, ends as a quit does.
#include "app/shell/HealthProbe.h"
#include "support/ChildProcess.h"
#include "support/HeldPort.h"
#include "support/ListeningSockets.h"
#include "support/Process.h"
#include "support/ResettingDisplay.h"
#include "support/RunningProgram.h"
#include "support/TempDir.h"
#include "support/TinyServer.h"
#include "support/XServer.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <signal.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>
#include <string>

#include <cstdint>
#include <cstdlib>

using namespace pirok;
using namespace std::chrono_literals;
namespace t = pirok::testing;

TEST(Application, ListensReactsAndStops) {
    if (!t::XServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    t::XServer x;
    ASSERT_TRUE(x.running());
    t::TempDir dir;
    const auto port = t::freePort();
    auto environment = t::environmentMap(x.environment());
    environment["PIROK_PORT"] = std::to_string(port);
    environment["PIROK_HOME"] = (dir / "home").string();
    environment["XDG_RUNTIME_DIR"] = dir.path().string();
    t::RunningProgram pirok(PIROK_BINARY, {"pirok"}, environment);

    ASSERT_TRUE(t::waitUntil([&] { return HealthProbe::probe(port, 1) == "in use \u2014 a Pirok v2 answers"; }))
        << pirok.errorOutput();
    const auto curl = t::runProcess("/usr/bin/curl",
                                    {"curl", "-s", "-m", "5", "-X", "POST", "-H", "Content-Type: application/json",
                                     "--data-binary", "@-", "http://127.0.0.1:" + std::to_string(port) + "/hook"},
                                    R"({"hook_event_name":"UserPromptSubmit","session_id":"e2e-1","cwd":"/work/e2e"})",
                                    {{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(curl.out, "{}");
    EXPECT_TRUE(pirok.awaitError("Pirok: aggregate idle \u2192 working")) << pirok.errorOutput();
    // The program listens on its endpoint's port, on 127.0.0.1 and nowhere else.
    EXPECT_EQ(t::listeningSockets(pirok.pid()), (std::vector<t::ListeningSocket>{{"127.0.0.1", port}}));

    pirok.signal(SIGTERM);
    EXPECT_EQ(pirok.wait(), 0) << pirok.errorOutput();
    EXPECT_EQ(HealthProbe::probe(port, 1), "free \u2014 nothing is listening");
}

TEST(Application, WithoutADisplayItSaysSoAndFails) {
    t::TempDir dir;
    const std::map<std::string, std::string> environment{{"PATH", "/usr/bin:/bin"},
                                                         {"HOME", dir.path().string()},
                                                         {"PIROK_PORT", std::to_string(t::freePort())},
                                                         {"XDG_RUNTIME_DIR", dir.path().string()}};
    const auto result = t::runProcess(PIROK_BINARY, {"pirok"}, "", environment);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find("pirok --list works without one"), std::string::npos) << result.err;
}

TEST(Application, TakesItsPortOnceTheConnectionHoldingItLetsGo) {
    // Port 48151 lies in the range the system hands out to outgoing connections.
    if (!t::XServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    t::XServer x;
    ASSERT_TRUE(x.running());
    t::TempDir dir;
    t::HeldPort held;
    const auto port = held.port();
    auto environment = t::environmentMap(x.environment());
    environment["PIROK_PORT"] = std::to_string(port);
    environment["PIROK_HOME"] = (dir / "home").string();
    environment["XDG_RUNTIME_DIR"] = dir.path().string();
    t::RunningProgram pirok(PIROK_BINARY, {"pirok"}, environment);
    const std::string unavailable = "Pirok: hook endpoint port " + std::to_string(port) +
                                    " unavailable \u2014 Address already in use (98)";
    ASSERT_TRUE(pirok.awaitError(unavailable)) << pirok.errorOutput();
    EXPECT_EQ(HealthProbe::probe(port, 1), "held by a connection, nothing listening");

    held.release();
    const auto released = std::chrono::steady_clock::now();
    ASSERT_TRUE(t::waitUntil([&] { return HealthProbe::probe(port, 1) == "in use \u2014 a Pirok v2 answers"; }, 5s))
        << pirok.errorOutput();
    EXPECT_LT(std::chrono::steady_clock::now() - released, 3s);
    // Taken at last: one line says so, with how long it took.
    const std::string taken = "Pirok: hook endpoint listening on 127.0.0.1:" + std::to_string(port) +
                              ", the port taken after ";
    ASSERT_TRUE(pirok.awaitError(taken)) << pirok.errorOutput();
    const auto after = pirok.errorOutput().find(taken) + taken.size();
    const std::string rest = pirok.errorOutput().substr(after, pirok.errorOutput().find('\n', after) - after);
    EXPECT_TRUE(std::regex_match(rest, std::regex("[0-9]+\\.[0-9] s"))) << rest;

    pirok.signal(SIGTERM);
    EXPECT_EQ(pirok.wait(), 0) << pirok.errorOutput();
    // Tried every two seconds meanwhile, the failure was logged once.
    std::size_t logged = 0;
    for (auto at = pirok.errorOutput().find(unavailable); at != std::string::npos;
         at = pirok.errorOutput().find(unavailable, at + 1)) {
        ++logged;
    }
    EXPECT_EQ(logged, 1u) << pirok.errorOutput();
    EXPECT_EQ(pirok.errorOutput().find(taken), pirok.errorOutput().rfind(taken)) << "logged twice";
}

namespace {

// The environment of the program alone on a display: a home, a port and a runtime folder of its
// own under `dir`.
std::map<std::string, std::string> aloneOn(const t::XServer& x, const std::string& display, const t::TempDir& dir,
                                           std::uint16_t port) {
    auto environment = t::environmentMap(x.environment());
    environment["DISPLAY"] = display;
    environment["PIROK_PORT"] = std::to_string(port);
    environment["PIROK_HOME"] = (dir / "home").string();
    environment["XDG_RUNTIME_DIR"] = dir.path().string();
    environment.erase("QT_QPA_PLATFORM");
    // No session bus: the tray is looked for on the display.
    environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir / "no-bus").string();
    return environment;
}

}  // namespace

// An Xvfb of its defaults (it resets when its last client leaves), no window manager, nothing
// else connected; in front of it a display that holds its reset open until the next connection.
// The program's display check connects and must not be that server's last client to leave before
// Qt's connection is made.
TEST(Application, ComesUpOnABareServerThatResetsWhenItsLastClientLeaves) {
    if (!t::XServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    t::XServer x(false, true);
    ASSERT_TRUE(x.running());
    t::ResettingDisplay display(x.display());
    ASSERT_FALSE(display.display().empty());
    t::TempDir dir;
    const auto port = t::freePort();
    t::RunningProgram pirok(PIROK_BINARY, {"pirok"}, aloneOn(x, display.display(), dir, port));
    // The tray's absence is told once the bar has been drawn.
    EXPECT_TRUE(pirok.awaitError("Pirok: no system tray is running")) << pirok.errorOutput();
    EXPECT_EQ(display.lost(), 0) << "a connection met the reset";
    pirok.signal(SIGTERM);
    EXPECT_EQ(pirok.wait(), 0) << pirok.errorOutput();
}

// A display that answers the program's check and nothing after it: the program's own line, not
// Qt's advice to reinstall, and status 1.
TEST(Application, ADisplayLostAfterTheCheckIsReportedInItsOwnWords) {
    if (!t::XServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    t::XServer x(false);
    ASSERT_TRUE(x.running());
    t::ResettingDisplay display(x.display(), t::ResettingDisplay::Losing::allButTheFirst);
    ASSERT_FALSE(display.display().empty());
    t::TempDir dir;
    t::RunningProgram pirok(PIROK_BINARY, {"pirok"}, aloneOn(x, display.display(), dir, t::freePort()));
    EXPECT_EQ(pirok.wait(), 1) << pirok.errorOutput();
    EXPECT_EQ(pirok.errorOutput(), "pirok: cannot open the display " + display.display() +
                                       "; the bar needs an X display (pirok --list works without one)\n");
    EXPECT_GE(display.lost(), 1);
}

// A Wayland session's variables without QT_QPA_PLATFORM: Qt is asked for xcb and does not look
// for its Wayland platform; the program comes up on the session's X display.
TEST(Application, AWaylandSessionRunsTheBarOnItsXDisplay) {
    if (!t::XServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    t::XServer x(false);
    ASSERT_TRUE(x.running());
    t::TempDir dir;
    auto environment = aloneOn(x, x.display(), dir, t::freePort());
    environment["WAYLAND_DISPLAY"] = "wayland-0";
    environment["XDG_SESSION_TYPE"] = "wayland";
    t::RunningProgram pirok(PIROK_BINARY, {"pirok"}, environment);
    EXPECT_TRUE(pirok.awaitError("Pirok: no system tray is running")) << pirok.errorOutput();
    pirok.signal(SIGTERM);
    EXPECT_EQ(pirok.wait(), 0) << pirok.errorOutput();
    EXPECT_EQ(pirok.errorOutput().find("wayland"), std::string::npos) << pirok.errorOutput();
}

// QT_QPA_PLATFORM set but empty chooses nothing: Qt would be asked for xcb, so without a display
// the program says so in its own words and fails with 1, before Qt could abort.
TEST(Application, AnEmptyPlatformChoiceWithoutADisplaySaysSoAndFails) {
    t::TempDir dir;
    const std::map<std::string, std::string> environment{{"PATH", "/usr/bin:/bin"},
                                                         {"HOME", dir.path().string()},
                                                         {"QT_QPA_PLATFORM", ""},
                                                         {"PIROK_PORT", std::to_string(t::freePort())},
                                                         {"XDG_RUNTIME_DIR", dir.path().string()}};
    const auto result = t::runProcess(PIROK_BINARY, {"pirok"}, "", environment);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err,
              "pirok: no display: DISPLAY is not set; the bar needs an X display (pirok --list works "
              "without one)\n");
}

namespace {

// The top-level windows on the display that name the process as theirs (_NET_WM_PID).
int windowsOfProcess(const std::string& display, pid_t pid) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return -1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const char name[] = "_NET_WM_PID";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    const xcb_atom_t wmPid = atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(atom);
    int count = 0;
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (tree && wmPid != XCB_ATOM_NONE) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            auto* owner = xcb_get_property_reply(c, xcb_get_property(c, 0, children[i], wmPid, XCB_ATOM_CARDINAL, 0, 1),
                                                 nullptr);
            if (owner && xcb_get_property_value_length(owner) == 4 &&
                *static_cast<const std::uint32_t*>(xcb_get_property_value(owner)) == static_cast<std::uint32_t>(pid)) {
                ++count;
            }
            std::free(owner);
        }
    }
    std::free(tree);
    xcb_disconnect(c);
    return count;
}

}  // namespace

// A platform named on the command line with two dashes is the user's choice, as with one: Qt
// keeps it (no "-platform xcb" after it), and the bar, drawn offscreen, shows nothing on the X
// display it was given. Left to itself the program puts the bar on that display.
TEST(Application, APlatformNamedWithTwoDashesIsKept) {
    if (!t::XServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    t::XServer x(false);
    ASSERT_TRUE(x.running());
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        bool onTheDisplay;
    } cases[] = {
        {"nothing named", {"pirok"}, true},
        {"--platform offscreen", {"pirok", "--platform", "offscreen"}, false},
    };
    for (const auto& c : cases) {
        t::TempDir dir;
        t::RunningProgram pirok(PIROK_BINARY, c.arguments, aloneOn(x, x.display(), dir, t::freePort()));
        // Told once the bar has been drawn.
        ASSERT_TRUE(pirok.awaitError("Pirok: no system tray is running")) << c.what << "\n" << pirok.errorOutput();
        EXPECT_EQ(windowsOfProcess(x.display(), pirok.pid()) > 0, c.onTheDisplay) << c.what;
        pirok.signal(SIGTERM);
        EXPECT_EQ(pirok.wait(), 0) << c.what << "\n" << pirok.errorOutput();
    }
}

// A quit at chosen points of the font preparation, which reads the installed families from Qt on
// a thread of its own: held before it reads them, held while it reads them (the end lets it go:
// the application object must outlive that read), and once it has read them. Each ends as a
// quit does.
TEST(Application, AQuitWhereverTheFontPreparationIsEndsWithStatusZero) {
    if (!t::XServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    t::XServer x(false);
    ASSERT_TRUE(x.running());
    struct Case {
        const char* hold;
        const char* line;
    };
    for (const Case& c :
         {Case{"before-reading", "holds before reading the families"},
          Case{"while-reading", "holds while reading the families"}, Case{"none", "has read the installed families"}}) {
        SCOPED_TRACE(c.hold);
        t::TempDir dir;
        auto environment = aloneOn(x, x.display(), dir, t::freePort());
        environment["PIROK_TEST_FONT_HOLD"] = c.hold;
        t::RunningProgram pirok(PIROK_BINARY, {"pirok"}, environment);
        ASSERT_TRUE(pirok.awaitError(std::string("Pirok: test: the font preparation ") + c.line))
            << pirok.errorOutput();
        pirok.signal(SIGTERM);
        EXPECT_EQ(pirok.wait(), 0) << pirok.errorOutput();
    }
}

// A service manager's stop: SIGTERM the moment the endpoint first answers /health, before the
// window or the tray exist. The program ends as a quit does, its tunnels' ssh ended with it.
TEST(Application, ASigtermAsSoonAsHealthAnswersEndsAsAQuitDoes) {
    if (!t::XServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    t::XServer x(false);
    ASSERT_TRUE(x.running());
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        t::TempDir dir;
        // The tunnel's ssh notes its pid and stays until it is ended.
        const auto started = dir / "ssh-started";
        const auto ssh = dir.write("stand-in-ssh",
                                   "#!/bin/sh\necho $$ >> '" + started.string() + "'\nexec sleep 600\n");
        ::chmod(ssh.c_str(), 0755);
        const auto port = t::freePort();
        auto environment = aloneOn(x, x.display(), dir, port);
        environment["PIROK_MACHINES"] = "me@box";
        environment["PIROK_SSH"] = ssh.string();
        t::RunningProgram pirok(PIROK_BINARY, {"pirok"}, environment);
        ASSERT_TRUE(t::waitUntil([&] { return HealthProbe::probe(port, 1) == "in use \u2014 a Pirok v2 answers"; }))
            << pirok.errorOutput();
        pirok.signal(SIGTERM);
        EXPECT_EQ(pirok.wait(), 0) << pirok.errorOutput();
        std::istringstream pids(t::readFile(started));
        for (pid_t pid = 0; pids >> pid;) {
            if (t::waitUntil([&] { return ::kill(pid, 0) != 0; })) continue;
            ADD_FAILURE() << "the tunnel's ssh " << pid << " lives on";
            ::kill(pid, SIGKILL);
        }
    }
}
