#pragma once
// The application's item in the desktop's tray: an icon of two overlapping squares whose menu
// is built afresh from the status menu each time it is about to open (and, for a tray that
// reads it over the session bus, once at the start). A left click opens the
// same menu as a right click (the item has nothing else to offer), beside the icon.
#include "app/shell/StatusMenu.h"

#include <QObject>

#include <functional>
#include <memory>

class QIcon;
class QMenu;
class QSystemTrayIcon;

namespace pirok {

class StatusItem : public QObject {
    Q_OBJECT
public:
    // `fill` gives the entries at each opening; the item is shown at once.
    explicit StatusItem(std::function<MenuModel()> fill, QObject* parent = nullptr);
    ~StatusItem() override;

    QSystemTrayIcon& trayIcon() { return *tray_; }
    QMenu& menu() { return *menu_; }

    // The icon, drawn for the usual tray sizes.
    static QIcon icon();

    // Opens the menu beside the icon (at the pointer when the tray does not say where the icon is).
    void popUp();
    // A click at that point of the screen that a popup of ours took (it closed the popup): when
    // it was on the icon, the menu opens as for a click of its own. Whether it was.
    bool clickedAt(const QPoint& at);

private:
    void rebuild();

    std::function<MenuModel()> fill_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
};

}  // namespace pirok
