#pragma once
// Every length of the floating bar: fixed numbers, and small pure functions of three counts
// (the closed bar's slots, the open list's rows, the usage block's lines). The panel, the body,
// the hit tests and the scrolling all take their numbers from here.
//
// Two directions, in points, whatever edge the bar is docked to:
//  - across the bar: the distance from the screen edge the bar is docked to, inwards;
//  - along the bar: the distance from the top of the bar's view downwards. The top of the view is
//    the top of the panel window.
// The application turns these into window coordinates (and mirrors them for the left edge).
//
// The functions are total: any count is accepted, negative ones behave like zero.
#include "core/base/Date.h"
#include "core/base/Geometry.h"

#include <cstdint>

namespace pirok {

struct BarGeometry {
    // Width of the closed bar; of the mascot's column; of the mascot zone for clicks and the menu.
    static constexpr double barWidth = 54;
    // Room beyond the bar's content for its shadow; the panel's tracking inset.
    static constexpr double shadowGutter = 18;
    // The shadow under the bar: blurred by this many points, moved this far away from the edge.
    static constexpr double shadowRadius = 10;
    static constexpr double shadowOffset = 3;
    // The line around the open bar's shape, and the limit of its mitred joins (in line widths).
    static constexpr double outlineWidth = 1;
    static constexpr double outlineMiterLimit = 10;
    // The greatest width of the open bar.
    static constexpr double expandedBarWidth = 199;
    static constexpr double mascotSize = 34;
    // Radius of the bar's two inner corners.
    static constexpr double barCorner = 18;
    // Size of the flares where the bar meets the screen edge.
    static constexpr double barFlare = 20;
    // Margin of the bar body's content.
    static constexpr double bodyMargin = 14;
    // From the top of the bar to the mascot.
    static constexpr double mascotTopInset = 34;
    // One slot's indicator on the closed bar, and the gap between two slots.
    static constexpr double indicatorSize = 20;
    static constexpr double indicatorSpacing = 10;
    // Between the mascot and the first slot.
    static constexpr double indicatorTopGap = 18;
    // The stretch of the screen edge the panel is centred on.
    static constexpr double anchorLength = 230;
    // Height of one row of the open list; pitch of the closed bar's slots.
    static constexpr double rowPitch = 30;
    // Rows the open list shows at once (the eighth shows half).
    static constexpr double visibleRows = 7.5;
    static constexpr double listTop = 81;
    // Between the list and the summary line under it.
    static constexpr double summaryGap = 8;
    static constexpr double summaryHeight = 12;
    // Between the summary line and the usage block.
    static constexpr double usageGap = 10;
    // Added to the usage lines' height.
    static constexpr double usageInset = 6;
    static constexpr double usageLineHeight = 14;
    // Scrolled per step of a wheel that reports line steps instead of precise deltas.
    static constexpr double lineScroll = 10;
    static constexpr double detailCardWidth = 260;
    // Between the open bar and the detail card.
    static constexpr double detailCardGap = 8;
    static constexpr double detailCardMaxHeight = 200;
    // The panel window: as wide as the widest open bar, the gap, the card and the gutter.
    static constexpr Size envelopeSize{485, 520};
    // Delay of a coalesced refresh.
    static constexpr TimeInterval refreshCoalescing = 0.1;
    // The bar ends this far below its last element.
    static constexpr double bottomPadding = 34;
    // Length of a bar that shows nothing below the mascot.
    static constexpr double emptyLength = mascotTopInset + mascotSize + bottomPadding;

    // Length of the closed bar with n slots.
    static double barLength(std::int64_t slots);
    // Top of slot (or row indicator) i, before scrolling.
    static double slotTop(std::int64_t index);
    // Visible height of the open list.
    static double listHeight(std::int64_t rows);
    // Top of the summary line.
    static double summaryTop(std::int64_t rows);
    // Top of the usage block.
    static double usageTop(std::int64_t rows);
    // Height of the usage block.
    static double usageHeight(std::int64_t lines);
    // Length of the open bar.
    static double openLength(std::int64_t rows, std::int64_t usageLines);
    // The greatest scroll offset of the list.
    static double maxScrollOffset(std::int64_t rows);
    // The scroll offset, starting from `offset`, that brings row `index` wholly into view; never
    // below 0 nor beyond maxScrollOffset(rows).
    static double offset(std::int64_t revealing, std::int64_t rows, double from);
    // Whether row `index`'s indicator is wholly in view at the scroll offset (half a point of
    // tolerance at either end of the list).
    static bool isRowVisible(std::int64_t index, std::int64_t rows, double offset);
};

}  // namespace pirok
