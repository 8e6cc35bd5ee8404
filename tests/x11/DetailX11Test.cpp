// The detail card and the gaze on a real X server with openbox: a session running inside an
// xterm names the xterm (through a desktop entry of the test's own) and its go button makes the
// xterm the active window while the bar's window never takes the focus; once the xterm's window
// is gone the host is closed. An xterm on another desktop is reached by switching to its desktop
// first, one on every desktop without a switch. The mascot's eyes follow the pointer moved with xdotool anywhere on
// the screen, and a hidden mascot does no pointer work.
#include "x11/X11Test.h"

#include "app/mascot/GazeTracker.h"
#include "app/platform/LiveSessionHost.h"
#include "app/platform/WindowActivation.h"
#include "app/detail/DetailCardView.h"
#include "support/ChildProcess.h"
#include "support/EventLoop.h"
#include "support/TempDir.h"

#include <QGuiApplication>
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace pirok::testing {
namespace {

const std::string entryName = "pirok-test-terminal.desktop";

// A program's standard output, without its last line feed.
std::string output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// The process that owns the active window, as xdotool reports it; 0 for none.
long activeWindowPid() {
    return std::strtol(output("xdotool getactivewindow getwindowpid 2>/dev/null").c_str(), nullptr, 10);
}

std::optional<std::int32_t> readPid(const std::filesystem::path& file) {
    const std::string text = readFile(file);
    if (text.empty() || text.back() != '\n') return std::nullopt;
    return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// Withdraws every top-level window of the process, as a program does that closes its window
// and goes on running: unmapped, and the window manager told so.
void withdrawWindowsOf(std::int32_t pid) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto atom = [c](const char* name) {
        auto* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return a;
    };
    auto* list = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 1024), nullptr);
    const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(list));
    for (int i = 0; i < xcb_get_property_value_length(list) / 4; ++i) {
        auto* owner = xcb_get_property_reply(
            c, xcb_get_property(c, 0, windows[i], atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1), nullptr);
        const bool ours = owner && xcb_get_property_value_length(owner) == 4 &&
                          *static_cast<const std::uint32_t*>(xcb_get_property_value(owner)) ==
                              static_cast<std::uint32_t>(pid);
        std::free(owner);
        if (!ours) continue;
        xcb_unmap_window(c, windows[i]);
        xcb_unmap_notify_event_t notify{};
        notify.response_type = XCB_UNMAP_NOTIFY;
        notify.event = root;
        notify.window = windows[i];
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&notify));
    }
    std::free(list);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

// A stand-in for the bar: a window that never takes the focus, showing the card.
class CardWindow : public QWidget {
public:
    explicit CardWindow(DetailCardView& card)
        : QWidget(nullptr,
                  Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
          card_(card) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setGeometry(900, 80, 300, 240);
        QObject::connect(&card_, &DetailCardView::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(20, 20, 20));
        card_.paint(p, QPointF(20, 20));
    }

private:
    DetailCardView& card_;
};

struct XDetail : X11Test {
    TempDir dir;
    std::optional<std::string> savedDirs;
    std::filesystem::path entry;

    void SetUp() override {
        X11Test::SetUp();
        if (IsSkipped()) return;
        if (!onPath("xterm")) GTEST_SKIP() << "needs xterm";
        // Only the test's own entry names applications: the system's folders are left out.
        if (const char* d = std::getenv("XDG_DATA_DIRS")) savedDirs = d;
        ::setenv("XDG_DATA_DIRS", (dir / "share").c_str(), 1);
        entry = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications" / entryName;
        std::filesystem::create_directories(entry.parent_path());
        std::ofstream(entry)
            << "[Desktop Entry]\nType=Application\nName=Test Terminal\nExec=xterm\nStartupWMClass=XTerm\n";
    }
    void TearDown() override {
        if (!entry.empty()) std::filesystem::remove(entry);
        if (savedDirs) ::setenv("XDG_DATA_DIRS", savedDirs->c_str(), 1);
        else ::unsetenv("XDG_DATA_DIRS");
    }
};

