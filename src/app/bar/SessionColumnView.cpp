/*
 * Turns snapshots of session rows into targets for animated values, and draws from whatever those
 * values hold at the moment. update() matches rows to their kept state by entity, starts or skips
 * motions and rebuilds the drawing order; paint() then reads that state without altering it. Value
 * changes come back as signals: most ask for a whole repaint, while an indicator in a resting row
 * reports just its own rectangle. Partial repaints rely on the frame, reach and band helpers using
 * the same geometry as the painting code, so these must change together. Nothing is drawn before
 * the first update().
 */
#include "app/bar/SessionColumnView.h"

#include "app/bar/BarPalette.h"
#include "app/widgets/DrawingStyle.h"
#include "app/widgets/QtText.h"
#include "core/bar/BarMotion.h"
#include "core/bar/SessionIndicator.h"
#include "core/bar/StatusLine.h"
#include "core/mascot/MascotPose.h"
#include "core/usage/UsageBlock.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace pirok {

using drawing::qColour;

struct SessionColumnView::Row {
    // The row as last given; a leaving row goes on being drawn from it after the model has dropped
    // it.
    SessionRow row;
    SessionIndicatorView indicator;
    // isPresent() tells where the row is heading and isVisible() whether there is still something
    // to draw: a leaving row is no longer present, yet visible until its transition ends.
    AnimatedPresence presence;
    Animated<double> slot;    // the row's place in the stack, in rows
    Animated<double> ground;  // the ground's opacity
    // Scratch mark of update(): cleared for all rows, then set for those in the current list, so
    // the ones left false are leaving.
    bool shown = false;

    Row(Animator& animator, const SessionRow& r, BarEdge edge, bool present, double at)
        : row(r),
          indicator(animator),
          presence(BarMotion::rowTransition(edge), present, animator),
          slot(at, animator, 1e-3),
          ground(0.0, animator) {}
};

SessionColumnView::Content SessionColumnView::Content::of(const SessionRowsModel& model) {
    // The values follow the order of Content's fields; overflow and slotsInUse have the same type
    // there, so swapping them would go unnoticed by the compiler.
    return {model.rows(), model.closedRows(), model.overflow(), model.slotsInUse(), model.beat()};
}

// The catalog, fonts and animator are kept by reference and must outlive the view. The animated
// values start closed and empty; the first update() sets them without motion.
SessionColumnView::SessionColumnView(const Catalog& catalog, std::string language, const BarFonts& fonts,
                                     Animator& animator, MinuteTimeline::Clock now, QObject* parent)
    : QObject(parent),
      catalog_(catalog),
      language_(std::move(language)),
      fonts_(fonts),
      animator_(animator),
      timeline_(std::move(now)),
      names_(0.0, animator),
      clipHeight_(0.0, animator, pointResolution),
      overflowPresence_(Transition::fade(), false, animator),
      overflowSlot_(0.0, animator, 1e-3) {
    connect(&timeline_, &MinuteTimeline::ticked, this, &SessionColumnView::changed);
    // These values shift or fade things across the whole column, so each of their steps asks for a
    // full repaint.
    for (AnimatedBase* value : std::initializer_list<AnimatedBase*>{&names_, &clipHeight_, &overflowSlot_}) {
        connect(value, &AnimatedBase::changed, this, &SessionColumnView::changed);
    }
    connect(&overflowPresence_, &AnimatedPresence::changed, this, &SessionColumnView::changed);
}

// Defaulted here because Row is complete only in this file, and destroying the map's unique_ptrs
// needs the complete type.
SessionColumnView::~SessionColumnView() = default;

// Finds the row's kept state or makes it, absent and in slot 0; update() then places it and makes
// it present. The Row lives on the heap, so the returned reference survives later insertions into
// the map.
SessionColumnView::Row& SessionColumnView::rowState(const SessionRow& row) {
    auto& slot = rows_[row.entity];
    if (!slot) {
        // The transition is chosen from state_.edge, so update() must have stored the new state
        // before it asks for a row.
        slot = std::make_unique<Row>(animator_, row, state_.edge, false, 0);
        const Row* made = slot.get();
        // The captured pointer stays good as long as the connection does: the sender is a member
        // of that same Row, and Qt drops the connection when the sender is destroyed.
        connect(&slot->indicator, &SessionIndicatorView::changed, this, [this, made] { indicatorChanged(*made); });
        connect(&slot->presence, &AnimatedPresence::changed, this, &SessionColumnView::changed);
        connect(&slot->slot, &AnimatedBase::changed, this, &SessionColumnView::changed);
        connect(&slot->ground, &AnimatedBase::changed, this, &SessionColumnView::changed);
    }
    return *slot;
}

