#include "core/chatwindow/BalloonShape.h"
#include "core/chatwindow/FlowArrangement.h"
#include "core/chatwindow/ShapePath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pirok {
namespace {

using Kind = ShapePath::Element::Kind;

// The path's points: every end point and control point.
std::vector<Point> points(const ShapePath& path) {
    std::vector<Point> out;
    for (const auto& e : path.elements) {
        if (e.kind == Kind::close) continue;
        out.push_back(e.to);
        if (e.kind == Kind::quad || e.kind == Kind::cubic) out.push_back(e.control1);
        if (e.kind == Kind::cubic) out.push_back(e.control2);
    }
    return out;
}

Point cubicAt(Point a, Point b, Point c, Point d, double t) {
    const double u = 1 - t;
    return {u * u * u * a.x + 3 * u * u * t * b.x + 3 * u * t * t * c.x + t * t * t * d.x,
            u * u * u * a.y + 3 * u * u * t * b.y + 3 * u * t * t * c.y + t * t * t * d.y};
}

TEST(ShapePathTest, ContinuousCornersAreCubicsThatLeaveTheSideGradually) {
    const Rect rect{{10, 20}, {200, 100}};
    const ShapePath path = ShapePath::roundedRect(rect, 10);
    ASSERT_FALSE(path.elements.empty());
    EXPECT_EQ(path.elements.front().kind, Kind::move);
    EXPECT_EQ(path.elements.back().kind, Kind::close);
    // Four corners of three cubics, each after one straight side.
    int cubics = 0, lines = 0;
    for (const auto& e : path.elements) {
        cubics += e.kind == Kind::cubic;
        lines += e.kind == Kind::line;
    }
    EXPECT_EQ(cubics, 12);
    EXPECT_EQ(lines, 4);
    // The top right corner: the curve begins about 1.53 r before the corner and ends as far below it.
    EXPECT_NEAR(path.elements[1].to.x, 210 - 15.2866, 1e-3);
    EXPECT_NEAR(path.elements[1].to.y, 20, 1e-9);
    EXPECT_NEAR(path.elements[4].to.x, 210, 1e-9);
    EXPECT_NEAR(path.elements[4].to.y, 20 + 15.2866, 1e-3);
    // Everything stays inside the rectangle, and the middle of the corner lies inside where a
    // circular arc of the same radius would pass (a continuous corner is tighter there).
    for (const Point& p : points(path)) {
        EXPECT_GE(p.x, 10 - 1e-9);
        EXPECT_LE(p.x, 210 + 1e-9);
        EXPECT_GE(p.y, 20 - 1e-9);
        EXPECT_LE(p.y, 120 + 1e-9);
    }
    const auto& arc = path.elements[3];
    const Point middle = cubicAt(path.elements[2].to, arc.control1, arc.control2, arc.to, 0.5);
    const double fromCentre = std::hypot(middle.x - (210 - 10), middle.y - (20 + 10));
    EXPECT_NEAR(fromCentre, 10, 0.02);  // the middle piece is a circular arc of the radius
    // Where one cubic meets the next, the tangent carries on (no kink).
    for (std::size_t i = 2; i <= 3; ++i) {
        const auto& before = path.elements[i];
        const auto& after = path.elements[i + 1];
        const double ax = before.to.x - before.control2.x, ay = before.to.y - before.control2.y;
        const double bx = after.control1.x - before.to.x, by = after.control1.y - before.to.y;
        EXPECT_NEAR(ax * by - ay * bx, 0, 1e-9);
        EXPECT_GT(ax * bx + ay * by, 0);
    }
}

TEST(ShapePathTest, CornersReachAtMostHalfTheShorterSide) {
    EXPECT_NEAR(ShapePath::reach(10, {200, 100}), 15.2866483, 1e-6);
    EXPECT_DOUBLE_EQ(ShapePath::reach(10, {200, 20}), 10);
    EXPECT_DOUBLE_EQ(ShapePath::reach(-1, {200, 20}), 0);
    // A chip 20 high with radius 10: its curves meet in the middle of the short sides.
    const ShapePath chip = ShapePath::roundedRect({{0, 0}, {60, 20}}, 10);
    EXPECT_NEAR(chip.elements[4].to.y, 10, 1e-9);
    EXPECT_EQ(ShapePath::capsule({{0, 0}, {60, 20}}), chip);
    // Radii of their own: 10, 10, 10 and a small one at the bottom right.
    const ShapePath bubble = ShapePath::roundedRect({{0, 0}, {100, 40}}, {10, 10, 3, 10});
    EXPECT_NEAR(bubble.elements[5].to.x, 100, 1e-9);
    EXPECT_NEAR(bubble.elements[5].to.y, 40 - 3 * ShapePath::cornerReach, 1e-9);
    // A sharp corner is a corner; an empty rectangle has no outline.
    const ShapePath sharp = ShapePath::roundedRect({{0, 0}, {10, 10}}, 0);
    EXPECT_EQ(sharp.elements[1].to, (Point{10, 0}));
    EXPECT_TRUE(ShapePath::roundedRect({{0, 0}, {0, 10}}, 4).elements.empty());
}

TEST(BalloonShapeTest, PlacesBodyTailAndTipOnTheBarsSide) {
    const Rect rect{{0, 0}, {328, 300}};
    const BalloonShape right = BalloonShape::chat(false);
    EXPECT_EQ(right.body(rect), (Rect{{0, 0}, {320, 300}}));
    const ShapePath tail = right.tailPath(rect);
    ASSERT_EQ(tail.elements.size(), 4u);
    EXPECT_EQ(tail.elements[0].to, (Point{319, 17}));  // one point inside the body
    EXPECT_EQ(tail.elements[1].to, (Point{328, 24}));  // the tip on the rectangle's edge
    EXPECT_DOUBLE_EQ(tail.elements[1].control1.x, 320 + 0.55 * 8);
    EXPECT_DOUBLE_EQ(tail.elements[1].control1.y, 22);
    EXPECT_EQ(tail.elements[2].to, (Point{319, 31}));
    EXPECT_DOUBLE_EQ(tail.elements[2].control1.y, 26);
    EXPECT_EQ(tail.elements[3].kind, Kind::close);

    const BalloonShape left = BalloonShape::chat(true);
    const Rect moved{{5, 0}, {328, 300}};
    EXPECT_EQ(left.body(moved), (Rect{{13, 0}, {320, 300}}));
    const ShapePath leftTail = left.tailPath(moved);
    EXPECT_EQ(leftTail.elements[0].to, (Point{14, 17}));
    EXPECT_EQ(leftTail.elements[1].to, (Point{5, 24}));
    EXPECT_DOUBLE_EQ(leftTail.elements[1].control1.x, 13 - 0.55 * 8);
    // The body's outline keeps to the body.
    for (const Point& p : points(left.bodyPath(moved))) {
        EXPECT_GE(p.x, 13 - 1e-9);
        EXPECT_LE(p.x, 333 + 1e-9);
    }
}

TEST(BalloonShapeTest, ClampsTheTailCentreMeasuredFromTheTop) {
    BalloonShape shape = BalloonShape::chat(false);
    EXPECT_DOUBLE_EQ(shape.tailCentre({{0, 0}, {328, 47}}), 24);
    shape.tailCenter = 10;  // below the lower bound: pushed to 16 + 7
    EXPECT_DOUBLE_EQ(shape.tailCentre({{0, 0}, {328, 46}}), 23);
    // The lower bound is measured from y = 0, not from the rectangle's top.
    EXPECT_DOUBLE_EQ(shape.tailCentre({{0, 30}, {328, 200}}), 23);
    shape.tailCenter = 24;
    // A short balloon: the upper bound wins and lies above the lower one.
    EXPECT_DOUBLE_EQ(shape.tailCentre({{0, 0}, {328, 40}}), 40 - 16 - 7);
    shape.tailCenter = 500;
    EXPECT_DOUBLE_EQ(shape.tailCentre({{0, 0}, {328, 300}}), 300 - 23);
}

std::vector<Size> sizes(std::initializer_list<Size> list) { return list; }

TEST(FlowArrangementTest, BreaksRowsWhenTheNextWouldBeStrictlyWider) {
    const FlowArrangement flow{6};
    const auto three = sizes({{40, 20}, {50, 24}, {30, 20}});
    const auto rows = flow.arrange(100, three);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (FlowArrangement::Row{{0, 1}, 96, 24}));
    EXPECT_EQ(rows[1], (FlowArrangement::Row{{2}, 30, 20}));
    EXPECT_EQ(flow.sizeThatFits(100, three), (Size{100, 50}));
    const auto frames = flow.place({{10, 5}, {100, 50}}, three);
    EXPECT_EQ(frames[0], (Rect{{10, 5}, {40, 20}}));
    EXPECT_EQ(frames[1], (Rect{{56, 5}, {50, 24}}));
    EXPECT_EQ(frames[2], (Rect{{10, 35}, {30, 20}}));  // (minX, minY + 30)

