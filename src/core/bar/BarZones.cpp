/*
 * Converts points into bar coordinates and tests them against the zones. The tests take converted
 * points only, since they know neither the edge nor the panel's origin. `rowAt` builds on `inList`
 * and then adds the scroll offset.
 */
#include "core/bar/BarZones.h"

#include "core/bar/BarGeometry.h"

#include <cmath>

namespace pirok {

Point BarZones::fromScreen(Point screen, Rect frame, BarEdge edge) {
    // With a frame at x 1000 and 400 wide on the right edge, a screen x of 1390 becomes 10; beyond
    // the frame's edge the result is negative and no zone holds it.
    const double x = edge == BarEdge::left ? screen.x - frame.origin.x : frame.origin.x + frame.width() - screen.x;
    return {x, screen.y - frame.origin.y};
}

Point BarZones::fromView(Point view, Rect bounds, BarEdge edge) {
    const double x = edge == BarEdge::left ? view.x - bounds.origin.x : bounds.origin.x + bounds.width() - view.x;
    return {x, view.y - bounds.origin.y};
}

bool BarZones::inMascot(Point p) {
    return p.x >= 0 && p.x <= BarGeometry::barWidth && p.y >= mascotZoneTop && p.y <= mascotZoneBottom;
}

bool BarZones::inList(Point p, double openWidth, std::int64_t rows) {
    return p.x >= 0 && p.x <= openWidth && p.y >= BarGeometry::listTop &&
           p.y < BarGeometry::listTop + BarGeometry::listHeight(rows);
}

bool BarZones::inDrawnBar(Point p, bool open, double openWidth, double drawnLength) {
    const double width = open ? openWidth : BarGeometry::barWidth;
    return p.x >= 0 && p.x <= width && p.y >= 0 && p.y <= drawnLength;
}

std::optional<std::int64_t> BarZones::rowAt(Point p, double openWidth, std::int64_t rows, double offset) {
    if (!inList(p, openWidth, rows)) return std::nullopt;
    // The quotient stays a double until it is known to be finite, because converting NaN or
    // infinity to an integer is undefined.
    const double position = std::trunc((p.y + offset - BarGeometry::listTop) / BarGeometry::rowPitch);
    if (!std::isfinite(position)) return std::nullopt;
    const auto index = static_cast<std::int64_t>(position);
    if (!BarGeometry::isRowVisible(index, rows, offset)) return std::nullopt;
    return index;
}

}  // namespace pirok
