// The animation layer against a clock of the test's own: frames are ticked by hand (or by the
// layer's own timer where that is what is tested), so nothing here waits for time to pass.
#include "app/widgets/Animator.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <memory>

namespace pirok {
namespace {

constexpr double frame = 1.0 / 60;

struct AnimatorTest : ::testing::Test {
    double time = 1000;
    Animator animator{[this] { return time; }, true};

    // Ticks frame by frame until nothing moves; the number of frames it took.
    int runToRest(int limit = 1000) {
        int frames = 0;
        while (animator.isRunning() && frames < limit) {
            time += frame;
            animator.tick();
            ++frames;
        }
        return frames;
    }
};

struct Counter {
    explicit Counter(AnimatedBase& value) {
        QObject::connect(&value, &AnimatedBase::changed, [this] { ++count; });
    }
    int count = 0;
};

TEST_F(AnimatorTest, TheTimerRunsOnlyWhileSomethingMoves) {
    Animated<double> width(110, animator, pointResolution);
    Counter changes(width);
    EXPECT_FALSE(animator.isRunning());

    width.animate(400, Animation::spring(0.24, 1));
    EXPECT_TRUE(animator.isRunning());
    EXPECT_EQ(animator.movingCount(), 1u);
    const int frames = runToRest();
    EXPECT_FALSE(animator.isRunning());
    EXPECT_EQ(width.value(), 400);  // exactly on the target at rest
    EXPECT_FALSE(width.isMoving());
    EXPECT_GT(frames, 10);
    EXPECT_LE(frames, 0.24 * 2 * 60 + 1);  // a critically damped spring settles within twice its response
    EXPECT_EQ(changes.count, frames);      // one notice per frame, none after

    animator.tick();
    width.animate(400, Animation::easeOut(0.2));  // already there
    EXPECT_FALSE(animator.isRunning());
    EXPECT_EQ(changes.count, frames);

    // Two values: the timer stops with the later of them.
    Animated<double> opacity(0, animator);
    width.animate(110, Animation::easeOut(0.1));
    opacity.animate(1, Animation::easeOut(0.3));
    time += 0.15;
    animator.tick();
    EXPECT_TRUE(animator.isRunning());
    EXPECT_EQ(animator.movingCount(), 1u);
    EXPECT_EQ(width.value(), 110);
    time += 0.15;
    animator.tick();
    EXPECT_FALSE(animator.isRunning());
    EXPECT_EQ(opacity.value(), 1);
}

// The timer waits for the first value that will have moved visibly: every frame while a value
// moves fast, a few frames apart while it creeps (a swell of the mascot by a fiftieth, a spring's
// tail), never longer than longestWait frames, and at a value's own slower rate where it has one.
TEST_F(AnimatorTest, TheNextFrameComesWhenAValueWillHaveMovedVisibly) {
    auto waitAfterTick = [&] {
        time += frame;
        animator.tick();
        return animator.nextFrame() ? *animator.nextFrame() - time : -1;
    };
    const double everyFrame = std::chrono::duration<double>(Animator::frameInterval).count();
    Animated<double> fast(0, animator);
    fast.animate(1, Animation::easeInOut(0.2));
    waitAfterTick();
    EXPECT_NEAR(waitAfterTick(), everyFrame, 1e-9);
    runToRest();
    EXPECT_FALSE(animator.nextFrame());

    // A swell of 0.02 over 1.1 seconds at a resolution of a thousandth: most frames are skipped.
    Animated<double> swell(1, animator);
    swell.animate(1.02, Animation::easeInOut(1.1));
    int armed = 0;
    double waited = 0;
    while (animator.isRunning() && armed < 1000) {
        const double wait = *animator.nextFrame() - time;
        EXPECT_GE(wait, -1e-9);
        EXPECT_LE(wait, Animator::longestWait * frame + 1e-9);
        // The timer's frames: the clock goes on to the next due frame.
        time += std::max(wait, frame);
        animator.tick();
        ++armed;
        waited += std::max(wait, frame);
    }
    EXPECT_EQ(swell.value(), 1.02);
    EXPECT_LT(armed, 1.1 * 60 / 2);  // fewer than half the frames of a steady 60 a second
    EXPECT_GT(armed, 10);            // yet one for about every thousandth it moved

    // A value with a slower rate of its own waits at least that long between frames.
    KeyframePlayer spin(0, animator);
    spin.setFrameInterval(1.0 / 30);
    spin.play(KeyframeTrack(0, {Keyframe::cubic(360, 0.9), Keyframe::cubic(0, 0)}));
    EXPECT_NEAR(waitAfterTick(), 1.0 / 30, 1e-9);
    // Another value moving fast brings the frames back to 60 a second.
    fast.animate(0, Animation::easeInOut(0.2));
    EXPECT_NEAR(waitAfterTick(), everyFrame, 1e-9);
}

TEST_F(AnimatorTest, ItsOwnTimerDrivesTheFramesAndStopsAfterTheLast) {
    Animated<QPointF> point(QPointF(0, 0), animator);
    Counter changes(point);
    point.animate(QPointF(10, 20), Animation::linear(1));
    time += 0.5;
    ASSERT_TRUE(testing::runUntil([&] { return changes.count > 0; }));
    EXPECT_EQ(point.value(), QPointF(5, 10));
    time += 1;
    ASSERT_TRUE(testing::runUntil([&] { return !animator.isRunning(); }));
    EXPECT_EQ(point.value(), QPointF(10, 20));
}

TEST_F(AnimatorTest, ObserversHearOnlyOfFramesThatChangedTheirValue) {
    Animated<double> names(0, animator);
    Counter changes(names);
    int frames = 0;
    QObject::connect(&animator, &Animator::frame, [&] { ++frames; });
    names.animate(1, Animation::easeOut(0.18).delayed(0.07));
    EXPECT_TRUE(animator.isRunning());
    for (int i = 0; i < 4; ++i) {  // within the delay
        time += frame;
        animator.tick();
    }
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(names.value(), 0);
    time += 0.1;
    animator.tick();
    EXPECT_EQ(changes.count, 1);
    EXPECT_GT(names.value(), 0.5);
}

TEST_F(AnimatorTest, SwitchedOffEverythingArrivesAtOnce) {
    Animator off(Environment{{"PIROK_ANIMATIONS", "0"}});
    EXPECT_FALSE(off.isEnabled());
    EXPECT_TRUE(Animator(Environment{}).isEnabled());

    Animated<double> value(0, off);
    Counter changes(value);
    value.animate(5, Animation::spring(0.38, 0.72).delayed(1));
    EXPECT_EQ(value.value(), 5);
    EXPECT_EQ(changes.count, 1);

    KeyframePlayer player(0, off);
    Counter played(player);
    player.play(KeyframeTrack(0, {Keyframe::cubic(2, 0.2), Keyframe::cubic(3, 0.4)}));
    EXPECT_EQ(player.value(), 3);
    EXPECT_EQ(played.count, 1);

    AnimatedPresence card(Transition::fade().animated(Animation::easeOut(0.2), Animation::easeIn(0.2)), true, off);
    card.setPresent(false);
    EXPECT_FALSE(card.isVisible());
    EXPECT_EQ(card.opacity(), 0);
    card.setPresent(true);
    EXPECT_EQ(card.look(), TransitionLook::present);

    EXPECT_FALSE(off.isRunning());
}

TEST_F(AnimatorTest, ValuesMayGoWhileTheyMove) {
    auto a = std::make_unique<Animated<double>>(0, animator);
    auto b = std::make_unique<Animated<double>>(0, animator);
    Animated<double> c(0, animator);
    // While a frame tells its observers, one of them deletes another value of the same frame.
    QObject::connect(a.get(), &AnimatedBase::changed, [&] { b.reset(); });
    a->animate(1, Animation::linear(0.5));
    b->animate(1, Animation::linear(0.5));
    c.animate(1, Animation::linear(0.2));
    time += frame;
    animator.tick();
    EXPECT_FALSE(b);
    EXPECT_EQ(animator.movingCount(), 2u);
    a.reset();
    EXPECT_EQ(animator.movingCount(), 1u);
    runToRest();
    EXPECT_EQ(c.value(), 1);

    // An animator that goes first leaves its values settled where they were.
    auto own = std::make_unique<Animator>([this] { return time; }, true);
    Animated<double> orphan(0, *own);
    orphan.animate(1, Animation::linear(1));
    own.reset();
    EXPECT_FALSE(orphan.isMoving());
    orphan.animate(2, Animation::linear(1));
    EXPECT_EQ(orphan.value(), 2);
}

// An observer that runs the event loop (a menu, a dialog) may see the timer fire within a frame:
// that inner frame does nothing, and the outer one still tells every observer.
TEST_F(AnimatorTest, AFrameWithinAFrameDoesNothing) {
    Animated<double> a(0, animator), b(0, animator);
    QObject::connect(&a, &AnimatedBase::changed, [&] { animator.tick(); });
    Counter heard(b);
    a.animate(1, Animation::linear(0.1));
    b.animate(1, Animation::linear(0.1));
    const int frames = runToRest();
    EXPECT_EQ(heard.count, frames);
    EXPECT_EQ(b.value(), 1);
}

TEST_F(AnimatorTest, ASettledValueMovesAgainFromItsOwnObserver) {
    Animated<double> bounce(0, animator);
    int legs = 0;
    QObject::connect(&bounce, &AnimatedBase::changed, [&] {
        if (!bounce.isMoving() && legs++ == 0) bounce.animate(0, Animation::linear(0.1));
    });
    bounce.animate(1, Animation::linear(0.1));
    runToRest();
    EXPECT_EQ(legs, 2);
    EXPECT_EQ(bounce.value(), 0);
    EXPECT_FALSE(animator.isRunning());
}

TEST_F(AnimatorTest, ColoursSizesAndPointsMoveComponentByComponent) {
    Animated<QColor> glow(QColor(255, 0, 0, 0), animator);  // clear
    Animated<QSizeF> size(QSizeF(54, 102), animator);
    glow.animate(QColor(255, 0, 0), Animation::linear(1));
    size.animate(QSizeF(110, 300), Animation::linear(1));
    time += 0.5;
    animator.tick();
    EXPECT_NEAR(glow.value().redF(), 1, 1e-3);  // red all the way, not a darker red
    EXPECT_NEAR(glow.value().greenF(), 0, 1e-3);
    EXPECT_NEAR(glow.value().alphaF(), 0.5, 1e-3);
    EXPECT_EQ(size.value(), QSizeF(82, 201));

    // From white to clear: still white while it fades.
    Animated<QColor> fade(QColor(Qt::white), animator);
    fade.animate(QColor(0, 0, 0, 0), Animation::linear(1));
    time += 0.75;
    animator.tick();
    EXPECT_NEAR(fade.value().redF(), 1, 1e-3);
    EXPECT_NEAR(fade.value().alphaF(), 0.25, 1e-3);
    // The more opaque end weighs more: halfway from opaque red to half-clear blue is two parts
    // red to one part blue.
    Animated<QColor> tint(QColor(255, 0, 0), animator);
    tint.animate(QColor::fromRgbF(0, 0, 1, 0.5), Animation::linear(1));
    time += 0.5;
    animator.tick();
    EXPECT_NEAR(tint.value().redF(), 2.0 / 3, 1e-3);
    EXPECT_NEAR(tint.value().blueF(), 1.0 / 3, 1e-3);
    EXPECT_NEAR(tint.value().alphaF(), 0.75, 1e-3);
    // A spring's overshoot stays within the colour's range.
    EXPECT_EQ(Components<QColor>::make({1.2, -0.1, 0.5, 1.1}), QColor::fromRgbF(1, 0, 0.5f, 1));
}

TEST_F(AnimatorTest, KeyframesReplayFromTheirStartOnEachPlay) {
    KeyframePlayer pulse(1, animator);
    const KeyframeTrack waiting(1, {Keyframe::cubic(1.3, 0.2), Keyframe::cubic(1.0, 0.45)});
    const double start = time;
    pulse.play(waiting);
    EXPECT_EQ(pulse.value(), 1);
    EXPECT_TRUE(animator.isRunning());
    time = start + 0.2;
    animator.tick();
    EXPECT_NEAR(pulse.value(), 1.3, 1e-12);
    time = start + 0.3;
    animator.tick();
    const double halfway = pulse.value();
    EXPECT_GT(halfway, 1);
    EXPECT_LT(halfway, 1.3);
    // The trigger changed again: from the start once more.
    pulse.play(waiting);
    EXPECT_EQ(pulse.value(), 1);
    time += 0.2;
    animator.tick();
    EXPECT_NEAR(pulse.value(), 1.3, 1e-12);
    time += 0.45;
    animator.tick();
    EXPECT_EQ(pulse.value(), 1);
    EXPECT_FALSE(animator.isRunning());

    // A closing spring comes to rest exactly on the track's end.
    KeyframePlayer shake(0, animator);
    std::vector<Keyframe> keys;
    for (const auto& [offset, duration] : {std::pair{3.5, 0.05}, {-3.5, 0.07}, {1.75, 0.07}, {0.0, 0.12}}) {
        keys.push_back(Keyframe::springing(offset, duration, Spring::withBounce(0.5, 0)));
    }
    shake.play(KeyframeTrack(0, keys));
    time += 0.31;
    animator.tick();
    EXPECT_NE(shake.value(), 0);
    runToRest();
    EXPECT_EQ(shake.value(), 0);

    // A track without keys leaves the value where it rests.
    KeyframePlayer glow(0, animator);
    Counter changes(glow);
    glow.play(KeyframeTrack(0));
    EXPECT_FALSE(animator.isRunning());
    EXPECT_EQ(changes.count, 0);
}

// A value taken at whole frames passes through the values of its whole frame intervals from its
// movement's start, however early or late its frames come, and the timer waits for the first of
// them that moves; a value taken as its frames come takes the animator's next frame.
TEST_F(AnimatorTest, AtWholeFramesAMovementTakesTheSameValuesHoweverItsFramesCome) {
    const double interval = 1.0 / 30;
    double exact = time;
    Animator onTime{[&exact] { return exact; }, true};
    Animated<double> late(0, animator), reference(0, onTime);
    for (Animated<double>* value : {&late, &reference}) {
        value->setFrameInterval(interval);
        value->setWholeFrames(true);
    }
    const double start = time;
    late.animate(10, Animation::easeInOut(0.3));
    reference.animate(10, Animation::easeInOut(0.3));
    EXPECT_NEAR(*animator.nextFrame(), start + interval, 1e-9);
    ASSERT_TRUE(animator.timerWait());
    EXPECT_EQ(animator.timerWait()->count(), 33);
    // Frames 0.4 frame late, 0.3 early, on time, 0.45 late: each takes its nearest whole frame.
    const std::vector<double> offsets{0.4, -0.3, 0, 0.45, 0.2, -0.1, 0.3, 0, 0.1, 0};
    for (std::size_t k = 1; k <= offsets.size(); ++k) {
        time = start + (static_cast<double>(k) + offsets[k - 1]) * interval;
        animator.tick();
        exact = start + static_cast<double>(k) * interval;
        onTime.tick();
        EXPECT_DOUBLE_EQ(late.value(), reference.value()) << "frame " << k;
    }
    EXPECT_EQ(late.value(), 10);

    // Taken as they come: the next frame is the animator's, and the value the frame's own.
    Animated<double> plain(0, animator);
    plain.setFrameInterval(interval);
    plain.animate(10, Animation::linear(1));
    EXPECT_EQ(animator.timerWait(), Animator::frameInterval);
    time += 0.05;
    animator.tick();
    EXPECT_NEAR(plain.value(), 0.5, 1e-9);
}

// The detail card's way of coming in beside a bar on the right edge: from 8 points towards the
// bar, scaled from 0.96 about its side facing the bar, fading in; out by scaling to 0.98.
Transition cardOnTheRight() {
    Transition t;
    t.insertion = {0, 0.96, 8, 0};
    t.removal = {0, 0.98, 0, 0};
    t.anchor = UnitPoint::trailing;
    return t.animated(Animation::spring(0.26, 1), Animation::easeIn(0.14));
}

TEST_F(AnimatorTest, APresenceComesInAndGoesOutWithItsTransition) {
    AnimatedPresence card(cardOnTheRight(), false, animator);
    int changes = 0;
    QObject::connect(&card, &AnimatedPresence::changed, [&] { ++changes; });
    EXPECT_FALSE(card.isVisible());

    card.setPresent(true);
    EXPECT_TRUE(card.isVisible());
    EXPECT_EQ(card.look(), (TransitionLook{0, 0.96, 8, 0}));
    EXPECT_EQ(changes, 1);
    const QRectF bounds(10, 20, 100, 50);
    // Scaled about the middle of its right side, then moved: that point only moves.
    EXPECT_EQ(card.transform(bounds).map(QPointF(110, 45)), QPointF(118, 45));
    EXPECT_EQ(card.transform(bounds).map(QPointF(10, 20)), QPointF(22, 21));
    runToRest();
    EXPECT_EQ(card.look(), TransitionLook::present);
    EXPECT_TRUE(card.transform(bounds).isIdentity());

    card.setPresent(false);
    EXPECT_TRUE(card.isVisible());
    time += 0.07;
    animator.tick();
    EXPECT_GT(card.opacity(), 0.5);  // an ease-in: slow at first
    EXPECT_LT(card.look().scale, 1);
    const int before = changes;
    runToRest();
    EXPECT_FALSE(card.isVisible());
    EXPECT_EQ(card.look(), (TransitionLook{0, 0.98, 0, 0}));
    EXPECT_GT(changes, before);  // the last notice says it is gone
}

TEST_F(AnimatorTest, APresenceTakenAwayWhileComingInTurnsBackFromWhereItIs) {
    AnimatedPresence card(cardOnTheRight(), false, animator);
    card.setPresent(true);
    time += 0.05;
    animator.tick();
    const TransitionLook midway = card.look();
    ASSERT_GT(midway.opacity, 0.2);
    ASSERT_LT(midway.opacity, 0.9);
    card.setPresent(false);
    EXPECT_EQ(card.look(), midway);  // no jump to either end
    time += frame;
    animator.tick();
    EXPECT_LT(std::abs(card.look().offsetX - midway.offsetX), 1);
    runToRest();
    EXPECT_FALSE(card.isVisible());

    // Back again while on its way out: it turns from where it is, too.
    card.setPresent(true);
    runToRest();
    card.setPresent(false);
    time += 0.07;
    animator.tick();
    const TransitionLook leaving = card.look();
    card.setPresent(true);
    EXPECT_EQ(card.look(), leaving);
    runToRest();
    EXPECT_EQ(card.look(), TransitionLook::present);

    // Its own animation wins over the change's.
    card.setPresent(false);
    runToRest();
    card.setPresent(true, Animation::linear(5));
    time += 0.6;
    animator.tick();
    EXPECT_EQ(card.look(), TransitionLook::present);  // on its spring, not on five seconds

    // A banner that drops in from above, growing from its top edge.
    Transition drop;
    drop.insertion = {0, 0.5, 0, -10};
    drop.anchor = UnitPoint::top;
    AnimatedPresence banner(drop, false, animator);
    banner.setPresent(true, Animation::linear(1));
    EXPECT_EQ(banner.transform(QRectF(0, 0, 100, 40)).map(QPointF(50, 0)), QPointF(50, -10));
    EXPECT_EQ(banner.transform(QRectF(0, 0, 100, 40)).map(QPointF(0, 40)), QPointF(25, 10));
    // Gone at once, with nothing to fade: its observers still hear that it went.
    Transition plain;
    plain.removal = TransitionLook::present;
    AnimatedPresence note(plain, true, animator);
    int notices = 0;
    QObject::connect(&note, &AnimatedPresence::changed, [&] { ++notices; });
    note.setPresent(false);
    EXPECT_FALSE(note.isVisible());
    EXPECT_EQ(notices, 1);

    // Without animations of its own it takes the change's, or none.
    AnimatedPresence chip(Transition::fadeAndScale(0.92), false, animator);
    chip.setPresent(true, Animation::spring(0.2, 1));
    EXPECT_TRUE(chip.look().scale < 1 && animator.isRunning());
    runToRest();
    chip.setPresent(false);
    EXPECT_FALSE(chip.isVisible());
    EXPECT_EQ(chip.look(), (TransitionLook{0, 0.92, 0, 0}));
}

}  // namespace
}  // namespace pirok