// The 20-point frame of the row's ring, from the column's top-left corner, as paintRow() places it.
QRectF SessionColumnView::indicatorFrame(const Row& r) const {
    // The slot is fractional while the row moves: at 1.5 the ring stands one and a half pitches
    // below the first row's place.
    const double y = SessionColumn::rowTop(0, state_.showsNames, state_.offset) +
                     r.slot.value() * SessionColumn::rowPitch;
    // The ring keeps to the bar's outer side: the column's left end on a left bar, its right end
    // on a right one.
    const double x = state_.edge == BarEdge::left ? 0.0 : state_.openWidth - SessionColumn::rowFrameWidth;
    return {x + (SessionColumn::rowFrameWidth - SessionIndicator::size) / 2, y, SessionIndicator::size,
            SessionIndicator::size};
}

std::optional<QRectF> SessionColumnView::indicatorReach(const std::string& entity) const {
    const auto found = rows_.find(entity);
    // A row whose exit has ended can stay in the map until the next update(), so being found is
    // not enough.
    if (found == rows_.end() || !found->second->presence.isVisible()) return std::nullopt;
    const QRectF shown = shownReach(*found->second);
    if (shown.isEmpty()) return std::nullopt;
    return shown;
}

// Present and in its place: neither coming, going nor moving.
bool SessionColumnView::atRest(const Row& r) {
    // isPresent() is already true while a row is still coming in, hence the check that its look
    // has arrived as well.
    return r.presence.isPresent() && r.presence.look() == TransitionLook::present && !r.slot.isMoving();
}

// Where the row's indicator may draw, as far as the column's clip lets it: nothing for a row
// scrolled out of the list.
QRectF SessionColumnView::shownReach(const Row& r) const {
    return sessionIndicatorReach(indicatorFrame(r), r.indicator.look()) &
           QRectF(0, 0, state_.openWidth, clipHeight_.value());
}

// An indicator of a row at rest in its place is drawn again alone, and only as far as the column
// shows it (a row scrolled below the column's clip is not drawn at all); one in a row that comes,
// goes or moves, with the whole column.
void SessionColumnView::indicatorChanged(const Row& r) {
    if (!hasState_ || !atRest(r)) {
        Q_EMIT changed();
        return;
    }
    const QRectF shown = shownReach(r);
    if (!shown.isEmpty()) Q_EMIT changedIn(shown);
}

