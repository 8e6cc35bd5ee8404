#pragma once
// Paints the session column of the bar: while closed the indicators of the closed rows and the
// "+N" slot; while open every row with its ground, indicator and name block, scrolled and clipped,
// the edge fades, and the summary line under the list. The view keeps the animated state of
// every row (coming and going, place, ground, indicator) and of the names; it is told the rows
// and the bar's state and repaints on `changed`. Only the status lines follow the clock, on a
// once-a-minute timeline that runs while the names are shown.
#include "app/widgets/Animator.h"
#include "app/bar/BarFonts.h"
#include "app/widgets/MinuteTimeline.h"
#include "app/bar/SessionIndicatorView.h"
#include "core/bar/BarEdge.h"
#include "core/bar/SessionColumn.h"
#include "core/bar/SessionRowsModel.h"
#include "core/shell/Catalog.h"

#include <QObject>
#include <QRectF>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QPainter;

namespace pirok {

class SessionColumnView : public QObject {
    Q_OBJECT
public:
    // The rows as the rows model has them.
    struct Content {
        std::vector<SessionRow> rows;        // every row, shown while open
        std::vector<SessionRow> closedRows;  // shown while closed
        std::size_t overflow = 0;
        std::size_t slotsInUse = 0;
        int beat = 0;
        static Content of(const SessionRowsModel& model);
        // The same rows, whatever the beat.
        bool sameRows(const Content& other) const {
            return rows == other.rows && closedRows == other.closedRows && overflow == other.overflow &&
                   slotsInUse == other.slotsInUse;
        }
    };
    // What the bar's state and the list's scroll give the column.
    struct State {
        BarEdge edge = BarEdge::right;
        bool showsNames = false;
        std::optional<std::string> selected;
        std::optional<std::string> hovered;
        double openWidth = SessionColumn::minOpenWidth;
        double offset = 0;  // the list's scroll offset
        bool operator==(const State&) const = default;
    };

    SessionColumnView(const Catalog& catalog, std::string language, const BarFonts& fonts,
                      Animator& animator = Animator::shared(), MinuteTimeline::Clock now = MinuteTimeline::systemNow,
                      QObject* parent = nullptr);
    ~SessionColumnView() override;

    // Takes the new rows and state: what changed moves as the column's animations say.
    void update(const Content& content, const State& state);

    const State& state() const { return state_; }
    // The height of the clipped list as drawn now.
    double clipHeight() const { return clipHeight_.value(); }
    MinuteTimeline& timeline() { return timeline_; }
    // Rows being drawn, those on their way out included.
    std::size_t drawnRows() const;

    // Draws the column with its top-left corner at `origin` (the list's top, the column's left
    // side), `state().openWidth` wide.
    // `dirty`, in the painter's coordinates: the part drawn again, outside which rows at rest
    // are left out; empty for all of it.
    void paint(QPainter& painter, QPointF origin, const QRectF& dirty = {}) const;

    // Where the indicator of the row of `entity` may draw, from the column's top-left corner, as
    // far as the column's clip lets it; none while the row is not drawn or is scrolled out.
    std::optional<QRectF> indicatorReach(const std::string& entity) const;

Q_SIGNALS:
    // Anything may have changed.
    void changed();
    // Only what lies within `rect` changed (from the column's top-left corner): an indicator
    // that moves on its own in a row that stands still.
    void changedIn(const QRectF& rect);

private:
    struct Row;
    Row& rowState(const SessionRow& row);
    QRectF indicatorFrame(const Row& row) const;
    void indicatorChanged(const Row& row);
    // `dirty`: as for paint(), for a row at rest; empty for one that moves.
    void paintRow(QPainter& p, const Row& row, QPointF origin, Date minute, const QRectF& dirty = {}) const;
    QRectF rowBand(const Row& row, QPointF origin) const;
    QRectF shownReach(const Row& row) const;
    static bool atRest(const Row& row);
    void paintLabel(QPainter& p, const SessionRow& row, const QRectF& frame, Date minute) const;
    void paintSummary(QPainter& p, QPointF origin) const;
    void paintFades(QPainter& p, QPointF origin) const;

    const Catalog& catalog_;
    std::string language_;
    const BarFonts& fonts_;
    Animator& animator_;
    MinuteTimeline timeline_;
    Content content_;
    State state_;
    bool hasState_ = false;
    std::unordered_map<std::string, std::unique_ptr<Row>> rows_;
    std::vector<std::string> order_;  // drawing order: the rows shown, then those leaving
    Animated<double> names_;          // 0 closed … 1 open: the labels, status lines and summary
    Animated<double> clipHeight_;
    AnimatedPresence overflowPresence_;
    Animated<double> overflowSlot_;
    std::size_t shownOverflow_ = 0;
};

}  // namespace pirok
