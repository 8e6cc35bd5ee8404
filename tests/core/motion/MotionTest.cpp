/*
 * Drives one value, or a small vector of them, through successive retargets and checks position,
 * velocity, target and rest at chosen times. Time is passed in as plain seconds, so no clock is
 * involved and a motion can be asked about later or earlier moments freely. A retarget takes over
 * the position and velocity of the movement under way, a delay lets that movement run on until it
 * ends, and advance reports whether more frames are needed. The last tests cover comparing
 * animations and switching them off through the environment.
 */
#include "core/motion/Motion.h"

#include <gtest/gtest.h>

#include <vector>

namespace pirok {
namespace {

using Scalar = Motion<1>;

double at(const Scalar& m, double t) { return m.value(t)[0]; }
double speed(const Scalar& m, double t) { return m.velocity(t)[0]; }

TEST(Motion, RetargetingMidFlightKeepsTheVelocity) {
    struct Case {
        const char* name;
        Animation first;
    };
    for (const Case& c : std::vector<Case>{
             {"spring", Animation::spring(0.38, 0.72)},
             {"critical spring", Animation::spring(0.24, 1)},
             {"ease-out", Animation::easeOut(0.5)},
         }) {
        SCOPED_TRACE(c.name);
        Scalar m({0});
        m.retarget({100}, c.first, 0);
        // Both readings must come before the second retarget, which replaces the movement they
        // describe.
        const double before = speed(m, 0.1), where = at(m, 0.1);
        // Makes sure the value is really moving, since a velocity near zero would make the
        // comparison below say nothing.
        ASSERT_GT(before, 50);
        m.retarget({-100}, Animation::spring(0.38, 0.72), 0.1);
        EXPECT_NEAR(speed(m, 0.1), before, 1e-9);
        EXPECT_NEAR(at(m, 0.1), where, 1e-9);
        EXPECT_GT(at(m, 0.11), where);  // still carried on towards the old target for a moment
        EXPECT_EQ(m.target()[0], -100);
        EXPECT_NEAR(at(m, 5), -100, 1e-3);
    }
}

TEST(Motion, EachComponentKeepsItsOwnVelocity) {
    Motion<2> m({0, 10});
    m.retarget({10, 0}, Animation::spring(0.3, 1), 0);
    const auto before = m.velocity(0.05);
    // The first component keeps its target of 10 while the second is sent back to 10 on its way
    // down to 0. Their velocities have opposite signs, so mixing them up would show.
    m.retarget({10, 10}, Animation::spring(0.3, 1), 0.05);
    const auto after = m.velocity(0.05);
    EXPECT_NEAR(after[0], before[0], 1e-9);
    EXPECT_NEAR(after[1], before[1], 1e-9);
    EXPECT_GT(after[0], 0);
    EXPECT_LT(after[1], 0);
}

TEST(Motion, TimedMovementWaitsForItsDelayAndLastsItsDuration) {
    Scalar m({0});
    m.retarget({10}, Animation::easeOut(0.18).delayed(0.07), 0);
    EXPECT_EQ(at(m, 0.03), 0);
    EXPECT_EQ(at(m, 0.07), 0);
    // The curve starts when the delay ends at 0.07; 0.09 s later half of the 0.18 s has passed, so
    // the value is 10 times the progress at 0.5.
    EXPECT_NEAR(at(m, 0.07 + 0.09), 10 * TimingCurve::easeOut.progress(0.5), 1e-9);
    // A curve's slope is per fraction of its duration; dividing by 0.18 turns it into a speed per
    // second.
    EXPECT_NEAR(speed(m, 0.07), 10 * TimingCurve::easeOut.slope(0) / 0.18, 1e-6);
    EXPECT_FALSE(m.isSettled(0.2499));
    EXPECT_TRUE(m.isSettled(0.25));
    EXPECT_EQ(at(m, 0.25), 10);
    EXPECT_EQ(speed(m, 0.3), 0);
}

TEST(Motion, WhileADelayRunsTheMovementBeforeCarriesOn) {
    Scalar alone({0});
    alone.retarget({100}, Animation::spring(0.24, 1), 0);
    // The copy shares the spring's past, so the untouched original shows where the value would be
    // without the second retarget.
    Scalar m = alone;
    // Given at 0.02 with a delay of 0.07, the ease-in runs from 0.09 to 0.19.
    m.retarget({0}, Animation::easeIn(0.1).delayed(0.07), 0.02);
    EXPECT_EQ(m.target()[0], 0);
    EXPECT_EQ(at(m, 0.05), at(alone, 0.05));
    EXPECT_EQ(at(m, 0.09), at(alone, 0.09));  // the ease-in starts from here
    EXPECT_LT(at(m, 0.15), at(m, 0.09));
    EXPECT_EQ(at(m, 0.19), 0);
    // A later word replaces a movement still waiting for its delay.
    Scalar replaced = alone;
    replaced.retarget({0}, Animation::easeIn(0.1).delayed(0.07), 0.02);
    // This arrives at 0.04, before the waiting ease-in would begin at 0.09. The linear movement
    // ends at 0.14, and the value still being 50 at 1 shows that the ease-in never ran.
    replaced.retarget({50}, Animation::linear(0.1), 0.04);
    EXPECT_EQ(replaced.target()[0], 50);
    EXPECT_EQ(at(replaced, 0.14), 50);
    EXPECT_EQ(at(replaced, 1), 50);
}

// The movement that moves the value at a time began at its own start: the one before while a
// delay runs, the delayed one from the end of its delay on.
TEST(Motion, TheStartIsThatOfTheMovementUnderWay) {
    Scalar m({0});
    m.retarget({100}, Animation::spring(0.24, 1), 0.5);
    EXPECT_EQ(m.start(0.6), 0.5);
    m.retarget({0}, Animation::easeIn(0.1).delayed(0.07), 0.52);
    EXPECT_EQ(m.start(0.58), 0.5);
    // The delayed movement begins at 0.59, so 0.58 still belongs to the spring and 0.6 no longer
    // does.
    EXPECT_EQ(m.start(0.6), 0.52 + 0.07);
    EXPECT_EQ(m.start(2), 0.52 + 0.07);
}

TEST(Motion, AdvanceComesToRestExactlyOnTheTarget) {
    Scalar m({0}, 1e-3);
    m.retarget({1}, Animation::spring(0.38, 0.72), 0);
    // True means that the value is still moving and another frame is needed.
    EXPECT_TRUE(m.advance(0.5));
    EXPECT_NE(at(m, 0.5), 1);
    double t = 0.5;
    Scalar::Vector last;
    while (m.advance(t, last)) t += 1.0 / 60;
    EXPECT_LT(t, 1.2);
    EXPECT_EQ(last[0], 1);  // the frame that comes to rest shows the target itself
    EXPECT_EQ(at(m, t), 1);
    EXPECT_EQ(speed(m, t), 0);
    EXPECT_TRUE(m.isSettled(t));
    // A delayed movement is something still to come.
    m.retarget({2}, Animation::linear(0.1).delayed(1), t);
    EXPECT_FALSE(m.isSettled(t));
    EXPECT_TRUE(m.advance(t + 0.5));
    // The delay ends at t + 1 and the movement at t + 1.1, so this is halfway through and the next
    // call is past the end.
    EXPECT_TRUE(m.advance(t + 1.05));
    EXPECT_FALSE(m.advance(t + 1.2));
    EXPECT_EQ(at(m, t + 1.2), 2);
}

TEST(Motion, InstantAnimationsAndJumpsArriveAtOnce) {
    // A spring without response and a timed curve of zero or negative duration have no time to
    // move in, so the value is at its target at the very moment of the retarget.
    for (const Animation& a : {Animation::spring(0, 1), Animation::easeInOut(0), Animation::linear(-1)}) {
        Scalar m({0});
        m.retarget({5}, a, 1);
        EXPECT_EQ(at(m, 1), 5);
        EXPECT_FALSE(m.advance(1));
    }
    Scalar delayed({0});
    delayed.retarget({5}, Animation::easeInOut(0).delayed(0.5), 1);
    // A delay is honoured even when the movement itself takes no time: the value waits until 1 +
    // 0.5 and then switches.
    EXPECT_EQ(at(delayed, 1.4), 0);
    EXPECT_EQ(at(delayed, 1.5), 5);
    delayed.jump({7});
    EXPECT_EQ(at(delayed, 2), 7);
    EXPECT_EQ(delayed.target()[0], 7);
    EXPECT_TRUE(delayed.isSettled(1));
}

TEST(Motion, AnimationsAreComparedFieldByField) {
    EXPECT_EQ(Animation::spring(0.38, 0.72), Animation::spring(Spring{0.38, 0.72}));
    EXPECT_NE(Animation::spring(0.38, 0.72), Animation::spring(0.38, 0.7));
    EXPECT_NE(Animation::easeIn(0.1), Animation::easeOut(0.1));
    EXPECT_NE(Animation::easeIn(0.1), Animation::easeIn(0.1).delayed(0.05));
    // A negative delay counts as none, so the two compare equal.
    EXPECT_EQ(Animation::easeIn(0.1).delayed(-1), Animation::easeIn(0.1));
}

TEST(Motion, AnimationsAreSwitchedOffByTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        bool enabled;
    };
    // Only a single 0, with white space around it ignored, switches animations off; an unset or
    // empty variable and even 00 leave them on.
    for (const Case& c : std::vector<Case>{
             {std::nullopt, true}, {"0", false}, {" 0\n", false}, {"1", true}, {"", true}, {"00", true}}) {
        Environment environment;
        if (c.value) environment["PIROK_ANIMATIONS"] = *c.value;
        EXPECT_EQ(animationsEnabled(environment), c.enabled) << c.value.value_or("(unset)");
    }
}

}  // namespace
}  // namespace pirok
