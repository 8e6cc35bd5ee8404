#include "core/chatwindow/ChatPlacement.h"

#include <algorithm>

namespace pirok::ChatPlacement {

Point origin(const Rect& bar, BarEdge edge, const Rect& visible) {
    const double barRight = bar.origin.x + bar.width();
    double x = edge == BarEdge::left ? bar.origin.x + inset : barRight - inset - panelWidth;
    double y = std::max(bar.origin.y + drop, visible.origin.y) - topMargin;

    // Kept on the screen: the right and bottom bounds first, so that on a screen smaller than
    // the panel its left side and the top stay in view.
    const double visibleRight = visible.origin.x + visible.width();
    const double visibleBottom = visible.origin.y + visible.height();
    x = std::max(std::min(x, visibleRight - panelWidth), visible.origin.x);
    y = std::max(std::min(y, visibleBottom - panelHeight), visible.origin.y - topMargin);
    return {x, y};
}

}  // namespace pirok::ChatPlacement
