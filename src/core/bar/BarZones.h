#pragma once
// Where a point falls on the bar: the mascot, the open list and the drawn bar, and the row under
// a point of the list. The zones are tested in bar coordinates: x from the screen edge inwards,
// y from the bar's top downwards. Points from the window system come either on the screen or in
// the bar view; both are y-down and are turned into bar coordinates with the panel's frame or
// the view's bounds. Every edge but the left one is treated like the right one.
#include "core/bar/BarEdge.h"
#include "core/base/Geometry.h"

#include <cstdint>
#include <optional>

namespace pirok {

struct BarZones {
    // The mascot zone reaches 4 points beyond the 34-point mascot on either side along the bar.
    static constexpr double mascotZoneTop = 30;
    static constexpr double mascotZoneBottom = 72;

    // A screen point relative to the panel's frame on the screen.
    static Point fromScreen(Point screen, Rect frame, BarEdge edge);
    // A point of the bar view relative to the view's bounds.
    static Point fromView(Point view, Rect bounds, BarEdge edge);

    // 0 ≤ x ≤ 54 and 30 ≤ y ≤ 72.
    static bool inMascot(Point p);
    // 0 ≤ x ≤ the open width and 81 ≤ y < 81 + the list's height for that many rows.
    static bool inList(Point p, double openWidth, std::int64_t rows);
    // Inside the bar as drawn: the open width by the open length while open, else the closed
    // bar's width by its closed length (`drawnLength` is the one of the moment).
    static bool inDrawnBar(Point p, bool open, double openWidth, double drawnLength);
    // The row of the open list under `p`, when its indicator is wholly in view at `offset`.
    static std::optional<std::int64_t> rowAt(Point p, double openWidth, std::int64_t rows, double offset);
};

}  // namespace pirok
