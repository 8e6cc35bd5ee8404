// The bar's body drawn offscreen from the bar's control, with animations off: the card's place
// beside the open bar on either edge, none while closed, the layers pinned to the screen edge,
// the shadow thrown away from the edge, the window made and shown before the fonts' families are
// read, the closed bar drawn alike before its open width is measured; and the controller, whose
// opening of the bar reloads the registry, so that Codex's usage written after start reaches the
// usage block.
#include "app/shell/AppController.h"
#include "app/shell/StatusMenu.h"
#include "app/shell/ChatWindowController.h"
#include "app/shell/RemoteMachinesController.h"
#include "app/remote/RemoteMachinesWindow.h"
#include "app/bar/BarController.h"
#include "app/shell/Defaults.h"
#include "app/base/L10n.h"
#include "app/bar/BarPanel.h"
#include "app/platform/LinuxPlatform.h"
#include "app/widgets/Animator.h"
#include "app/widgets/QtGeometry.h"
#include "app/bar/BarBody.h"
#include "app/bar/BarFonts.h"
#include "app/detail/DetailCardView.h"
#include "core/bar/BarGeometry.h"
#include "core/bar/BarMotion.h"
#include "core/bar/RowSwitch.h"
#include "core/bar/SessionColumn.h"
#include "core/bar/SessionIndicator.h"
#include "support/ChildProcess.h"
#include "support/ManualScheduler.h"
#include "support/TempDir.h"
#include "support/TestApp.h"
#include "support/TestRows.h"

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QPaintEvent>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

