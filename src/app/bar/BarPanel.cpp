#include "app/bar/BarPanel.h"

#include "app/bar/BarBody.h"
#include "app/platform/CompositorWatch.h"
#include "app/platform/X11Window.h"
#include "core/bar/PanelPlacement.h"

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <utility>

namespace pirok {

namespace {

QSize pixels(Size s) { return {static_cast<int>(std::lround(s.width)), static_cast<int>(std::lround(s.height))}; }

}  // namespace

BarPanel::BarPanel(Edge edge, Size size, std::optional<Size> expandedSize, std::optional<double> anchorLength,
                   double trackingInset, QWidget* content, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      edge_(edge),
      collapsedSize_(size),
      expandedSize_(expandedSize.value_or(size)),
      anchorLength_(anchorLength) {
    hosting_ = new BarHostingView(content, this);
    hosting_->setEdge(edge_);
    hosting_->setTrackingInset(trackingInset);

    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Pirok"));
    // Translucency needs a compositing manager to blend the window; without one the window is
    // cut to what is drawn. Compositors come and go while the bar stands: it follows them. A
    // window with an alpha channel that nothing blends costs the X server an off-screen copy of
    // it, most of all when it is mapped, so without a compositor the window starts opaque, on
    // the black its transparent parts would show, and takes an alpha channel when one starts.
    translucent_ = CompositorWatch::shared().isActive();
    if (translucent_) prepareBlending(*this);
    else setAttribute(Qt::WA_NoSystemBackground);
    tellContentTranslucency();
    connect(&CompositorWatch::shared(), &CompositorWatch::changed, this, &BarPanel::setTranslucent);
    afterFirstFrame([] { CompositorWatch::shared().listen(); });
    setFixedSize(pixels(size));
    hosting_->setGeometry(rect());
    hosting_->layOut();

    prepareNativeWindow();
    connect(hosting_, &BarHostingView::regionsChanged, this, [this] {
        applyInputRegion();
        if (!hosting_->hasDrawnRegion()) applyShape();  // shaped to the regions until the content says more
    });
    connect(hosting_, &BarHostingView::drawnRegionChanged, this, &BarPanel::applyShape);
    applyInputRegion();
    applyShape();

    for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watchScreen(screen);
        reposition();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] { reposition(); });
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this] { reposition(); });
    reposition();
}

BarPanel::~BarPanel() = default;

Rect BarPanel::frame(Rect f, Size size, Edge pinning) { return PanelPlacement::frame(f, size, pinning); }

void BarPanel::watchScreen(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, [this] { reposition(); });
    connect(screen, &QScreen::availableGeometryChanged, this, [this] { reposition(); });
}

void BarPanel::setEdge(Edge edge) {
    edge_ = edge;
    hosting_->setEdge(edge);
    reposition();
}

void BarPanel::reposition(QScreen* screen) {
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const Point origin = PanelPlacement::origin(fromQt(QRectF(screen->geometry())),
                                                fromQt(QRectF(screen->availableGeometry())),
                                                fromQt(QRectF(rect())).size, anchorLength_, edge_);
    move(static_cast<int>(std::lround(origin.x)), static_cast<int>(std::lround(origin.y)));
    Q_EMIT repositioned();
}

void BarPanel::orderFront() {
    reposition();
    // A window not on the screen yet is asked for before its views are shown: the first view
    // shown opens the accessibility bridge, whose wait for the session bus would otherwise hold
    // the window's map request back. The window manager maps the window during that wait, and
    // the views are shown before the window's first picture is painted.
    const bool arriving = !isVisible();
    if (arriving) hosting_->hide();
    show();
    if (arriving) hosting_->show();
    raise();  // never activated: the focus stays where it is
}

bool BarPanel::setExpanded(bool expanded) {
    if (expanded == isExpanded_) return false;
    isExpanded_ = expanded;
    const Rect target = frame(this->frame(), expanded ? expandedSize_ : collapsedSize_, edge_);
    setFixedSize(pixels(target.size));
    setGeometry(toQt(target).toAlignedRect());
    // A hidden window hears of its new size only when shown; its view is kept in step now.
    hosting_->setGeometry(rect());
    hosting_->layOut();
    return true;
}

Rect BarPanel::frame() const { return fromQt(QRectF(geometry())); }

Rect BarPanel::contentBounds() const { return hosting_->bounds(); }

void BarPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    hosting_->setGeometry(rect());
}

bool BarPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()) {
        applyInputRegion();
        if (!framed_) {
            framed_ = true;
            // Queued: the window paints this exposure once the filter has let it through.
            for (auto& work : std::exchange(afterFirstFrame_, {})) QTimer::singleShot(0, this, std::move(work));
        }
    }
    return QWidget::eventFilter(watched, event);
}

void BarPanel::afterFirstFrame(std::function<void()> work) {
    if (framed_) QTimer::singleShot(0, this, std::move(work));
    else afterFirstFrame_.push_back(std::move(work));
}

void BarPanel::applyInputRegion() {
    if (!testAttribute(Qt::WA_WState_Created)) return;
    const double ratio = devicePixelRatioF();
    std::vector<QRect> rects;
    for (const auto& [region, r] : hosting_->regions()) {
        const QRectF scaled = toQt(r);
        rects.push_back(QRectF(scaled.x() * ratio, scaled.y() * ratio, scaled.width() * ratio, scaled.height() * ratio)
                            .toAlignedRect());
    }
    setInputRegion(static_cast<xcb_window_t>(winId()), rects);
}

void BarPanel::prepareNativeWindow() {
    // The native window exists from here on; the window manager reads these when it is mapped.
    markEverywhereAndAbove(static_cast<xcb_window_t>(winId()));
    // A window manager that frames the window copies its input region into the frame only when
    // it hears of a change after managing it: the region is given again whenever it is exposed.
    if (QWindow* native = windowHandle()) native->installEventFilter(this);
}

void BarPanel::takeAlphaChannel() {
    // An X window's visual is fixed when it is made: the bar takes a new window, where the old
    // one stood, with all the old one told the window manager.
    const bool shown = isVisible();
    if (shown) hide();
    destroy();
    prepareBlending(*this);
    prepareNativeWindow();
    applyInputRegion();
    if (shown) {
        show();
        raise();
    }
}

void BarPanel::paintEvent(QPaintEvent* event) {
    // Opaque, the window is drawn on black (blended, Qt clears it to transparent itself).
    if (testAttribute(Qt::WA_TranslucentBackground)) return;
    // A part that the bar's shape paints over opaquely (an indicator, the mascot) needs no ground.
    if (auto* shape = qobject_cast<BarShapeLayer*>(hosting_->content());
        shape && shape->coversOpaquely(event->region().translated(-shape->mapTo(this, QPoint(0, 0))))) {
        return;
    }
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::black);
}

void BarPanel::tellContentTranslucency() {
    if (auto* body = qobject_cast<BarBody*>(hosting_->content())) body->setTranslucent(translucent_);
}

void BarPanel::setTranslucent(bool translucent) {
    if (translucent == translucent_) return;
    translucent_ = translucent;
    tellContentTranslucency();
    if (translucent_) {
        if (!testAttribute(Qt::WA_TranslucentBackground)) takeAlphaChannel();
        clearMask();  // blended, the window keeps its whole outline for the shadow
    } else {
        applyShape();
    }
    update();
}

void BarPanel::applyShape() {
    if (translucent_ || !x11Connection()) return;
    const QRegion drawn = hosting_->drawnRegion();
    // An empty mask would show the whole window: keep the last shape instead.
    if (!drawn.isEmpty()) setMask(drawn);
}

}  // namespace pirok
