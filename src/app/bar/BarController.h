#pragma once
// The bar's behaviour: installing it on its panel, opening and closing it, selecting a row and
// keeping the selection and the detail card in step with the list, scrolling, moving to another
// edge, going to a session from the card; and the bar's input: the pointer, clicks, the mascot's
// menu, the wheel and dragged files. Each refresh hands it the snapshot, and it updates the rows,
// the usage lines and the bar's geometry.
//
// It drives its panel only through BarPanelInterface and the chat window only through
// ChatEntry, so that every flow runs against fakes. It owns the bar's models; the application
// owns the panel, the body that draws the models, the menu's entries and the gaze tracker. Main
// thread only.
#include "app/chat/ChatEntry.h"
#include "app/mascot/MascotModel.h"
#include "app/bar/BarHostingView.h"
#include "app/bar/BarStateModel.h"
#include "app/detail/DetailModelObject.h"
#include "core/bar/HoverIntent.h"
#include "core/bar/ListScroll.h"
#include "core/bar/RowSwitch.h"
#include "core/bar/SessionRowsModel.h"
#include "core/base/Scheduler.h"
#include "core/model/Registry.h"
#include "core/shell/Catalog.h"
#include "core/text/TextMeasure.h"
#include "core/usage/UsageLine.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMenu;

namespace pirok {

class BarPanelInterface;

class BarController : public QObject {
    Q_OBJECT
public:
    using Pointer = BarHostingView::Pointer;
    using Drag = BarHostingView::Drag;

    // `scheduler` runs the hover intent, the row switch and the rows' beat.
    BarController(BarStateModel& state, MascotModel& mascot, Registry& registry, Scheduler& scheduler,
                  std::function<Date()> now, QObject* parent = nullptr);
    ~BarController() override;

    // What the application hands in. Each may be left empty, which leaves its part out.
    ChatEntry* chat = nullptr;
    // The shell's refresh, which opening the bar runs.
    std::function<void()> refresh;
    // The pointer on the screen (y-down); by default the cursor's position.
    std::function<Point()> mouseLocation;
    // The mascot's gaze follows a screen point.
    std::function<void(Point)> gazeFollows;
    // Makes the mascot's menu, afresh at every opening; empty, the menu has no entries.
    std::function<std::unique_ptr<QMenu>()> makeMenu;
    // One "Pirok: …" line of the system log.
    std::function<void(const std::string&)> log;
    // How the open width is measured: texts of the catalogue in the language, by the measure.
    const Catalog* catalog = nullptr;
    std::string language = "en";
    TextMeasure measure;

    BarStateModel& stateModel() { return state_; }
    const BarState& state() const { return state_.state(); }
    const ListScroll& scroll() const { return scroll_; }
    HoverIntent& hover() { return hover_; }
    RowSwitch& rowSwitch() { return rowSwitch_; }
    SessionRowsModel& rows() { return rows_; }
    const SessionRowsModel& rows() const { return rows_; }
    DetailModelObject& detail() { return detail_; }
    UsageBlockModel& usage() { return usage_; }
    const UsageBlockModel& usage() const { return usage_; }
    BarPanelInterface* panel() const { return panel_; }
    const std::optional<Rect>& goButtonRect() const { return goButtonRect_; }

    // Installing: the edge is written (published even when equal), the panel's visible size
    // becomes the closed bar's and its handlers reach this controller.
    void installPanel(BarPanelInterface& panel, BarEdge edge);
    // From now on the open width waits: refreshes fit the closed bar's geometry and leave the
    // open width as it is, until measureOpenWidth() or until the bar opens, which measures it
    // first. The closed bar draws nothing that depends on it, so its first picture need not wait
    // for the rows' names and status lines to be measured.
    void measureOpenWidthLater();
    // Measures the open width of the rows and usage lines now when it waits, and stops waiting.
    void measureOpenWidth();
    // The hover intent's change: open opens the bar and hovers the row under the pointer.
    void hoverChanged(bool open);
    void openBar();
    void closeBar();
    // Selects the row of the entity, opening the bar and scrolling the row into view.
    void select(const std::string& entity);
    // Keeps the selected slot and the detail card in step with the rows and these signals.
    void syncSelection(const std::vector<Signal>& signals);
    void deselect();
    // The row's index while its indicator is in view.
    std::optional<std::size_t> visibleSlot(const std::string& entity) const;
    // Scrolls the open list; a positive delta moves the content down.
    void scrolled(double delta);
    // Sets the list's offset within the list's limits (the launch's forced offset).
    void setScroll(double offset);
    // The detail card's frame in the bar view, or none when the card went.
    void cardFrameChanged(std::optional<Rect> frame);
    // The card's go button's frame in the bar view, kept while a row is selected.
    void goButtonFrameChanged(std::optional<Rect> frame);
    void goToSession();
    void dock(BarEdge edge);
    // Closes the bar the way the menu's actions do: the hover intent closed, then the bar.
    void closeFromAction();

    // The bar's input.
    void pointer(const Pointer::Event& event);
    void pointerMoved(Point screen);
    std::optional<std::string> rowAtScreen(Point screen) const;
    bool click(Point view);
    bool scroll(Point view, double deltaY, bool precise);
    std::unique_ptr<QMenu> menu(Point view);
    bool drag(const Drag::Event& event);
    bool isOverDrawnBar(Point view) const;

    // The refresh's part: the rows and the usage lines from the snapshot, the geometry when
    // either changed, the rows' log line when the rows changed, then the selection, and when the
    // rows changed on the open bar, the row under the pointer.
    struct Refreshed {
        bool rows = false;
        bool usage = false;
    };
    Refreshed update(const Registry::Snapshot& snapshot, Date now);
    // "Pirok: rows [working:abcdefgh, idle:12345678(dim)] closed +0"
    static std::string rowsLine(const std::vector<SessionRow>& rows, std::size_t overflow);

Q_SIGNALS:
    void rowsChanged();
    // The rows' beat moved on; the rows themselves are as they were.
    void beatChanged();
    void usageChanged();
    void scrollChanged();

private:
    void runGeometryUpdate();
    bool chatOpen() const { return chat && chat->isChatOpen(); }

    BarStateModel& state_;
    MascotModel& mascot_;
    Registry& registry_;
    ListScroll scroll_;
    HoverIntent hover_;
    RowSwitch rowSwitch_;
    SessionRowsModel rows_;
    DetailModelObject detail_;
    UsageBlockModel usage_;
    BarPanelInterface* panel_ = nullptr;
    std::optional<Rect> goButtonRect_;
    bool openWidthWaits_ = false;
};

}  // namespace pirok
