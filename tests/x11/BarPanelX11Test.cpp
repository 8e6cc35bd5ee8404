// The bar's panel on a real X server with openbox: where it stands, what the window manager is
// told, the pointer coming and going as xdotool moves it, clicks on the transparent envelope
// reaching a real xterm below, the xterm keeping the keyboard while the bar is clicked and
// scrolled, and all of it again under the xcompmgr compositing manager.
#include "x11/X11Test.h"

#include "app/platform/X11Window.h"
#include "app/bar/BarPanel.h"
#include "app/bar/BarShapeLayer.h"
#include "app/bar/BarStateModel.h"
#include "core/bar/BarGeometry.h"
#include "support/ChildProcess.h"
#include "support/EventLoop.h"
#include "support/TempDir.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QImage>
#include <QRegion>
#include <QWindow>

#include <xcb/shape.h>

#include <filesystem>
#include <map>
#include <memory>

namespace pirok::testing {
namespace {

namespace fs = std::filesystem;

std::string hex(xcb_window_t w) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", w);
    return text;
}

// The bar as the application builds it: the state, the shape as the body, the panel closed on
// its edge, with its pointer events, clicks and scrolls counted.
struct Bar {
    explicit Bar(BarEdge edge = BarEdge::right) {
        state.state().installEdge(edge);
        auto* shape = new BarShapeLayer(state);
        panel = std::make_unique<BarPanel>(edge, BarGeometry::envelopeSize, BarGeometry::envelopeSize,
                                           BarGeometry::anchorLength, BarGeometry::shadowGutter, shape);
        QObject::connect(shape, &BarShapeLayer::drawnRegionChanged, panel->hosting(), &BarHostingView::setDrawnRegion);
        panel->hosting()->setDrawnRegion(shape->drawnRegion());
        panel->setVisibleWidth(BarGeometry::barWidth);
        panel->setVisibleLength(state.state().length());
        panel->setOnPointer([this](const BarPointer::Event& e) {
            if (std::holds_alternative<BarPointer::Entered>(e)) ++entered;
            if (std::holds_alternative<BarPointer::Exited>(e)) ++exited;
            if (const auto* m = std::get_if<BarPointer::Moved>(&e)) {
                ++moved;
                lastMoved = m->location;
            }
        });
        panel->setOnClick([this](Point) {
            ++clicks;
            return true;
        });
        panel->setOnScroll([this](Point, double, bool) {
            ++scrolls;
            return true;
        });
    }
    xcb_window_t window() const { return static_cast<xcb_window_t>(panel->winId()); }
    bool show() {
        panel->orderFront();
        return runUntil([&] { return panel->windowHandle() && panel->windowHandle()->isExposed(); });
    }

    BarStateModel state;
    std::unique_ptr<BarPanel> panel;
    int entered = 0, exited = 0, moved = 0, clicks = 0, scrolls = 0;
    Point lastMoved;
};

// A real xterm below the panel that writes what its mouse reports (a press is six bytes) into a
// file, so a click that reaches it shows there.
struct ClickedTerminal {
    TempDir dir;
    fs::path clicks = dir / "clicks";
    Terminal term{*x11Server,
                  "pirok-under-the-bar",
                  "80x24+700+300",
                  {"sh", "-c", "stty raw -echo; printf '\\033[?1000h'; head -c 6 > '" + clicks.string() + "'"}};

    bool clicked() const { return fs::exists(clicks) && fs::file_size(clicks) >= 6; }
};

// The window's input region as the server holds it (in bands of its own making).
QRegion inputRegion(xcb_window_t window) {
    xcb_connection_t* c = x11Connection();
    XcbReply<xcb_shape_get_rectangles_reply_t> reply(
        xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, window, XCB_SHAPE_SK_INPUT), nullptr));
    QRegion out;
    if (!reply) return out;
    const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(reply.get());
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply.get()); ++i) {
        out += QRect(r[i].x, r[i].y, r[i].width, r[i].height);
    }
    return out;
}

// Whether the window's visible outline is cut to a shape.
bool boundingShaped(xcb_window_t window) {
    xcb_connection_t* c = x11Connection();
    XcbReply<xcb_shape_query_extents_reply_t> reply(
        xcb_shape_query_extents_reply(c, xcb_shape_query_extents(c, window), nullptr));
    return reply && reply->bounding_shaped;
}

using XBarPanel = X11Test;

