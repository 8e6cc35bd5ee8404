#pragma once
// The measures and looks of the usage block at the foot of the open bar: a hairline, then for
// each group an upper-case header and for each window a row of its length, a meter, its
// percentage and the time until it resets (or, for stale data, how old it is). Widths go through
// the text-measuring seam, so the bar's open width is known before anything is drawn.
#include "core/bar/BarEdge.h"
#include "core/base/Colour.h"
#include "core/shell/Catalog.h"
#include "core/text/TextMeasure.h"
#include "core/usage/UsageLine.h"

#include <string>
#include <string_view>
#include <vector>

namespace pirok {

struct UsageBlock {
    // Colours.
    static const Colour headerColour;  // the secondary text colour at 72 %
    static const Colour labelColour;
    static const Colour tailColour;
    static constexpr Colour percentColour = Colour::white(0.74);
    static constexpr Colour track = Colour::white(0.15);
    static constexpr Colour fill = Colour::white(0.55);
    static constexpr Colour staleText = Colour::white(0.3);
    static constexpr Colour staleFill = Colour::white(0.23);
    static constexpr Colour hairline = Colour::white(0.1);

    // Lengths, in points.
    static constexpr double lineHeight = 14;  // a header's frame and a row's
    static constexpr double hairlineHeight = 1;
    static constexpr double hairlineGap = 5;  // below the hairline
    static constexpr double headerKerning = 0.8;
    static constexpr double headerBottomPadding = 1;
    static constexpr double gap = 6;  // between the parts of a row
    static constexpr double meterMinWidth = 24;
    static constexpr double meterHeight = 3;
    static constexpr double meterMinFill = 3;
    static constexpr double edgePadding = 17;  // on the side of the screen edge
    static constexpr double innerPadding = 14;
    // More than this many seconds since a window was observed make it stale.
    static constexpr double staleAfter = 3600;
    // From this percentage on a fresh window is hot.
    static constexpr std::int64_t hotFrom = 80;

    struct Columns {
        double label = 0;
        double percent = 0;
        double tail = 0;
        bool operator==(const Columns&) const = default;
    };

    // The widest window label, the widest percentage and the widest tail, each measured in the
    // line font and rounded up to a whole point.
    static Columns columns(const std::vector<UsageLine>& lines, const Catalog& catalog, std::string_view language,
                           const TextMeasure& measure);
    // The narrowest width at which every row and header fits, paddings included; 0 without lines.
    static double minWidth(const std::vector<UsageLine>& lines, const Catalog& catalog, std::string_view language,
                           const TextMeasure& measure);

    struct Padding {
        double left = 0;
        double right = 0;
        bool operator==(const Padding&) const = default;
    };
    // The side towards the screen edge gets 17 points, the other 14.
    static Padding padding(BarEdge edge);

    enum class Tone { fresh, hot, stale };
    // One row as drawn at `now`.
    struct Row {
        std::string label;  // the window's length
        std::string percent;
        std::string tail;  // "in …" or, when stale, "… ago"
        Tone tone = Tone::fresh;
        double fraction = 0;  // percent / 100
        Colour meterFill;
        Colour percentColour;
        Colour tailColour;
        bool operator==(const Row&) const = default;
    };
    static Row row(const UsageWindow& window, Date now, const Catalog& catalog, std::string_view language);
    static bool isStale(const UsageWindow& window, Date now);
    static Tone tone(const UsageWindow& window, Date now);

    // The header's text: the group in capitals.
    static std::string headerText(const UsageLine::Header& header);

    // The used part of a meter `width` wide: nothing at or below 0, else fraction × width (all
    // of it from 1 on), but at least 3 points.
    static double meterFillWidth(double fraction, double width);
    // The meter's width in a row `rowWidth` wide (the block's width less its paddings): what the
    // three text columns and the gaps leave, at least 24.
    static double meterWidth(const Columns& columns, double rowWidth);
};

}  // namespace pirok
