/*
 * Works out rectangles in view coordinates and tests points against them. The body comes from the
 * layout's fields and the view's bounds, and the card joins it when its rectangle is set. The
 * result of `regions` is the input of `regionsAt`, which gives an empty set for a point outside
 * both.
 */
#include "core/bar/BarRegions.h"

#include "core/bar/BarGeometry.h"
#include "core/bar/PanelPlacement.h"

#include <algorithm>

namespace pirok {

BarRegion regionOf(std::optional<std::string_view> tag) {
    return tag && *tag == rawValue(BarRegion::card) ? BarRegion::card : BarRegion::body;
}

Rect BarRegionLayout::bodyRect(Rect b) const {
    const bool side = edge == BarEdge::left || edge == BarEdge::right;
    Rect r = b;
    // A visible width is measured from a side edge, so on the top and bottom edges it is ignored
    // and the inset applies.
    if (!visibleWidth || !side) {
        const double inset = trackingInset;
        switch (edge) {
            case BarEdge::right: r = {{minX(b) + inset, minY(b)}, {b.width() - inset, b.height()}}; break;
            case BarEdge::left: r = {{minX(b), minY(b)}, {b.width() - inset, b.height()}}; break;
            case BarEdge::top: r = {{minX(b), minY(b)}, {b.width(), b.height() - inset}}; break;
            case BarEdge::bottom: r = {{minX(b), minY(b) + inset}, {b.width(), b.height() - inset}}; break;
        }
        // An inset larger than the view would leave a negative size, which becomes zero here.
        r.size.width = std::max(r.size.width, 0.0);
        r.size.height = std::max(r.size.height, 0.0);
    } else {
        const double v = *visibleWidth;
        r = {{edge == BarEdge::right ? maxX(b) - v : minX(b), minY(b)}, {v, b.height()}};
    }
    if (visibleLength && side) {
        // In a view 800 high, a visible length of 900 gives 800 and one of -5 gives 0.
        r.size.height = std::min(std::max(*visibleLength, 0.0), b.height());
        r.origin.y = minY(b);  // the view is y-down: the strip hangs from its top
    }
    return r;
}

std::vector<std::pair<BarRegion, Rect>> BarRegionLayout::regions(Rect bounds) const {
    std::vector<std::pair<BarRegion, Rect>> out{{BarRegion::body, bodyRect(bounds)}};
    if (cardRect) out.emplace_back(BarRegion::card, *cardRect);
    return out;
}

std::set<BarRegion> regionsAt(const std::vector<std::pair<BarRegion, Rect>>& regions, Point point) {
    std::set<BarRegion> out;
    for (const auto& [region, rect] : regions) {
        if (contains(rect, point)) out.insert(region);
    }
    return out;
}

std::optional<Rect> cardRegion(std::optional<Rect> frame, bool rowSelected, BarEdge edge) {
    if (!rowSelected || !frame) return std::nullopt;
    Rect r = *frame;
    // The bar lies at smaller x only on the left edge, so there the origin moves back; otherwise
    // the added width alone reaches towards the bar.
    if (edge == BarEdge::left) r.origin.x -= BarGeometry::detailCardGap;
    r.size.width += BarGeometry::detailCardGap;
    return r;
}

Rect cardFrame(Rect bounds, BarEdge edge, double openWidth, int slot, double scrollOffset, Size cardSize) {
    constexpr double aboveIndicator = 16;
    constexpr double lowestTop = 176;
    const double indicator = BarGeometry::slotTop(slot) - scrollOffset;
    // An indicator at 100 puts the top at 84; one at 10 gives 0 instead of -6, and one at 250
    // gives 176 instead of 234.
    const double top = std::min(std::max(indicator - aboveIndicator, 0.0), lowestTop);
    const double inset = openWidth + BarGeometry::detailCardGap;
    const double x = edge == BarEdge::left ? minX(bounds) + inset : maxX(bounds) - inset - cardSize.width;
    return {{x, minY(bounds) + top}, cardSize};
}

}  // namespace pirok