void SessionColumnView::update(const Content& content, const State& state) {
    // The comparisons down to edgeChanged need the previous state and content, so they must come
    // before both are overwritten.
    const bool first = !hasState_;
    // Only the beat moved on: the indicators it replays draw themselves again.
    const bool beatOnly = !first && state == state_ && content.sameRows(content_);
    const bool namesChanged = !first && state.showsNames != state_.showsNames;
    const bool countChanged = !first && content.rows.size() != content_.rows.size();
    const bool edgeChanged = !first && state.edge != state_.edge;
    state_ = state;
    content_ = content;
    hasState_ = true;
    const bool open = state.showsNames;

    // Rows come, go and move with the mascot's spring; the switch between the closed and the open
    // rows jumps.
    const std::optional<Animation> rowMotion = first || namesChanged ? std::nullopt
                                                                     : std::optional<Animation>(MascotPose::transition);
    // Unlike the rows, the grounds still fade when the column opens or closes; only the first
    // update sets them at once.
    const std::optional<Animation> groundMotion = first ? std::nullopt : std::optional<Animation>(BarMotion::namesOut);
    for (auto& [id, r] : rows_) {
        r->shown = false;
        // Rows already kept take the new edge's transition here; rows made below get it in
        // rowState().
        if (edgeChanged) r->presence.setTransition(BarMotion::rowTransition(state.edge));
    }
    const auto& shown = open ? content.rows : content.closedRows;
    order_.clear();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const SessionRow& row = shown[i];
        // Asked before rowState(), which inserts the row and would make the answer false every
        // time.
        const bool isNew = !rows_.count(row.entity);
        Row& r = rowState(row);
        r.row = row;
        r.shown = true;
        const double at = static_cast<double>(i);
        // A row not on screen is put straight into its place, or it would slide in from slot 0 or
        // from where it last stood. One still visible, even on its way out, travels from where it
        // is.
        if (isNew || !r.presence.isVisible()) {
            r.slot.set(at);
        } else {
            r.slot.change(at, rowMotion);
        }
        if (!r.presence.isPresent()) r.presence.setPresent(true, rowMotion);
        // A row that does not beat is given a constant 0, so a new beat leaves its trigger
        // unchanged. When the beat goes from 4 to 5, a beating row sees 4 become 5 and replays its
        // gesture, while the others see 0 both times.
        r.indicator.update(row.phase, row.source, row.kind == Signal::Kind::job, row.beats() ? content.beat : 0,
                           row.isLive());
        // Selection and hover count only while open; closing therefore sends the grounds to their
        // opacity for neither.
        const bool selected = open && state.selected == row.entity;
        const bool hovered = open && state.hovered == row.entity;
        r.ground.change(SessionColumn::groundOpacity(selected, hovered), groundMotion);
        order_.push_back(row.entity);
    }
    // Rows missing from the current list are sent out. One with nothing left to draw is erased at
    // once, otherwise it stays for a later update() to remove; erase() returns the next iterator,
    // so the increment is skipped.
    for (auto it = rows_.begin(); it != rows_.end();) {
        Row& r = *it->second;
        if (!r.shown) {
            if (r.presence.isPresent()) r.presence.setPresent(false, rowMotion);
            if (!r.presence.isVisible()) {
                it = rows_.erase(it);
                continue;
            }
            r.ground.change(0, groundMotion);
            // Leaving rows follow the shown ones in the drawing order and so are painted over them
            // where they overlap.
            order_.push_back(it->first);
        }
        ++it;
    }

    const bool overflowShown = !open && content.overflow >= 1;
    // The last count of at least 1 is remembered, so that a \"+3\" fading out still reads \"+3\"
    // after the overflow has dropped to 0.
    if (content.overflow >= 1) shownOverflow_ = content.overflow;
    // The place is the number of closed rows: with three of them in slots 0 to 2, the text goes to
    // slot 3. If it was not visible it starts there instead of sliding in from its old place.
    if (overflowShown && !overflowPresence_.isVisible()) {
        overflowSlot_.set(static_cast<double>(content.closedRows.size()));
    } else {
        overflowSlot_.change(static_cast<double>(content.closedRows.size()), rowMotion);
    }
    overflowPresence_.setPresent(overflowShown, rowMotion);

    if (first) {
        names_.set(open ? 1 : 0);
    } else if (namesChanged) {
        names_.animate(open ? 1 : 0, open ? BarMotion::namesIn : BarMotion::namesOut);
    }
    const double clip = SessionColumn::clipHeight(open, content.rows.size(), content.slotsInUse);
    if (first) {
        clipHeight_.set(clip);
    } else if (namesChanged) {
        clipHeight_.animate(clip, BarMotion::body);
    } else {
        // The height glides when the number of rows changes; with the same number, a different
        // height from slotsInUse alone is taken at once.
        clipHeight_.change(clip, countChanged ? std::optional(BarMotion::length) : std::nullopt);
    }
    timeline_.setActive(open);
    // On a beat alone, the indicators' own signals arrive through indicatorChanged(), which spares
    // the column a full repaint.
    if (!beatOnly) Q_EMIT changed();
}

std::size_t SessionColumnView::drawnRows() const {
    // Counts what is visible rather than the size of the map, which may still hold rows whose exit
    // has ended.
    return static_cast<std::size_t>(
        std::count_if(rows_.begin(), rows_.end(), [](const auto& r) { return r.second->presence.isVisible(); }));
}

