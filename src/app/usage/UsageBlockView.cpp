/*
 * Keeps the lines, edge and width it is given and draws them on demand with the caller's painter.
 * The setters compare first and emit changed() on a real difference, which is the cue to paint
 * again. Column widths are measured in setLines and reused by paint, which derives the meter's
 * width from them and the row width. Whatever depends on the time is worked out afresh in paint
 * from the timeline's minute, so a tick is simply passed on as changed().
 */
#include "app/usage/UsageBlockView.h"

#include "app/widgets/DrawingStyle.h"
#include "app/widgets/QtText.h"

#include <QPainter>

namespace pirok {

using drawing::qColour;

namespace {}  // namespace

// The catalogue and the fonts are held by reference, so both must outlive the view.
UsageBlockView::UsageBlockView(const Catalog& catalog, std::string language, const BarFonts& fonts,
                               MinuteTimeline::Clock now, QObject* parent)
    : QObject(parent), catalog_(catalog), language_(std::move(language)), fonts_(fonts), timeline_(std::move(now)) {
    connect(&timeline_, &MinuteTimeline::ticked, this, &UsageBlockView::changed);
}

void UsageBlockView::setLines(std::vector<UsageLine> lines) {
    if (lines == lines_) return;
    lines_ = std::move(lines);
    // Measured after the move because it reads lines_, and before changed() so that an observer
    // finds columns that belong to the new lines.
    columns_ = UsageBlock::columns(lines_, catalog_, language_, fonts_.measure());
    Q_EMIT changed();
}

void UsageBlockView::setEdge(BarEdge edge) {
    if (edge == edge_) return;
    edge_ = edge;
    Q_EMIT changed();
}

// Needs no new measuring: the columns come from lines, language and fonts, and paint fits the
// meter to the width.
void UsageBlockView::setWidth(double width) {
    if (width == width_) return;
    width_ = width;
    Q_EMIT changed();
}

void UsageBlockView::setShown(bool shown) { timeline_.setActive(shown); }

double UsageBlockView::height() const {
    if (lines_.empty()) return 0;
    return UsageBlock::hairlineHeight + UsageBlock::hairlineGap +
           static_cast<double>(lines_.size()) * UsageBlock::lineHeight;
}

void UsageBlockView::paint(QPainter& p, QPointF origin) const {
    if (lines_.empty()) return;
    const Date now = timeline_.minute();
    const auto padding = UsageBlock::padding(edge_);
    const double left = origin.x() + padding.left;
    // Stays at 0 while the width is smaller than the paddings, as with the initial width of 0.
    const double rowWidth = std::max(0.0, width_ - padding.left - padding.right);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRectF(left, origin.y(), rowWidth, UsageBlock::hairlineHeight), qColour(UsageBlock::hairline));
    double y = origin.y() + UsageBlock::hairlineHeight + UsageBlock::hairlineGap;
    const double meter = UsageBlock::meterWidth(columns_, rowWidth);
    const QFontMetricsF& line = fonts_.metrics(FontRole::usageLine);
    // Text centred on the row's middle.
    auto baseline = [&](double top) { return top + UsageBlock::lineHeight / 2 + (line.ascent() - line.descent()) / 2; };
    // Elides first and measures the shortened string, so trailing text ends at the column's right
    // edge: 25 points of text in a 40-point column at x = 100 start at 115.
    auto text = [&](const std::string& s, double x, double width, bool trailing, const QColor& colour, double top) {
        const QString shown = fonts_.elided(FontRole::usageLine, qString(s), Qt::ElideRight, width);
        const double w = fonts_.width(FontRole::usageLine, shown);
        p.setPen(colour);
        fonts_.draw(p, FontRole::usageLine, QPointF(trailing ? x + width - w : x, baseline(top)), shown);
    };
    for (const UsageLine& l : lines_) {
        if (const UsageLine::Header* h = l.asHeader()) {
            const QFontMetricsF& m = fonts_.metrics(FontRole::usageHeader, UsageBlock::headerKerning);
            const QString shown = fonts_.elided(FontRole::usageHeader, qString(UsageBlock::headerText(*h)),
                                                Qt::ElideRight, rowWidth, UsageBlock::headerKerning);
            p.setPen(qColour(UsageBlock::headerColour));
            // A header stands near the bottom of its line, not in the middle; its baseline lies
            // one descent above this edge.
            const double bottom = y + UsageBlock::lineHeight - UsageBlock::headerBottomPadding;
            fonts_.draw(p, FontRole::usageHeader, QPointF(left, bottom - m.descent()), shown,
                        UsageBlock::headerKerning);
        } else if (const UsageWindow* w = l.asWindow()) {
            const auto row = UsageBlock::row(*w, now, catalog_, language_);
            double x = left;
            text(row.label, x, columns_.label, false, qColour(UsageBlock::labelColour), y);
            x += columns_.label + UsageBlock::gap;
            const QRectF track(x, y + (UsageBlock::lineHeight - UsageBlock::meterHeight) / 2, meter,
                               UsageBlock::meterHeight);
            p.fillPath(drawing::capsule(track), qColour(UsageBlock::track));
            const double used = UsageBlock::meterFillWidth(row.fraction, meter);
            if (used > 0) {
                p.fillPath(drawing::capsule(QRectF(track.x(), track.y(), used, track.height())),
                           qColour(row.meterFill));
            }
            x += meter + UsageBlock::gap;
            text(row.percent, x, columns_.percent, true, qColour(row.percentColour), y);
            x += columns_.percent + UsageBlock::gap;
            text(row.tail, x, columns_.tail, true, qColour(row.tailColour), y);
        }
        // Headers and windows take the same step, which keeps the drawing as tall as height()
        // reports.
        y += UsageBlock::lineHeight;
    }
    p.restore();
}

}  // namespace pirok
