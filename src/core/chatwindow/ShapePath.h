#pragma once
// Outlines of the chat window's shapes as path commands (x to the right, y downwards, in the
// coordinates of the rectangle a shape is drawn in), which the application turns into
// QPainterPaths. Every rounded shape of the chat window has continuous corners: not a circular
// arc but a curve that leaves the straight side gradually, built of three cubic Béziers per
// corner. The curve of a corner of radius r begins about 1.53 × r from the corner, and never
// further than half the rectangle's shorter side (the corner then keeps its form, scaled down).
#include "core/base/Geometry.h"

#include <vector>

namespace pirok {

struct ShapePath {
    struct Element {
        enum class Kind { move, line, quad, cubic, close };
        Kind kind = Kind::move;
        Point to;                  // end point (unused for close)
        Point control1, control2;  // quad: control1; cubic: both
        constexpr bool operator==(const Element&) const = default;
    };

    // Corner radii, clockwise from the top left.
    struct Radii {
        double topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
        static constexpr Radii all(double r) { return {r, r, r, r}; }
        constexpr bool operator==(const Radii&) const = default;
    };

    // How far the curve of a continuous corner of radius 1 reaches along each side.
    static constexpr double cornerReach = 1.52866483;

    std::vector<Element> elements;

    void moveTo(Point to);
    void lineTo(Point to);
    void quadTo(Point control, Point to);
    void cubicTo(Point control1, Point control2, Point to);
    void close();

    // The distance from the corner at which a corner of `radius` begins on a rectangle of `size`:
    // cornerReach × radius, at most half the shorter side, never negative.
    static double reach(double radius, Size size);
    // A closed rectangle with continuous corners, clockwise from the top side. A corner of
    // radius 0 is a sharp corner. An empty rectangle gives no elements.
    static ShapePath roundedRect(Rect rect, Radii radii);
    static ShapePath roundedRect(Rect rect, double radius) { return roundedRect(rect, Radii::all(radius)); }
    // The largest continuous corner that fits: a capsule-like outline of a chip.
    static ShapePath capsule(Rect rect);

    bool operator==(const ShapePath&) const = default;
};

}  // namespace pirok
