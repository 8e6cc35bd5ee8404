#include "app/chatwindow/ChatPanel.h"

#include "app/platform/CompositorWatch.h"
#include "app/platform/FocusHandOff.h"
#include "app/platform/X11Window.h"
#include "app/chatwindow/ChatModel.h"
#include "app/chatwindow/ChatStyle.h"
#include "app/chatwindow/ChatView.h"
#include "app/widgets/DroppedFiles.h"
#include "core/chatwindow/ChatPlacement.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

namespace pirok {

namespace {

// Dresses the pop-ups of one window in the chat's palette: the menus made with one of its widgets
// as parent when they are first polished, and the tool tips of its widgets and those menus as
// they come (Qt's tool tip takes one palette for the whole application, so it is set for each
// tip, back to the plain one for the tips of other windows).
class PopupDress : public QObject {
public:
    explicit PopupDress(QWidget* window) : QObject(window), window_(window), plain_(QToolTip::palette()) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type != QEvent::ToolTip && type != QEvent::Polish) || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        bool ours = false;
        for (const QWidget* at = widget; at && !ours; at = at->parentWidget()) ours = at == window_;
        if (type == QEvent::ToolTip) {
            QToolTip::setPalette(ours ? chatStyle::popupPalette() : plain_);
        } else if (ours && widget != window_ && widget->isWindow()) {
            widget->setPalette(chatStyle::popupPalette());
        }
        return false;
    }

private:
    QWidget* window_;
    QPalette plain_;
};

}  // namespace

ChatPanel::ChatPanel(ChatView* content)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), content_(content) {
    setWindowTitle(QStringLiteral("Pirok Chat"));
    translucent_ = prepareBlending(*this);
    connect(&CompositorWatch::shared(), &CompositorWatch::changed, this, &ChatPanel::setTranslucent);
    CompositorWatch::shared().listen();
    setAcceptDrops(true);
    setFixedSize(width, height);
    content_->setParent(this);
    // Only blended windows show what lies outside the balloon; an opaque one is cut to it.
    content_->setShadowed(translucent_);
    content_->setGeometry(rect());
    content_->show();
    // The native window exists from here on; the window manager reads these when it is mapped.
    markEverywhereAndAbove(static_cast<xcb_window_t>(winId()));
    windowHandle()->installEventFilter(this);
    // The balloon grows and shrinks with what it holds (a card coming, the history going): the
    // regions follow its every new frame, not only the model's changes, which come before the
    // view has laid itself out again.
    content_->balloon()->installEventFilter(this);
    connect(&content_->model(), &ChatModel::changed, this, [this] { applyRegions(); });
    connect(content_, &ChatView::balloonMoved, this, &ChatPanel::applyRegions);
    new PopupDress(this);
    pressWatch_.setInterval(40);
    connect(&pressWatch_, &QTimer::timeout, this, &ChatPanel::followPress);
}

ChatPanel::~ChatPanel() = default;

Rect ChatPanel::visibleArea(const Rect& bar) {
    const QPoint centre(static_cast<int>(bar.origin.x + bar.width() / 2),
                        static_cast<int>(bar.origin.y + bar.height() / 2));
    QScreen* screen = QGuiApplication::screenAt(centre);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return bar;
    const QRect r = screen->availableGeometry();
    return {{double(r.x()), double(r.y())}, {double(r.width()), double(r.height())}};
}

void ChatPanel::present(const Rect& barFrame, BarEdge edge) {
    const Point origin = ChatPlacement::origin(barFrame, edge, visibleArea(barFrame));
    move(static_cast<int>(origin.x), static_cast<int>(origin.y));
    show();
    raise();
    activateWindow();
    // A window shown again is not always given the focus by the window manager: once it is on
    // the screen, it asks as a pager does.
    activationPending_ = true;
    if (windowHandle() && windowHandle()->isExposed()) activateNow();
    applyRegions();
    content_->focusField();
}

// The balloon takes the pointer; the margin around it lets it through. Without a compositor the
// window is cut to the balloon as well, so the margin shows what lies below.
void ChatPanel::applyRegions() {
    if (!testAttribute(Qt::WA_WState_Created)) return;
    QRect balloon = content_->balloonRect();
    if (balloon.isEmpty()) return;
    const double ratio = devicePixelRatioF();
    const QRect scaled(
        QRectF(balloon.x() * ratio, balloon.y() * ratio, balloon.width() * ratio, balloon.height() * ratio)
            .toAlignedRect());
    // Each change of the regions has the X server expose the window again: only real ones go.
    if (scaled == appliedRegion_ && winId() == appliedWindow_) return;
    appliedRegion_ = scaled;
    appliedWindow_ = winId();
    setInputRegion(static_cast<xcb_window_t>(winId()), {scaled});
    if (!translucent_ && x11Connection()) {
        // Cut to the balloon's outline, so that its rounded corners and its tail stand on what
        // lies below rather than on square corners of the window's fill.
        const QPainterPath outline = chatStyle::balloon(BalloonShape::chat(content_->model().edge() == BarEdge::left),
                                                        QRectF(QPointF(0, 0), QSizeF(balloon.size())))
                                         .translated(balloon.topLeft());
        setMask(QRegion(outline.toFillPolygon().toPolygon(), Qt::WindingFill));
    }
}

void ChatPanel::setTranslucent(bool translucent) {
    if (translucent == translucent_) return;
    translucent_ = translucent;
    content_->setShadowed(translucent_);
    if (translucent_) clearMask();
    appliedRegion_ = QRect();  // cut again when no compositor blends it
    applyRegions();
    update();
}

