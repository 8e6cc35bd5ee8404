#pragma once
// A colour as the drawing code names it: sRGB red, green and blue from 0 to 1 and an opacity.
// The application turns it into a QColor at the boundary.
namespace pirok {

struct Colour {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;

    static constexpr Colour white(double opacity = 1) { return {1, 1, 1, opacity}; }
    static constexpr Colour black(double opacity = 1) { return {0, 0, 0, opacity}; }
    static constexpr Colour clear() { return {0, 0, 0, 0}; }

    // The same colour at `factor` times its opacity.
    constexpr Colour withOpacity(double factor) const { return {red, green, blue, opacity * factor}; }

    constexpr bool operator==(const Colour&) const = default;
};

}  // namespace pirok