TEST_F(XDetail, GoBringsTheSessionsXtermToTheFrontAndAWindowlessHostIsClosed) {
    const auto pidFile = dir / "session";
    ChildProcess xterm({"xterm", "-e", "sh", "-c", "echo $$ > " + pidFile.string() + "; exec sleep 300"},
                       x11Server->environment());
    ASSERT_TRUE(xterm.started());
    std::optional<std::int32_t> session;
    ASSERT_TRUE(runUntil([&] { return (session = readPid(pidFile)).has_value(); }, 30000));
    const SessionHost host = SessionHost::App{entryName, "Test Terminal", static_cast<std::int32_t>(xterm.pid())};
    ASSERT_TRUE(runUntil([&] { return resolveHost(*session) == host; }, 30000));

    // Another window takes the focus: an ordinary one of the test's own.
    QWidget elsewhere;
    elsewhere.setGeometry(100, 100, 300, 200);
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(runUntil([&] { return activeWindowPid() == ::getpid() && elsewhere.isActiveWindow(); }, 30000));

    DetailModelObject detail;
    DetailCardView card(detail);
    CardWindow bar(card);
    bar.show();
    ASSERT_TRUE(runUntil([&] { return bar.isVisible() && bar.windowHandle() && bar.windowHandle()->isExposed(); }));

    SessionRow row(std::string("claude:x"), "payments-api", Phase::waiting, AgentSource::claude, 0, std::nullopt,
                   std::nullopt, std::nullopt, std::nullopt, Signal::Kind::session);
    Signal signal;
    signal.entity = row.entity;
    signal.activity = Signal::Activity{};
    signal.activity->pid = *session;
    detail.model().update(row, signal);
    EXPECT_EQ(detail.detail()->host, host);
    EXPECT_EQ(card.layout().footerText, QStringLiteral("Test Terminal"));
    EXPECT_EQ(card.layout().buttonText, QStringLiteral("Go to Session"));
    EXPECT_TRUE(card.layout().buttonEnabled);
    drainEvents(100);
    EXPECT_TRUE(elsewhere.isActiveWindow());  // showing the card took no focus

    EXPECT_TRUE(detail.model().go());
    EXPECT_TRUE(runUntil([&] { return activeWindowPid() == xterm.pid(); }, 30000)) << activeWindowPid();
    drainEvents(100);
    EXPECT_EQ(activeWindowPid(), xterm.pid());
    EXPECT_TRUE(
        runUntil([] { return QGuiApplication::focusWindow() == nullptr; }));  // none of the test's windows has it
    EXPECT_FALSE(bar.isActiveWindow());

    // The xterm's window goes (withdrawn), its process stays: the application is closed.
    withdrawWindowsOf(static_cast<std::int32_t>(xterm.pid()));
    ASSERT_TRUE(
        runUntil([&] { return resolveHost(*session) == SessionHost(SessionHost::Closed{"Test Terminal"}); }, 30000))
        << resolveHost(*session).diagnostic();
    EXPECT_FALSE(detail.model().go());
    EXPECT_EQ(detail.detail()->host, SessionHost(SessionHost::Closed{"Test Terminal"}));
    EXPECT_EQ(card.layout().buttonText, QStringLiteral("Test Terminal is closed"));
    EXPECT_FALSE(card.layout().buttonEnabled);
    EXPECT_FALSE(activateApplication(static_cast<std::int32_t>(xterm.pid())));  // no window of it left
}

TEST_F(XDetail, ActivationNeedsALiveProcessWithAWindow) {
    ChildProcess other({"xterm"}, x11Server->environment());
    ASSERT_TRUE(runUntil([&] { return activeWindowPid() == other.pid(); }, 30000));
    ChildProcess windowless({"sleep", "60"}, x11Server->environment());
    EXPECT_FALSE(activateApplication(static_cast<std::int32_t>(windowless.pid())));
    const auto gone = windowless.pid();
    windowless.stop();
    EXPECT_FALSE(activateApplication(static_cast<std::int32_t>(gone)));
    EXPECT_FALSE(activateApplication(0));
    EXPECT_FALSE(activateApplication(static_cast<std::int32_t>(other.pid()), ":9999"));  // no such display
    EXPECT_TRUE(activateApplication(static_cast<std::int32_t>(other.pid())));
}

// The window manager's desktops as a pager sees them, and a pager's requests, from a connection
// of the test's own.
struct Desktops {
    Desktops() : c(xcb_connect(nullptr, nullptr)), root(xcb_setup_roots_iterator(xcb_get_setup(c)).data->root) {}
    ~Desktops() { xcb_disconnect(c); }
    xcb_atom_t atom(const char* name) const {
        auto* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return a;
    }
    std::optional<std::uint32_t> cardinal(xcb_window_t window, const char* name,
                                          xcb_atom_t type = XCB_ATOM_CARDINAL) const {
        auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom(name), type, 0, 1), nullptr);
        std::optional<std::uint32_t> value;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4) {
            value = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        }
        std::free(reply);
        return value;
    }
    std::optional<std::uint32_t> current() const { return cardinal(root, "_NET_CURRENT_DESKTOP"); }
    std::optional<std::uint32_t> active() const { return cardinal(root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW); }
    std::optional<std::uint32_t> desktopOf(xcb_window_t w) const { return cardinal(w, "_NET_WM_DESKTOP"); }
    // A client message to the root window, as pagers send them.
    void ask(xcb_window_t window, const char* type, std::uint32_t a, std::uint32_t b = 0) const {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = window;
        m.type = atom(type);
        m.data.data32[0] = a;
        m.data.data32[1] = b;
        m.data.data32[2] = 2;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&m));
        xcb_flush(c);
    }
    xcb_connection_t* c;
    xcb_window_t root;
};

