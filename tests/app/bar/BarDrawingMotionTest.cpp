// How the bar's painters move: indicator gestures replayed by phase and beat, the ring and the
// liveness on the mascot's spring, rows coming and going in the column, the names fading in after
// their delay, and the once-a-minute timeline. The animator runs on the test's own clock; frames
// are stepped by hand.
#include "app/widgets/Animator.h"
#include "app/bar/BarFonts.h"
#include "app/widgets/DrawingStyle.h"
#include "app/widgets/MinuteTimeline.h"
#include "app/bar/SessionColumnView.h"
#include "app/bar/SessionIndicatorView.h"
#include "core/bar/SessionRowsModel.h"
#include "support/EnglishCatalog.h"
#include "support/HelperThreads.h"

#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace pirok;
using pirok::testing::englishCatalog;

namespace {

struct Clocked {
    double time = 100;
    Animator animator{[this] { return time; }, true};

    // Moves the clock on and runs one frame.
    void step(double seconds) {
        time += seconds;
        animator.tick();
    }
    void settle() {
        for (int i = 0; i < 600 && animator.isRunning(); ++i) step(1.0 / 60);
    }
};

const BarFonts& fonts() {
    static const BarFonts f(QFontDatabase::families());
    return f;
}

SessionRow row(std::string entity, Phase phase) {
    return SessionRow(std::move(entity), "api", phase, AgentSource::claude, 0, std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt, Signal::Kind::session);
}

SessionColumnView::Content content(const std::vector<SessionRow>& rows) {
    const auto slots = SessionRowsModel::slots(rows);
    return {rows, slots.rows, slots.overflow, std::min<std::size_t>(rows.size(), 4), 0};
}

}  // namespace

TEST(SessionIndicatorView, GesturesReplayOnEveryNewPhaseOrBeat) {
    Clocked c;
    SessionIndicatorView view(c.animator);
    view.update(Phase::working, AgentSource::claude, false, 1, true);
    // The first values are taken as they are: nothing plays.
    EXPECT_EQ(view.look().gesture, IndicatorGesture::rest);
    EXPECT_FALSE(view.isMoving());

    // A new beat spins the working arc once through a full turn.
    view.update(Phase::working, AgentSource::claude, false, 2, true);
    c.step(0.45);
    EXPECT_NEAR(view.look().gesture.spin, 180, 1);
    c.settle();
    EXPECT_EQ(view.look().gesture, IndicatorGesture::rest);
    // The same beat again: still.
    view.update(Phase::working, AgentSource::claude, false, 2, true);
    EXPECT_FALSE(view.isMoving());

    // Dimmed: a new beat plays nothing, and the indicator fades to 40 % on the spring.
    view.update(Phase::working, AgentSource::claude, false, 3, false);
    c.step(0.05);
    EXPECT_EQ(view.look().gesture.spin, 0);
    EXPECT_GT(view.look().opacity, 0.4);
    EXPECT_LT(view.look().opacity, 1);
    c.settle();
    EXPECT_DOUBLE_EQ(view.look().opacity, 0.4);

    // Live and waiting: pulse to 1.3 with the amber glow at 0.9, back to rest.
    view.update(Phase::waiting, AgentSource::claude, false, 3, true);
    c.step(0.2);
    EXPECT_NEAR(view.look().gesture.pulse, 1.3, 0.01);
    EXPECT_NEAR(view.look().gesture.glow, 0.9, 0.01);
    EXPECT_EQ(view.look().glow, drawing::qColour(SessionIndicator::amber));
    c.settle();
    EXPECT_EQ(view.look().gesture, IndicatorGesture::rest);

    // Turning review pulses once to 1.25, its green glow fading over 1.6 seconds.
    view.update(Phase::review, AgentSource::claude, false, 0, true);
    c.step(0.15);
    EXPECT_NEAR(view.look().gesture.pulse, 1.25, 0.01);
    c.step(1.0);
    EXPECT_GT(view.look().gesture.glow, 0.1);
    c.settle();
    EXPECT_EQ(view.look().gesture.glow, 0);

    // A failed row has no gesture.
    view.update(Phase::failed, AgentSource::claude, false, 0, true);
    c.step(0.1);
    EXPECT_EQ(view.look().gesture, IndicatorGesture::rest);
}

