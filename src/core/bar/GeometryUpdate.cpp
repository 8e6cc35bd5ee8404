/*
 * Passes one refresh's counts and widths to the setters of the state and the scroll, which decide
 * themselves whether anything changed, and collects their answers for the caller. The usage top's
 * answer is not reported.
 */
#include "core/bar/GeometryUpdate.h"

#include "core/bar/BarGeometry.h"

#include <algorithm>

namespace pirok {

double GeometryUpdate::openWidth(double columnWidth, double usageWidth) {
    return std::min(std::max(columnWidth, usageWidth), BarGeometry::expandedBarWidth);
}

GeometryUpdate::Outcome GeometryUpdate::apply(BarState& state, ListScroll& scroll, const Content& content) {
    const auto rows = static_cast<std::int64_t>(content.rows);
    const auto lines = static_cast<std::int64_t>(content.usageLines);
    Outcome outcome;
    state.setUsageTop(BarGeometry::usageTop(rows));
    const bool length = state.setLength(BarGeometry::barLength(static_cast<std::int64_t>(content.slotsInUse)));
    const bool openLength = state.setOpenLength(BarGeometry::openLength(rows, lines));
    // Both setters have already run; called inside the `||`, the second would be skipped whenever
    // the first wrote.
    outcome.lengthWritten = length || openLength;
    // Setting the present offset again with the new maximum is what clamps it.
    outcome.scrollChanged = scroll.set(scroll.offset(), BarGeometry::maxScrollOffset(rows));
    if (content.widthsMeasured) {
        outcome.openWidthWritten = state.setOpenWidth(openWidth(content.columnWidth, content.usageWidth));
    }
    return outcome;
}

}  // namespace pirok
