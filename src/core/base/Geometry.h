#pragma once
// Plain points, sizes and rectangles in points (one device-independent pixel), for geometry the
// core computes without a window. Which way the axes run is the user's to say; the bar's types
// document theirs.
namespace pirok {

struct Point {
    double x = 0;
    double y = 0;
    constexpr bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    constexpr bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;
    constexpr double width() const { return size.width; }
    constexpr double height() const { return size.height; }
    constexpr bool operator==(const Rect&) const = default;
};

// Rectangle helpers. A rectangle contains the points of its sides at minX and minY but not those
// of its sides at maxX and maxY, so two rectangles that touch never both contain a point; an
// empty rectangle contains nothing.
constexpr double minX(const Rect& r) { return r.origin.x; }
constexpr double minY(const Rect& r) { return r.origin.y; }
constexpr double maxX(const Rect& r) { return r.origin.x + r.size.width; }
constexpr double maxY(const Rect& r) { return r.origin.y + r.size.height; }
constexpr double midX(const Rect& r) { return r.origin.x + r.size.width / 2; }
constexpr double midY(const Rect& r) { return r.origin.y + r.size.height / 2; }
constexpr bool contains(const Rect& r, Point p) {
    return p.x >= minX(r) && p.x < maxX(r) && p.y >= minY(r) && p.y < maxY(r);
}

}  // namespace pirok
