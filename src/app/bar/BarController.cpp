/*
 * Turns the panel's pointer, click, scroll, menu and drag events, together with registry
 * snapshots, into bar state, and hands the resulting width, length and card rectangle back to the
 * panel. Pointer events only state a wish to the hover object, whose callback opens or closes the
 * bar; resting on a row goes through the row switch in the same way and ends in select. Snapshots
 * enter through update, which refreshes rows and usage, then geometry, then the selection. Rows,
 * scroll offset and selection depend on each other: a selected row must stay visible, or it is
 * deselected. Until installPanel has run, the panel steps are skipped.
 */
#include "app/bar/BarController.h"

#include "app/platform/SystemLog.h"
#include "app/bar/BarPanel.h"
#include "core/bar/BarGeometry.h"
#include "core/bar/BarRegions.h"
#include "core/bar/BarZones.h"
#include "core/bar/GeometryUpdate.h"
#include "core/bar/SessionColumn.h"
#include "core/chat/ChatSession.h"
#include "core/text/Text.h"
#include "core/usage/UsageBlock.h"

#include <QCursor>
#include <QMenu>
#include <QPointer>

#include <utility>

namespace pirok {

BarController::BarController(BarStateModel& state, MascotModel& mascot, Registry& registry, Scheduler& scheduler,
                             std::function<Date()> now, QObject* parent)
    : QObject(parent),
      state_(state),
      mascot_(mascot),
      registry_(registry),
      hover_(scheduler),
      rowSwitch_(scheduler),
      rows_(scheduler, std::move(now)) {
    mouseLocation = [] {
        const QPoint p = QCursor::pos();
        return Point{static_cast<double>(p.x()), static_cast<double>(p.y())};
    };
    log = [](const std::string& line) { systemLog(line); };
    // The guarded pointer turns each callback into a no-op once the controller is gone, so none of
    // them may capture a bare this.
    QPointer<BarController> self(this);
    hover_.onChange = [self](bool open) {
        if (self) self->hoverChanged(open);
    };
    rowSwitch_.onSelect = [self](const std::string& entity) {
        if (self) self->select(entity);
    };
    rows_.onBeat = [self](int) {
        if (self) Q_EMIT self->beatChanged();
    };
}

BarController::~BarController() {
    // A QPointer is cleared only in QObject's own destructor, after the members are destroyed. The
    // callbacks are dropped by hand so that a member going down cannot call into a half-destroyed
    // controller.
    hover_.onChange = {};
    rowSwitch_.onSelect = {};
    rows_.onBeat = {};
}

// Stores the panel's address without taking ownership. The edge enters the state first, then the
// panel gets its closed size. In the callbacks a true result means the event was handled; a
// destroyed controller answers false, or no menu.
void BarController::installPanel(BarPanelInterface& panel, BarEdge edge) {
    state_.state().installEdge(edge);
    panel_ = &panel;
    panel.setVisibleWidth(BarGeometry::barWidth);
    panel.setVisibleLength(state().length());
    QPointer<BarController> self(this);
    panel.setOnClick([self](Point p) { return self && self->click(p); });
    panel.setOnScroll([self](Point p, double delta, bool precise) { return self && self->scroll(p, delta, precise); });
    panel.setOnMenu([self](Point p) { return self ? self->menu(p) : std::unique_ptr<QMenu>(); });
    panel.setOnDrag([self](const Drag::Event& event) { return self && self->drag(event); });
    panel.setOnPointer([self](const Pointer::Event& event) {
        if (self) self->pointer(event);
    });
}

// Puts off text measuring until the first opening. While the flag is set, runGeometryUpdate
// reports the widths as unmeasured.
void BarController::measureOpenWidthLater() { openWidthWaits_ = true; }

void BarController::measureOpenWidth() {
    // The flag has to be cleared before the update runs, because runGeometryUpdate reads it and
    // would otherwise skip the measuring again.
    if (!std::exchange(openWidthWaits_, false)) return;
    runGeometryUpdate();
}

void BarController::hoverChanged(bool open) {
    if (open) {
        openBar();
        // The pointer may already rest on a row when the bar opens and need not move again, so the
        // row under it is looked up at once.
        if (mouseLocation) pointerMoved(mouseLocation());
    } else {
        closeBar();
    }
}

// The order matters: reloading and refreshing bring in the current rows, measuring depends on
// them, and only then are the open width and length read for the panel.
void BarController::openBar() {
    registry_.reload();
    if (refresh) refresh();
    measureOpenWidth();
    if (panel_) {
        panel_->setVisibleWidth(state().openWidth());
        panel_->setVisibleLength(state().openLength());
    }
    rows_.setOpen(true);
    state_.state().setOpen(true);
}

void BarController::closeBar() {
    // Deselecting comes first, so the card's rectangle and any pending row switch are gone before
    // the bar shrinks.
    deselect();
    state_.state().setHovered(std::nullopt);
    state_.state().setOpen(false);
    rows_.setOpen(false);
    if (scroll_.set(0, 0)) Q_EMIT scrollChanged();  // the bar opens at the top of its list
    if (panel_) {
        panel_->setVisibleWidth(BarGeometry::barWidth);
        panel_->setVisibleLength(state().length());
    }
}

void BarController::setScroll(double offset) {
    const auto n = static_cast<std::int64_t>(rows_.rows().size());
    if (scroll_.set(offset, BarGeometry::maxScrollOffset(n))) Q_EMIT scrollChanged();
}

// Opens the bar if needed, brings the row into view and selects it. An entity with no row is
// ignored, leaving the bar as it was.
void BarController::select(const std::string& entity) {
    const auto& rows = rows_.rows();
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const SessionRow& r) { return r.entity == entity; });
    if (found == rows.end()) return;
    const auto index = static_cast<std::int64_t>(found - rows.begin());
    rowSwitch_.cancel();
    hover_.force(true);
    // Forcing the hover may already have opened the bar through its callback; the check keeps it
    // from being opened a second time.
    if (!state().isOpen()) openBar();
    // Scrolling must precede syncSelection, which deselects a row that is not visible.
    setScroll(BarGeometry::offset(index, static_cast<std::int64_t>(rows_.rows().size()), scroll_.offset()));
    state_.state().setSelected(entity);
    syncSelection(Registry::Snapshot(registry_.signals()).ordered);
}

