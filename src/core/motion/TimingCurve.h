#pragma once
// Timing curves: a cubic Bézier from (0, 0) to (1, 1) through two control points, read as the
// progress of a value (y) over the fraction of its duration that has passed (x).
#include <compare>

namespace pirok {

struct TimingCurve {
    double x1 = 0, y1 = 0, x2 = 1, y2 = 1;

    static const TimingCurve linear;     // 0, 0, 1, 1
    static const TimingCurve easeIn;     // 0.42, 0, 1, 1
    static const TimingCurve easeOut;    // 0, 0, 0.58, 1
    static const TimingCurve easeInOut;  // 0.42, 0, 0.58, 1

    // The progress when `fraction` of the duration has passed; fractions outside 0…1 are held
    // at the ends.
    double progress(double fraction) const;
    // d progress / d fraction at `fraction`: how fast the value moves, in units of the whole
    // change per whole duration. At an end whose control point lies on it, the limit.
    double slope(double fraction) const;

    struct Point {
        double progress = 0, slope = 0;
    };
    // Both at once, for the price of one.
    Point at(double fraction) const;

    constexpr bool operator==(const TimingCurve&) const = default;
};

inline constexpr TimingCurve TimingCurve::linear{0, 0, 1, 1};
inline constexpr TimingCurve TimingCurve::easeIn{0.42, 0, 1, 1};
inline constexpr TimingCurve TimingCurve::easeOut{0, 0, 0.58, 1};
inline constexpr TimingCurve TimingCurve::easeInOut{0.42, 0, 0.58, 1};

}  // namespace pirok
