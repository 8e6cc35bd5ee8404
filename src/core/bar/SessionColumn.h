#pragma once
// The session column inside the bar: while closed a narrow column of at most four indicators
// (the fourth possibly a "+N" of hidden rows); while open every row with its indicator, its name
// line (name, duplicate number, tag) and its status line, scrolled, faded at its scrolled ends,
// with the selected and hovered rows' grounds and the summary line below. This holds the
// column's measures and the looks of its parts; the application paints them.
//
// Lengths are in points. Across the column, "edge side" is the side of the screen edge (right for
// every edge but left) and "inner side" the other; along it, from the column's top, which lies
// BarGeometry::listTop below the bar's top.
#include "core/bar/BarEdge.h"
#include "core/bar/BarGeometry.h"
#include "core/bar/SessionRowsModel.h"
#include "core/base/Colour.h"
#include "core/shell/Catalog.h"
#include "core/text/TextMeasure.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pirok {

struct SessionColumn {
    // The column's width while no row asks for more, and the greatest open width.
    static constexpr double minOpenWidth = 110;
    static constexpr double maxOpenWidth = 199;
    // The name block: the widest a row's name line or status line may be.
    static constexpr double labelWidth = 140;
    static constexpr double labelHeight = 26;
    // Room of the indicator column on the edge side, and the room beyond the name block on the
    // inner side: what openWidth adds to the name block.
    static constexpr double indicatorColumn = 45;
    static constexpr double innerMargin = 14;
    // Each row's indicator is centred in a frame as wide as the closed bar and
    // SessionIndicator::size high; the rows' pitch and how many the open list shows are the bar's.
    static constexpr double rowFrameWidth = BarGeometry::barWidth;
    static constexpr double rowPitch = BarGeometry::rowPitch;
    static constexpr double visibleRows = BarGeometry::visibleRows;
    static constexpr double topPadding = 5;
    // The name block's shift from the indicator frame towards the inner side.
    static constexpr double labelOffsetOpen = 131;
    static constexpr double labelOffsetClosed = 121;
    static constexpr double labelSpacing = 1;  // between the name line and the status line
    static constexpr double nameSpacing = 2;   // between name, number and tag
    static constexpr double numberRaise = 4;   // of the duplicate number above the baseline
    static constexpr double tagPadding = 3;    // before the tag
    static constexpr double tagKerning = 0.8;
    // The ground of the selected or hovered row.
    static constexpr double groundCorner = 8;
    static constexpr double groundHeight = 32;
    static constexpr double groundInset = 5;
    static constexpr Colour groundColour = Colour::white(0.09);
    // The edge fades of the scrolled list.
    static constexpr double fadeLength = 24;
    static constexpr double fadeInnerInset = 1;
    // The summary line: its frame, its padding on the edge side, and how far its frame is moved
    // down from the bottom of the list's clipped frame.
    static constexpr double summaryHeight = BarGeometry::summaryHeight;
    static constexpr double summaryEdgePadding = 17;
    static constexpr double summaryDrop = 20;
    // The "+N" slot of the closed bar.
    static constexpr double overflowSlotWidth = BarGeometry::barWidth;
    static constexpr double overflowSlotHeight = 20;

    // The widest status line a row of this kind can show, in the status font, rounded up; 0
    // without forms.
    static double statusWidth(Phase phase, std::optional<Signal::Activity::WaitKind> waitKind,
                              std::optional<Signal::Machine::Reason> dim, const Catalog& catalog,
                              std::string_view language, const TextMeasure& measure);
    // The widest name block the rows need (name line or status line), rounded up, at most 140; 0
    // without rows.
    static double namesWidth(const std::vector<SessionRow>& rows, const Catalog& catalog, std::string_view language,
                             const TextMeasure& measure);
    // The width the open column needs: the name block plus 59, or the summary line plus 31, at
    // least 110 and at most 199; 110 without rows.
    static double openWidth(const std::vector<SessionRow>& rows, const Catalog& catalog, std::string_view language,
                            const TextMeasure& measure);

    struct Fades {
        double top = 0;
        double bottom = 0;
        constexpr bool operator==(const Fades&) const = default;
    };
    // The strengths of the two edge fades of a list scrolled by `offset` of `maxOffset`.
    static Fades fades(double offset, double maxOffset);

    // The height of the column's clipped frame: the slots in use while closed, up to seven and a
    // half rows while open.
    static double clipHeight(bool open, std::size_t rows, std::size_t slotsInUse);
    // No fades while closed; while open those of the list's offset.
    static Fades fadeStrength(bool open, double offset, std::size_t rows);
    // Top of row `index`'s indicator frame in the column, scrolled while open.
    static double rowTop(std::size_t index, bool open, double offset);
    static double labelOffset(bool open) { return open ? labelOffsetOpen : labelOffsetClosed; }
    static double groundOpacity(bool selected, bool hovered) { return selected ? 1 : hovered ? 0.5 : 0; }
    // "+" and the count in decimal.
    static std::string overflowText(std::size_t overflow);

    // A row's name block as drawn in the minute `minute`.
    struct Label {
        std::string name;
        Colour nameColour;
        std::optional<std::string> number;  // the duplicate number
        std::optional<std::string> tag;     // in capitals
        std::string status;
        Colour statusColour;
        bool operator==(const Label&) const = default;
    };
    static Label label(const SessionRow& row, Date minute, const Catalog& catalog, std::string_view language);
    // "status.line" of the status (or the dimmed machine's word) and the time spent in it; the
    // status alone when the row's phase has no known start.
    static std::string statusLine(const SessionRow& row, Date minute, const Catalog& catalog,
                                  std::string_view language);

    // The name line within the 140-point block: the tag keeps its room and the name is cut first.
    // Widths of the parts as drawn and their starts from the line's leading end.
    struct NameLine {
        double name = 0;    // the name's room (less than its width when it is cut)
        double number = 0;  // the number's width; 0 without one
        double tag = 0;     // the tag's room, without its padding (less than its width when cut)
        double numberX = 0;
        double tagX = 0;
        double width = 0;  // of the whole line
        constexpr bool operator==(const NameLine&) const = default;
    };
    static NameLine nameLine(const Label& label, const TextMeasure& measure);
};

}  // namespace pirok
