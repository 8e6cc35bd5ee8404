#include "app/bar/BarHostingView.h"

#include "app/widgets/DroppedFiles.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QShowEvent>
#include <QWheelEvent>

namespace pirok {

namespace {

// How often the pointer is read while it is inside the regions but outside the window's shape.
constexpr int outsideInterval = 33;

}  // namespace

BarHostingView::BarHostingView(QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
    outside_.setInterval(outsideInterval);
    connect(&outside_, &QTimer::timeout, this, [this] {
        if (!followOutside()) relay_.track({});
    });
    setMouseTracking(true);
    setAcceptDrops(true);
    setFocusPolicy(Qt::NoFocus);
    if (content_) {
        content_->setParent(this);
        // The body only draws; every pointer event is this view's.
        content_->setAttribute(Qt::WA_TransparentForMouseEvents);
        content_->setGeometry(rect());
        content_->show();
    }
    updateTrackingAreas();
}

BarHostingView::~BarHostingView() = default;

Rect BarHostingView::bounds() const { return fromQt(QRectF(rect())); }

void BarHostingView::setEdge(BarEdge edge) {
    layout_.edge = edge;
    updateTrackingAreas();
}

void BarHostingView::setTrackingInset(double inset) {
    layout_.trackingInset = inset;
    updateTrackingAreas();
}

bool BarHostingView::setVisibleWidth(std::optional<double> width) {
    if (layout_.visibleWidth == width) return false;
    layout_.visibleWidth = width;
    updateTrackingAreas();
    return true;
}

bool BarHostingView::setVisibleLength(std::optional<double> length) {
    if (layout_.visibleLength == length) return false;
    layout_.visibleLength = length;
    updateTrackingAreas();
    return true;
}

bool BarHostingView::setCardRect(std::optional<Rect> rect) {
    if (layout_.cardRect == rect) return false;
    layout_.cardRect = rect;
    updateTrackingAreas();
    return true;
}

void BarHostingView::updateTrackingAreas() {
    regions_ = layout_.regions(bounds());
    // Where the pointer is now, outside the event stream; without a window on the screen it is
    // nowhere known, and every region counts as holding it.
    std::optional<Point> pointer;
    if (isVisible()) pointer = fromQt(QPointF(mapFromGlobal(QCursor::pos())));
    relay_.rebuilt(regions_, pointer);
    Q_EMIT regionsChanged();
}

void BarHostingView::setDrawnRegion(const QRegion& region) {
    if (drawn_ == region) return;
    drawn_ = region;
    Q_EMIT drawnRegionChanged();
}

QRegion BarHostingView::drawnRegion() const {
    if (drawn_) return *drawn_;
    QRegion all;
    for (const auto& [region, r] : regions_) all += toQt(r).toAlignedRect();
    return all;
}

void BarHostingView::layOut() {
    if (content_) content_->setGeometry(rect());
    updateTrackingAreas();
}

void BarHostingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void BarHostingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The regions were built while the view was not on the screen; now the pointer's place is
    // known.
    updateTrackingAreas();
}

void BarHostingView::pointerAt(QPointF view, QPointF screen) {
    const auto under = regionsAt(regions_, fromQt(view));
    relay_.track(under);
    if (!under.empty()) relay_.moved(fromQt(screen));
}

void BarHostingView::mouseMoveEvent(QMouseEvent* event) {
    if (!behind_) pointerAt(event->position(), event->globalPosition());
    event->accept();
}

void BarHostingView::enterEvent(QEnterEvent* event) {
    outside_.stop();
    QPointF view = event->position();
    QPointF screen = event->globalPosition();
    if (followed_ && isVisible()) {
        // The window system's crossing can come late: after the pointer went on, even after it
        // was followed out of the regions from here. Where it is now holds, not where it came in.
        followed_ = false;
        screen = QCursor::pos();
        view = mapFromGlobal(screen);
        // Already out of the regions: the window's leave is on its way, and the motions before it
        // are as old as this enter.
        behind_ = regionsAt(regions_, fromQt(view)).empty();
    }
    pointerAt(view, screen);
    QWidget::enterEvent(event);
}

