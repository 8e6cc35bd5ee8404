#include "core/bar/BarZones.h"

#include "core/bar/BarGeometry.h"

#include <gtest/gtest.h>

using namespace pirok;

namespace {

// The right-edge panel of a 1280 × 800 screen, centred on its middle.
constexpr Rect rightFrame{{1280 - 485, 285}, {485, 520}};
constexpr Rect leftFrame{{0, 285}, {485, 520}};

TEST(BarZones, ScreenAndViewPointsAreMeasuredFromTheScreenEdge) {
    struct Case {
        BarEdge edge;
        Rect frame;
        Point screen;
        Point expected;
    };
    const Case cases[] = {
        {BarEdge::right, rightFrame, {1270, 300}, {10, 15}},
        {BarEdge::right, rightFrame, {1280, 285}, {0, 0}},
        {BarEdge::left, leftFrame, {10, 300}, {10, 15}},
        {BarEdge::left, leftFrame, {485, 805}, {485, 520}},
        // Every other edge is taken as the right one.
        {BarEdge::top, rightFrame, {1270, 300}, {10, 15}},
        {BarEdge::bottom, rightFrame, {1270, 300}, {10, 15}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BarZones::fromScreen(c.screen, c.frame, c.edge), c.expected) << rawValue(c.edge);
    }
    // The view's bounds start at its own origin; a bounds origin other than 0 is taken off.
    constexpr Rect bounds{{0, 0}, {485, 520}};
    EXPECT_EQ(BarZones::fromView({475, 40}, bounds, BarEdge::right), (Point{10, 40}));
    EXPECT_EQ(BarZones::fromView({10, 40}, bounds, BarEdge::left), (Point{10, 40}));
    EXPECT_EQ(BarZones::fromView({15, 45}, Rect{{5, 5}, {485, 520}}, BarEdge::left), (Point{10, 40}));
    EXPECT_EQ(BarZones::fromView({480, 45}, Rect{{5, 5}, {485, 520}}, BarEdge::right), (Point{10, 40}));
}

TEST(BarZones, TheMascotZoneHasClosedEnds) {
    struct Case {
        Point p;
        bool inside;
    };
    const Case cases[] = {{{20, 29}, false}, {{20, 30}, true}, {{20, 72}, true},    {{20, 73}, false},
                          {{0, 50}, true},   {{54, 50}, true}, {{54.5, 50}, false}, {{-0.5, 50}, false}};
    for (const auto& c : cases) EXPECT_EQ(BarZones::inMascot(c.p), c.inside) << c.p.x << ", " << c.p.y;
}

TEST(BarZones, TheListZoneEndsWithTheVisibleList) {
    // Three rows: 90 points from y 81; with twenty, seven and a half rows (225 points).
    EXPECT_FALSE(BarZones::inList({20, 80.9}, 110, 3));
    EXPECT_TRUE(BarZones::inList({20, 81}, 110, 3));
    EXPECT_TRUE(BarZones::inList({110, 170.9}, 110, 3));
    EXPECT_FALSE(BarZones::inList({20, 171}, 110, 3));
    EXPECT_FALSE(BarZones::inList({110.5, 100}, 110, 3));
    EXPECT_TRUE(BarZones::inList({150, 305}, 160, 20));
    EXPECT_FALSE(BarZones::inList({150, 306}, 160, 20));
    EXPECT_FALSE(BarZones::inList({20, 81}, 110, 0));
}

TEST(BarZones, TheDrawnBarIsTheClosedStripOrTheOpenBar) {
    EXPECT_TRUE(BarZones::inDrawnBar({54, 102}, false, 160, 102));
    EXPECT_FALSE(BarZones::inDrawnBar({55, 50}, false, 160, 102));
    EXPECT_FALSE(BarZones::inDrawnBar({20, 103}, false, 160, 102));
    EXPECT_TRUE(BarZones::inDrawnBar({160, 300}, true, 160, 300));
    EXPECT_FALSE(BarZones::inDrawnBar({161, 100}, true, 160, 300));
    EXPECT_FALSE(BarZones::inDrawnBar({20, -1}, true, 160, 300));
}

TEST(BarZones, TheRowUnderAPointFollowsTheScrollAndNeedsItsIndicatorInView) {
    // Row i's indicator spans 86 + 30 i to 106 + 30 i before scrolling.
    EXPECT_EQ(BarZones::rowAt({30, 81}, 110, 3, 0), 0);
    EXPECT_EQ(BarZones::rowAt({30, 110.9}, 110, 3, 0), 0);
    EXPECT_EQ(BarZones::rowAt({30, 111}, 110, 3, 0), 1);
    EXPECT_EQ(BarZones::rowAt({30, 170}, 110, 3, 0), 2);
    EXPECT_EQ(BarZones::rowAt({30, 171}, 110, 3, 0), std::nullopt);   // below the list
    EXPECT_EQ(BarZones::rowAt({120, 100}, 110, 3, 0), std::nullopt);  // beyond the open width
    // Ten rows scrolled by 30: the list starts with row 1.
    EXPECT_EQ(BarZones::rowAt({30, 85}, 110, 10, 30), 1);
    EXPECT_EQ(BarZones::rowAt({30, 200}, 110, 10, 30), 4);
    // The eighth row shows only half: resting on it hovers nothing.
    EXPECT_EQ(BarZones::rowAt({30, 81 + 7 * 30 + 5}, 110, 10, 0), std::nullopt);
    EXPECT_EQ(BarZones::rowAt({30, 81 + 6 * 30 + 5}, 110, 10, 0), 6);
    // Scrolled by 15, the first row's indicator is cut at the list's top.
    EXPECT_EQ(BarZones::rowAt({30, 82}, 110, 10, 15), std::nullopt);
}

}  // namespace
