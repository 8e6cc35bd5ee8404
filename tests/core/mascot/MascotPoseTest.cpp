#include "core/mascot/MascotPose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace pirok;

TEST(MascotPose, RestingPoses) {
    struct Case {
        Phase phase;
        MascotPose pose;
    };
    const Case cases[] = {
        {Phase::idle, {0, 0, 1.0, 0, 1, 1, 0, 0.85}},           {Phase::working, {0, 0, 0.92, 0.34, 1, 1, 0, 0.3}},
        {Phase::waiting, {0, 0, 1.28, 0, 1.03, 1.04, 0, 1.0}},  {Phase::review, {0, 0, 1.02, 0.12, 1, 1, 9, 0.6}},
        {Phase::failed, {0, 0, 0.55, 0.5, 1.07, 0.9, 0, 0.45}},
    };
    for (const auto& c : cases) EXPECT_EQ(MascotPose::resting(c.phase), c.pose) << rawValue(c.phase);
    EXPECT_EQ(MascotPose::catching, (MascotPose{0, 0, 1.42, 0, 0.97, 1.06, 0, 1}));
    // Equal only when every field is.
    MascotPose p = MascotPose::resting(Phase::idle);
    p.gazeMix += 1e-12;
    EXPECT_NE(p, MascotPose::resting(Phase::idle));
}

TEST(MascotPose, GazeAndCatching) {
    // gazeMix 1 looks exactly at the gaze; 0.3 a third of the way.
    const MascotPose waiting = MascotPose::resting(Phase::waiting).blending({0.5, -0.5});
    EXPECT_EQ(waiting.yaw, 0.5);
    EXPECT_EQ(waiting.pitch, -0.5);
    const MascotPose working = MascotPose::resting(Phase::working).blending({0.5, -0.5});
    EXPECT_DOUBLE_EQ(working.yaw, 0.15);
    EXPECT_DOUBLE_EQ(working.pitch, -0.15);
    // The other six fields stay.
    MascotPose expected = MascotPose::resting(Phase::working);
    expected.yaw = working.yaw;
    expected.pitch = working.pitch;
    EXPECT_EQ(working, expected);
    // From a pose that already looks somewhere.
    const MascotPose off{0.4, 0.2, 1, 0, 1, 1, 0, 0.5};
    EXPECT_DOUBLE_EQ(off.blending({-0.4, 0}).yaw, 0);
    EXPECT_DOUBLE_EQ(off.blending({-0.4, 0}).pitch, 0.1);
    EXPECT_EQ(MascotPose({0.4, 0.2, 1, 0, 1, 1, 0, 0}).blending({1, 1}).yaw, 0.4);

    EXPECT_EQ(MascotPose::drawn(working, std::nullopt), working);
    EXPECT_EQ(MascotPose::drawn(working, Size{0, 0}), MascotPose::catching);
    MascotPose looking = MascotPose::catching;
    looking.yaw = 0.3;
    looking.pitch = -0.2;
    EXPECT_EQ(MascotPose::drawn(MascotPose::resting(Phase::failed), Size{0.3, -0.2}), looking);
}

TEST(MascotPose, SharedTransition) {
    ASSERT_TRUE(MascotPose::transition.asSpring());
    EXPECT_EQ(*MascotPose::transition.asSpring(), (Spring{0.38, 0.72}));
    EXPECT_EQ(MascotPose::transition.delay(), 0);
    EXPECT_EQ(MascotPose::transitionDuration, 0.4);
    // Poses move component by component.
    const MascotPose halfway = blend(MascotPose::resting(Phase::idle), MascotPose::resting(Phase::review), 0.5);
    EXPECT_DOUBLE_EQ(halfway.tilt, 4.5);
    EXPECT_DOUBLE_EQ(halfway.eyeOpen, 1.01);
    EXPECT_DOUBLE_EQ(halfway.gazeMix, 0.725);
}

TEST(MascotBody, EyesAtSize34) {
    // Idle: each eye 4.42 × 10.2, 5.44 apart, the row centred on the face.
    const auto idle = MascotBody::layout(MascotPose::resting(Phase::idle), 34);
    EXPECT_DOUBLE_EQ(idle.side, 34);
    EXPECT_DOUBLE_EQ(idle.cornerRadius, 10.2);
    EXPECT_DOUBLE_EQ(idle.left.width, 4.42);
    EXPECT_DOUBLE_EQ(idle.left.height, 10.2);
    EXPECT_DOUBLE_EQ(idle.right.width, 4.42);
    EXPECT_DOUBLE_EQ(idle.right.height, 10.2);
    EXPECT_DOUBLE_EQ((idle.right.centre.x - idle.right.width / 2) - (idle.left.centre.x + idle.left.width / 2), 5.44);
    EXPECT_DOUBLE_EQ((idle.left.centre.x + idle.right.centre.x) / 2, 17);
    EXPECT_DOUBLE_EQ(idle.left.centre.y, 17);
    EXPECT_EQ(idle.tilt, 0);

    // A blink keeps 35 % of the width: 1.547 rather than 0.816.
    MascotPose blink = MascotPose::resting(Phase::idle);
    blink.eyeOpen = 0.08;
    EXPECT_NEAR(MascotBody::layout(blink, 34).left.height, 1.547, 1e-12);

    // Squint flattens and lowers: working (open 0.92, squint 0.34).
    const auto working = MascotBody::layout(MascotPose::resting(Phase::working), 34);
    EXPECT_DOUBLE_EQ(working.left.height, 34 * 0.3 * 0.92 * (1 - 0.55 * 0.34));
    EXPECT_DOUBLE_EQ(working.left.centre.y, 17 + 34 * 0.34 * 0.04);

    // Review leans 9 degrees; failed is squashed.
    EXPECT_EQ(MascotBody::layout(MascotPose::resting(Phase::review), 34).tilt, 9);
    const auto failed = MascotBody::layout(MascotPose::resting(Phase::failed), 34);
    EXPECT_EQ(failed.scaleX, 1.07);
    EXPECT_EQ(failed.scaleY, 0.9);
}