void SessionColumnView::paint(QPainter& p, QPointF origin, const QRectF& dirty) const {
    if (!hasState_) return;
    const double width = state_.openWidth;
    // Read once, so that all labels of one painting are worked out for the same minute.
    const Date minute = timeline_.minute();
    const QRectF clip(origin, QSizeF(width, clipHeight_.value()));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Intersected with the clip the caller has set, so that a partial repaint does not spill
    // beyond it.
    p.setClipRect(clip, Qt::IntersectClip);
    for (const std::string& id : order_) {
        const auto found = rows_.find(id);
        if (found == rows_.end() || !found->second->presence.isVisible()) continue;
        const Row& r = *found->second;
        // A row at rest that lies outside the part drawn again (its name and status are the
        // costly part) is left out; one that comes, goes or moves is always drawn.
        const bool still = atRest(r);
        if (still && !dirty.isEmpty() && !rowBand(r, origin).intersects(dirty & clip)) continue;
        // The dirty area is passed on only for a row at rest: a moving one is drawn through its
        // presence's transform, so its untransformed label box could not be compared with that
        // area.
        paintRow(p, r, origin, minute, still ? dirty : QRectF());
    }
    const double overflowX = state_.edge == BarEdge::left ? origin.x()
                                                          : origin.x() + width - SessionColumn::overflowSlotWidth;
    // Taken from the closed layout with no scroll offset, so the text does not follow the list's
    // scrolling while it fades out.
    const double overflowY = origin.y() + SessionColumn::rowTop(0, false, 0) +
                             overflowSlot_.value() * SessionColumn::rowPitch;
    const QRectF frame(overflowX, overflowY, SessionColumn::overflowSlotWidth, SessionColumn::overflowSlotHeight);
    // The "+N" is drawn again only where the part drawn again reaches it, with two points for
    // glyphs that stand past its slot.
    if (overflowPresence_.isVisible() && (dirty.isEmpty() || frame.adjusted(-2, -2, 2, 2).intersects(dirty))) {
        const QString text = qString(SessionColumn::overflowText(shownOverflow_));
        const QFontMetricsF& m = fonts_.metrics(FontRole::overflow);
        const double w = fonts_.width(FontRole::overflow, text);
        p.save();
        p.setOpacity(p.opacity() * overflowPresence_.opacity());
        p.setPen(BarPalette::textSecondary());
        // Centres the text by its font's height: with an ascent of 9 and a descent of 3 the
        // baseline lies 3 below the centre, leaving 6 above and 6 below.
        fonts_.draw(p, FontRole::overflow,
                    QPointF(frame.center().x() - w / 2, frame.center().y() + (m.ascent() - m.descent()) / 2), text);
        p.restore();
    }
    // Painted after the rows to cover their ends, and before restore() so that the list's clip
    // still holds.
    paintFades(p, origin);
    p.restore();
    // The summary is placed from the bottom of the clipped list and must not be cut by it, so it
    // comes after restore(). This band repeats the position paintSummary() uses.
    const double summaryBottom = origin.y() + clipHeight_.value() + SessionColumn::summaryDrop;
    const QRectF summaryBand(origin.x(), summaryBottom - SessionColumn::summaryHeight, width,
                             SessionColumn::summaryHeight);
    if (dirty.isEmpty() || summaryBand.intersects(dirty)) paintSummary(p, origin);
}

// Everything a row at rest draws (its ground, ring and label), from the column's top to its
// bottom with the ring's reach beyond it, across the whole column.
QRectF SessionColumnView::rowBand(const Row& r, QPointF origin) const {
    const QRectF ring = indicatorFrame(r).translated(origin);
    const QRectF reach = sessionIndicatorReach(ring, r.indicator.look());
    // With a few points to spare for glyphs that reach past the label's box.
    const double half = std::max({SessionColumn::groundHeight, SessionColumn::labelHeight, SessionIndicator::size}) /
                            2 +
                        4;
    // The indicator's glow and pulse may reach further than the ground or label, so the wider of
    // the two wins on each side.
    const double top = std::min(reach.top(), ring.center().y() - half);
    const double bottom = std::max(reach.bottom(), ring.center().y() + half);
    return {origin.x(), top, state_.openWidth, bottom - top};
}

