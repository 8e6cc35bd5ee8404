// The tray icon's item in a real tray (trayer's, along the top of the screen) while the shortcut
// recorder is open: the press that closes the recorder opens the tray's menu only when it was
// on the icon, as the controller wires the two.
#include "x11/X11Test.h"

#include "app/shell/HotKeyControl.h"
#include "app/shell/HotKeyRecorder.h"
#include "app/shell/StatusItem.h"
#include "support/ChildProcess.h"
#include "support/DesktopProgram.h"
#include "support/EventLoop.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QWindow>

#include <functional>

namespace pirok::testing {
namespace {

using XStatusItem = X11Test;

TEST_F(XStatusItem, ThePressThatClosesTheRecorderOpensTheMenuOnlyOnTheIcon) {
    if (!onPath("trayer")) GTEST_SKIP() << "trayer is not installed";
    const auto tray = startTray(*x11Server);
    ASSERT_TRUE(runUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "trayer never took the tray";
    StatusItem item([] {
        MenuEntry quit;
        quit.title = "Quit";
        quit.action = [] {};
        return MenuModel{quit};
    });
    ASSERT_TRUE(runUntil([&] {
        const QRect icon = item.trayIcon().geometry();
        return icon.isValid() && icon.top() >= 0 && icon.bottom() < 24;
    })) << "the icon never came into the tray";

    // A stand-in for the bar, which the recorder opens beside.
    QWidget bar(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    bar.setGeometry(1170, 200, 110, 300);
    bar.show();
    HotKeyControl control(nullptr, nullptr, [] { return SystemHotKeys{}; });
    control.clickedOutsideRecorder = [&](const QPoint& at) { item.clickedAt(at); };
    // The recorder open, then a press at that point of the screen: the open popup holds the
    // pointer, so the press comes to it wherever it is. (While trayer settles the icon it may take
    // the focus, which closes a popup: the recorder is opened until it stays.)
    const auto pressWithTheRecorderOpen = [&](const std::function<QPoint()>& at) {
        const auto open = [&] {
            HotKeyRecorder* recorder = control.hotKeyRecorder();
            if (!recorder || !recorder->isOpen()) control.recordHotKey(&bar, BarEdge::right, "en");
            recorder = control.hotKeyRecorder();
            const QWindow* window = recorder->panel().windowHandle();
            return runUntil([&] { return window && window->isExposed(); }, 1000) && recorder->isOpen() &&
                   QApplication::activePopupWidget() == &recorder->panel();
        };
        if (!runUntil(open)) return false;
        HotKeyRecorderPanel& panel = control.hotKeyRecorder()->panel();
        const QPointF screen(at());
        QMouseEvent press(QEvent::MouseButtonPress, panel.mapFromGlobal(screen), screen, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&panel, &press);
        return !control.hotKeyRecorder()->isOpen();
    };

    // Away from the icon, well below the tray: the recorder closes, and nothing opens.
    ASSERT_TRUE(pressWithTheRecorderOpen([] { return QPoint(200, 400); })) << "the recorder stayed open";
    drainEvents(100);
    EXPECT_FALSE(item.menu().isVisible()) << "a press away from the icon opened the tray's menu";

    // On the icon, where it is now: the recorder closes, and the menu opens beside the icon.
    ASSERT_TRUE(pressWithTheRecorderOpen([&] { return item.trayIcon().geometry().center(); }))
        << "the recorder stayed open";
    EXPECT_TRUE(runUntil([&] { return item.menu().isVisible(); })) << "the menu did not open";
    item.menu().close();
}

}  // namespace
}  // namespace pirok::testing
