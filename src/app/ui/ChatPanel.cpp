/*
 * Shows a chat view in a frameless, always-on-top window of fixed size and ties it to the bar, the
 * pointer and file drops. present() places the window by the bar, shows it and then gives the
 * keyboard to the content's field. Escape and loss of activation both end in requestClose(), which
 * only calls onClose; nothing here hides the window. applyRegions() runs again on model changes,
 * layout requests and resizes, so the area that takes the pointer follows the balloon.
 */
#include "app/ui/ChatPanel.h"

#include "app/platform/X11Window.h"
#include "app/ui/ChatModel.h"
#include "app/ui/ChatStyle.h"
#include "app/ui/ChatView.h"
#include "app/ui/DroppedFiles.h"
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
#include <QWindow>

namespace pirok {

ChatPanel::ChatPanel(ChatView* content)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), content_(content) {
    setWindowTitle(QStringLiteral("Pirok Chat"));
    // Asked once, here: the answer picks the background now and decides later in applyRegions()
    // whether the window needs a mask.
    translucent_ = compositorActive();
    if (translucent_) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
    } else {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, chatStyle::colour(ChatPalette::ground));
        setPalette(p);
    }
    setAcceptDrops(true);
    setFixedSize(width, height);
    content_->setParent(this);
    content_->setGeometry(rect());
    content_->show();
    // The native window exists from here on; the window manager reads these when it is mapped.
    markEverywhereAndAbove(static_cast<xcb_window_t>(winId()));
    connect(&content_->model(), &ChatModel::changed, this, [this] { applyRegions(); });
}

ChatPanel::~ChatPanel() = default;

// The bar's centre picks the screen: a bar at x 1800, 200 wide, is looked up at x 1900. A centre
// on no screen falls back to the primary one, and with no screen at all the bar's own frame is
// returned.
Rect ChatPanel::visibleArea(const Rect& bar) {
    const QPoint centre(static_cast<int>(bar.origin.x + bar.width() / 2), static_cast<int>(bar.origin.y + bar.height() / 2));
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
    applyRegions();
    content_->focusField();
}

// The balloon takes the pointer; the margin around it lets it through. Without a compositor the
// window is cut to the balloon as well, so the margin shows what lies below.
void ChatPanel::applyRegions() {
    // winId() below would create the native window if there were none yet.
    if (!testAttribute(Qt::WA_WState_Created)) return;
    QRect balloon = content_->balloonRect();
    if (balloon.isEmpty()) return;
    const double ratio = devicePixelRatioF();
    // The input region is given in device pixels, the mask below in logical ones. Rounding goes
    // outwards: at ratio 1.5, x 5 and width 11 span 7.5 to 24, which becomes 7 to 24.
    const QRect scaled(QRectF(balloon.x() * ratio, balloon.y() * ratio, balloon.width() * ratio, balloon.height() * ratio)
                           .toAlignedRect());
    setInputRegion(static_cast<xcb_window_t>(winId()), {scaled});
    if (!translucent_ && x11Connection()) setMask(QRegion(balloon));
}

void ChatPanel::requestClose() {
    if (onClose) onClose();
}

void ChatPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        requestClose();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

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
        // Once the panel is hidden, a late deactivation must not ask for closing again.
        case QEvent::WindowDeactivate:
            // A menu or tooltip of the panel's own does not count as leaving it.
            if (isVisible()) {
                QWidget* popup = QApplication::activePopupWidget();
                if (!popup) requestClose();
            }
            break;
        case QEvent::LayoutRequest:
        case QEvent::Resize:
            applyRegions();
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

void ChatPanel::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData() || !FileDrop::hasFiles(*event->mimeData())) {
        event->ignore();
        return;
    }
    if (onTarget) onTarget(true);
    // Whatever the source proposes, the answer is a copy, so it has no reason to remove its files
    // after the drop.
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
    if (onTarget) onTarget(false);
    event->accept();
}

void ChatPanel::dropEvent(QDropEvent* event) {
    const auto items = event->mimeData() ? FileDrop::items(*event->mimeData()) : std::vector<ChatFolder::Item>{};
    // A drop is not followed by a leave event, so the target state has to end here, even when no
    // item could be read.
    if (onTarget) onTarget(false);
    if (items.empty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (onFiles) onFiles(items);
}

// Draws nothing itself: an opaque window is filled from its palette, a translucent one stays clear
// around the content.
void ChatPanel::paintEvent(QPaintEvent*) {}

}  // namespace pirok