namespace pirok::testing {
namespace {

constexpr Date now{1'780'000'000};

using Rows = TestRows;

Signal row(int i) { return testRow(i, now); }

struct Body {
    explicit Body(BarEdge edge, int rows = 8, bool animated = false, bool widthWaits = false)
        : animator([this] { return seconds; }, animated) {
        for (int i = 0; i < rows; ++i) provider->signals.push_back(row(i));
        registry.registerProvider(provider);
        bar.catalog = &L10n::catalog();
        bar.measure = BarFonts::shared().measure();
        if (widthWaits) bar.measureOpenWidthLater();
        bar.refresh = [this] { bar.update(registry.snapshot(), now); };
        bar.mouseLocation = [] { return Point{-1000, -1000}; };
        bar.log = [](const std::string&) {};
        bar.stateModel().state().installEdge(edge);
        body = std::make_unique<BarBody>(bar, mascot, scheduler, animator,
                                         BarBody::Options{nullptr, "en", nullptr, [] { return now; }});
        body->resize(485, 520);
        body->onCardFrame = [this](std::optional<Rect> frame) { frames.push_back(frame); };
        body->onGoButtonFrame = [this](std::optional<Rect> frame) { bar.goButtonFrameChanged(frame); };
        bar.update(registry.snapshot(), now);
    }
    QImage picture() {
        QImage image(485, 520, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        body->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);  // no window background
        return image;
    }

    // Frames of the animator's own clock, until nothing moves.
    void settle() {
        for (int i = 0; i < 600 && animator.isRunning(); ++i) {
            seconds += 1.0 / 60;
            animator.tick();
        }
    }

    ManualScheduler scheduler;
    double seconds = 0;
    Animator animator;
    BarStateModel state;
    MascotModel mascot;
    Registry registry;
    std::shared_ptr<Rows> provider = std::make_shared<Rows>();
    BarController bar{state, mascot, registry, scheduler, [] { return now; }};
    std::unique_ptr<BarBody> body;
    std::vector<std::optional<Rect>> frames;
};

// The bar's window is made and shown without the installed families: they are asked for once,
// when the first rows are measured.
TEST(BarBody, TheBarsWindowIsShownBeforeTheFamiliesAreAskedFor) {
    int asked = 0;
    const BarFonts fonts(std::function<QStringList()>([&asked] {
        ++asked;
        return QFontDatabase::families();
    }));
    ManualScheduler scheduler;
    Animator animator([] { return 0.0; }, false);
    BarStateModel state;
    MascotModel mascot;
    Registry registry;
    auto provider = std::make_shared<Rows>();
    for (int i = 0; i < 3; ++i) provider->signals.push_back(row(i));
    registry.registerProvider(provider);
    BarController bar{state, mascot, registry, scheduler, [] { return now; }};
    bar.catalog = &L10n::catalog();
    bar.measure = fonts.measure();
    bar.mouseLocation = [] { return Point{-1000, -1000}; };
    bar.log = [](const std::string&) {};
    state.state().installEdge(BarEdge::right);
    auto* body = new BarBody(bar, mascot, scheduler, animator,
                             BarBody::Options{nullptr, "en", &fonts, [] { return now; }});
    BarPanel panel(BarEdge::right, BarGeometry::envelopeSize, BarGeometry::envelopeSize, BarGeometry::anchorLength,
                   BarGeometry::shadowGutter, body);
    bar.installPanel(panel, BarEdge::right);
    panel.orderFront();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(asked, 0);
    bar.update(registry.snapshot(), now);
    EXPECT_EQ(bar.rows().rows().size(), 3u);
    EXPECT_EQ(asked, 1);
    bar.update(registry.snapshot(), now);
    EXPECT_EQ(asked, 1);
}

TEST(BarBody, TheCardStandsBesideTheOpenBarAboveTheSelectedRow) {
    for (const BarEdge edge : {BarEdge::right, BarEdge::left}) {
        Body b(edge, 12);
        b.bar.select("row-0");
        ASSERT_TRUE(b.body->cardFrame()) << rawValue(edge);
        const Rect frame = *b.body->cardFrame();
        const double openWidth = b.bar.state().openWidth();
        // Its top 16 points above the first row's indicator (at 86).
        EXPECT_EQ(frame.origin.y, 70);
        EXPECT_EQ(frame.width(), BarGeometry::detailCardWidth);
        const double expectedX = edge == BarEdge::left ? openWidth + 8 : 485 - openWidth - 8 - frame.width();
        EXPECT_EQ(frame.origin.x, expectedX) << rawValue(edge);
        EXPECT_EQ(b.frames.back(), frame);
        EXPECT_TRUE(b.body->region().contains(QPoint(static_cast<int>(frame.origin.x + 20), 90)));
        // Further down the list, the card stops at 176.
        b.bar.select("row-6");
        EXPECT_EQ(b.body->cardFrame()->origin.y, 176);
        b.bar.closeBar();
        EXPECT_EQ(b.body->cardFrame(), std::nullopt);
        EXPECT_EQ(b.frames.back(), std::nullopt);
        EXPECT_FALSE(b.body->isCardVisible());
    }
}

// Another row selected on the open bar: the card's content crossfades while the card moves to
// the row; with animations off the new content is there at once.
TEST(BarBody, ANewSelectionCrossfadesTheCardsContent) {
    Body b(BarEdge::right, 8, true);
    b.bar.select("row-0");
    b.settle();
    b.picture();  // the card on screen
    b.bar.select("row-2");
    EXPECT_TRUE(b.body->card().isCrossfading());
    // The region holds the card where it is drawn, on its way to the new slot.
    EXPECT_TRUE(b.body->region().contains(b.body->cardOutline().boundingRect().center().toPoint()));
    b.settle();
    EXPECT_FALSE(b.body->card().isCrossfading());
    EXPECT_EQ(b.body->cardFrame()->origin.y, 30 * 2 + 86 - 16);
    EXPECT_EQ(b.body->cardOutline().boundingRect().top(), 30 * 2 + 86 - 16);

    // The box shrinks from the old, taller card's height to the new one's: until it has, the
    // window's region keeps what it covers below the new card.
    Body tall(BarEdge::right, 8, true);
    Signal::Activity replying;
    replying.lastReply =
        "A reply long enough to fill the card's four lines of text, and then some more words "
        "to be sure that it does, wrapping at the card's width again and again.";
    tall.provider->signals[1].activity = replying;
    tall.bar.update(tall.registry.snapshot(), now);
    tall.bar.select("row-1");
    tall.settle();
    const double tallHeight = tall.body->card().layout().size.height();
    tall.picture();
    std::optional<QRegion> told;
    QObject::connect(tall.body.get(), &BarBody::regionChanged, [&](const QRegion& r) { told = r; });
    tall.bar.select("row-0");  // a slot up, to a shorter card
    const QRectF card = tall.body->card().frame();
    ASSERT_LT(card.height() + 20, tallHeight);
    const QPoint below(static_cast<int>(card.center().x()), static_cast<int>(card.bottom() + 10));
    EXPECT_TRUE(tall.body->region().contains(below));
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->contains(below));
    tall.settle();
    EXPECT_FALSE(tall.body->region().contains(below));
    EXPECT_FALSE(told->contains(below));  // the window is told when the box has shrunk

    Body off(BarEdge::right);
    off.bar.select("row-0");
    off.picture();
    off.bar.select("row-2");
    EXPECT_FALSE(off.body->card().isCrossfading());
}

// The bounding rectangles of the paint events a widget gets from when this is made (after what
// was already queued has been painted) until it goes.
struct PaintRecorder : QObject {
    explicit PaintRecorder(QWidget* widget) : widget(widget) {
        widget->installEventFilter(this);
        QApplication::processEvents();
        painted.clear();
    }
    ~PaintRecorder() override { widget->removeEventFilter(this); }
    QWidget* widget;
    std::vector<QRect> painted;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted.push_back(static_cast<QPaintEvent*>(event)->region().boundingRect());
        return false;
    }
};

// A beat of the closed bar turns the working rows' arcs: the window is drawn again only around
// those indicators, never as a whole, and once the turns are over nothing is drawn at all.
TEST(BarBody, ABeatRepaintsOnlyTheTurningIndicators) {
    Body b(BarEdge::right, 8, true);
    for (auto& s : b.provider->signals) s.phase = Phase::working;
    b.bar.update(b.registry.snapshot(), now);
    b.body->show();
    b.settle();
    QApplication::processEvents();

    PaintRecorder recorder(b.body.get());

    b.scheduler.advance(3.1);  // the beat
    for (int i = 0; i < 600 && b.animator.isRunning(); ++i) {
        b.seconds += 1.0 / 60;
        b.animator.tick();
        QApplication::processEvents();
    }
    ASSERT_FALSE(recorder.painted.empty());
    const QRect column = b.body->columnRect().toAlignedRect();
    for (const QRect& r : recorder.painted) {
        // Three closed slots of turning rings: each repaint is about one ring wide, never the column's width.
        EXPECT_LE(r.width(), 2 * SessionIndicator::size)
            << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        EXPECT_TRUE(column.contains(r));
    }
    recorder.painted.clear();
    b.scheduler.advance(1);
    QApplication::processEvents();
    EXPECT_TRUE(recorder.painted.empty());
    EXPECT_FALSE(b.animator.isRunning());
}

// The closed bar over working sessions, as the program runs it: the beats turn the closed rows'
// rings and the awake mascot walks its clip, each frame taken when the animator's timer would
// fire. Every paint changes a pixel of what it paints.
TEST(BarBody, EveryPaintOfTheClosedBarOverWorkingRowsChangesAPixel) {
    Body b(BarEdge::right, 20, true);
    for (auto& s : b.provider->signals) s.phase = Phase::working;
    b.mascot.setPhase(Phase::working);
    b.mascot.setHasLive(true);
    b.bar.update(b.registry.snapshot(), now);
    b.body->show();
    b.settle();
    QApplication::processEvents();

    struct Recorder : QObject {
        bool rendering = false;
        QRegion painted;
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && !rendering) {
                painted += static_cast<QPaintEvent*>(event)->region();
                ++paints;
            }
            return false;
        }
    } recorder;
    b.body->installEventFilter(&recorder);
    auto picture = [&] {
        recorder.rendering = true;
        QImage image = b.picture();
        recorder.rendering = false;
        return image;
    };
    QImage before = picture();
    int unchanged = 0;
    for (int ms = 0; ms < 12000; ++ms) {
        b.seconds += 0.001;
        b.scheduler.advance(0.001);
        if (const auto due = b.animator.nextFrame(); due && *due <= b.seconds + 1e-9) b.animator.tick();
        QApplication::processEvents();
        if (recorder.painted.isEmpty()) continue;
        const QImage after = picture();
        bool differs = false;
        for (const QRect& r : recorder.painted) {
            for (int y = r.top(); y <= r.bottom() && !differs; ++y) {
                for (int x = r.left(); x <= r.right() && !differs; ++x)
                    differs = before.pixel(x, y) != after.pixel(x, y);
            }
        }
        if (!differs) ++unchanged;
        recorder.painted = QRegion();
        before = after;
    }
    b.body->removeEventFilter(&recorder);
    EXPECT_GT(recorder.paints, 0);
    EXPECT_EQ(unchanged, 0) << "of " << recorder.paints << " paints";
}

