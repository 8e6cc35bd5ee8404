/*
 * Checks the outlines of the agent marks, which are polygons in a unit square meant to be filled
 * by the even-odd rule. Small geometry helpers test whether a point lies in a polygon and whether
 * two edges cross. With these the tests show that no outline crosses itself, that the holes of the
 * OpenAI mark lie apart from each other inside its outline, and that sample points are filled or
 * empty as expected. The last test follows the points through the scaling onto a target rectangle.
 */
#include "core/bar/SourceGlyph.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

using namespace pirok;
using Polygon = SourceGlyph::Polygon;

namespace {

std::vector<std::size_t> sizes(const std::vector<Polygon>& polygons) {
    std::vector<std::size_t> out;
    for (const auto& p : polygons) out.push_back(p.size());
    return out;
}

// Even-odd containment of a point in one polygon.
bool inside(const Polygon& polygon, Point p) {
    bool in = false;
    // j trails i by one and starts at the last corner, so the closing edge is counted too. For an
    // empty polygon j wraps around, but the loop never runs.
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const Point a = polygon[i], b = polygon[j];
        // An edge counts only if its ends lie on different sides of the horizontal line through p.
        // This skips level edges, where the division would be by zero, and counts a corner shared
        // by two edges just once. The second half asks whether the edge meets that line to the
        // right of p; each such meeting flips the answer.
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
}

// The sign tells on which side of the line from o to a the point b lies; 0 means that the three
// are in line.
double cross(Point o, Point a, Point b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

bool segmentsCross(Point a, Point b, Point c, Point d) {
    // Each segment must have its ends strictly on opposite sides of the other. Segments that only
    // touch, or lie along one line, give 0 and don't count as crossing.
    return cross(a, b, c) * cross(a, b, d) < 0 && cross(c, d, a) * cross(c, d, b) < 0;
}

// No two edges of the polygon cross.
bool isSimple(const Polygon& p) {
    const std::size_t n = p.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Starts two further on, because edges i and i + 1 share a corner.
        for (std::size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;  // neighbours through the closing edge
            if (segmentsCross(p[i], p[(i + 1) % n], p[j], p[(j + 1) % n])) return false;
        }
    }
    return true;
}

// The number of polygons containing the point: under the even-odd rule it is filled when odd.
int cover(const std::vector<Polygon>& polygons, Point p) {
    int n = 0;
    for (const auto& polygon : polygons) n += inside(polygon, p);
    return n;
}

}  // namespace

TEST(SourceGlyph, StructureOfTheMarks) {
    EXPECT_EQ(sizes(SourceGlyph::claude()), (std::vector<std::size_t>{148}));
    // The outline comes first, followed by seven holes. The next test relies on this order.
    EXPECT_EQ(sizes(SourceGlyph::openai()), (std::vector<std::size_t>{57, 28, 25, 24, 23, 22, 20, 16}));
    // Compares addresses, so the lookup must hand out the one shared table and not a copy.
    EXPECT_EQ(&SourceGlyph::polygons(AgentSource::codex), &SourceGlyph::openai());
    EXPECT_EQ(&SourceGlyph::polygons(AgentSource::claude), &SourceGlyph::claude());
    for (const auto* mark : {&SourceGlyph::claude(), &SourceGlyph::openai()}) {
        for (const auto& polygon : *mark) {
            EXPECT_TRUE(isSimple(polygon));
            for (const Point& p : polygon) {
                // Points may go past the unit square by 0.03 on each side.
                EXPECT_GE(p.x, -0.03);
                EXPECT_LE(p.x, 1.03);
                EXPECT_GE(p.y, -0.03);
                EXPECT_LE(p.y, 1.03);
            }
        }
    }
}

TEST(SourceGlyph, OpenAIHolesLieInsideTheOutlineApart) {
    const auto& mark = SourceGlyph::openai();
    // Starts at 1 because polygon 0 is the outline.
    for (std::size_t i = 1; i < mark.size(); ++i) {
        for (const Point& p : mark[i]) {
            EXPECT_TRUE(inside(mark[0], p)) << "hole " << i;
            for (std::size_t j = 1; j < mark.size(); ++j) {
                if (j == i) continue;
                EXPECT_FALSE(inside(mark[j], p)) << "hole " << i << " in hole " << j;
            }
        }
        // Corners inside the outline are not enough: where it bends inwards, an edge between two
        // of them could still cut through it. Every edge of a hole is therefore tested against the
        // outline, j = 0, and against the other holes.
        for (std::size_t j = 0; j < mark.size(); ++j) {
            if (j == i) continue;
            for (std::size_t a = 0; a < mark[i].size(); ++a) {
                for (std::size_t b = 0; b < mark[j].size(); ++b) {
                    EXPECT_FALSE(segmentsCross(mark[i][a], mark[i][(a + 1) % mark[i].size()], mark[j][b],
                                               mark[j][(b + 1) % mark[j].size()]));
                }
            }
        }
    }
    // Under the even-odd rule the middle is a hole and the ring around it is filled.
    EXPECT_EQ(cover(mark, {0.5, 0.5}) % 2, 0);
    EXPECT_EQ(cover(mark, {0.5, 0.5 - 0.14}) % 2, 1);
    // The Claude mark is filled in its core and empty between two rays near the rim.
    EXPECT_TRUE(inside(SourceGlyph::claude()[0], {0.5, 0.5}));
    EXPECT_TRUE(inside(SourceGlyph::claude()[0], {0.5, 0.02}));
    EXPECT_FALSE(inside(SourceGlyph::claude()[0], {0.02, 0.02}));
}

TEST(SourceGlyph, PathStretchesTheUnitSquareOntoTheRectangle) {
    const SourceGlyph glyph{AgentSource::codex};
    const auto path = glyph.path({{5, 5}, {10, 10}});
    ASSERT_EQ(sizes(path), sizes(SourceGlyph::openai()));
    for (std::size_t i = 0; i < path.size(); ++i) {
        for (std::size_t k = 0; k < path[i].size(); ++k) {
            const Point u = SourceGlyph::openai()[i][k];
            EXPECT_DOUBLE_EQ(path[i][k].x, 5 + u.x * 10);
            EXPECT_DOUBLE_EQ(path[i][k].y, 5 + u.y * 10);
        }
    }
    // (0.5, 0.5) of a 10 × 10 rectangle at (5, 5) is (10, 10); a rectangle that is not square
    // distorts the mark.
    const auto wide = SourceGlyph{AgentSource::claude}.path({{0, 0}, {40, 10}});
    // Any corner would do. The different factors, 40 and 10, show that each axis is scaled on its
    // own.
    const Point u = SourceGlyph::claude()[0][7];
    EXPECT_DOUBLE_EQ(wide[0][7].x, u.x * 40);
    EXPECT_DOUBLE_EQ(wide[0][7].y, u.y * 10);
    EXPECT_EQ(SourceGlyph{AgentSource::claude}.path({{5, 5}, {10, 10}})[0].size(), 148u);
}
