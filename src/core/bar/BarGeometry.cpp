#include "core/bar/BarGeometry.h"

#include <algorithm>
#include <cmath>

namespace pirok {

namespace {

using G = BarGeometry;

// Counts become points through double, so that no count overflows.
double points(std::int64_t count) { return static_cast<double>(count); }

// The first slot's indicator: below the mascot and its gap.
constexpr double firstSlotTop = G::mascotTopInset + G::mascotSize + G::indicatorTopGap;  // 86
// Where an indicator sits within its row of the open list.
constexpr double indicatorInRow = (G::rowPitch - G::indicatorSize) / 2;  // 5
static_assert(G::listTop + indicatorInRow == firstSlotTop, "open rows' indicators stand where the slots do");
static_assert(G::envelopeSize.width == G::expandedBarWidth + G::detailCardGap + G::detailCardWidth + G::shadowGutter);
// Half a point of tolerance at either end of the list.
constexpr double visibilityTolerance = 0.5;

// The summary line's top and bottom below a list of visible height `list`.
double belowList(double list) { return list + G::listTop + G::summaryGap; }

}  // namespace

double BarGeometry::barLength(std::int64_t slots) {
    if (slots <= 0) return emptyLength;
    const double n = points(slots);
    return indicatorSize * n + indicatorSpacing * (n - 1) + firstSlotTop + bottomPadding;
}

double BarGeometry::slotTop(std::int64_t index) { return rowPitch * points(index) + firstSlotTop; }

double BarGeometry::listHeight(std::int64_t rows) {
    if (rows < 0) return 0;
    return std::min(points(rows), visibleRows) * rowPitch;
}

double BarGeometry::summaryTop(std::int64_t rows) { return belowList(listHeight(rows)); }

double BarGeometry::usageTop(std::int64_t rows) {
    if (rows <= 0) return mascotTopInset + mascotSize + usageGap;  // 78: right under the mascot
    return belowList(listHeight(rows)) + summaryHeight + usageGap;
}

double BarGeometry::usageHeight(std::int64_t lines) {
    if (lines <= 0) return 0;
    return usageLineHeight * points(lines) + usageInset;
}

double BarGeometry::openLength(std::int64_t rows, std::int64_t usageLines) {
    if (usageLines > 0) return usageTop(rows) + usageHeight(usageLines) + bottomPadding;
    if (rows <= 0) return emptyLength;
    return belowList(listHeight(rows)) + summaryHeight + bottomPadding;
}

double BarGeometry::maxScrollOffset(std::int64_t rows) {
    if (rows < 0) return 0;
    return std::max(0.0, rowPitch * points(rows) - listHeight(rows));
}

double BarGeometry::offset(std::int64_t revealing, std::int64_t rows, double from) {
    const double top = rowPitch * points(revealing);
    double visible = 0;
    if (rows >= 8) {
        visible = visibleRows * rowPitch;
    } else if (rows > 0) {
        visible = rowPitch * points(rows);
    }
    double candidate;
    if (top < from) {
        candidate = top;
    } else if (from + visible >= top + rowPitch) {
        candidate = from;
    } else {
        candidate = top + rowPitch - visible;
    }
    return std::min(maxScrollOffset(rows), std::max(candidate, 0.0));
}

bool BarGeometry::isRowVisible(std::int64_t index, std::int64_t rows, double offset) {
    if (index < 0 || index >= rows) return false;
    const double y = slotTop(index) - offset;
    return y >= listTop - visibilityTolerance && y + indicatorSize <= listHeight(rows) + listTop + visibilityTolerance;
}

}  // namespace pirok