    // An exact fit stays in its row.
    EXPECT_EQ(flow.arrange(96, three).size(), 2u);
    EXPECT_EQ(flow.arrange(96, three)[0].indices.size(), 2u);
    EXPECT_EQ(flow.arrange(95.9, three)[0].indices.size(), 1u);
    EXPECT_EQ(flow.arrange(132, three).size(), 1u);
}

TEST(FlowArrangementTest, GivesAWideSubviewARowOfItsOwn) {
    const FlowArrangement flow{6};
    const auto list = sizes({{40, 10}, {150, 30}, {20, 12}});
    const auto rows = flow.arrange(100, list);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], (FlowArrangement::Row{{1}, 150, 30}));
    // The proposed width is reported even though a row overflows it.
    EXPECT_EQ(flow.sizeThatFits(100, list), (Size{100, 10 + 30 + 12 + 12}));
    const auto frames = flow.place({{0, 0}, {100, 64}}, list);
    EXPECT_EQ(frames[1], (Rect{{0, 16}, {150, 30}}));
    EXPECT_EQ(frames[2], (Rect{{0, 52}, {20, 12}}));
}

TEST(FlowArrangementTest, HandlesNoSubviewsAndNoWidth) {
    const FlowArrangement flow{6};
    EXPECT_TRUE(flow.arrange(100, {}).empty());
    EXPECT_EQ(flow.sizeThatFits(100, {}), (Size{100, 0}));
    EXPECT_EQ(flow.sizeThatFits(std::nullopt, {}), (Size{0, 0}));
    EXPECT_TRUE(flow.place({{0, 0}, {100, 0}}, {}).empty());
    // Without a width everything shares one row, whose width is reported.
    const auto list = sizes({{40, 10}, {150, 30}, {20, 12}});
    EXPECT_EQ(flow.sizeThatFits(std::nullopt, list), (Size{40 + 6 + 150 + 6 + 20, 30}));
    EXPECT_EQ(flow.arrange(std::numeric_limits<double>::infinity(), list).size(), 1u);
}

}  // namespace
}  // namespace pirok