TEST_F(XBarPanel, TheInputRegionFollowsTheRegions) {
    Bar bar;
    ASSERT_TRUE(bar.show());
    EXPECT_EQ(inputRegion(bar.window()), QRegion(431, 0, 54, 102));
    bar.panel->setVisibleWidth(110);
    bar.panel->setVisibleLength(165);
    bar.panel->setCardRect(Rect{{107, 70}, {268, 120}});
    EXPECT_EQ(inputRegion(bar.window()), QRegion(375, 0, 110, 165) + QRegion(107, 70, 268, 120));
    bar.panel->setCardRect(std::nullopt);
    bar.panel->setVisibleWidth(54);
    bar.panel->setVisibleLength(102);
    EXPECT_EQ(inputRegion(bar.window()), QRegion(431, 0, 54, 102));
    // Without a compositor the window is cut to what is drawn as well.
    EXPECT_TRUE(boundingShaped(bar.window()));
}

TEST_F(XBarPanel, StandsOnItsEdgeOnEveryDesktopAboveAndNeverFocused) {
    Bar bar;
    // Before it is mapped the window carries what the window manager is to read.
    const std::string before = tool({"xprop", "-id", hex(bar.window())});
    EXPECT_NE(before.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << before;
    for (const char* state :
         {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        EXPECT_NE(before.find(state), std::string::npos) << state << "\n" << before;
    }
    EXPECT_NE(before.find("Client accepts input or input focus: False"), std::string::npos) << before;

    ASSERT_TRUE(bar.show());
    const std::string info = tool({"xwininfo", "-id", hex(bar.window())});
    EXPECT_NE(info.find("Absolute upper-left X:  795"), std::string::npos) << info;  // 1280 − 485
    EXPECT_NE(info.find("Absolute upper-left Y:  285"), std::string::npos) << info;  // 400 − 230 / 2
    // Mapped, openbox keeps the states it knows; "sticky" it shows as the desktop of all desktops.
    const std::string after = tool({"xprop", "-id", hex(bar.window())});
    EXPECT_NE(after.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << after;
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        EXPECT_NE(after.find(state), std::string::npos) << state << "\n" << after;
    }
    // On another desktop it is still there.
    ASSERT_EQ(xdo({"set_desktop", "2"}), 0);
    runUntil([] { return tool({"xdotool", "get_desktop"}) == "2\n"; });
    EXPECT_NE(tool({"xwininfo", "-id", hex(bar.window())}).find("IsViewable"), std::string::npos);
    xdo({"set_desktop", "0"});

    // On the left edge once moved there.
    bar.panel->setEdge(BarEdge::left);
    EXPECT_TRUE(runUntil([&] {
        return tool({"xwininfo", "-id", hex(bar.window())}).find("Absolute upper-left X:  0\n") != std::string::npos;
    }));
}

TEST_F(XBarPanel, ThePointerEntersAndLeavesOnce) {
    Bar bar;
    ASSERT_TRUE(bar.show());
    xdo({"mousemove", "600", "100"});
    drainEvents(300);  // the window settles; nothing is counted out here
    EXPECT_EQ(bar.entered, 0);

    // Into the closed tab (x 1226…1280, y 285…387) and about in it.
    xdo({"mousemove", "1260", "330"});
    ASSERT_TRUE(runUntil([&] { return bar.entered == 1; }));
    xdo({"mousemove", "1250", "340"});
    xdo({"mousemove", "1270", "350"});
    ASSERT_TRUE(runUntil([&] { return bar.moved >= 3; }));
    // Over the transparent envelope beside it: out.
    xdo({"mousemove", "1000", "330"});
    ASSERT_TRUE(runUntil([&] { return bar.exited == 1; }));
    xdo({"mousemove", "600", "100"});
    drainEvents(300);
    EXPECT_EQ(bar.entered, 1);
    EXPECT_EQ(bar.exited, 1);
}

// Without a compositor the window is cut to the open bar as drawn, and the pointer resting in
// the gap between the bar and its card is over the window below: it still counts as inside the
// bar's regions, followed there until it leaves them.
// Sees, from its making on, the window system's notices of a property set on a window.
struct PropertySeen : QAbstractNativeEventFilter {
    explicit PropertySeen(xcb_window_t window) : window(window) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~PropertySeen() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & ~0x80) == XCB_PROPERTY_NOTIFY &&
            reinterpret_cast<const xcb_property_notify_event_t*>(event)->window == window) {
            seen = true;
        }
        return false;
    }
    xcb_window_t window;
    bool seen = false;
};