// An xterm on the second of two desktops while the first is shown: activating it brings its
// desktop forward and then the xterm itself; an xterm on every desktop is activated where the
// user is, without a switch.
TEST_F(XDetail, AWindowOnAnotherDesktopIsReachedThroughItsDesktop) {
    Desktops d;
    d.ask(d.root, "_NET_NUMBER_OF_DESKTOPS", 2);
    ASSERT_TRUE(runUntil([&] { return d.cardinal(d.root, "_NET_NUMBER_OF_DESKTOPS") == 2u; }, 30000));
    ChildProcess here({"xterm", "-T", "here"}, x11Server->environment());
    ASSERT_TRUE(runUntil([&] { return activeWindowPid() == here.pid(); }, 30000));
    ChildProcess there({"xterm", "-T", "there"}, x11Server->environment());
    ASSERT_TRUE(runUntil([&] { return activeWindowPid() == there.pid(); }, 30000));
    const auto window = static_cast<xcb_window_t>(*d.active());
    // The user goes back to the first xterm.
    const pid_t herePid = here.pid();
    auto focusHere = [&] {
        if (activeWindowPid() != herePid) {
            x11Server->run(
                {"sh", "-c",
                 "xdotool search --pid " + std::to_string(herePid) + " | head -1 | xargs xdotool windowactivate"});
        }
        return activeWindowPid() == herePid;
    };
    d.ask(window, "_NET_WM_DESKTOP", 1);
    ASSERT_TRUE(runUntil([&] { return d.desktopOf(window) == 1u; }, 30000));
    ASSERT_TRUE(runUntil(focusHere, 30000));
    ASSERT_EQ(d.current(), 0u);

    EXPECT_TRUE(activateApplication(static_cast<std::int32_t>(there.pid())));
    EXPECT_TRUE(runUntil([&] { return d.current() == 1u && d.active() == window; }, 30000))
        << "desktop " << d.current().value_or(99) << ", active window " << d.active().value_or(0) << " not " << window;

    // On every desktop: no switch.
    d.ask(d.root, "_NET_CURRENT_DESKTOP", 0);
    d.ask(window, "_NET_WM_DESKTOP", 0xFFFFFFFF);
    ASSERT_TRUE(runUntil([&] { return d.current() == 0u && d.desktopOf(window) == 0xFFFFFFFFu; }, 30000));
    ASSERT_TRUE(runUntil(focusHere, 30000));
    EXPECT_TRUE(activateApplication(static_cast<std::int32_t>(there.pid())));
    EXPECT_TRUE(runUntil([&] { return d.active() == window; }, 30000));
    drainEvents(100);
    EXPECT_EQ(d.current(), 0u);
}

using XGaze = X11Test;

TEST_F(XGaze, TheEyesFollowThePointerAnywhereAndAHiddenMascotDoesNoPointerWork) {
    MascotModel model;
    GazeTracker tracker(model, [] { return QPointF(640, 400); });
    ASSERT_EQ(x11Server->run({"xdotool", "mousemove", "640", "400"}), 0);
    tracker.start();
    ASSERT_EQ(tracker.source(), GazeTracker::Source::rawMotion);
    EXPECT_EQ(model.gaze(), (Size{0, 0}));

    // Far to the left, then straight below.
    ASSERT_EQ(x11Server->run({"xdotool", "mousemove_relative", "--", "-540", "0"}), 0);
    EXPECT_TRUE(runUntil([&] { return std::abs(model.gaze().width + 520.0 / 540) < 1e-9; })) << model.gaze().width;
    EXPECT_NEAR(model.gaze().height, 0, 1e-9);
    ASSERT_EQ(x11Server->run({"xdotool", "mousemove_relative", "--", "540", "300"}), 0);
    EXPECT_TRUE(runUntil([&] {
        return model.gaze() == Size{0, 1};
    })) << model.gaze().width
        << " " << model.gaze().height;

    // Hidden: the raw motion is no longer selected and nothing reads the pointer.
    tracker.setMascotOnScreen(false);
    EXPECT_EQ(tracker.source(), GazeTracker::Source::none);
    const auto reads = tracker.pointerReads();
    const Size seen = model.gaze();
    ASSERT_EQ(x11Server->run({"xdotool", "mousemove_relative", "--", "300", "-300"}), 0);
    drainEvents(200);
    EXPECT_EQ(tracker.pointerReads(), reads);
    EXPECT_EQ(model.gaze(), seen);

    // Shown again: it looks at once and follows again.
    tracker.setMascotOnScreen(true);
    EXPECT_EQ(model.gaze(), (Size{1, 0}));
    ASSERT_EQ(x11Server->run({"xdotool", "mousemove_relative", "--", "-300", "-100"}), 0);
    EXPECT_TRUE(runUntil([&] { return model.gaze() == Size{0, -1}; }));
    tracker.stop();
    EXPECT_EQ(tracker.source(), GazeTracker::Source::none);
}

}  // namespace
}  // namespace pirok::testing
