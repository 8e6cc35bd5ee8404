#include "core/bar/PanelPlacement.h"

#include "core/bar/BarGeometry.h"

#include <gtest/gtest.h>

#include <ostream>

namespace pirok {
inline void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << " x " << r.size.height << ")";
}
}  // namespace pirok

using namespace pirok;

namespace {

// A second screen right of a first one 1280 wide, 100 lower, with a dock of 60 on its left, one
// of 40 on its right, a menu strip of 30 at the top and a panel of 50 at the bottom.
constexpr Rect screen{{1280, 100}, {1920, 1080}};
constexpr Rect workArea{{1340, 130}, {1820, 1000}};
constexpr Size envelope = BarGeometry::envelopeSize;  // 485 x 520

struct PlacementCase {
    BarEdge edge;
    std::optional<double> anchor;
    Point origin;
};

}  // namespace

TEST(PanelPlacement, OriginOnEveryEdgeOfAScreenAwayFromTheOrigin) {
    const PlacementCase cases[] = {
        // Flush with the work area's side; the top half the anchor above the screen's middle (640).
        {BarEdge::right, 230, {3160 - 485, 640 - 115}},
        {BarEdge::left, 230, {1340, 525}},
        // Flush with the work area's top or bottom; the anchor centred on the screen's middle (2240).
        {BarEdge::top, 230, {2240 - 115, 130}},
        {BarEdge::bottom, 230, {2125, 1130 - 520}},
        // Without an anchor the panel's own length along the edge is centred.
        {BarEdge::right, std::nullopt, {2675, 640 - 260}},
        {BarEdge::left, std::nullopt, {1340, 380}},
        {BarEdge::top, std::nullopt, {2240 - 242.5, 130}},
        {BarEdge::bottom, std::nullopt, {1997.5, 610}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PanelPlacement::origin(screen, workArea, envelope, c.anchor, c.edge), c.origin)
            << rawValue(c.edge) << (c.anchor ? " with the anchor" : " without an anchor");
    }
}

TEST(PanelPlacement, MatchesThePlacementWrittenWithYUpwards) {
    // The same rules as a y-up window system states them (origin = bottom-left corner), turned
    // over a desktop 1180 high: every origin agrees once flipped.
    constexpr double desktopHeight = 1180;
    auto up = [&](Rect r) { return Rect{{r.origin.x, desktopHeight - r.origin.y - r.size.height}, r.size}; };
    const Rect F = up(screen), V = up(workArea);
    const double w = envelope.width, h = envelope.height, a = 230;
    auto maxXr = [](Rect r) { return r.origin.x + r.size.width; };
    auto maxYr = [](Rect r) { return r.origin.y + r.size.height; };
    auto midXr = [](Rect r) { return r.origin.x + r.size.width / 2; };
    auto midYr = [](Rect r) { return r.origin.y + r.size.height / 2; };
    const std::pair<BarEdge, Point> upwards[] = {
        {BarEdge::right, {maxXr(V) - w, midYr(F) + a / 2 - h}},
        {BarEdge::left, {V.origin.x, midYr(F) + a / 2 - h}},
        {BarEdge::top, {midXr(F) - a / 2, maxYr(V) - h}},
        {BarEdge::bottom, {midXr(F) - a / 2, V.origin.y}},
    };
    for (const auto& [edge, bottomLeft] : upwards) {
        const Point topLeft = PanelPlacement::origin(screen, workArea, envelope, a, edge);
        EXPECT_EQ(up(Rect{topLeft, envelope}).origin, bottomLeft) << rawValue(edge);
    }
}

TEST(PanelPlacement, FrameRuleKeepsThePinnedEdge) {
    const Rect f{{100, 200}, {300, 400}};
    const std::pair<BarEdge, Rect> cases[] = {
        {BarEdge::right, {{300, 375}, {100, 50}}},   // right side stays at 400, centred on y 400
        {BarEdge::left, {{100, 375}, {100, 50}}},    // left side stays at 100
        {BarEdge::top, {{200, 200}, {100, 50}}},     // top stays at 200, centred on x 250
        {BarEdge::bottom, {{200, 550}, {100, 50}}},  // bottom stays at 600
    };
    for (const auto& [edge, expected] : cases) {
        EXPECT_EQ(PanelPlacement::frame(f, {100, 50}, edge), expected) << rawValue(edge);
        // The same size never moves the frame.
        EXPECT_EQ(PanelPlacement::frame(f, f.size, edge), f) << rawValue(edge);
    }
    // Growing works the same way round.
    EXPECT_EQ(PanelPlacement::frame(f, {500, 600}, BarEdge::right), (Rect{{-100, 100}, {500, 600}}));
}

TEST(PanelPlacement, BarPointsFromTheDockedSideAndTheTop) {
    const Rect frame{{2675, 525}, {485, 520}};
    const std::tuple<BarEdge, Point, Point> cases[] = {
        {BarEdge::right, {3150, 600}, {10, 75}},
        {BarEdge::left, {3150, 600}, {475, 75}},
        {BarEdge::right, {3160, 525}, {0, 0}},  // the docked top corner
        {BarEdge::left, {2675, 525}, {0, 0}},
        {BarEdge::top, {2700, 530}, {460, 5}},  // every edge but left counts from the right
    };
    for (const auto& [edge, p, expected] : cases) {
        EXPECT_EQ(PanelPlacement::barPoint(p, frame, edge), expected) << rawValue(edge);
    }
}

TEST(PanelPlacement, ContainmentIsHalfOpen) {
    const Rect r{{10, 20}, {30, 40}};
    EXPECT_TRUE(contains(r, {10, 20}));
    EXPECT_TRUE(contains(r, {39.9, 59.9}));
    EXPECT_FALSE(contains(r, {40, 30}));
    EXPECT_FALSE(contains(r, {20, 60}));
    EXPECT_FALSE(contains(r, {9.9, 30}));
    EXPECT_FALSE(contains(Rect{{10, 20}, {0, 40}}, {10, 30}));
}