// The awake mascot blinks: each frame of the blink repaints only the part of the mascot around its
// eyes, never the whole mascot.
TEST(BarBody, ABlinkRepaintsOnlyTheMascotsEyes) {
    Body b(BarEdge::right, 3, true);
    b.mascot.setHasLive(true);
    b.body->show();
    b.settle();
    QApplication::processEvents();

    PaintRecorder recorder(b.body.get());

    b.scheduler.advance(b.body->mascotView().player().current().hold);  // the idle clip's first blink
    ASSERT_EQ(b.body->mascotView().player().step(), 1);
    for (int i = 0; i < 12; ++i) {
        b.seconds += 1.0 / 60;
        b.animator.tick();
        QApplication::processEvents();
    }
    ASSERT_FALSE(recorder.painted.empty());
    const QRect mascot = b.body->mascotRect().toAlignedRect();
    for (const QRect& r : recorder.painted) {
        EXPECT_TRUE(mascot.contains(r)) << r.x() << "," << r.y();
        EXPECT_LT(r.width(), 24) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        EXPECT_LT(r.height(), 20) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    }
}

// The selected session's card, at rest beside the open bar, gets a new reply: only the card's
// part of the window is drawn again, not the bar beside it.
TEST(BarBody, ANewReplyOnTheCardAtRestRepaintsOnlyTheCard) {
    Body b(BarEdge::right, 3, true);
    b.bar.select("row-1");
    b.body->show();
    b.settle();
    QApplication::processEvents();
    ASSERT_TRUE(b.body->isCardVisible());

    PaintRecorder recorder(b.body.get());
    Signal::Activity replying;
    replying.lastReply = "A reply that reaches the card.";
    b.provider->signals[1].activity = replying;
    b.bar.update(b.registry.snapshot(), now);
    b.settle();
    QApplication::processEvents();

    ASSERT_FALSE(recorder.painted.empty());
    const double m = DetailCardView::shadowMargin() + BarMotion::cardSlide;
    const QRect card = b.body->cardOutline().boundingRect().adjusted(-m, -m, m, m).toAlignedRect();
    const QRect column = b.body->columnRect().toAlignedRect();
    bool cardPainted = false;
    for (const QRect& r : recorder.painted) {
        // The card, or a row of the column whose session it is.
        EXPECT_TRUE(card.contains(r) || column.contains(r))
            << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        cardPainted = cardPainted || card.contains(r);
    }
    EXPECT_TRUE(cardPainted);
}

