#pragma once
// The outline of the bar: a tall rounded tab growing out of the screen edge. At its top and
// bottom, where it meets the edge, it flares outwards in concave curves; its two inner corners are
// rounded. The same outline serves the closed bar (filled, `closed` true) and the open one
// (stroked, without the side that lies on the screen edge).
//
// The outline comes as a list of path elements in the shape's own frame: the rectangle's origin
// is not added, x runs to the right and y downwards. One canonical form, attached to the right
// side of its rectangle, is drawn for every edge by turning or mirroring it. The application turns
// the elements into a QPainterPath.
#include "core/bar/BarEdge.h"
#include "core/base/Geometry.h"

#include <tuple>
#include <utility>
#include <vector>

namespace pirok {

struct BarShape {
    struct Element {
        enum class Kind { move, line, quad, close };
        Kind kind = Kind::move;
        Point to;       // the end point (none for close)
        Point control;  // the control point of a quadratic curve
        constexpr bool operator==(const Element&) const = default;
    };
    using Path = std::vector<Element>;

    double corner = 0;  // radius of the two inner corners
    double flare = 0;   // size of the two flares at the screen edge
    BarEdge edge = BarEdge::right;
    bool closed = true;  // false: the path stays open along the screen edge

    // The same shape for stroking.
    BarShape outline() const;
    // What animates between two shapes: corner and flare. Edge and closedness jump.
    std::pair<double, double> animatableData() const { return {corner, flare}; }
    void setAnimatableData(std::pair<double, double> data) { std::tie(corner, flare) = data; }

    // The outline filling a rectangle of the rectangle's size, starting at (0, 0).
    Path path(Rect rect) const;

    bool operator==(const BarShape&) const = default;

private:
    // The outline attached to the right side (x = width) of a width × height rectangle at the origin.
    Path canonicalPath(double width, double height) const;
};

}  // namespace pirok
