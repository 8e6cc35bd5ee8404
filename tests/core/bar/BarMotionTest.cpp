/*
 * Pins the numbers behind the bar's animations and transitions, so a changed duration, curve or
 * offset fails here by name. One table checks the named animations field by field, and a Motion
 * driven from 54 to 199 then checks how the body spring behaves over time. The last two tests
 * compare the transitions edge by edge: left has its own anchor, and the other edges share the
 * right-hand form.
 */
#include "core/bar/BarMotion.h"

#include "core/motion/Motion.h"

#include <gtest/gtest.h>

using namespace pirok;

namespace {

// One row type serves both kinds of animation: spring decides which fields are read, and the
// unused ones hold 0 or {} and are never compared.
struct Expected {
    const char* name;
    Animation animation;
    bool spring;
    double responseOrDuration;
    double damping;     // springs only
    TimingCurve curve;  // timed only
    double delay;
};

}  // namespace

TEST(BarMotion, NamedAnimations) {
    const Expected cases[] = {
        {"body", BarMotion::body, true, 0.24, 1.0, {}, 0},
        {"namesIn", BarMotion::namesIn, false, 0.18, 0, TimingCurve::easeOut, 0.07},
        {"namesOut", BarMotion::namesOut, false, 0.1, 0, TimingCurve::easeIn, 0},
        {"length", BarMotion::length, false, 0.22, 0, TimingCurve::easeOut, 0},
        {"cardIn", BarMotion::cardIn, true, 0.26, 1.0, {}, 0},
        {"cardOut", BarMotion::cardOut, false, 0.14, 0, TimingCurve::easeIn, 0},
        {"cardContent", BarMotion::cardContent, false, 0.16, 0, TimingCurve::easeOut, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.animation.delay(), c.delay) << c.name;
        if (c.spring) {
            // ASSERT, because the next line dereferences the pointer; a wrong kind ends the test
            // here and leaves the later rows unchecked.
            ASSERT_NE(c.animation.asSpring(), nullptr) << c.name;
            EXPECT_EQ(*c.animation.asSpring(), (Spring{c.responseOrDuration, c.damping})) << c.name;
        } else {
            ASSERT_NE(c.animation.asTimed(), nullptr) << c.name;
            EXPECT_EQ(c.animation.asTimed()->duration, c.responseOrDuration) << c.name;
            EXPECT_EQ(c.animation.asTimed()->curve, c.curve) << c.name;
        }
    }
}

TEST(BarMotion, TheBarOpensWithoutOvershoot) {
    // Closed 54 wide, opened to 199: the width never passes 199 and is there within 0.5 s.
    Motion<1> width({54});
    width.retarget({199}, BarMotion::body, 0);
    double widest = 0;
    // Samples every 4 ms, so a brief peak is caught too. The body's damping of 1.0 is what keeps
    // the spring from passing its target.
    for (double t = 0; t <= 0.6; t += 0.004) widest = std::max(widest, width.value(t)[0]);
    EXPECT_LE(widest, 199.0);
    // 0.48 s is twice the body's response of 0.24 s. A spring only approaches its target, hence
    // the tolerance.
    EXPECT_NEAR(width.value(0.48)[0], 199, 0.05);
}

TEST(BarMotion, CardTransitionFacesTheBar) {
    const Transition right = BarMotion::cardTransition(BarEdge::right);
    EXPECT_EQ(right.anchor, UnitPoint::trailing);
    EXPECT_EQ(right.insertion, (TransitionLook{0, 0.96, 8, 0}));
    EXPECT_EQ(right.removal, (TransitionLook{0, 0.98, 0, 0}));
    EXPECT_EQ(right.insertionAnimation, BarMotion::cardIn);
    EXPECT_EQ(right.removalAnimation, BarMotion::cardOut);

    const Transition left = BarMotion::cardTransition(BarEdge::left);
    EXPECT_EQ(left.anchor, UnitPoint::leading);
    EXPECT_EQ(left.insertion, (TransitionLook{0, 0.96, -8, 0}));
    // The removal has no sideways offset, so unlike the insertion's 8 and -8 nothing in it changes
    // sign with the edge.
    EXPECT_EQ(left.removal, right.removal);

    // Every edge but left is drawn like the right one.
    EXPECT_EQ(BarMotion::cardTransition(BarEdge::top), right);
    EXPECT_EQ(BarMotion::cardTransition(BarEdge::bottom), right);
}

TEST(BarMotion, RowTransitionGrowsFromItsEdgeSide) {
    // A row comes in and goes growing from 0.6 about the middle of its edge side, and fading; no
    // slide, and the column's own motion carries it.
    const struct {
        BarEdge edge;
        UnitPoint anchor;
    } cases[] = {
        {BarEdge::right, UnitPoint::trailing},
        {BarEdge::left, UnitPoint::leading},
        {BarEdge::top, UnitPoint::trailing},
        {BarEdge::bottom, UnitPoint::trailing},
    };
    for (const auto& c : cases) {
        const Transition t = BarMotion::rowTransition(c.edge);
        EXPECT_EQ(t.anchor, c.anchor) << static_cast<int>(c.edge);
        EXPECT_EQ(t.insertion, (TransitionLook{0, 0.6, 0, 0})) << static_cast<int>(c.edge);
        EXPECT_EQ(t.removal, (TransitionLook{0, 0.6, 0, 0})) << static_cast<int>(c.edge);
        // No animation is set, whereas a card's transition brings cardIn and cardOut.
        EXPECT_FALSE(t.insertionAnimation) << static_cast<int>(c.edge);
        EXPECT_FALSE(t.removalAnimation) << static_cast<int>(c.edge);
    }
}