// The bar closes and opens again on the same row, its card laid out as before: the card's
// button reaches the controller again, for a session's "Go to Session" and a chat's "Back to Chat".
TEST(BarBody, TheCardsButtonComesBackWithTheSameRow) {
    for (const Signal::Kind kind : {Signal::Kind::session, Signal::Kind::job}) {
        Body b(BarEdge::right, 3);
        if (kind == Signal::Kind::job) {
            b.provider->signals[1].kind = Signal::Kind::job;
            b.provider->signals[1].entity = "pirok:7b1f8f53-5a4b-4d5e-9a43-3a4f3c2b1d0e";
            b.bar.update(b.registry.snapshot(), now);
        }
        const std::string entity = b.provider->signals[1].entity;
        for (int round = 0; round < 3; ++round) {
            b.bar.select(entity);
            ASSERT_TRUE(b.body->card().buttonFrame()) << rawValue(kind) << " round " << round;
            EXPECT_EQ(b.bar.goButtonRect(), fromQt(*b.body->card().buttonFrame()))
                << rawValue(kind) << " round " << round;
            b.bar.closeBar();
            EXPECT_EQ(b.bar.goButtonRect(), std::nullopt);
        }
        // Another row in between changes nothing.
        b.bar.select(b.provider->signals[0].entity);
        b.bar.select(entity);
        EXPECT_EQ(b.bar.goButtonRect(), fromQt(*b.body->card().buttonFrame()));
    }
}

