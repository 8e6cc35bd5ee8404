#pragma once
// The pointer regions of the bar's window: the drawn bar ("body") and the detail card ("card").
// The window is much larger than what is drawn in it, so the regions are worked out from the
// part of the view the bar occupies: its visible width and length (set by the controller as the
// bar opens and closes) and the card's frame. The bar counts as hovered exactly while the
// pointer is over one of them; everywhere else the window lets the pointer through.
//
// All rectangles are in the bar view's coordinates: x to the right, y downwards from the view's
// top, which is the top of the panel window.
#include "core/bar/BarEdge.h"
#include "core/base/Geometry.h"
#include "core/base/RawValue.h"

#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace pirok {

enum class BarRegion { body, card };

template <>
struct RawValues<BarRegion> {
    static constexpr std::array<std::pair<BarRegion, std::string_view>, 2> table{{
        {BarRegion::body, "body"},
        {BarRegion::card, "card"},
    }};
};

// The region a region tag names: "card" is the card; any other tag, or none, the body.
BarRegion regionOf(std::optional<std::string_view> tag);

// What decides the regions: the hosting view's fields.
struct BarRegionLayout {
    BarEdge edge = BarEdge::right;
    // Strip on the side away from the screen edge left out of the body while no visible width is
    // set.
    double trackingInset = 0;
    // Width of the drawn bar from the screen edge, and its length from the top.
    std::optional<double> visibleWidth;
    std::optional<double> visibleLength;
    // The card's frame.
    std::optional<Rect> cardRect;

    // The drawn bar's rectangle within the view's bounds.
    Rect bodyRect(Rect bounds) const;
    // The body, then the card when it is set.
    std::vector<std::pair<BarRegion, Rect>> regions(Rect bounds) const;

    bool operator==(const BarRegionLayout&) const = default;
};

// The regions that hold a point.
std::set<BarRegion> regionsAt(const std::vector<std::pair<BarRegion, Rect>>& regions, Point point);

// The card's pointer region for its frame as drawn: none while no row is selected or without a
// frame; otherwise the frame widened towards the bar by the gap between the open bar and the
// card, so that the card's region touches the bar's and crossing the gap stays inside.
std::optional<Rect> cardRegion(std::optional<Rect> frame, bool rowSelected, BarEdge edge);

// The detail card's frame in the view of `bounds`: pinned `openWidth` + the gap from the screen
// edge, its top 16 points above the selected slot's indicator (after scrolling), but never above
// the view's top and never lower than 176.
Rect cardFrame(Rect bounds, BarEdge edge, double openWidth, int slot, double scrollOffset, Size cardSize);

}  // namespace pirok
