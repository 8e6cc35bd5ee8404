#pragma once
// Paints the usage block: a hairline, then for each group its header in capitals and for each
// window its row of length, meter, percentage and tail, stale rows dimmed and hot ones amber. The
// columns are measured once per change of the lines; the rows follow a once-a-minute timeline,
// which runs while the block is shown.
#include "app/bar/BarFonts.h"
#include "app/widgets/MinuteTimeline.h"
#include "core/bar/BarEdge.h"
#include "core/shell/Catalog.h"
#include "core/usage/UsageBlock.h"

#include <QObject>
#include <QPointF>

#include <string>
#include <vector>

class QPainter;

namespace pirok {

class UsageBlockView : public QObject {
    Q_OBJECT
public:
    UsageBlockView(const Catalog& catalog, std::string language, const BarFonts& fonts,
                   MinuteTimeline::Clock now = MinuteTimeline::systemNow, QObject* parent = nullptr);

    void setLines(std::vector<UsageLine> lines);
    void setEdge(BarEdge edge);
    void setWidth(double width);
    // Shown: the timeline runs.
    void setShown(bool shown);

    const std::vector<UsageLine>& lines() const { return lines_; }
    const UsageBlock::Columns& columns() const { return columns_; }
    // The block's height: the hairline and its gap, and one 14-point line per line; 0 without lines.
    double height() const;
    MinuteTimeline& timeline() { return timeline_; }

    // Draws the block with its top-left corner at `origin`, at the timeline's current minute.
    void paint(QPainter& painter, QPointF origin) const;

Q_SIGNALS:
    void changed();

private:
    const Catalog& catalog_;
    std::string language_;
    const BarFonts& fonts_;
    MinuteTimeline timeline_;
    std::vector<UsageLine> lines_;
    UsageBlock::Columns columns_;
    BarEdge edge_ = BarEdge::right;
    double width_ = 0;
};

}  // namespace pirok
