// A compositing manager that stops and starts again while the bar and the chat panel stand, read
// back from a real X server over a white window: under xcompmgr both blend and cast their
// shadows; once it is killed, what lies under their transparent parts shows again (not a black
// rectangle), and when it runs again they blend again. Screenshots land in the build tree.
#include "x11/WhiteGround.h"
#include "x11/X11Test.h"

#include "app/bar/BarPanel.h"
#include "app/bar/BarShapeLayer.h"
#include "app/bar/BarStateModel.h"
#include "app/chatwindow/ChatModel.h"
#include "app/chatwindow/ChatPanel.h"
#include "app/chatwindow/ChatView.h"
#include "app/platform/CompositorWatch.h"
#include "app/platform/X11Window.h"
#include "app/widgets/Animator.h"
#include "core/bar/BarGeometry.h"
#include "support/ChildProcess.h"
#include "support/EventLoop.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <xcb/shape.h>

#include <filesystem>
#include <memory>

namespace pirok::testing {
namespace {

namespace fs = std::filesystem;

using XCompositor = X11Test;

// Whether the window's visible outline is cut to a shape.
bool boundingShaped(const QWidget& window) {
    xcb_connection_t* c = x11Connection();
    XcbReply<xcb_shape_query_extents_reply_t> reply(xcb_shape_query_extents_reply(
        c, xcb_shape_query_extents(c, static_cast<xcb_window_t>(window.winId())), nullptr));
    return reply && reply->bounding_shaped;
}

double darkness(const QImage& image, QPoint p) {
    const QColor c = image.pixelColor(p);
    return 1 - (c.redF() + c.greenF() + c.blueF()) / 3;
}

// The closed bar on the right edge, as the application makes it, not shown yet.
class ClosedBar {
public:
    explicit ClosedBar(Animator& animator)
        : shape_(new BarShapeLayer(onTheRight(state_), animator)),
          bar(BarEdge::right, BarGeometry::envelopeSize, BarGeometry::envelopeSize, BarGeometry::anchorLength,
              BarGeometry::shadowGutter, shape_) {
        QObject::connect(shape_, &BarShapeLayer::drawnRegionChanged, bar.hosting(), &BarHostingView::setDrawnRegion);
        bar.hosting()->setDrawnRegion(shape_->drawnRegion());
        bar.setVisibleWidth(BarGeometry::barWidth);
        bar.setVisibleLength(state_.state().length());
    }

private:
    static BarStateModel& onTheRight(BarStateModel& state) {
        state.state().installEdge(BarEdge::right);
        return state;
    }
    BarStateModel state_;
    BarShapeLayer* shape_;

public:
    double length() const { return state_.state().length(); }
    BarPanel bar;
};

TEST_F(XCompositor, TheBarAndTheChatPanelFollowACompositorThatStopsAndStartsAgain) {
    if (!onPath("xcompmgr")) GTEST_SKIP() << "xcompmgr is not installed";
    Animator still(Environment{{"PIROK_ANIMATIONS", "0"}});
    WhiteGround ground(QSize(1280, 800));
    ASSERT_TRUE(runUntil([&] { return ground.windowHandle() && ground.windowHandle()->isExposed(); }));

    auto compositor = std::make_unique<ChildProcess>(std::vector<std::string>{"xcompmgr"}, x11Server->environment());
    ASSERT_TRUE(runUntil([] { return compositorActive() && CompositorWatch::shared().isActive(); }));

    ClosedBar closed(still);
    BarPanel& bar = closed.bar;
    bar.orderFront();
    ASSERT_TRUE(runUntil([&] { return bar.windowHandle() && bar.windowHandle()->isExposed(); }));

    ChatModel model;
    auto* view = new ChatView(
        model, [] { return Date(1767607200); }, nullptr, still);
    ChatPanel chat(view);
    chat.present({{420, 200}, {54, 102}}, BarEdge::right);
    ASSERT_TRUE(runUntil([&] { return chat.windowHandle() && chat.windowHandle()->isExposed(); }));
    ground.lower();
    ASSERT_FALSE(chat.geometry().intersects(bar.geometry()));

    // Beside the closed bar's middle, over the envelope's transparent part; under the balloon,
    // in its shadow.
    const QPoint besideBar(bar.geometry().right() - static_cast<int>(BarGeometry::barWidth) - 3,
                           bar.geometry().top() + static_cast<int>(closed.length() / 2));
    const QRect balloon = view->balloonRect().translated(chat.geometry().topLeft());
    const QPoint underBalloon(balloon.center().x(), balloon.bottom() + 3);
    QImage screen;
    const auto shows = [&](const std::string& name, const std::function<bool()>& ready) {
        const bool ok = runUntil(
            [&] {
                screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
                return ready();
            },
            10000);
        screen.save(QString::fromStdString((fs::path(PIROK_TEST_OUTPUT_DIR) / name).string()));
        return ok;
    };
    // Blended, the bar's window keeps its whole outline, and what it leaves transparent shows
    // what lies below; the balloon casts its shadow.
    const auto blended = [&] {
        return !boundingShaped(bar) && darkness(screen, besideBar) < 0.01 && darkness(screen, underBalloon) > 0.05;
    };
    const auto clear = [&] {
        return boundingShaped(bar) && boundingShaped(chat) && darkness(screen, besideBar) < 0.01 &&
               darkness(screen, underBalloon) < 0.01;
    };
    EXPECT_TRUE(bar.isTranslucent());
    EXPECT_TRUE(chat.isTranslucent());
    EXPECT_TRUE(shows("compositor-blended.png", blended))
        << darkness(screen, besideBar) << " " << darkness(screen, underBalloon);

    // The compositor is killed: the white window below shows through the transparent parts.
    compositor.reset();
    ASSERT_TRUE(runUntil([&] { return !bar.isTranslucent() && !chat.isTranslucent(); }));
    EXPECT_TRUE(shows("compositor-gone.png", clear))
        << darkness(screen, besideBar) << " " << darkness(screen, underBalloon);

    // It starts again: both blend again, with their shadows.
    compositor = std::make_unique<ChildProcess>(std::vector<std::string>{"xcompmgr"}, x11Server->environment());
    ASSERT_TRUE(runUntil([&] { return bar.isTranslucent() && chat.isTranslucent(); }));
    EXPECT_TRUE(shows("compositor-back.png", blended))
        << darkness(screen, besideBar) << " " << darkness(screen, underBalloon);
    compositor.reset();
    EXPECT_TRUE(runUntil([] { return !compositorActive(); }));
}

// The watch's own connection opens with the bar's first frame: a compositor that started after the
// bar was made and before its first frame is followed from that frame on.
TEST_F(XCompositor, ACompositorStartedBeforeTheBarsFirstFrameIsFollowed) {
    if (!onPath("xcompmgr")) GTEST_SKIP() << "xcompmgr is not installed";
    Animator still(Environment{{"PIROK_ANIMATIONS", "0"}});
    ClosedBar closed(still);
    BarPanel& bar = closed.bar;
    ASSERT_FALSE(bar.isTranslucent());

    auto compositor = std::make_unique<ChildProcess>(std::vector<std::string>{"xcompmgr"}, x11Server->environment());
    ASSERT_TRUE(runUntil([] { return compositorActive(); }));
    bar.orderFront();
    ASSERT_TRUE(runUntil([&] { return bar.windowHandle() && bar.windowHandle()->isExposed(); }));
    EXPECT_TRUE(runUntil([&] { return bar.isTranslucent() && !boundingShaped(bar); }));
    compositor.reset();
    EXPECT_TRUE(runUntil([&] { return !bar.isTranslucent() && boundingShaped(bar); }));
}

}  // namespace
}  // namespace pirok::testing
