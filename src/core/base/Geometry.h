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

}  // namespace pirok