// The bar open with its card, shown without a compositor, the pointer away.
void openWithCard(Bar& bar) {
    ASSERT_FALSE(bar.panel->isTranslucent());
    bar.state.state().setOpenLength(165);
    bar.state.state().setOpen(true);
    bar.panel->setVisibleWidth(110);
    bar.panel->setVisibleLength(165);
    // The card's region as the controller gives it: the card (x 107…367) and the 8-point gap.
    bar.panel->setCardRect(Rect{{107, 70}, {268, 120}});
    ASSERT_TRUE(bar.show());
    ASSERT_TRUE(runUntil([&] {
        const QRegion drawn = bar.panel->hosting()->drawnRegion();
        return drawn.contains(QPoint(380, 100)) && !drawn.contains(QPoint(370, 100));
    }));
    xdo({"mousemove", "600", "100"});
    drainEvents(300);
}

TEST_F(XBarPanel, ThePointerInTheGapBesideTheCardStaysInside) {
    Bar bar;
    ASSERT_NO_FATAL_FAILURE(openWithCard(bar));

    // The panel stands at x 795, y 285: into the open bar, then 5 points into the gap.
    xdo({"mousemove", "1240", "385"});
    ASSERT_TRUE(runUntil([&] { return bar.entered == 1; }));
    xdo({"mousemove", "1165", "385"});
    const int before = bar.moved;
    // It rests there, over what lies below the window, and is still followed.
    ASSERT_TRUE(runUntil([&] { return bar.moved >= before + 10; }));
    EXPECT_EQ(bar.exited, 0);
    EXPECT_EQ(tool({"xdotool", "getmouselocation"}).find("window:" + std::to_string(bar.window())), std::string::npos);
    // Back on the bar, then away: out once.
    xdo({"mousemove", "1240", "390"});
    ASSERT_TRUE(runUntil([&] { return bar.lastMoved == Point{1240, 390}; }));
    xdo({"mousemove", "600", "100"});
    ASSERT_TRUE(runUntil([&] { return bar.exited == 1; }));
    EXPECT_EQ(bar.entered, 1);
    const int away = bar.moved;
    drainEvents(300);
    EXPECT_EQ(bar.moved, away);  // nothing follows a pointer outside the regions
}

// On a busy machine the window system's crossings can come after the pointer, followed from
// here through the gap, has gone on. Held back while it goes from the gap onto the bar and away,
// they count for nothing: it came in once and went out once.
TEST_F(XBarPanel, CrossingsThatComeAfterThePointerWentOnCountForNothing) {
    Bar bar;
    ASSERT_NO_FATAL_FAILURE(openWithCard(bar));
    xdo({"mousemove", "1240", "385"});
    ASSERT_TRUE(runUntil([&] { return bar.entered == 1; }));
    xdo({"mousemove", "1165", "385"});
    ASSERT_TRUE(runUntil([&] { return bar.lastMoved == Point{1165, 385}; }));

    const auto held = QEventLoop::ExcludeUserInputEvents;
    xdo({"mousemove", "1240", "390"});
    ASSERT_TRUE(runUntil([&] { return bar.lastMoved == Point{1240, 390}; }, 30000, held));
    xdo({"mousemove", "600", "100"});
    ASSERT_TRUE(runUntil([&] { return bar.exited == 1; }, 30000, held));
    // Now the crossing in, its motion and the crossing out arrive: Qt hands them on before the
    // next event the window system sends, a property set on the window.
    PropertySeen nudge(bar.window());
    tool({"xprop", "-id", hex(bar.window()), "-f", "PIROK_NUDGE", "8s", "-set", "PIROK_NUDGE", "1"});
    ASSERT_TRUE(runUntil([&] { return nudge.seen; }));
    EXPECT_EQ(bar.entered, 1);
    EXPECT_EQ(bar.exited, 1);
    EXPECT_EQ(bar.lastMoved, (Point{1240, 390}));
}

// The click through the envelope, then the bar clicked and scrolled with the xterm focused.
void clicksGoThroughAndTheFocusStays(Bar& bar) {
    ClickedTerminal below;
    const Terminal& term = below.term;
    ASSERT_FALSE(term.id.empty()) << "no xterm";
    ASSERT_EQ(term.activate(), 0);
    ASSERT_TRUE(runUntil([&] { return term.focus() == term.id; })) << term.focus() << " not " << term.id;
    ASSERT_TRUE(bar.show());
    drainEvents(300);

    // The bar itself takes its clicks and wheels; the xterm keeps the keyboard.
    xdo({"mousemove", "1260", "330"});
    xdo({"click", "1"});
    ASSERT_TRUE(runUntil([&] { return bar.clicks == 1; }));
    xdo({"click", "4"});
    xdo({"click", "5"});
    ASSERT_TRUE(runUntil([&] { return bar.scrolls == 2; }));
    EXPECT_FALSE(below.clicked());
    EXPECT_EQ(term.focus(), term.id);
    EXPECT_EQ(tool({"xprop", "-root", "_NET_ACTIVE_WINDOW"}).find(hex(bar.window())), std::string::npos);

    // Inside the panel's window but beside the bar: the click reaches the xterm.
    xdo({"mousemove", "900", "400"});
    xdo({"click", "1"});
    EXPECT_TRUE(runUntil([&] { return below.clicked(); }));
    EXPECT_EQ(bar.clicks, 1);
}