// Brings the selected slot and the detail model in line with the current rows and offset. If the
// selected row is gone or scrolled out, the selection is dropped; if no signal matches it, the
// model is updated with the row and an empty signal.
void BarController::syncSelection(const std::vector<Signal>& signals) {
    const auto selected = state().selected();
    if (!selected) return;
    const auto slot = visibleSlot(*selected);
    if (!slot) {
        deselect();
        return;
    }
    state_.state().setSelectedSlot(static_cast<int>(*slot));
    std::optional<Signal> signal;
    for (const Signal& s : signals) {
        if (s.entity == *selected) {
            signal = s;
            break;
        }
    }
    detail_.model().update(rows_.rows()[*slot], signal);
}

void BarController::deselect() {
    rowSwitch_.cancel();
    detail_.model().forgetHost();
    // Without this reset a click where the button used to be would still count as a press on it.
    goButtonRect_.reset();
    state_.state().setSelected(std::nullopt);
    state_.state().setSelectedSlot(std::nullopt);
    if (panel_) panel_->setCardRect(std::nullopt);
}

// The result is the index in the whole row list, not a position within the visible part, so it can
// index rows directly.
std::optional<std::size_t> BarController::visibleSlot(const std::string& entity) const {
    const auto& rows = rows_.rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].entity != entity) continue;
        if (!BarGeometry::isRowVisible(static_cast<std::int64_t>(i), static_cast<std::int64_t>(rows.size()),
                                       scroll_.offset())) {
            return std::nullopt;
        }
        return i;
    }
    return std::nullopt;
}

void BarController::scrolled(double delta) {
    if (!state().isOpen()) return;
    const auto n = static_cast<std::int64_t>(rows_.rows().size());
    // The delta is subtracted: within the range, offset 40 with delta 10 gives 30, and with delta
    // -10 gives 50. When the offset does not change, selection and hover are left alone.
    if (!scroll_.set(scroll_.offset() - delta, BarGeometry::maxScrollOffset(n))) return;
    Q_EMIT scrollChanged();
    if (const auto& selected = state().selected(); selected && !visibleSlot(*selected)) deselect();
    // The rows have moved beneath a pointer that may be still, so its row is looked up again.
    if (mouseLocation) pointerMoved(mouseLocation());
}

