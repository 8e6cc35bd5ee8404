#include "core/bar/BarShape.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace pirok {
void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
}  // namespace pirok

using namespace pirok;
using K = BarShape::Element::Kind;

namespace {

// Every point of a path, end points and control points alike, in order.
std::vector<Point> points(const BarShape::Path& path) {
    std::vector<Point> out;
    for (const auto& e : path) {
        if (e.kind == K::quad) out.push_back(e.control);
        if (e.kind != K::close) out.push_back(e.to);
    }
    return out;
}

BarShape shape(BarEdge edge, bool closed = true) { return BarShape{18, 20, edge, closed}; }

}  // namespace

TEST(BarShape, CanonicalOutlineOfTheClosedBar) {
    const auto path = shape(BarEdge::right).path(Rect{{300, 400}, {54, 102}});
    const BarShape::Path expected{
        {K::move, {54, 0}, {}},
        {K::quad, {34, 20}, {54, 20}},   // top flare
        {K::line, {18, 20}, {}},         // top side
        {K::quad, {0, 38}, {0, 20}},     // top inner corner
        {K::line, {0, 64}, {}},          // inner side, 38 to 64
        {K::quad, {18, 82}, {0, 82}},    // bottom inner corner
        {K::line, {34, 82}, {}},         // bottom side
        {K::quad, {54, 102}, {54, 82}},  // bottom flare
        {K::close, {}, {}},
    };
    EXPECT_EQ(path, expected);  // the rectangle's origin is not added
}

TEST(BarShape, ShortAndNarrowBarsGetSmallerFlaresAndCorners) {
    // 30 high: flares of 15 and no corners; the inner side shrinks to a point.
    const auto low = shape(BarEdge::right).path(Rect{{}, {54, 30}});
    ASSERT_EQ(low.size(), 9u);
    EXPECT_EQ(low[1].to, (Point{39, 15}));
    EXPECT_EQ(low[2].to, (Point{0, 15}));
    EXPECT_EQ(low[3].to, (Point{0, 15}));
    EXPECT_EQ(low[4].to, (Point{0, 15}));
    EXPECT_EQ(low[7].to, (Point{54, 30}));
    // 10 wide: the corner radius is the width.
    const auto narrow = shape(BarEdge::right).path(Rect{{}, {10, 102}});
    EXPECT_EQ(narrow[2].to, (Point{10, 20}));
    EXPECT_EQ(narrow[3].to, (Point{0, 30}));
    EXPECT_EQ(narrow[4].to, (Point{0, 72}));
    // Nothing at all, or a negative rectangle: every point collapses, none is negative or NaN.
    for (Rect r : {Rect{{}, {0, 0}}, Rect{{}, {-5, -8}}}) {
        for (const auto& p : points(shape(BarEdge::right).path(r))) {
            EXPECT_EQ(p.x, 0);
            EXPECT_EQ(p.y, 0);
        }
    }
}

TEST(BarShape, TheOpenOutlineLacksOnlyTheClosingLine) {
    const Rect r{{}, {54, 230}};
    const auto closed = shape(BarEdge::right).path(r);
    const auto open = shape(BarEdge::right).outline().path(r);
    EXPECT_FALSE(shape(BarEdge::right).outline().closed);
    ASSERT_EQ(closed.size(), open.size() + 1);
    EXPECT_EQ(closed.back().kind, K::close);
    EXPECT_EQ(BarShape::Path(closed.begin(), closed.end() - 1), open);
}

TEST(BarShape, EachEdgeTurnsOrMirrorsTheCanonicalForm) {
    const double w = 54, h = 102;
    const auto right = points(shape(BarEdge::right).path(Rect{{}, {w, h}}));
    // Left: the mirror image in the same rectangle.
    const auto left = points(shape(BarEdge::left).path(Rect{{}, {w, h}}));
    ASSERT_EQ(left.size(), right.size());
    for (std::size_t i = 0; i < left.size(); ++i) EXPECT_EQ(left[i], (Point{w - right[i].x, right[i].y})) << i;
    EXPECT_EQ(left.front(), (Point{0, 0}));  // the screen edge is x = 0

    // Top and bottom: a bar lying along the edge, 102 wide and 54 high.
    const Rect lying{{}, {h, w}};
    const auto top = shape(BarEdge::top).path(lying);
    const auto bottom = shape(BarEdge::bottom).path(lying);
    ASSERT_EQ(top.size(), 9u);
    // The screen edge is the rectangle's top side, resp. bottom side.
    EXPECT_EQ(top.front().to, (Point{0, 0}));
    EXPECT_EQ(top[7].to, (Point{102, 0}));
    EXPECT_EQ(bottom.front().to, (Point{102, 54}));
    EXPECT_EQ(bottom[7].to, (Point{0, 54}));
    // The inner side runs across, 38 to 64, at the far side from the edge.
    EXPECT_EQ(top[3].to, (Point{38, 54}));
    EXPECT_EQ(top[4].to, (Point{64, 54}));
    EXPECT_EQ(bottom[3].to, (Point{64, 0}));
    EXPECT_EQ(bottom[4].to, (Point{38, 0}));
    // The flares keep their size: 20 along the edge, 20 inwards.
    EXPECT_EQ(top[1].to, (Point{20, 20}));
    EXPECT_EQ(top[1].control, (Point{20, 0}));
    EXPECT_EQ(bottom[1].to, (Point{82, 34}));
    EXPECT_EQ(bottom[1].control, (Point{82, 54}));
    for (const auto& p : points(top)) {
        EXPECT_GE(p.x, 0);
        EXPECT_LE(p.x, 102);
        EXPECT_GE(p.y, 0);
        EXPECT_LE(p.y, 54);
    }
}

TEST(BarShape, CornerAndFlareAreWhatAnimates) {
    BarShape s = shape(BarEdge::left);
    EXPECT_EQ(s.animatableData(), std::make_pair(18.0, 20.0));
    s.setAnimatableData({9, 10});
    EXPECT_EQ(s, (BarShape{9, 10, BarEdge::left, true}));
}