TEST_F(XBarPanel, ClicksOnTheEnvelopeReachTheWindowBelowAndTheFocusStays) {
    Bar bar;
    ASSERT_FALSE(bar.panel->isTranslucent());
    clicksGoThroughAndTheFocusStays(bar);
}

TEST_F(XBarPanel, UnderACompositorTheWindowIsTranslucentAndStillLetsClicksThrough) {
    if (!onPath("xcompmgr")) GTEST_SKIP() << "xcompmgr is not installed";
    ChildProcess compositor({"xcompmgr"}, x11Server->environment());
    ASSERT_TRUE(runUntil([] { return compositorActive(); }));
    {
        Bar bar;
        EXPECT_TRUE(bar.panel->isTranslucent());
        EXPECT_NE(tool({"xwininfo", "-id", hex(bar.window())}).find("Depth: 32"), std::string::npos);
        // Blended, it keeps its whole outline for the drawing; only the pointer is cut to the bar.
        EXPECT_FALSE(boundingShaped(bar.window()));
        EXPECT_EQ(inputRegion(bar.window()), QRegion(431, 0, 54, 102));
        clicksGoThroughAndTheFocusStays(bar);
    }
    compositor.stop();
    EXPECT_TRUE(runUntil([] { return !compositorActive(); }));
}

// Made without a compositor, the window is opaque (an alpha channel nothing blends costs the
// server an off-screen copy); when one starts, the bar takes a new window with an alpha channel
// where the old one stood, which the window manager is told all it was told of the old one.
TEST_F(XBarPanel, WithoutACompositorTheWindowIsOpaqueUntilOneStarts) {
    if (!onPath("xcompmgr")) GTEST_SKIP() << "xcompmgr is not installed";
    Bar bar;
    ASSERT_TRUE(bar.show());
    const xcb_window_t opaque = bar.window();
    const std::string before = tool({"xwininfo", "-id", hex(opaque)});
    EXPECT_NE(before.find("Depth: 24"), std::string::npos) << before;
    EXPECT_TRUE(boundingShaped(opaque));
    // Drawn on black, as an unblended window with an alpha channel shows its transparent parts.
    const QImage drawn = bar.panel->grab().toImage();
    EXPECT_EQ(drawn.pixelColor(drawn.width() - 3, drawn.height() / 2), QColor(Qt::black));

    ChildProcess compositor({"xcompmgr"}, x11Server->environment());
    ASSERT_TRUE(runUntil([&] { return bar.panel->isTranslucent(); }));
    ASSERT_TRUE(runUntil([&] { return bar.panel->windowHandle() && bar.panel->windowHandle()->isExposed(); }));
    const xcb_window_t blended = bar.window();
    ASSERT_NE(blended, opaque);
    EXPECT_EQ(tool({"xwininfo", "-id", hex(opaque)}).find("Depth"), std::string::npos);  // the old one is gone
    const std::string info = tool({"xwininfo", "-id", hex(blended)});
    EXPECT_NE(info.find("Depth: 32"), std::string::npos) << info;
    EXPECT_NE(info.find("IsViewable"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left X:  795"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left Y:  285"), std::string::npos) << info;
    const std::string props = tool({"xprop", "-id", hex(blended)});
    EXPECT_NE(props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << props;
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        EXPECT_NE(props.find(state), std::string::npos) << state << "\n" << props;
    }
    EXPECT_NE(props.find("Client accepts input or input focus: False"), std::string::npos) << props;
    EXPECT_FALSE(boundingShaped(blended));
    EXPECT_EQ(inputRegion(blended), QRegion(431, 0, 54, 102));
    clicksGoThroughAndTheFocusStays(bar);

    // The compositor stops: the window keeps its alpha channel and is cut to what is drawn.
    compositor.stop();
    EXPECT_TRUE(runUntil([&] { return !bar.panel->isTranslucent() && boundingShaped(bar.window()); }));
    EXPECT_EQ(bar.window(), blended);
}

}  // namespace
}  // namespace pirok::testing