void SessionColumnView::paintRow(QPainter& p, const Row& r, QPointF origin, Date minute, const QRectF& dirty) const {
    const bool open = state_.showsNames;
    const double width = state_.openWidth;
    const double y = origin.y() + SessionColumn::rowTop(0, open, state_.offset) +
                     r.slot.value() * SessionColumn::rowPitch;
    const double x = state_.edge == BarEdge::left ? origin.x() : origin.x() + width - SessionColumn::rowFrameWidth;
    const QRectF frame(x, y, SessionColumn::rowFrameWidth, SessionIndicator::size);
    p.save();
    // Combined with the painter's transform, so the ground, ring and label below all move and
    // scale together about the same frame.
    p.setTransform(r.presence.transform(frame), true);
    p.setOpacity(p.opacity() * r.presence.opacity());
    // The ground spans the column less 5 points on either side.
    if (const double ground = r.ground.value(); ground > 0) {
        const QRectF rect(origin.x() + SessionColumn::groundInset, frame.center().y() - SessionColumn::groundHeight / 2,
                          std::max(width - 2 * SessionColumn::groundInset, 0.0), SessionColumn::groundHeight);
        // A save of its own keeps the ground's opacity from carrying over to the ring and the
        // label.
        p.save();
        p.setOpacity(p.opacity() * ground);
        p.fillPath(drawing::continuousRoundedRect(rect, SessionColumn::groundCorner),
                   qColour(SessionColumn::groundColour));
        p.restore();
    }
    const QRectF ring(frame.center().x() - SessionIndicator::size / 2, frame.top(), SessionIndicator::size,
                      SessionIndicator::size);
    paintSessionIndicator(p, ring, r.indicator.look());
    // The name block, towards the inner side, sliding 10 points inwards as it fades in.
    if (const double names = names_.value(); names > 0) {
        // Runs evenly from the closed to the open offset: at names 0 it is the closed one, at 0.5
        // halfway, at 1 the open one.
        const double offset = SessionColumn::labelOffsetClosed +
                              (SessionColumn::labelOffsetOpen - SessionColumn::labelOffsetClosed) * names;
        // The two edges mirror each other: on a left bar the label's right side lies the offset
        // beyond the frame's right side, on a right bar its left side lies the offset beyond the
        // frame's left side.
        const double left = state_.edge == BarEdge::left ? frame.right() - SessionColumn::labelWidth + offset
                                                         : frame.left() - offset;
        const QRectF label(left, frame.center().y() - SessionColumn::labelHeight / 2, SessionColumn::labelWidth,
                           SessionColumn::labelHeight);
        // Only the ring of a row at rest drawn again (its spin): its name and status stay as drawn.
        if (!dirty.isEmpty() && !label.adjusted(0, -4, 0, 4).intersects(dirty)) {
            // Balances the save() at the top of the method, which this early return would
            // otherwise leave open.
            p.restore();
            return;
        }
        p.save();
        p.setOpacity(p.opacity() * names);
        paintLabel(p, r.row, label, minute);
        p.restore();
    }
    p.restore();
}

// Lays out the name line from measured widths, then the status line below it. The text starts at
// the frame's left side on a left bar and ends at its right side on a right one.
void SessionColumnView::paintLabel(QPainter& p, const SessionRow& row, const QRectF& frame, Date minute) const {
    const bool leading = state_.edge == BarEdge::left;
    const auto label = SessionColumn::label(row, minute, catalog_, language_);
    const auto line = SessionColumn::nameLine(label, fonts_.measure());
    const QFontMetricsF& nameMetrics = fonts_.metrics(FontRole::name);
    const double baseline = frame.top() + nameMetrics.ascent();
    const double start = leading ? frame.left() : frame.right() - line.width;

    p.setPen(qColour(label.nameColour));
    fonts_.draw(
        p, FontRole::name, QPointF(start, baseline),
        fonts_.elided(FontRole::name, qString(label.name), Qt::ElideRight, line.name + BarFonts::ellipsisTolerance));
    if (label.number) {
        p.setPen(BarPalette::textSecondary());
        fonts_.draw(p, FontRole::number, QPointF(start + line.numberX, baseline - SessionColumn::numberRaise),
                    qString(*label.number));
    }
    if (label.tag) {
        p.setPen(qColour(UsageBlock::headerColour));
        // The kerning goes to both the shortening and the drawing, so that the tag is fitted at
        // the spacing it is drawn with.
        fonts_.draw(p, FontRole::usageHeader, QPointF(start + line.tagX, baseline),
                    fonts_.elided(FontRole::usageHeader, qString(*label.tag), Qt::ElideMiddle,
                                  line.tag + BarFonts::ellipsisTolerance, SessionColumn::tagKerning),
                    SessionColumn::tagKerning);
    }
    // The status line under the name line.
    const QString status = fonts_.elided(FontRole::status, qString(label.status), Qt::ElideRight,
                                         SessionColumn::labelWidth);
    // Measured after shortening, since a right-aligned status starts at its drawn width from the
    // frame's right side.
    const double statusWidth = fonts_.width(FontRole::status, status);
    const double top = frame.top() + nameMetrics.ascent() + nameMetrics.descent() + SessionColumn::labelSpacing;
    p.setPen(qColour(label.statusColour));
    fonts_.draw(
        p, FontRole::status,
        QPointF(leading ? frame.left() : frame.right() - statusWidth, top + fonts_.metrics(FontRole::status).ascent()),
        status);
}

