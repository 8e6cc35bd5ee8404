/*
 * Checks how a pointer position becomes a gaze. anchor picks the point of the panel the mascot
 * looks from, toward turns the offset from there to the pointer into a direction, and moved tells
 * whether a new gaze differs enough from the old one to count. Y grows downwards, so looking up is
 * a negative height.
 */
#include "core/mascot/Gaze.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace pirok;

TEST(Gaze, TowardsThePointer) {
    const Point a{1000, 200};
    struct Case {
        const char* what;
        Point pointer;
        Size gaze;
    };
    // Beyond one point and up to 520 the gaze has length 1; further out it shrinks as 520 /
    // distance. The offset (-3000, 4000) is 5000 long, so (-0.6, 0.8) is scaled by 0.104. The
    // offset (0.6, 0.6) is only 0.85 long and gives no direction.
    const Case cases[] = {
        {"on the anchor", a, {0, 0}},
        {"within a point", {1000.6, 200.6}, {0, 0}},
        {"just beyond a point", {1001.01, 200}, {1, 0}},
        {"100 above", {1000, 100}, {0, -1}},
        {"100 below", {1000, 300}, {0, 1}},
        {"100 to the left", {900, 200}, {-1, 0}},
        {"at the reach", {1000 + 520, 200}, {1, 0}},
        {"twice the reach to the right", {1000 + 1040, 200}, {0.5, 0}},
        {"far away below and left", {1000 - 3000, 200 + 4000}, {-0.6 * 520 / 5000, 0.8 * 520 / 5000}},
        {"diagonal within reach", {1300, 600}, {0.6, 0.8}},
    };
    for (const auto& c : cases) {
        const auto g = Gaze::toward(c.pointer, a);
        EXPECT_NEAR(g.width, c.gaze.width, 1e-12) << c.what;
        EXPECT_NEAR(g.height, c.gaze.height, 1e-12) << c.what;
    }
    // Comparisons with NaN are false, so a distance check alone could let it through; the result
    // must be a zero gaze.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(Gaze::toward({nan, 0}, a), (Size{0, 0}));
}

// Each axis is compared on its own and must change by more than 0.01: exactly 0.01 on both does
// not count, 0.0101 on one does.
TEST(Gaze, TheDeadBand) {
    const Size at{0.5, -0.5};
    EXPECT_FALSE(Gaze::moved(at, at));
    EXPECT_FALSE(Gaze::moved(at, {0.5099, -0.4901}));
    EXPECT_FALSE(Gaze::moved(at, {0.4901, -0.5099}));
    EXPECT_FALSE(Gaze::moved({0, 0}, {0.01, -0.01}));
    EXPECT_TRUE(Gaze::moved(at, {0.5101, -0.5}));
    EXPECT_TRUE(Gaze::moved(at, {0.5, -0.5101}));
    EXPECT_TRUE(Gaze::moved(at, {0.4899, -0.5}));
}

TEST(Gaze, TheAnchorOnEitherEdge) {
    // A panel 485 wide whose top is at y 100.
    const Rect right{{1280 - 485, 100}, {485, 520}};
    const Rect left{{0, 100}, {485, 520}};
    // The anchor lies 27 in from the bar's edge and 51 below the panel's top: 100 + 51 = 151.
    EXPECT_EQ(Gaze::anchor(right, BarEdge::right), (Point{1280 - 27, 151}));
    EXPECT_EQ(Gaze::anchor(left, BarEdge::left), (Point{27, 151}));
    EXPECT_EQ(Gaze::anchor(right, BarEdge::top), Gaze::anchor(right, BarEdge::right));

    // The same pointer looks right from a left-edge bar and left from a right-edge bar.
    EXPECT_NEAR(Gaze::toward({400, 151}, Gaze::anchor(left, BarEdge::left)).width, 1, 1e-12);
    EXPECT_NEAR(Gaze::toward({1000, 151}, Gaze::anchor(right, BarEdge::right)).width, -1, 1e-12);
    EXPECT_NEAR(Gaze::toward({1280 - 27 - 1040, 151}, Gaze::anchor(right, BarEdge::right)).width, -0.5, 1e-12);
    // Straight below a left-edge mascot.
    const auto below = Gaze::toward({27, 151 + 1040}, Gaze::anchor(left, BarEdge::left));
    EXPECT_NEAR(below.width, 0, 1e-12);
    EXPECT_NEAR(below.height, 0.5, 1e-12);
}