void BarHostingView::leaveEvent(QEvent* event) {
    behind_ = false;
    if (!followOutside()) relay_.track({});
    QWidget::leaveEvent(event);
}

bool BarHostingView::followOutside() {
    if (!isVisible()) {
        outside_.stop();
        return false;
    }
    const QPointF screen = QCursor::pos();
    const QPointF view = mapFromGlobal(screen);
    followed_ = true;
    if (regionsAt(regions_, fromQt(view)).empty()) {
        outside_.stop();
        return false;
    }
    pointerAt(view, screen);
    if (!outside_.isActive()) outside_.start();
    return true;
}

void BarHostingView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const Point p = fromQt(event->position());
    // A press with Control (or Super) held is no click: like a right click it asks for the menu.
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) {
        if (showMenu(p, event->globalPosition().toPoint())) {
            event->accept();
        } else {
            event->ignore();
        }
        return;
    }
    if (onClick && onClick(p)) {
        event->accept();
    } else {
        event->ignore();
    }
}

void BarHostingView::contextMenuEvent(QContextMenuEvent* event) {
    if (showMenu(fromQt(QPointF(event->pos())), event->globalPos())) {
        event->accept();
    } else {
        event->ignore();
    }
}

bool BarHostingView::showMenu(Point view, QPoint screen) {
    if (!onMenu) return false;
    std::unique_ptr<QMenu> menu = onMenu(view);
    if (!menu) return false;
    QMenu* shown = menu.release();
    shown->setAttribute(Qt::WA_DeleteOnClose);
    connect(shown, &QMenu::aboutToHide, shown, &QObject::deleteLater);
    // While the menu is up it has the pointer, and the window hears of no leave: once it goes,
    // the pointer is wherever the user dismissed it.
    connect(shown, &QMenu::aboutToHide, this, &BarHostingView::pointerAfterMenu);
    shown->popup(screen);
    return true;
}

void BarHostingView::pointerAfterMenu() {
    if (!isVisible()) return;
    const QPointF screen = QCursor::pos();
    pointerAt(mapFromGlobal(screen), screen);
}

void BarHostingView::wheelEvent(QWheelEvent* event) {
    if (!onScroll) {
        event->ignore();
        return;
    }
    const bool precise = !event->pixelDelta().isNull();
    const double delta = precise ? event->pixelDelta().y() : event->angleDelta().y() / 120.0;
    if (onScroll(fromQt(event->position()), delta, precise)) {
        event->accept();
    } else {
        event->ignore();
    }
}

void BarHostingView::decideDrag(QDragMoveEvent* event) {
    if (!event->mimeData() || !FileDrop::hasFiles(*event->mimeData()) || !window()) {
        event->ignore();
        return;
    }
    const QPointF view = event->position();
    const bool over = onDrag && onDrag(Drag::Over{fromQt(view), fromQt(QPointF(mapToGlobal(view)))});
    if (over) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void BarHostingView::dragEnterEvent(QDragEnterEvent* event) { decideDrag(event); }

void BarHostingView::dragMoveEvent(QDragMoveEvent* event) { decideDrag(event); }

void BarHostingView::dragLeaveEvent(QDragLeaveEvent* event) {
    if (onDrag) onDrag(Drag::Left{});
    event->accept();
}

void BarHostingView::dropEvent(QDropEvent* event) {
    auto items = event->mimeData() ? FileDrop::items(*event->mimeData()) : std::vector<ChatFolder::Item>{};
    bool taken = false;
    if (!items.empty() && onDrag) taken = onDrag(Drag::Drop{fromQt(event->position()), std::move(items)});
    if (taken) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
    // The drag ends with its drop.
    if (onDrag) onDrag(Drag::Left{});
}

}  // namespace pirok