void SessionColumnView::paintFades(QPainter& p, QPointF origin) const {
    const auto strength = SessionColumn::fadeStrength(state_.showsNames, state_.offset, content_.rows.size());
    const double width = std::max(0.0, state_.openWidth - SessionColumn::fadeInnerInset);
    // Less one point on the inner side.
    const double x = state_.edge == BarEdge::left ? origin.x() : origin.x() + SessionColumn::fadeInnerInset;
    const double clip = clipHeight_.value();
    auto fade = [&](double strengthValue, double top, bool fromTop) {
        // Written as a negation so that a strength that is not a number also draws nothing.
        if (!(strengthValue > 0)) return;
        const QRectF rect(x, top, width, SessionColumn::fadeLength);
        QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
        QColor opaque = BarPalette::body(), clear = BarPalette::body();
        // The clear end is the body colour at alpha 0, so the fade varies in opacity and not in
        // hue.
        clear.setAlphaF(0);
        gradient.setColorAt(0, fromTop ? opaque : clear);
        gradient.setColorAt(1, fromTop ? clear : opaque);
        p.save();
        p.setOpacity(p.opacity() * strengthValue);
        p.fillRect(rect, gradient);
        p.restore();
    };
    fade(strength.top, origin.y(), true);
    // The lower fade ends exactly at the clip's current bottom and follows it while the height is
    // animated.
    fade(strength.bottom, origin.y() + clip - SessionColumn::fadeLength, false);
}

void SessionColumnView::paintSummary(QPainter& p, QPointF origin) const {
    const double names = names_.value();
    if (!(names > 0)) return;
    // Built from all rows, not the closed ones, so the text keeps its meaning while it fades out
    // after closing.
    const auto summary = SummaryLine::attributed(content_.rows, catalog_, language_);
    if (!summary) return;
    // Plain, emphasised and plain again, from the emphasised byte range.
    struct Piece {
        QString text;
        bool bold;
    };
    std::vector<Piece> pieces;
    // Ranges must lie within the text, in ascending order and without overlap. With 20 bytes and
    // one range at 5 of length 4, the pieces are bytes 0 to 4 plain, 5 to 8 bold and 9 to 19
    // plain; a range at 0 has no plain piece before it.
    std::size_t at = 0;
    for (const auto& range : summary->bold) {
        // Cut from the byte string before conversion, because the offsets count bytes and a
        // QString is indexed in UTF-16 units.
        if (range.offset > at) pieces.push_back({qString(summary->text.substr(at, range.offset - at)), false});
        pieces.push_back({qString(summary->text.substr(range.offset, range.length)), true});
        at = range.offset + range.length;
    }
    if (at < summary->text.size()) pieces.push_back({qString(summary->text.substr(at)), false});
    // The full width is needed before anything is drawn: on a right bar the first piece starts
    // that far from the padded right side.
    double total = 0;
    for (const auto& piece : pieces)
        total += fonts_.width(piece.bold ? FontRole::summaryBold : FontRole::summary, piece.text);

    const double bottom = origin.y() + clipHeight_.value() + SessionColumn::summaryDrop;
    const double middle = bottom - SessionColumn::summaryHeight / 2;
    const QFontMetricsF& m = fonts_.metrics(FontRole::summary);
    // One baseline, from the plain font's metrics, serves both weights so that they stand on the
    // same line.
    const double baseline = middle + (m.ascent() - m.descent()) / 2;
    double x = state_.edge == BarEdge::left ? origin.x() + SessionColumn::summaryEdgePadding
                                            : origin.x() + state_.openWidth - SessionColumn::summaryEdgePadding - total;
    p.save();
    p.setOpacity(p.opacity() * names);
    for (const auto& piece : pieces) {
        const FontRole role = piece.bold ? FontRole::summaryBold : FontRole::summary;
        p.setPen(piece.bold ? BarPalette::textPrimary() : BarPalette::textSecondary());
        fonts_.draw(p, role, QPointF(x, baseline), piece.text);
        x += fonts_.width(role, piece.text);
    }
    p.restore();
}

}  // namespace pirok
