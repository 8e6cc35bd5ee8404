#include "app/shell/StatusItem.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

namespace pirok {

namespace {

// Two rounded squares, one behind the other: a light one up and to the right, an amber one in
// front. The fills keep the icon visible on light and dark panels alike.
QPixmap drawnIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const qreal pen = std::max<qreal>(1.0, s / 14.0);
    const qreal side = s * 0.62;
    const qreal radius = s * 0.12;
    const QRectF back(s - side - pen / 2 - s * 0.04, pen / 2 + s * 0.04, side, side);
    const QRectF front(pen / 2 + s * 0.04, s - side - pen / 2 - s * 0.04, side, side);
    painter.setPen(QPen(QColor(0x2b, 0x2b, 0x2b), pen));
    painter.setBrush(QColor(0xdd, 0xdd, 0xdd));
    painter.drawRoundedRect(back, radius, radius);
    painter.setBrush(QColor(0xf2, 0xa5, 0x41));
    painter.drawRoundedRect(front, radius, radius);
    return pixmap;
}

}  // namespace

QIcon StatusItem::icon() {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(drawnIcon(size));
    return icon;
}

StatusItem::StatusItem(std::function<MenuModel()> fill, QObject* parent)
    : QObject(parent),
      fill_(std::move(fill)),
      menu_(std::make_unique<QMenu>()),
      tray_(std::make_unique<QSystemTrayIcon>(icon())) {
    tray_->setToolTip(QStringLiteral("Pirok"));
    menu_->setTitle(QStringLiteral("Pirok"));
    connect(menu_.get(), &QMenu::aboutToShow, this, &StatusItem::rebuild);
    tray_->setContextMenu(menu_.get());
    // A menu that the desktop's tray takes over the session bus may be read there before it
    // opens: it is never empty. One that Qt shows itself (a tray of embedded icons, or no tray
    // yet) is filled as it is about to open, and costs nothing until then.
    if (menu_->platformMenu()) rebuild();
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && !menu_->isVisible()) popUp();
    });
    tray_->show();
}

StatusItem::~StatusItem() {
    tray_->setContextMenu(nullptr);
    tray_.reset();
}

void StatusItem::popUp() {
    const QRect icon = tray_->geometry();
    if (!icon.isValid()) {
        menu_->popup(QCursor::pos());
        return;
    }
    // Beside the icon, on the side of the screen with room: below an icon in the upper half.
    rebuild();
    const QScreen* screen = QGuiApplication::screenAt(icon.center());
    const QRect area = screen ? screen->availableGeometry() : QRect();
    const bool below = !screen || icon.center().y() < area.center().y();
    menu_->popup(below ? icon.bottomLeft() + QPoint(0, 1) : icon.topLeft() - QPoint(0, menu_->sizeHint().height()));
}

bool StatusItem::clickedAt(const QPoint& at) {
    if (!tray_->geometry().contains(at)) return false;
    // After the popup's own press has been handled, as the icon's press would be.
    QTimer::singleShot(0, this, [this] {
        if (!menu_->isVisible()) popUp();
    });
    return true;
}

void StatusItem::rebuild() {
    if (fill_) buildMenu(*menu_, fill_());
}

}  // namespace pirok
