// The tray icon's item in a real tray (trayer's, along the top of the screen): its menu, built
// only as it first opens, shows at once the entries a menu built from the start would have; and
// while the shortcut recorder is open, the press that closes the recorder opens the tray's menu
// only when it was on the icon, as the controller wires the two.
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
#include <optional>
#include <string>

namespace pirok::testing {
namespace {

using XStatusItem = X11Test;

// A menu as text, an entry a line, a submenu's entries further in: everything an entry shows.
std::string shown(const QMenu& menu, int depth = 0) {
    std::string out;
    for (const QAction* action : menu.actions()) {
        out.append(static_cast<std::size_t>(depth) * 4, ' ');
        if (action->isSeparator()) {
            out += "----\n";
            continue;
        }
        out += action->text().toStdString();
        if (!action->isEnabled()) out += " [disabled]";
        if (action->isCheckable()) out += action->isChecked() ? " [checked]" : " [unchecked]";
        if (!action->toolTip().isEmpty() && action->toolTip() != action->text()) {
            out += " [tip: " + action->toolTip().toStdString() + "]";
        }
        out += '\n';
        if (const QMenu* submenu = action->menu()) out += shown(*submenu, depth + 1);
    }
    return out;
}

// Moves the pointer there and clicks the button, as a user would.
void clickAt(QPoint at, int button) {
    x11Server->run(
        {"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", std::to_string(button)});
}

TEST_F(XStatusItem, TheMenuBuiltAtItsFirstOpeningShowsTheEntriesOfAMenuBuiltFromTheStart) {
    for (const char* program : {"xdotool", "trayer"}) {
        if (!onPath(program)) GTEST_SKIP() << program << " is not installed";
    }
    const auto tray = startTray(*x11Server);
    ASSERT_TRUE(runUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "trayer never took the tray";
    // Every kind of entry: a submenu with a checked choice, a disabled line under an entry, a tip,
    // a separator and a key.
    const auto model = [] {
        const auto entry = [](std::string title) {
            MenuEntry e;
            e.title = std::move(title);
            e.action = [] {};
            return e;
        };
        MenuEntry edge = entry("Bar Edge");
        edge.action = nullptr;
        MenuEntry right = entry("Right");
        right.checked = true;
        edge.submenu = {right, entry("Left")};
        MenuEntry hooks = entry("Install Claude Hooks");
        hooks.toolTip = "Writes the hook commands";
        MenuEntry failure = entry("The settings could not be read");
        failure.enabled = false;
        failure.indent = 1;
        MenuEntry quit = entry("Quit");
        quit.keyEquivalent = "q";
        return MenuModel{edge, hooks, failure, MenuEntry::line(), quit};
    };
    QMenu fromTheStart;
    buildMenu(fromTheStart, model());
    const std::string expected = shown(fromTheStart);
    // A left click opens it beside the icon, a right click as the tray's context menu: each the
    // first opening of a new item's menu.
    for (const int button : {1, 3}) {
        SCOPED_TRACE(button == 1 ? "left click" : "right click");
        int fills = 0;
        StatusItem item([&] {
            ++fills;
            return model();
        });
        ASSERT_TRUE(runUntil([&] {
            const QRect icon = item.trayIcon().geometry();
            return icon.isValid() && icon.top() >= 0 && icon.bottom() < 24;
        })) << "the icon never came into the tray";
        EXPECT_EQ(fills, 0) << "the menu was filled before it opened";
        EXPECT_TRUE(item.menu().actions().isEmpty());

        std::optional<std::string> atOpening;
        // After the item's own handling of the opening, before the menu takes its size: what
        // its first frame shows.
        QObject::connect(&item.menu(), &QMenu::aboutToShow, &item.menu(), [&] {
            if (!atOpening) atOpening = shown(item.menu());
        });
        // The icon's window takes clicks once trayer has mapped it, a moment after it docked.
        ASSERT_TRUE(runUntil([&] {
            if (!item.menu().isVisible()) clickAt(item.trayIcon().geometry().center(), button);
            return runUntil([&] { return item.menu().isVisible(); }, 1000);
        })) << "the menu did not open";
        ASSERT_TRUE(atOpening);
        EXPECT_EQ(*atOpening, expected);
        EXPECT_EQ(shown(item.menu()), expected);
        item.menu().close();
        ASSERT_TRUE(runUntil([&] { return !item.menu().isVisible(); }));
    }
}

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