TEST(BarBody, ASelectionOfTheClosedBarDrawsNoCard) {
    Body b(BarEdge::right);
    b.bar.select("row-1");
    ASSERT_TRUE(b.body->cardFrame());
    // The bar closes under a selection that stays: the card goes with the open bar.
    b.bar.stateModel().state().setOpen(false);
    EXPECT_EQ(b.body->cardFrame(), std::nullopt);
    EXPECT_EQ(b.frames.back(), std::nullopt);
    b.bar.stateModel().state().setOpen(true);
    EXPECT_TRUE(b.body->cardFrame());
}

TEST(BarBody, TheLayersArePinnedToTheScreenEdge) {
    Body right(BarEdge::right);
    Body left(BarEdge::left);
    EXPECT_EQ(right.body->mascotOrigin(), QPointF(485 - 54 + 10, 34));
    EXPECT_EQ(left.body->mascotOrigin(), QPointF(10, 34));
    EXPECT_EQ(right.body->columnOrigin(), QPointF(485 - right.bar.state().openWidth(), 81));
    EXPECT_EQ(left.body->columnOrigin(), QPointF(0, 81));
    // Docking moves them.
    right.bar.dock(BarEdge::left);
    EXPECT_EQ(right.body->mascotOrigin(), QPointF(10, 34));
}

TEST(BarBody, TheShadowFallsAwayFromTheScreenEdge) {
    // The closed bar on either edge: the shadow beside its inner side, at each distance, the
    // same on both edges when each is thrown 3 points inwards.
    Body right(BarEdge::right, 2);
    Body left(BarEdge::left, 2);
    const QImage r = right.picture();
    const QImage l = left.picture();
    const int y = static_cast<int>(right.bar.state().length() / 2);
    for (int k = 0; k < 14; ++k) {
        const int onRight = qAlpha(r.pixel(485 - 54 - 1 - k, y));
        const int onLeft = qAlpha(l.pixel(54 + k, y));
        EXPECT_NEAR(onRight, onLeft, 3) << k << " points beside the bar";
    }
    // Thrown inwards, the shadow reaches further beside the bar than beyond its end, where it is
    // not moved.
    const int beside = qAlpha(r.pixel(485 - 54 - 1 - 10, y));
    const int beyond = qAlpha(r.pixel(485 - 27, static_cast<int>(right.bar.state().length()) + 10));
    EXPECT_GT(beside, 0);
    EXPECT_GT(beside, beyond);
    // Nothing is drawn beyond the shadow.
    EXPECT_EQ(qAlpha(r.pixel(365, y)), 0);
    EXPECT_EQ(qAlpha(l.pixel(120, y)), 0);
}

// The closed bar draws nothing that depends on the open width, which the start-up measures only
// after the bar's first picture: on either edge, the closed bar drawn while its open width waits
// is the one drawn with the width measured, and so it stays once the width is measured.
TEST(BarBody, TheClosedBarIsDrawnAlikeBeforeItsOpenWidthIsMeasured) {
    for (const BarEdge edge : {BarEdge::right, BarEdge::left}) {
        Body measured(edge, 12);
        Body waiting(edge, 12, false, true);
        for (Body* b : {&measured, &waiting}) {
            for (auto& s : b->provider->signals) s.label = "a-rather-long-name-of-" + s.label;
            b->bar.update(b->registry.snapshot(), now);
        }
        ASSERT_GT(measured.bar.state().openWidth(), waiting.bar.state().openWidth());
        ASSERT_GT(measured.bar.rows().overflow(), 0u) << "the closed bar shows its +N";
        EXPECT_EQ(waiting.picture(), measured.picture()) << rawValue(edge);
        waiting.bar.measureOpenWidth();
        EXPECT_EQ(waiting.bar.state().openWidth(), measured.bar.state().openWidth());
        EXPECT_EQ(waiting.picture(), measured.picture()) << rawValue(edge);
    }
}

// Docked to the other edge while closed, the bar throws the shadow of its new edge, as a bar
// made there does.
TEST(BarBody, DockingRedrawsTheShadowForTheNewEdge) {
    Body moved(BarEdge::right, 2);
    moved.picture();  // the right edge's shadow drawn once
    moved.bar.dock(BarEdge::left);
    Body left(BarEdge::left, 2);
    EXPECT_EQ(moved.picture(), left.picture());
}

