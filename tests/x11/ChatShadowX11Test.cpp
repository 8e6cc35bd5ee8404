// The chat balloon's shadow on a real X server, read back from the screen: over a white window,
// the pixels just under the balloon are darkened under the xcompmgr compositing manager and stay
// white without one (the panel is opaque then, and cut to the balloon). Screenshots land in the
// build tree.
#include "x11/WhiteGround.h"
#include "x11/X11Test.h"

#include "app/platform/X11Window.h"
#include "app/widgets/Animator.h"
#include "app/chatwindow/ChatModel.h"
#include "app/chatwindow/ChatPanel.h"
#include "app/chatwindow/ChatStyle.h"
#include "app/chatwindow/ChatView.h"
#include "support/ChildProcess.h"
#include "support/EventLoop.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

namespace pirok::testing {
namespace {

namespace fs = std::filesystem;

using XChatShadow = X11Test;

// What the screen shows under the panel's balloon, over a white window, with the balloon's
// middle column read from just under the balloon downwards.
struct Reading {
    QImage screen;
    QRect balloon;  // on the screen
    bool translucent = false;
    // A point of the balloon's padding, clear of its text.
    QPoint padding() const { return {balloon.left() + 6, balloon.center().y()}; }
    double darknessAt(int below) const {
        const QColor c = screen.pixelColor(balloon.center().x(), balloon.bottom() + below);
        return 1 - (c.redF() + c.greenF() + c.blueF()) / 3;
    }
};

Reading look(const std::string& name) {
    Animator still(Environment{{"PIROK_ANIMATIONS", "0"}});
    WhiteGround ground(QSize(1024, 768));
    EXPECT_TRUE(runUntil([&] { return ground.windowHandle() && ground.windowHandle()->isExposed(); }));

    ChatModel model;
    auto* view = new ChatView(
        model, [] { return Date(1767607200); }, nullptr, still);
    ChatPanel panel(view);
    panel.present({{900, 200}, {54, 102}}, BarEdge::right);
    EXPECT_TRUE(runUntil([&] { return panel.windowHandle() && panel.windowHandle()->isExposed(); }));
    ground.lower();  // a window the window manager does not stack stays above the others until told

    Reading reading;
    reading.translucent = panel.isTranslucent();
    reading.balloon = view->balloonRect().translated(panel.geometry().topLeft());
    // Until the window manager has placed it and the compositor, if any, has painted it: the
    // balloon's ground shows in its padding.
    const QColor ballooned = chatStyle::colour(ChatPalette::ground);
    EXPECT_TRUE(runUntil([&] {
        reading.screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QColor c = reading.screen.pixelColor(reading.padding());
        return std::abs(c.red() - ballooned.red()) + std::abs(c.green() - ballooned.green()) +
                   std::abs(c.blue() - ballooned.blue()) <=
               6;
    }));
    drainEvents(100);
    reading.screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    reading.screen.save(QString::fromStdString((fs::path(PIROK_TEST_OUTPUT_DIR) / name).string()));
    EXPECT_LT(reading.balloon.bottom() + 40, panel.geometry().bottom()) << "room under the balloon";
    return reading;
}

TEST_F(XChatShadow, TheBalloonCastsAShadowOnlyUnderACompositor) {
    const Reading opaque = look("chat-shadow-opaque.png");
    EXPECT_FALSE(opaque.translucent);
    for (const int below : {2, 8, 16, 30}) EXPECT_LT(opaque.darknessAt(below), 0.01) << below;

    if (!onPath("xcompmgr")) GTEST_SKIP() << "xcompmgr is not installed";
    ChildProcess compositor({"xcompmgr"}, x11Server->environment());
    ASSERT_TRUE(runUntil([] { return compositorActive(); }));
    {
        const Reading blended = look("chat-shadow-blended.png");
        EXPECT_TRUE(blended.translucent);
        EXPECT_GT(blended.darknessAt(2), 0.12);
        EXPECT_LT(blended.darknessAt(2), 0.35);
        EXPECT_GT(blended.darknessAt(2), blended.darknessAt(16)) << "it fades away from the balloon";
        EXPECT_LT(blended.darknessAt(40), 0.02);
        // The balloon's ground looks the same either way.
        EXPECT_EQ(blended.screen.pixelColor(blended.padding()), opaque.screen.pixelColor(opaque.padding()));
    }
    compositor.stop();
    EXPECT_TRUE(runUntil([] { return !compositorActive(); }));
}

}  // namespace
}  // namespace pirok::testing
