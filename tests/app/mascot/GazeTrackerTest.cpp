// The gaze tracker offscreen: the gaze it writes, the dead band, its start and stop, the cursor
// poll it falls back on without XInput2 and that runs only while the mascot is on screen. The
// raw motion of a real X server is tested in tests/x11.
#include "app/widgets/EventLoopScheduler.h"
#include "app/mascot/GazeTracker.h"
#include "support/EventLoop.h"

#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

using namespace pirok;
using pirok::testing::runUntil;

namespace {

struct Tracker : ::testing::Test {
    MascotModel model;
    QPointF pointer{1000, 300};
    QPointF anchor{1253, 151};
    int changes = 0;
    std::unique_ptr<GazeTracker> tracker;

    void SetUp() override {
        QObject::connect(&model, &MascotModel::changed, [this] { ++changes; });
        tracker = std::make_unique<GazeTracker>(model, [this] { return anchor; });
        tracker->pointerLocation = [this] { return pointer; };
    }
};

}  // namespace

TEST_F(Tracker, WritesTheGazeBeyondTheDeadBandOnly) {
    tracker->update(anchor + QPointF(0, -100));
    EXPECT_EQ(model.gaze(), (Size{0, -1}));
    EXPECT_EQ(changes, 1);
    // 0.01 or less in both components: nothing published.
    tracker->update(anchor + QPointF(1, -100));  // width 0.01, height -0.99995
    EXPECT_EQ(model.gaze(), (Size{0, -1}));
    EXPECT_EQ(changes, 1);
    // A little more in one component publishes both.
    tracker->update(anchor + QPointF(1.5, -100));
    EXPECT_EQ(changes, 2);
    EXPECT_NEAR(model.gaze().width, 0.015, 1e-4);
    EXPECT_NEAR(model.gaze().height, -0.99989, 1e-4);
    // On the anchor: straight ahead.
    tracker->update(anchor);
    EXPECT_EQ(model.gaze(), (Size{0, 0}));
    // Far to the left, beyond the reach.
    tracker->update(anchor - QPointF(1040, 0));
    EXPECT_EQ(model.gaze(), (Size{-0.5, 0}));
}

TEST_F(Tracker, StartsLookingAtThePointerAndPollsOnlyWhileTheMascotIsOnScreen) {
    EXPECT_EQ(tracker->source(), GazeTracker::Source::none);
    tracker->start();
    EXPECT_TRUE(tracker->isStarted());
    EXPECT_EQ(tracker->pointerReads(), 1u);  // at once, from the start
    EXPECT_NEAR(model.gaze().width, -253 / std::hypot(253.0, 149.0), 1e-12);
    // Offscreen there is no X server to watch: the cursor is polled.
    EXPECT_EQ(tracker->source(), GazeTracker::Source::polling);
    pointer = anchor + QPointF(0, 200);
    ASSERT_TRUE(runUntil([&] { return model.gaze() == Size{0, 1}; }));

    tracker->start();  // started already: nothing changes
    EXPECT_EQ(tracker->source(), GazeTracker::Source::polling);

    // Hidden: no watch, no reads.
    tracker->setMascotOnScreen(false);
    EXPECT_EQ(tracker->source(), GazeTracker::Source::none);
    const auto reads = tracker->pointerReads();
    QEventLoop idle;
    QTimer::singleShot(150, &idle, &QEventLoop::quit);
    idle.exec();  // several poll periods pass
    EXPECT_EQ(tracker->pointerReads(), reads);

    // Shown again: it looks at once and polls again.
    pointer = anchor + QPointF(200, 0);
    tracker->setMascotOnScreen(true);
    EXPECT_EQ(tracker->pointerReads(), reads + 1);
    EXPECT_EQ(model.gaze(), (Size{1, 0}));
    EXPECT_EQ(tracker->source(), GazeTracker::Source::polling);

    tracker->stop();
    EXPECT_EQ(tracker->source(), GazeTracker::Source::none);
    EXPECT_FALSE(tracker->isStarted());
    tracker->stop();
}

TEST_F(Tracker, ThePanelsAnchorFollowsItsFrameAndEdge) {
    auto panel = std::make_unique<QWidget>();
    panel->setGeometry(795, 100, 485, 520);
    BarEdge edge = BarEdge::right;
    const auto a = GazeTracker::panelAnchor(panel.get(), [&] { return edge; });
    EXPECT_EQ(a(), QPointF(1280 - 27, 151));
    edge = BarEdge::left;
    panel->move(0, 100);
    EXPECT_EQ(a(), QPointF(27, 151));
    panel.reset();
    EXPECT_EQ(a(), QPointF(0, 0));
}

TEST(EventLoopScheduler, RunsOnceRepeatsAndStopsWhenCancelled) {
    EventLoopScheduler scheduler;
    int once = 0, ticks = 0, cancelled = 0;
    Scheduled a = scheduler.after(0.01, [&] { ++once; });
    Scheduled b = scheduler.every(0.01, 0, [&] { ++ticks; });
    Scheduled c = scheduler.after(0.01, [&] { ++cancelled; });
    c.cancel();
    ASSERT_TRUE(runUntil([&] { return once == 1 && ticks >= 3; }));
    b.cancel();
    const int seen = ticks;
    pirok::testing::drainEvents(60);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(ticks, seen);
    EXPECT_EQ(cancelled, 0);
    // Released work still runs; dropping a released handle does not stop it.
    int released = 0;
    scheduler.after(0, [&] { ++released; }).release();
    ASSERT_TRUE(runUntil([&] { return released == 1; }));
}