TEST(SessionIndicatorView, RingMovesToTheNewPhaseOnTheSpring) {
    Clocked c;
    SessionIndicatorView view(c.animator);
    int changes = 0;
    QObject::connect(&view, &SessionIndicatorView::changed, [&] { ++changes; });
    view.update(Phase::idle, AgentSource::codex, false, 0, true);
    EXPECT_EQ(view.look().circle, drawing::qColour(SessionIndicator::ring(Phase::idle).circle));
    view.update(Phase::failed, AgentSource::codex, false, 0, true);
    c.step(0.08);
    const QColor midway = view.look().circle;
    EXPECT_GT(midway.redF(), 0.3);
    EXPECT_LT(midway.greenF(), 0.95);
    EXPECT_GT(midway.greenF(), 0.3);  // on its way from grey to red, not there yet
    // The mark takes its new tint at once.
    EXPECT_EQ(view.look().mark.colour, SessionIndicator::red);
    c.settle();
    EXPECT_EQ(view.look().circle, drawing::qColour(SessionIndicator::red));
    EXPECT_EQ(view.look().disc, drawing::qColour(SessionIndicator::red.withOpacity(0.18)));
    EXPECT_GT(changes, 3);
}

TEST(SessionIndicatorView, AnimationsOffJumpToTheEnd) {
    Animator off(Environment{{"PIROK_ANIMATIONS", " 0 "}});
    SessionIndicatorView view(off);
    view.update(Phase::working, AgentSource::claude, true, 1, true);
    view.update(Phase::waiting, AgentSource::claude, true, 2, false);
    EXPECT_FALSE(off.isRunning());
    EXPECT_EQ(view.look().gesture, IndicatorGesture::rest);
    EXPECT_DOUBLE_EQ(view.look().opacity, 0.4);
    EXPECT_EQ(view.look().circle, drawing::qColour(SessionIndicator::amber));
    EXPECT_EQ(view.look().mark.kind, SessionIndicator::Mark::Kind::face);
}

TEST(SessionColumnView, RowsComeAndGoWithTheSpring) {
    Clocked c;
    SessionColumnView column(englishCatalog(), "en", fonts(), c.animator, [] { return Date(0); });
    SessionColumnView::State state;
    column.update(content({row("a", Phase::idle)}), state);
    EXPECT_EQ(column.drawnRows(), 1u);
    EXPECT_EQ(column.clipHeight(), 30);
    // A second row comes in; the first leaves and is drawn until it has gone.
    column.update(content({row("b", Phase::idle)}), state);
    EXPECT_EQ(column.drawnRows(), 2u);
    c.settle();
    column.update(content({row("b", Phase::idle)}), state);
    EXPECT_EQ(column.drawnRows(), 1u);

    // Opening: all rows at once (the switch of rows jumps), the column grows on the body's
    // spring, and the names wait 0.07 s before they fade in.
    std::vector<SessionRow> six;
    for (int i = 0; i < 6; ++i) six.push_back(row("r" + std::to_string(i), Phase::working));
    column.update(content(six), state);
    c.settle();
    EXPECT_EQ(column.drawnRows(), 3u);  // the fourth slot holds "+3"
    EXPECT_EQ(column.clipHeight(), 120);
    state.showsNames = true;
    column.update(content(six), state);
    EXPECT_EQ(column.drawnRows(), 6u);
    EXPECT_TRUE(column.timeline().isActive());
    c.step(0.05);
    EXPECT_GT(column.clipHeight(), 120);
    EXPECT_LT(column.clipHeight(), 180);
    c.settle();
    EXPECT_EQ(column.clipHeight(), 180);
    // Closing stops the timeline.
    state.showsNames = false;
    column.update(content(six), state);
    EXPECT_FALSE(column.timeline().isActive());
}

