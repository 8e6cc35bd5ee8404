/*
 * Places the bar's panel, resizes its frame and converts points into bar directions, by stateless
 * arithmetic on rectangles.
 */
#include "core/bar/PanelPlacement.h"

namespace pirok {

Point PanelPlacement::origin(Rect screen, Rect workArea, Size size, std::optional<double> anchorLength, BarEdge edge) {
    const double w = size.width, h = size.height;
    const bool side = edge == BarEdge::left || edge == BarEdge::right;
    const double a = anchorLength.value_or(side ? h : w);
    switch (edge) {
        // Across the edge the work area counts, along it the whole screen: with the screen's
        // middle at 540 and an anchor of 300, the top is 390 whatever the panel's height.
        case BarEdge::right: return {maxX(workArea) - w, midY(screen) - a / 2};
        case BarEdge::left: return {minX(workArea), midY(screen) - a / 2};
        case BarEdge::top: return {midX(screen) - a / 2, minY(workArea)};
        case BarEdge::bottom: return {midX(screen) - a / 2, maxY(workArea) - h};
    }
    return {};
}

Rect PanelPlacement::frame(Rect f, Size size, BarEdge pinning) {
    const double w = size.width, h = size.height;
    switch (pinning) {
        // The pinned side stays put: with maxX at 1920, growing from 40 to 200 wide moves x from
        // 1880 to 1720.
        case BarEdge::right: return {{maxX(f) - w, midY(f) - h / 2}, size};
        case BarEdge::left: return {{minX(f), midY(f) - h / 2}, size};
        case BarEdge::top: return {{midX(f) - w / 2, minY(f)}, size};
        case BarEdge::bottom: return {{midX(f) - w / 2, maxY(f) - h}, size};
    }
    return f;
}

Point PanelPlacement::barPoint(Point p, Rect area, BarEdge edge) {
    const double x = edge == BarEdge::left ? p.x - minX(area) : maxX(area) - p.x;
    return {x, p.y - minY(area)};
}

}  // namespace pirok