TEST(MascotBody, LookingSidewaysNarrowsTheNearEye) {
    MascotPose right = MascotPose::resting(Phase::idle);
    right.yaw = 1;
    const auto r = MascotBody::layout(right, 34);
    EXPECT_DOUBLE_EQ(r.right.width, 4.42 * 0.58);
    EXPECT_DOUBLE_EQ(r.left.width, 4.42);
    // The row moves 0.11 of the side to the right; the gap stays.
    const double rowLeft = r.left.centre.x - r.left.width / 2;
    const double rowRight = r.right.centre.x + r.right.width / 2;
    EXPECT_DOUBLE_EQ((rowLeft + rowRight) / 2, 17 + 34 * 0.11);
    EXPECT_DOUBLE_EQ(rowRight - rowLeft, 4.42 + 5.44 + 4.42 * 0.58);

    MascotPose left = right;
    left.yaw = -1;
    left.pitch = 1;
    const auto l = MascotBody::layout(left, 34);
    EXPECT_DOUBLE_EQ(l.left.width, 4.42 * 0.58);
    EXPECT_DOUBLE_EQ(l.right.width, 4.42);
    EXPECT_DOUBLE_EQ(l.left.centre.y, 17 + 34 * 0.08);
}

// How far the drawing moves between two poses at size 34: the corners of the face's square and
// of the eyes' boxes, scaled and turned as painted.
TEST(MascotBody, DrawnDistanceIsTheLongestMoveOfACorner) {
    const MascotPose rest = MascotPose::resting(Phase::idle);
    auto with = [&](auto change) {
        MascotPose p = rest;
        change(p);
        return p;
    };
    const double lean = 2 * std::hypot(17.0, 17.0) * std::sin(4.5 * std::numbers::pi / 180);
    const struct {
        const char* what;
        MascotPose to;
        double distance;
    } cases[] = {
        {"the same pose", rest, 0},
        // The swell: the face's corners move 0.34 along both axes.
        {"swell by 1.02", with([](MascotPose& p) { p.scaleX = p.scaleY = 1.02; }), 0.34 * std::numbers::sqrt2},
        // Flattened: the face's top and bottom move 1.7 points each, its sides stay.
        {"flatten to 0.9", with([](MascotPose& p) { p.scaleY = 0.9; }), 1.7},
        // A blink: the eyes' tops and bottoms close from 10.2 to 1.547 high.
        {"blink", with([](MascotPose& p) { p.eyeOpen = 0.08; }), (10.2 - 1.547) / 2},
        // A lean of 9 degrees sweeps the face's corners, 24 points out, along their chord.
        {"lean by 9 degrees", with([](MascotPose& p) { p.tilt = 9; }), lean},
        // A look to the right: the row moves 3.74 and the right eye narrows to 58 %.
        {"look right", with([](MascotPose& p) { p.yaw = 1; }), 3.74 + 4.42 * 0.42 / 2},
    };
    for (const auto& c : cases) {
        const auto a = MascotBody::layout(rest, 34), b = MascotBody::layout(c.to, 34);
        EXPECT_NEAR(MascotBody::drawnDistance(a, b), c.distance, 1e-9) << c.what;
        EXPECT_NEAR(MascotBody::drawnDistance(b, a), c.distance, 1e-9) << c.what;
    }
    // Changes add up along a corner: a swell of a leaning mascot moves further than the swell alone.
    MascotPose leaning = with([](MascotPose& p) { p.tilt = 9; });
    MascotPose leaningSwell = leaning;
    leaningSwell.scaleX = leaningSwell.scaleY = 1.02;
    EXPECT_NEAR(MascotBody::drawnDistance(MascotBody::layout(leaning, 34), MascotBody::layout(leaningSwell, 34)),
                0.34 * std::numbers::sqrt2, 1e-9);  // a turn carries the corners, it does not move them apart
    EXPECT_GT(MascotBody::drawnDistance(MascotBody::layout(rest, 34), MascotBody::layout(leaningSwell, 34)), lean);
}