// The pointer rests on a row whose session then ends: the next row slides under the pointer and,
// after the row switch's delay, shows its card, the pointer never moving. The bar's controller
// and body in their panel, time moved by hand.
TEST(LiveBarController, TheRowThatSlidesUnderARestingPointerShowsItsCard) {
    for (const BarEdge edge : {BarEdge::right, BarEdge::left}) {
        const std::string name(rawValue(edge));
        Body b(edge, 4);
        BarBody* body = b.body.release();  // the panel's from here on
        BarPanel panel(edge, BarGeometry::envelopeSize, BarGeometry::envelopeSize, BarGeometry::anchorLength,
                       BarGeometry::shadowGutter, body);
        b.bar.installPanel(panel, edge);
        panel.orderFront();
        // On the second row, 30 points in from the screen's edge.
        const Rect frame = panel.frame();
        const double in = edge == BarEdge::left ? frame.origin.x + 30 : frame.origin.x + frame.width() - 30;
        const Point resting{in, frame.origin.y + BarGeometry::listTop + 30 + 15};
        b.bar.mouseLocation = [resting] { return resting; };
        b.bar.pointer(BarPointer::Entered{});
        b.scheduler.advance(0.1);
        b.bar.pointer(BarPointer::Moved{resting});
        b.scheduler.advance(RowSwitch::firstDelay + 0.01);
        ASSERT_EQ(b.bar.state().selected(), "row-1") << name;
        ASSERT_TRUE(body->cardFrame()) << name;

        b.provider->signals.erase(b.provider->signals.begin() + 1);  // its session ends
        b.bar.update(b.registry.snapshot(), now);
        EXPECT_EQ(b.bar.state().hovered(), "row-2") << name;
        EXPECT_EQ(body->cardFrame(), std::nullopt) << name;
        b.scheduler.advance(RowSwitch::firstDelay - 0.02);
        EXPECT_EQ(b.bar.state().selected(), std::nullopt) << name << ": not before the delay";
        b.scheduler.advance(0.03);
        EXPECT_EQ(b.bar.state().selected(), "row-2") << name;
        ASSERT_TRUE(body->cardFrame()) << name;
        EXPECT_EQ(body->cardFrame()->origin.y, 30 * 1 + 86 - 16) << name << ": beside the second row";
        ASSERT_TRUE(b.bar.detail().detail()) << name;
        EXPECT_EQ(b.bar.detail().detail()->entity, "row-2") << name;
        EXPECT_EQ(body->card().layout().labelText, "project-2") << name;
    }
}