void ChatPanel::activateNow() {
    if (!activationPending_) return;
    activationPending_ = false;
    if (isActiveWindow()) return;
    FocusHandOff::activate(static_cast<std::uint32_t>(winId()));
    // A window manager that keeps the focus where it is (a window of a tool shown again) is
    // overruled: the panel was asked for by the user's own key or click.
    if (xcb_connection_t* c = x11Connection()) {
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(winId()), XCB_CURRENT_TIME);
        xcb_flush(c);
    }
}

// Shown again within a moment of being hidden (Qt waits 100 ms after a window loses the X focus
// before it lets the window go), the panel's window is still Qt's focus window while its widgets
// lost their active window at the hiding. The focus-in that follows then changes nothing in Qt's
// eyes: the panel would hold the X focus with no active window, no caret, keys going nowhere, and
// no deactivation to close it later. Once such a focus-in has been handled, the panel takes the
// active window itself.
bool ChatPanel::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    if (eventType == "xcb_generic_event_t" && message) {
        const auto* generic = static_cast<const xcb_generic_event_t*>(message);
        if ((generic->response_type & 0x7f) == XCB_FOCUS_IN &&
            reinterpret_cast<const xcb_focus_in_event_t*>(generic)->detail != XCB_NOTIFY_DETAIL_POINTER) {
            QMetaObject::invokeMethod(this, &ChatPanel::takeActiveWindow, Qt::QueuedConnection);
        }
    }
    return QWidget::nativeEvent(eventType, message, result);
}

void ChatPanel::takeActiveWindow() {
    if (!isVisible() || !windowHandle() || QGuiApplication::focusWindow() != windowHandle()) return;
    if (QApplication::activeWindow() == this) return;
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setActiveWindow(this);
    QT_WARNING_POP
    content_->focusField();
}

bool ChatPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_->balloon() && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        applyRegions();
    }
    if (watched == windowHandle() && event->type() == QEvent::Expose && activationPending_) {
        QTimer::singleShot(0, this, [this] { activateNow(); });
    }
    return QWidget::eventFilter(watched, event);
}

void ChatPanel::requestClose() {
    stopFollowing();
    if (onClose) onClose();
}

bool ChatPanel::pointerHeld() {
    xcb_connection_t* c = x11Connection();
    if (!c) return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return false;
    const XcbReply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr));
    return pointer && (pointer->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3));
}

void ChatPanel::leave() {
    // The press in another program that took the activation may be the start of a drag of files
    // toward the panel: the panel stays until the press has ended.
    if (pointerHeld()) {
        releasedTicks_ = 0;
        if (!pressWatch_.isActive()) pressWatch_.start();
        return;
    }
    requestClose();
}

void ChatPanel::followPress() {
    if (!isVisible() || isActiveWindow()) {
        stopFollowing();
        return;
    }
    if (pointerHeld()) return;
    // Released over the panel: the drop is on its way, unless its drag never comes to an end.
    if (dragOver_ && ++releasedTicks_ < 50) return;
    requestClose();
}

void ChatPanel::stopFollowing() {
    pressWatch_.stop();
    releasedTicks_ = 0;
}

void ChatPanel::hideEvent(QHideEvent* event) {
    stopFollowing();
    dragOver_ = false;
    QWidget::hideEvent(event);
}

void ChatPanel::keyPressEvent(QKeyEvent* event) {
    // An Escape that an input method passes on while it composes is still its own.
    if (event->key() == Qt::Key_Escape && !content_->composing()) {
        requestClose();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Tab with the focus nowhere in the view goes through the view's chain all the same.
bool ChatPanel::focusNextPrevChild(bool next) { return content_->moveFocus(next); }

bool ChatPanel::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::ShortcutOverride: {
            // Escape closes the chat before the field sees it, unless an input method composes.
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape && !content_->composing()) {
                event->accept();
                requestClose();
                return true;
            }
            break;
        }
        case QEvent::WindowActivate:
            activationPending_ = false;
            stopFollowing();
            break;
        case QEvent::WindowDeactivate:
            // A menu or tooltip of the panel's own does not count as leaving it.
            if (isVisible()) {
                QWidget* popup = QApplication::activePopupWidget();
                if (!popup) leave();
            }
            break;
        case QEvent::LayoutRequest:
        case QEvent::Resize: applyRegions(); break;
        default: break;
    }
    return QWidget::event(event);
}

void ChatPanel::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData() || !FileDrop::hasFiles(*event->mimeData())) {
        event->ignore();
        return;
    }
    dragOver_ = true;
    if (onTarget) onTarget(true);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ChatPanel::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData() && FileDrop::hasFiles(*event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ChatPanel::dragLeaveEvent(QDragLeaveEvent* event) {
    dragOver_ = false;
    if (onTarget) onTarget(false);
    event->accept();
}

void ChatPanel::dropEvent(QDropEvent* event) {
    const auto items = event->mimeData() ? FileDrop::items(*event->mimeData()) : std::vector<ChatFolder::Item>{};
    dragOver_ = false;
    if (onTarget) onTarget(false);
    if (pressWatch_.isActive()) {
        // The drag that began in another program ended here: the panel takes the keyboard back.
        stopFollowing();
        activationPending_ = true;
        activateNow();
    }
    if (items.empty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (onFiles) onFiles(items);
}

void ChatPanel::paintEvent(QPaintEvent*) {}

}  // namespace pirok