TEST(SessionColumnView, NamesFadeInAfterTheirDelay) {
    Clocked c;
    SessionColumnView column(englishCatalog(), "en", fonts(), c.animator, [] { return Date(0); });
    SessionColumnView::State state;
    state.openWidth = 150;
    const auto rows = content({row("a", Phase::working)});
    column.update(rows, state);
    auto labelInk = [&] {
        QImage image(150, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        column.paint(p, QPointF(0, 0));
        p.end();
        int most = 0;
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 96; ++x) most = std::max(most, image.pixelColor(x, y).alpha());
        }
        return most;
    };
    EXPECT_EQ(labelInk(), 0);
    state.showsNames = true;
    column.update(rows, state);
    c.step(0.05);
    EXPECT_EQ(labelInk(), 0);  // still waiting for its 0.07 s
    c.step(0.12);
    const int partly = labelInk();
    EXPECT_GT(partly, 0);
    c.settle();
    EXPECT_GT(labelInk(), partly);
}

TEST(MinuteTimeline, TicksAtTheStartOfEveryMinute) {
    EXPECT_EQ(MinuteTimeline::minuteStart(Date(125.5)), Date(120));
    EXPECT_EQ(MinuteTimeline::minuteStart(Date(120)), Date(120));
    EXPECT_EQ(MinuteTimeline::minuteStart(Date(-1)), Date(-60));
    EXPECT_EQ(MinuteTimeline::untilNextMinute(Date(125.5)), 54'500);
    EXPECT_EQ(MinuteTimeline::untilNextMinute(Date(120)), 60'000);
    EXPECT_EQ(MinuteTimeline::untilNextMinute(Date(179.9999)), 1);

    double now = 125;
    MinuteTimeline timeline([&] { return Date(now); });
    EXPECT_EQ(timeline.minute(), Date(120));
    now = 181;
    EXPECT_EQ(timeline.minute(), Date(180));
    EXPECT_FALSE(timeline.isWaiting());
    timeline.setActive(true);
    EXPECT_TRUE(timeline.isWaiting());
    timeline.setActive(false);
    EXPECT_FALSE(timeline.isWaiting());
}

// The status lines show the elapsed time of the timeline's minute.
TEST(SessionColumnView, StatusLinesFollowTheMinute) {
    Animator off(Environment{{"PIROK_ANIMATIONS", "0"}});
    double now = 1'000'020;  // the start of a minute
    SessionColumnView column(englishCatalog(), "en", fonts(), off, [&] { return Date(now); });
    SessionColumnView::State state;
    state.showsNames = true;
    state.openWidth = 150;
    const SessionRow r("a", "api", Phase::working, AgentSource::claude, 0, Date(1'000'020 - 90), std::nullopt,
                       std::nullopt, std::nullopt, Signal::Kind::session);
    column.update(content({r}), state);
    auto render = [&] {
        QImage image(150, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        column.paint(p, QPointF(0, 0));
        return image;
    };
    const QImage oneMinute = render();
    now += 30;  // the same minute
    EXPECT_EQ(render(), oneMinute);
    now += 60;
    EXPECT_NE(render(), oneMinute);
}

// Between beats nothing moves; a beat turns the working rows' arcs, each drawn again alone in its
// own rectangle, and the column as a whole is not drawn again. A row that stops working stops
// turning at once, and the next beat leaves it still.
TEST(SessionColumnView, ABeatRedrawsOnlyTheIndicatorsItTurns) {
    Clocked c;
    SessionColumnView column(englishCatalog(), "en", fonts(), c.animator, [] { return Date(0); });
    SessionColumnView::State state;
    std::vector<SessionRow> rows{row("a", Phase::working), row("b", Phase::idle), row("c", Phase::working)};
    column.update(content(rows), state);
    c.settle();
    EXPECT_FALSE(c.animator.isRunning());

    int whole = 0;
    std::vector<QRectF> parts;
    QObject::connect(&column, &SessionColumnView::changed, [&] { ++whole; });
    QObject::connect(&column, &SessionColumnView::changedIn, [&](const QRectF& r) { parts.push_back(r); });
    const QRectF a = *column.indicatorReach("a"), b = *column.indicatorReach("b"), cc = *column.indicatorReach("c");
    EXPECT_FALSE(a.intersects(cc));
    EXPECT_TRUE(a.contains(QRectF(a.center() - QPointF(12, 12), QSizeF(24, 24))));  // the ring with its line

    auto beat = [&](int n) {
        auto next = content(rows);
        next.beat = n;
        column.update(next, state);
    };
    beat(1);
    for (int i = 0; i < 10; ++i) c.step(1.0 / 60);
    EXPECT_EQ(whole, 0);
    ASSERT_FALSE(parts.empty());
    for (const QRectF& r : parts) EXPECT_TRUE(r == a || r == cc) << r.x() << "," << r.y();
    EXPECT_NE(std::find(parts.begin(), parts.end(), cc), parts.end());
    EXPECT_EQ(std::find(parts.begin(), parts.end(), b), parts.end());
    c.settle();
    EXPECT_FALSE(c.animator.isRunning());  // the turn is over: no frame until the next beat

    // Mid-turn, row a goes idle: the column is drawn again once for the new rows; a's ring takes
    // idle's colours in its own rectangle while c turns on; the next beat turns only c.
    beat(2);
    c.step(0.3);
    rows[0] = row("a", Phase::idle);
    auto changedRows = content(rows);
    changedRows.beat = 2;
    column.update(changedRows, state);
    EXPECT_EQ(whole, 1);
    parts.clear();
    c.settle();
    for (const QRectF& r : parts) EXPECT_TRUE(r == *column.indicatorReach("a") || r == cc);
    parts.clear();
    changedRows.beat = 3;
    column.update(changedRows, state);
    c.settle();
    for (const QRectF& r : parts) EXPECT_EQ(r, cc);
    EXPECT_EQ(whole, 1);
}

// Open over more working rows than the list shows: a beat draws again only the rings the list
// shows, each no further than its clip; the rows below it are not drawn at all.
TEST(SessionColumnView, ABeatDrawsNothingOfTheRowsBelowTheList) {
    Clocked c;
    SessionColumnView column(englishCatalog(), "en", fonts(), c.animator, [] { return Date(0); });
    std::vector<SessionRow> rows;
    for (int i = 0; i < 12; ++i) rows.push_back(row("w" + std::to_string(i), Phase::working));
    SessionColumnView::State state;
    state.showsNames = true;
    state.openWidth = 180;
    column.update(content(rows), state);
    c.settle();
    const QRectF list(0, 0, 180, column.clipHeight());
    ASSERT_LT(column.clipHeight(), 12 * SessionColumn::rowPitch) << "the list shows every row";

    std::vector<QRectF> parts;
    int whole = 0;
    QObject::connect(&column, &SessionColumnView::changed, [&] { ++whole; });
    QObject::connect(&column, &SessionColumnView::changedIn, [&](const QRectF& r) { parts.push_back(r); });
    auto next = content(rows);
    next.beat = 1;
    column.update(next, state);
    c.settle();
    EXPECT_EQ(whole, 0);
    ASSERT_FALSE(parts.empty());
    for (const QRectF& r : parts) EXPECT_TRUE(list.contains(r)) << r.y() << " + " << r.height();
    EXPECT_TRUE(column.indicatorReach("w0"));
    EXPECT_FALSE(column.indicatorReach("w11")) << "the last row is below the list";
    const auto below = std::count_if(parts.begin(), parts.end(),
                                     [&](const QRectF& r) { return r.top() >= list.bottom() - 1; });
    EXPECT_EQ(below, 0);
}

namespace {

// One beat's turn of a working ring, its frames at the animator's own timer, each `late` seconds
// after it is due: the steps the view told, in order, and the frames it took.
struct Turn {
    std::vector<long> told;
    int frames = 0;
};

Turn turnOfABeat(double late) {
    Clocked c;
    SessionIndicatorView view(c.animator);
    view.update(Phase::working, AgentSource::claude, false, 1, true);
    Turn turn;
    QObject::connect(&view, &SessionIndicatorView::changed,
                     [&] { turn.told.push_back(std::lround(view.look().gesture.spin / indicatorSpinStep) % 144); });
    view.update(Phase::working, AgentSource::claude, false, 2, true);
    std::optional<double> lastDue;
    while (c.animator.isRunning() && turn.frames < 100) {
        const double due = *c.animator.nextFrame();
        if (lastDue) {
            EXPECT_GE(due - *lastDue, SessionIndicatorView::spinFrameInterval - 1e-9);
        }
        lastDue = due;
        c.time = due + late;
        c.animator.tick();
        ++turn.frames;
    }
    EXPECT_EQ(view.look().gesture, IndicatorGesture::rest);
    return turn;
}

}  // namespace

// A beat's turn of the working arc follows the animator's own timer: frames at most 20 a second,
// and the view tells a change only when the step the arc is drawn at changes.
TEST(SessionIndicatorView, ATurnTellsOnlyTheStepsItIsDrawnAt) {
    const Turn turn = turnOfABeat(0);
    // A turn of 0.9 s, a frame at each whole interval and one to come to rest.
    EXPECT_LE(turn.frames, std::lround(0.9 / SessionIndicatorView::spinFrameInterval) + 1);
    ASSERT_GE(turn.told.size(), 10u);
    for (std::size_t i = 1; i < turn.told.size(); ++i) EXPECT_NE(turn.told[i], turn.told[i - 1]) << i;
    EXPECT_EQ(turn.told.back(), 0);
}

// Every beat's turn passes through the same steps, however late its frames come: the drawings
// of one turn serve all the others.
TEST(SessionIndicatorView, EveryTurnPassesThroughTheSameSteps) {
    const Turn onTime = turnOfABeat(0);
    for (const double late : {0.004, 0.011, 0.021}) {
        const Turn turn = turnOfABeat(late);
        EXPECT_EQ(turn.told, onTime.told) << late;
    }
}

// A turning ring tells a change of its turn only at a new drawn step, also in frames that its
// other values ask for: while its colours move to working's (the turn of a new phase) or its
// opacity moves (the row stops being live mid-turn), frame by frame it tells exactly what a ring
// moving the same way without a turn tells, and once more where the step changes; and its turn
// passes through the steps of a turn alone.
TEST(SessionIndicatorView, ATurnTellsOnlyItsNewStepsWhileOtherValuesMove) {
    const Turn alone = turnOfABeat(0);
    struct Case {
        const char* name;
        Phase before;
        std::optional<double> unliveAfter;  // seconds into the turn
    };
    const Case cases[] = {{"colours move", Phase::waiting, std::nullopt}, {"opacity moves", Phase::working, 0.2}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Clocked c;
        // The same changes, made to a ring that turns and to one that does not (not live).
        SessionIndicatorView turning(c.animator), still(c.animator);
        const bool stillLive = k.unliveAfter.has_value();  // to lose its liveness as the turning one does
        turning.update(k.before, AgentSource::claude, false, 1, true);
        still.update(k.before, AgentSource::claude, false, 1, stillLive);
        c.settle();
        int toldTurning = 0, toldStill = 0;
        QObject::connect(&turning, &SessionIndicatorView::changed, [&] { ++toldTurning; });
        QObject::connect(&still, &SessionIndicatorView::changed, [&] { ++toldStill; });
        turning.update(Phase::working, AgentSource::claude, false, 2, true);
        still.update(Phase::working, AgentSource::claude, false, stillLive ? 1 : 2, stillLive);
        ASSERT_EQ(toldTurning, toldStill);
        const auto stepOf = [&] { return std::lround(turning.look().gesture.spin / indicatorSpinStep) % 144; };
        std::vector<long> steps;
        int movedFrames = 0;
        const double start = c.time;
        for (int frame = 0; frame < 600 && c.animator.isRunning(); ++frame) {
            if (k.unliveAfter && c.time - start < *k.unliveAfter && c.time + 1.0 / 60 - start >= *k.unliveAfter) {
                c.time += 1.0 / 60;
                turning.update(Phase::working, AgentSource::claude, false, 2, false);
                still.update(Phase::working, AgentSource::claude, false, 1, false);
                c.animator.tick();
            } else {
                c.step(1.0 / 60);  // the frames the moving colours or opacity ask for
            }
            const long step = stepOf();
            const int newStep = steps.empty() ? (step != 0) : (step != steps.back());
            if (newStep) steps.push_back(step);
            if (toldStill > 0) ++movedFrames;
            EXPECT_EQ(toldTurning, toldStill + newStep) << "frame " << frame;
            toldTurning = toldStill = 0;
        }
        EXPECT_FALSE(c.animator.isRunning());
        EXPECT_GE(movedFrames, 10) << "the other values moved in many of the turn's frames";
        EXPECT_EQ(turning.look().gesture, IndicatorGesture::rest);
        EXPECT_EQ(steps, alone.told);
    }
}

// A turned ring comes from the drawings of its turns: it looks as the ring drawn anew at that turn.
TEST(SessionIndicatorView, ATurnedRingIsDrawnFromItsKeptTurns) {
    for (const double spin : {0.0, 45.0, 90.0, 200.0, 357.5}) {
        IndicatorLook look = IndicatorLook::of(Phase::working, AgentSource::claude, false, true);
        look.gesture.spin = spin;
        auto draw = [&](bool still) {
            QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            QPainter p(&image);
            IndicatorLook l = look;
            l.still = still;
            paintSessionIndicator(p, QRectF(10, 10, 20, 20), l);
            return image;
        };
        const QImage kept = draw(true), fresh = draw(false);
        int worst = 0;
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 40; ++x) {
                const QRgb k = kept.pixel(x, y), f = fresh.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(k) - qRed(f)), std::abs(qGreen(k) - qGreen(f)),
                                  std::abs(qBlue(k) - qBlue(f))});
            }
        }
        EXPECT_LE(worst, 8) << "spin " << spin;
    }
}

