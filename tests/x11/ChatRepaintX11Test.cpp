// The chat panel on a real X server repaints only what a change touches: the screen, read back
// after each step of a turn, shows what a whole repaint of the panel then shows. A turn makes the
// balloon a little taller while it runs and shorter again at its end, and its transcript scrolls
// to each new message.
#include "x11/X11Test.h"

#include "app/chatwindow/ChatModel.h"
#include "app/chatwindow/ChatPanel.h"
#include "app/chatwindow/ChatView.h"
#include "app/platform/X11Window.h"
#include "app/widgets/Animator.h"
#include "core/chat/ChatSession.h"
#include "core/chat/ChatStream.h"
#include "support/EventLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>

namespace pirok::testing {
namespace {

using XChatRepaint = X11Test;

// Counts what the event loop delivers.
class Delivered : public QObject {
public:
    Delivered() { QCoreApplication::instance()->installEventFilter(this); }
    std::uint64_t count = 0;

protected:
    bool eventFilter(QObject*, QEvent*) override {
        ++count;
        return false;
    }
};

// Runs the event loop until a pass delivers nothing, then waits for the server to have done
// what was asked of it.
void settle(Delivered& delivered) {
    for (int pass = 0; pass < 500; ++pass) {
        const std::uint64_t before = delivered.count;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (delivered.count == before) break;
    }
    if (xcb_connection_t* c = x11Connection()) std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

std::string prose(int sentences) {
    std::string out;
    for (int i = 0; i < sentences; ++i) out += "The cache is stale because the build ran before the test wrote it. ";
    return out;
}

TEST_F(XChatRepaint, WhatAChangeRepaintsShowsAsAWholeRepaintOfThePanelWould) {
    using Event = ChatStream::Event;
    Animator still(Environment{{"PIROK_ANIMATIONS", "0"}});
    Delivered delivered;
    ChatModel model;
    ChatSession session("0F4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2F", "b7e2c1d0-1111-4222-8333-944455556666", "/home/ann/api",
                        false, std::string("Cache"), true, PermissionMode::auto_);
    const Date at(1767607000);
    for (int turn = 0; turn < 3; ++turn) {
        (void)session.begin("Why does the cache test fail on the second run?", {}, at, {}, {});
        session.apply(Event{Event::Assistant{prose(4 + turn) + "\n\n```cpp\nauto value = compute(1);\n```", {}}}, at);
        session.apply(Event{ChatStream::Result{"success", false, "done"}}, at);
        session.ended(0, "", at);
    }
    model.update(&session);
    model.setHasChat(true);
    auto* view = new ChatView(
        model, [] { return Date(1767607200); }, nullptr, still);
    ChatPanel panel(view);
    panel.present({{900, 200}, {54, 102}}, BarEdge::right);
    ASSERT_TRUE(runUntil([&] { return panel.windowHandle() && panel.windowHandle()->isExposed(); }));
    settle(delivered);

    // The balloon as the screen shows it.
    const auto shown = [&] {
        const QRect balloon = view->balloonRect().translated(view->mapTo(&panel, QPoint(0, 0)));
        const QPoint origin = panel.mapToGlobal(balloon.topLeft());
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, origin.x(), origin.y(), balloon.width(), balloon.height())
            .toImage();
    };
    std::set<int> heights{view->balloonRect().height()};
    const auto check = [&](const char* step) {
        settle(delivered);
        // What the change repaints may wait for a frame's timer, which a busy machine lets come
        // late: the screen is read once it stays as it is over a frame's time or more.
        QImage updated = shown();
        for (int look = 0; look < 25; ++look) {
            QEventLoop frame;
            QTimer::singleShot(20, &frame, &QEventLoop::quit);
            frame.exec();
            settle(delivered);
            QImage again = shown();
            if (again == updated) break;
            updated = std::move(again);
        }
        heights.insert(view->balloonRect().height());
        panel.repaint();
        settle(delivered);
        const QImage whole = shown();
        EXPECT_EQ(updated.size(), whole.size()) << step;
        EXPECT_TRUE(updated == whole) << step << ": the screen after the update differs from a whole repaint";
    };
    (void)session.begin("And the other file?", {}, at, {}, {});
    model.update(&session);
    check("the prompt");
    session.apply(Event{Event::Assistant{prose(6), {}}}, at);
    model.update(&session);
    check("the reply");
    session.apply(Event{ChatStream::Result{"success", false, "done"}}, at);
    session.ended(0, "", at);
    model.update(&session);
    check("the end of the turn");
    EXPECT_GT(heights.size(), 1u) << "the balloon kept its height: nothing here was looked at";
}

}  // namespace
}  // namespace pirok::testing