void BarController::cardFrameChanged(std::optional<Rect> frame) {
    if (!panel_) return;
    panel_->setCardRect(cardRegion(frame, state().selected().has_value(), panel_->edge()));
}

void BarController::goButtonFrameChanged(std::optional<Rect> frame) {
    // A frame reported after deselection is discarded, so it cannot bring back the rectangle that
    // deselect cleared.
    goButtonRect_ = state().selected() ? frame : std::nullopt;
}

// A job whose entity yields a chat id opens that chat and returns without closing the bar here.
// Everything else, including a job without an id or with no chat set, goes through the detail
// model, and the bar closes only if that succeeds.
void BarController::goToSession() {
    if (const auto& detail = detail_.detail(); detail && detail->kind == Signal::Kind::job) {
        if (const auto id = ChatSession::chatID(detail->entity); id && chat) {
            chat->openChat(*id, false);
            return;
        }
    }
    if (!detail_.model().go()) return;
    closeFromAction();
}

void BarController::closeFromAction() {
    hover_.force(false);
    if (state().isOpen()) closeBar();
}

// The chat and the bar are closed on the old edge before the panel and then the state move to the
// new one.
void BarController::dock(BarEdge edge) {
    if (chatOpen()) chat->hideChat();
    closeFromAction();
    if (panel_) panel_->setEdge(edge);
    state_.state().dockEdge(edge);
}

void BarController::pointer(const Pointer::Event& event) {
    if (const auto* moved = std::get_if<Pointer::Moved>(&event)) {
        // The gaze follows the pointer even while the chat is open; only opening the bar and
        // hovering rows are held back then.
        if (gazeFollows) gazeFollows(moved->location);
        if (!chatOpen()) {
            hover_.want(true);
            pointerMoved(moved->location);
        }
    } else if (std::holds_alternative<Pointer::Entered>(event)) {
        if (!chatOpen()) hover_.want(true);
    } else {
        // Leaving is handled whether or not the chat is open, so no pending switch or hovered row
        // outlives the pointer.
        rowSwitch_.cancel();
        state_.state().setHovered(std::nullopt);
        hover_.want(false);
    }
}

// No row is a valid result too: it clears the hovered row and tells the row switch that the
// pointer is over none.
void BarController::pointerMoved(Point screen) {
    const auto entity = rowAtScreen(screen);
    state_.state().setHovered(entity);
    rowSwitch_.hover(entity, state().selected());
}

std::optional<std::string> BarController::rowAtScreen(Point screen) const {
    if (!panel_ || !state().isOpen()) return std::nullopt;
    const Point p = BarZones::fromScreen(screen, panel_->frame(), panel_->edge());
    const auto& rows = rows_.rows();
    const auto index = BarZones::rowAt(p, state().openWidth(), static_cast<std::int64_t>(rows.size()),
                                       scroll_.offset());
    if (!index) return std::nullopt;
    return rows[static_cast<std::size_t>(*index)].entity;
}

bool BarController::click(Point view) {
    if (!panel_) return false;
    // The button's rectangle is already in view coordinates, so the point is compared unconverted,
    // and it is tested before the mascot zone.
    if (state().selected() && goButtonRect_ && contains(*goButtonRect_, view)) {
        goToSession();
        return true;
    }
    if (!BarZones::inMascot(BarZones::fromView(view, panel_->contentBounds(), panel_->edge()))) return false;
    // A click on the mascot is consumed even when there is no chat to toggle.
    if (!chat) return true;
    if (chat->isChatOpen()) {
        chat->hideChat();
    } else {
        chat->openChat(std::nullopt, false);
    }
    return true;
}

bool BarController::scroll(Point view, double deltaY, bool precise) {
    if (!panel_ || !state().isOpen()) return false;
    const Point p = BarZones::fromView(view, panel_->contentBounds(), panel_->edge());
    if (!BarZones::inList(p, state().openWidth(), static_cast<std::int64_t>(rows_.rows().size()))) return false;
    // Precise deltas are used as they come, others are multiplied by the line height constant. The
    // event counts as handled even at the end of the list, where the offset stays put.
    scrolled(precise ? deltaY : deltaY * BarGeometry::lineScroll);
    return true;
}

