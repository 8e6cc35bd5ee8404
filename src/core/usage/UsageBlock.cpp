/*
 * Turns usage windows into the rows to draw and works out the widths they need. It keeps no state:
 * lines, clock, catalog and measure are handed in with each call. Column widths come first, and
 * both the block's minimum width and the meter's width are built on them, so the two sums must
 * count the same parts and gaps. A row's tone is settled before its tail and colours, which follow
 * from it.
 */
#include "core/usage/UsageBlock.h"

#include "core/bar/BarColours.h"
#include "core/bar/SessionIndicator.h"
#include "core/bar/UsageText.h"
#include "core/text/Text.h"

#include <algorithm>
#include <cmath>

namespace pirok {

const Colour UsageBlock::headerColour = BarColours::textSecondary.withOpacity(0.72);
const Colour UsageBlock::labelColour = BarColours::textSecondary;
const Colour UsageBlock::tailColour = BarColours::textSecondary;

namespace {

double lineWidth(const TextMeasure& measure, std::string_view text) {
    // Rounded up so that the column is never narrower than its text: 20.3 points take 21.
    return std::ceil(measure(FontRole::usageLine, text, 0));
}

std::string windowLabel(const UsageWindow& w, const Catalog& catalog, std::string_view language) {
    // Minutes become seconds here: a window of 300 minutes is passed on as 18000.
    return UsageText::compact(static_cast<double>(w.windowMinutes) * 60, catalog, language);
}

}  // namespace

UsageBlock::Columns UsageBlock::columns(const std::vector<UsageLine>& lines, const Catalog& catalog,
                                        std::string_view language, const TextMeasure& measure) {
    Columns c;
    for (const UsageLine& line : lines) {
        if (const UsageWindow* w = line.asWindow()) {
            c.label = std::max(c.label, lineWidth(measure, windowLabel(*w, catalog, language)));
        }
    }
    // Percentage and tail are measured by their widest possible texts, not the current ones, so
    // these columns hold still while the values change.
    c.percent = lineWidth(measure, UsageText::widestPercent(catalog, language));
    for (const std::string& tail : UsageText::widestTails(catalog, language)) {
        c.tail = std::max(c.tail, lineWidth(measure, tail));
    }
    return c;
}

double UsageBlock::minWidth(const std::vector<UsageLine>& lines, const Catalog& catalog, std::string_view language,
                            const TextMeasure& measure) {
    if (lines.empty()) return 0;
    const Columns c = columns(lines, catalog, language, measure);
    // With columns of 20, 30 and 50 points a row needs 100 + 24 + 18 = 142; the paddings added at
    // the end make it 173.
    const double row = c.label + c.percent + c.tail + meterMinWidth + 3 * gap;
    double header = 0;
    for (const UsageLine& line : lines) {
        if (const UsageLine::Header* h = line.asHeader()) {
            header = std::max(header, std::ceil(measure(FontRole::usageHeader, headerText(*h), headerKerning)));
        }
    }
    return std::max(row, header) + edgePadding + innerPadding;
}

UsageBlock::Padding UsageBlock::padding(BarEdge edge) {
    if (edge == BarEdge::left) return {edgePadding, innerPadding};
    return {innerPadding, edgePadding};
}

bool UsageBlock::isStale(const UsageWindow& w, Date now) {
    // Both bounds are exact: a reading 3600 seconds old is not yet stale, a window whose reset
    // time is this very second is.
    return now >= w.resetsAt || now - w.observedAt > staleAfter;
}

UsageBlock::Tone UsageBlock::tone(const UsageWindow& w, Date now) {
    // Staleness goes first, so an old reading of 95 % is not shown as hot.
    if (isStale(w, now)) return Tone::stale;
    return w.percent >= hotFrom ? Tone::hot : Tone::fresh;
}

UsageBlock::Row UsageBlock::row(const UsageWindow& w, Date now, const Catalog& catalog, std::string_view language) {
    Row r;
    r.tone = tone(w, now);
    r.label = windowLabel(w, catalog, language);
    r.percent = UsageText::percent(w.percent, w.isApproximate(), catalog, language);
    if (r.tone == Tone::stale) {
        r.tail = UsageText::ago(now - w.observedAt, catalog, language);
    } else {
        // A row that is not stale has its reset still ahead, so the time passed here is above
        // zero.
        r.tail = catalog.text("usage.resets", language,
                              {{"time", UsageText::compact(w.resetsAt - now, catalog, language)}});
    }
    // Not capped: 120 % gives 1.2, and meterFillWidth limits the drawn part to the whole meter.
    r.fraction = static_cast<double>(w.percent) / 100;
    switch (r.tone) {
        case Tone::hot:
            r.meterFill = r.percentColour = SessionIndicator::amber;
            r.tailColour = tailColour;
            break;
        case Tone::fresh:
            r.meterFill = fill;
            r.percentColour = percentColour;
            r.tailColour = tailColour;
            break;
        case Tone::stale:
            r.meterFill = staleFill;
            r.percentColour = r.tailColour = staleText;
            break;
    }
    return r;
}

std::string UsageBlock::headerText(const UsageLine::Header& header) { return text::uppercased(header.group); }

double UsageBlock::meterFillWidth(double fraction, double width) {
    // The negated test also sends NaN to 0.
    if (!(fraction > 0)) return 0;
    const double used = fraction >= 1 ? width : fraction * width;
    // In a meter 40 points wide, 0.05 comes to 2 and is raised to 3.
    return std::max(used, meterMinFill);
}

double UsageBlock::meterWidth(const Columns& c, double rowWidth) {
    // A row 200 points wide with 100 points of columns leaves 82. When too little is left the
    // meter keeps its minimum, and the parts together are then wider than the row.
    return std::max(meterMinWidth, rowWidth - c.label - c.percent - c.tail - 3 * gap);
}

}  // namespace pirok
