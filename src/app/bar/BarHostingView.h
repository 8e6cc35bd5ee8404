#pragma once
// The root view of the bar's panel. It holds the bar's body (any widget, laid over the whole
// view and drawn only: the pointer is this view's) and turns the window's raw events into the
// few the controller handles:
//  - the pointer's presence over two regions, the drawn bar ("body") and the detail card
//    ("card"), relayed by its PointerRelay as entered, moved and exited;
//  - clicks, the contextual menu and the scroll wheel, handed to callbacks that may claim them;
//  - files dragged over it and dropped on it, as Drag events with the dropped files read from
//    the drag's text/uri-list.
//
// The view's coordinates are y-down from its top, which is the top of the panel; points handed
// to the callbacks are in them (screen points are y-down too). The regions are rebuilt after a
// real change of the visible width, the visible length or the card's frame, and after every
// change of the edge or the tracking inset; each rebuild is announced (`regionsChanged`), so the
// window can let the pointer through everywhere else.
#include "app/widgets/QtGeometry.h"
#include "core/bar/BarEdge.h"
#include "core/bar/BarRegions.h"
#include "core/bar/PointerRelay.h"
#include "core/chat/ChatFolder.h"

#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

class QMenu;

namespace pirok {

class BarHostingView : public QWidget {
    Q_OBJECT
public:
    using Region = BarRegion;
    using Pointer = BarPointer;
    using Relay = PointerRelay;

    struct Drag {
        // Files are dragged over the view: where, in the view and on the screen.
        struct Over {
            Point view;
            Point screen;
            bool operator==(const Over&) const = default;
        };
        // Files were dropped.
        struct Drop {
            Point view;
            std::vector<ChatFolder::Item> items;
            bool operator==(const Drop&) const = default;
        };
        // The drag left the view or ended.
        struct Left {
            bool operator==(const Left&) const = default;
        };
        using Event = std::variant<Over, Drop, Left>;
    };

    // A press of the primary button; true: handled.
    using ClickHandler = std::function<bool(Point)>;
    // The contextual menu for a point; none: no menu.
    using MenuHandler = std::function<std::unique_ptr<QMenu>(Point)>;
    // A scroll-wheel event: the point, its vertical delta (points when precise, else steps of
    // the wheel, positive towards the top of the content) and whether it is precise; true:
    // handled.
    using ScrollHandler = std::function<bool(Point, double deltaY, bool precise)>;
    // A file drag: true over a place that takes the files, or a drop that took them.
    using DragHandler = std::function<bool(const Drag::Event&)>;

    // The view owns `content`, which may be none.
    explicit BarHostingView(QWidget* content = nullptr, QWidget* parent = nullptr);
    ~BarHostingView() override;

    QWidget* content() const { return content_; }

    DragHandler onDrag;
    ClickHandler onClick;
    MenuHandler onMenu;
    ScrollHandler onScroll;

    Relay& relay() { return relay_; }

    const BarRegionLayout& layout() const { return layout_; }
    BarEdge edge() const { return layout_.edge; }
    double trackingInset() const { return layout_.trackingInset; }
    const std::optional<double>& visibleWidth() const { return layout_.visibleWidth; }
    const std::optional<double>& visibleLength() const { return layout_.visibleLength; }
    const std::optional<Rect>& cardRect() const { return layout_.cardRect; }

    // Rebuild the regions every time.
    void setEdge(BarEdge edge);
    void setTrackingInset(double inset);
    // Rebuild the regions only on a change (from or to none counts); true when they did.
    bool setVisibleWidth(std::optional<double> width);
    bool setVisibleLength(std::optional<double> length);
    bool setCardRect(std::optional<Rect> rect);

    // Rebuilds the regions from the fields and the view's bounds, then keeps the relay to the
    // regions that still hold the pointer (which may report exited, never entered).
    void updateTrackingAreas();
    // The regions as last built.
    const std::vector<std::pair<Region, Rect>>& regions() const { return regions_; }
    Rect bounds() const;
    // Lays the content over the whole view and rebuilds the regions, at once: a hidden widget
    // hears of its new size only when it is shown.
    void layOut();

    // What the content draws, in the view's coordinates: the window's shape where no compositor
    // blends it. None reported: the regions.
    void setDrawnRegion(const QRegion& region);
    QRegion drawnRegion() const;
    bool hasDrawnRegion() const { return drawn_.has_value(); }

Q_SIGNALS:
    void regionsChanged();
    void drawnRegionChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The window system's side of the regions: the pointer is at `view` (and `screen`).
    void pointerAt(QPointF view, QPointF screen);
    // The pointer left the window: where the window is cut to what it draws, the regions reach
    // beyond its shape (the gap between the bar and its card, the bar's flares), and there the
    // window below has the pointer. While the pointer stays inside the regions it is followed
    // from here, until the window has it again or it leaves them; true while it is inside.
    bool followOutside();
    bool showMenu(Point view, QPoint screen);
    // The menu went: the regions that hold the pointer now, which may report exited.
    void pointerAfterMenu();
    void decideDrag(QDragMoveEvent* event);

    QWidget* content_ = nullptr;
    Relay relay_;
    BarRegionLayout layout_;
    std::vector<std::pair<Region, Rect>> regions_;
    std::optional<QRegion> drawn_;
    QTimer outside_;         // follows the pointer inside the regions but outside the window's shape
    bool followed_ = false;  // the pointer was read here after the window's last leave
    bool behind_ = false;    // the window system's events lag the pointer: its motions wait for its leave
};

}  // namespace pirok