std::unique_ptr<QMenu> BarController::menu(Point view) {
    if (!panel_ || !BarZones::inMascot(BarZones::fromView(view, panel_->contentBounds(), panel_->edge()))) {
        return nullptr;
    }
    auto menu = makeMenu ? makeMenu() : nullptr;
    // Inside the mascot zone the caller gets an empty menu when none can be made; a null result is
    // kept for points outside it.
    return menu ? std::move(menu) : std::make_unique<QMenu>();
}

bool BarController::isOverDrawnBar(Point view) const {
    if (!panel_) return false;
    const Point p = BarZones::fromView(view, panel_->contentBounds(), panel_->edge());
    return BarZones::inDrawnBar(p, state().isOpen(), state().openWidth(), state().drawnLength());
}

bool BarController::drag(const Drag::Event& event) {
    if (const auto* over = std::get_if<Drag::Over>(&event)) {
        const bool inside = isOverDrawnBar(over->view);
        mascot_.setCatching(inside);
        if (inside && gazeFollows) gazeFollows(over->screen);
        return inside;
    }
    // Every event other than a move over the view ends the catching pose, a successful drop
    // included.
    mascot_.setCatching(false);
    const auto* drop = std::get_if<Drag::Drop>(&event);
    if (!drop || drop->items.empty() || !isOverDrawnBar(drop->view) || !chat) return false;
    // Items are attached before the chat is opened, and a chat that is already open is not opened
    // again.
    chat->attach(drop->items);
    if (!chat->isChatOpen()) chat->openChat(std::nullopt, true);
    return true;
}

// Both models are updated before either signal is emitted, so a listener reading rows and usage
// never sees one new and one old. Geometry then runs once for both.
BarController::Refreshed BarController::update(const Registry::Snapshot& snapshot, Date now) {
    Refreshed changed;
    changed.rows = rows_.update(snapshot.ordered);
    changed.usage = usage_.update(snapshot.usage, now);
    if (changed.rows) Q_EMIT rowsChanged();
    if (changed.usage) Q_EMIT usageChanged();
    if (changed.rows || changed.usage) runGeometryUpdate();
    if (changed.rows && log) log(rowsLine(rows_.rows(), rows_.overflow()));
    // This runs even when the rows are unchanged, since the selected row's signal may have changed
    // by itself.
    syncSelection(snapshot.ordered);
    // The pointer's row is hit-tested again once the selection is in step: a selected row that
    // went clears the selection and any switch pending with it, and the row that slid under a
    // still pointer would then wait for the pointer to move.
    if (changed.rows && state().isOpen() && mouseLocation) pointerMoved(mouseLocation());
    return changed;
}

void BarController::runGeometryUpdate() {
    GeometryUpdate::Content content;
    content.rows = rows_.rows().size();
    content.slotsInUse = rows_.slotsInUse();
    content.usageLines = usage_.lines().size();
    if (openWidthWaits_) {
        content.widthsMeasured = false;
    } else if (catalog && measure) {
        content.columnWidth = SessionColumn::openWidth(rows_.rows(), *catalog, language, measure);
        content.usageWidth = UsageBlock::minWidth(usage_.lines(), *catalog, language, measure);
    } else {
        // Without a catalog or a measuring function, the column falls back to its minimum width.
        content.columnWidth = SessionColumn::minOpenWidth;
    }
    const auto outcome = GeometryUpdate::apply(state_.state(), scroll_, content);
    if (outcome.scrollChanged) Q_EMIT scrollChanged();
    if (outcome.lengthWritten && panel_) panel_->setVisibleLength(state().drawnLength());
    // The width is passed on only while the bar is open, because a closed bar keeps its fixed
    // width; openBar reads the new value later. The length applies in both states.
    if (outcome.openWidthWritten && state().isOpen() && panel_) panel_->setVisibleWidth(state().openWidth());
}

// Builds the log line, with each entity cut to a prefix of 8. Two rows in phases P and Q, the
// second dimmed, with an overflow of 3, give: Pirok: rows [P:abcdefgh, Q:ijkl(dim)] closed +3.
std::string BarController::rowsLine(const std::vector<SessionRow>& rows, std::size_t overflow) {
    std::string list;
    for (const SessionRow& row : rows) {
        if (!list.empty()) list += ", ";
        list += std::string(rawValue(row.phase)) + ":" + text::prefix(row.entity, 8);
        if (row.dim) list += "(dim)";
    }
    return "Pirok: rows [" + list + "] closed +" + std::to_string(overflow);
}

}  // namespace pirok