// A spinning ring meets turns it has not drawn yet for a while, and a pulse scales its drawing:
// in every phase, new turns, pulses and changing colours are drawn on the painting thread alone
// (Qt's raster engine would hand each to its pool of threads), and look as one drawing would.
TEST(SessionIndicatorView, NewTurnsAndPulsesWakeNoHelperThread) {
    std::vector<IndicatorLook> looks;
    for (const Phase phase : {Phase::idle, Phase::working, Phase::waiting, Phase::review, Phase::failed}) {
        for (const bool face : {false, true}) {
            IndicatorLook look = IndicatorLook::of(phase, AgentSource::codex, face, true);
            for (const double spin : {1.25, 93.75, 181.0}) {
                look.gesture = IndicatorGesture::rest;
                look.gesture.spin = spin;
                looks.push_back(look);
            }
            look.gesture = IndicatorGesture::rest;
            look.gesture.pulse = 1.17;
            look.gesture.glow = 0.6;
            looks.push_back(look);
            look.still = false;  // its colours on their way
            look.gesture.spin = 33;
            looks.push_back(look);
        }
    }
    for (const double ratio : {1.0, 2.0}) {
        const auto before = pirok::testing::pooledThreadSwitches();
        for (const IndicatorLook& look : looks) {
            QImage image(QSize(40, 40) * ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::black);
            QPainter p(&image);
            paintSessionIndicator(p, QRectF(10.25, 10, 20, 20), look);
        }
        EXPECT_EQ(pirok::testing::pooledThreadSwitches(), before) << "a helper thread ran at " << ratio;
    }
}