// The Codex usage of a rollout written after start reaches the bar when it opens.
TEST(LiveBarController, OpeningTheBarReadsCodexUsageAfresh) {
    TempDir home;
    TestApp app({.home = home.path(), .platform = linuxPlatform()});
    ASSERT_NE(app->panel(), nullptr);
    EXPECT_TRUE(app->bar().usage().lines().empty());

    const auto wall = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(wall);
    std::tm day{};
    gmtime_r(&t, &day);
    char folder[32];
    std::strftime(folder, sizeof folder, "%Y/%m/%d", &day);
    const auto dir = home / ".codex" / "sessions" / folder;
    std::filesystem::create_directories(dir);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S.000Z", &day);
    std::ofstream(dir / "rollout-now.jsonl")
        << R"({"timestamp":")" << stamp
        << R"(","type":"event_msg","payload":{"type":"token_count","info":null,"rate_limits":{"limit_id":"codex","primary":{"used_percent":12.0,"window_minutes":300,"resets_at":)"
        << (t + 3600) << R"(},"secondary":null}}})"
        << "\n";
    app->refresh();
    EXPECT_TRUE(app->bar().usage().lines().empty()) << "a refresh alone reads nothing";
    app->bar().openBar();
    EXPECT_FALSE(app->bar().usage().lines().empty());
    EXPECT_GT(app->barState().state().openLength(), BarGeometry::openLength(0, 0));
    app.terminate();
}

// The menu's edge entry checks the bar's edge; choosing one stores it and docks the bar there,
// closing the bar and the chat.
TEST(LiveBarController, TheEdgeEntryStoresAndDocks) {
    TempDir home;
    TestApp app({.home = home.path(), .defaults = true, .platform = linuxPlatform()});
    const QString config = QString::fromStdString(app.defaultsFile().string());
    auto edgeEntry = [&] {
        const std::string text = menuText(app.statusMenu()->fill(false, "en"));
        return text.substr(0, text.find("Chat Shortcut"));
    };
    EXPECT_EQ(edgeEntry(), "Bar Edge\n    Right [checked]\n    Left\n");
    app->bar().openBar();
    app.chatWindow().openChat(std::nullopt, false);
    ASSERT_TRUE(app.chatWindow().isChatOpen());
    app->bar().openBar();
    app.statusMenu()->chooseEdge(BarEdge::left);
    EXPECT_EQ(Defaults(config).string("bar.edge"), "left");
    EXPECT_EQ(app->panel()->edge(), BarEdge::left);
    EXPECT_EQ(app->barState().state().edge(), BarEdge::left);
    EXPECT_FALSE(app->barState().state().isOpen());
    EXPECT_FALSE(app.chatWindow().isChatOpen());
    EXPECT_EQ(edgeEntry(), "Bar Edge\n    Right\n    Left [checked]\n");
    app.terminate();
}

// The machines window comes forward with the bar out of its way: opening it closes the open bar.
TEST(LiveBarController, OpeningTheMachinesWindowClosesTheBar) {
    TempDir home;
    TestApp app({.home = home.path(), .defaults = true, .platform = linuxPlatform()});
    const QString config = QString::fromStdString(app.defaultsFile().string());
    app->bar().openBar();
    ASSERT_TRUE(app->barState().state().isOpen());
    app.remoteMachines().openRemoteMachines();
    EXPECT_FALSE(app->barState().state().isOpen());
    ASSERT_NE(app.remoteMachines().remoteWindow(), nullptr);
    EXPECT_TRUE(app.remoteMachines().remoteWindow()->isVisible());
    app.terminate();
}

// PIROK_SCROLL opens the bar at that offset, and PIROK_SELECT then selects the row it names: the
// bar opens before its first picture, at the open width measured for it.
TEST(LiveBarController, TheLaunchScrollsAndSelectsWhatTheEnvironmentAsks) {
    TempDir home;
    const auto folder = home / ".claude" / "sessions";
    std::filesystem::create_directories(folder);
    std::vector<std::unique_ptr<ChildProcess>> sleepers;
    const Platform platform = linuxPlatform();
    for (int i = 0; i < 12; ++i) {
        auto& p = sleepers.emplace_back(
            std::make_unique<ChildProcess>(std::vector<std::string>{"sleep", "60"}, environmentWith({})));
        ASSERT_TRUE(p->started());
        const auto started = platform.processStartedAt(static_cast<std::int32_t>(p->pid()));
        ASSERT_TRUE(started);
        const auto ms = static_cast<long long>(started->secondsSince1970 * 1000);
        std::ofstream(folder / (std::to_string(p->pid()) + ".json"))
            << "{\"pid\":" << p->pid() << ",\"sessionId\":\"live-" << (i < 10 ? "0" : "") << i
            << "\",\"cwd\":\"/work/a-project-whose-name-is-long\",\"startedAt\":" << ms
            << ",\"status\":\"idle\",\"updatedAt\":" << ms << ",\"statusUpdatedAt\":" << ms << "}";
    }
    TestApp app({.home = home.path(),
                 .environment = {{"PIROK_SCROLL", " 45 "}, {"PIROK_SELECT", "live-05"}},
                 .platform = platform});
    ASSERT_EQ(app->bar().rows().rows().size(), 12u);
    EXPECT_TRUE(app->barState().state().isOpen());
    EXPECT_TRUE(app->bar().hover().isOpen());
    EXPECT_EQ(app->bar().scroll().offset(), 45);
    EXPECT_EQ(app->barState().state().selected(), "live-05");
    // Opened before the bar's first picture, the bar measured its open width first.
    EXPECT_GT(app->barState().state().openWidth(), SessionColumn::minOpenWidth);
    EXPECT_EQ(app->panel()->hosting()->visibleWidth(), app->barState().state().openWidth());
    app.terminate();
}

}  // namespace
}  // namespace pirok::testing
