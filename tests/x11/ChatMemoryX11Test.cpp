// The memory confirmation on a real X server with openbox. Its hand-off: the chat panel, opened
// with the shortcut, is ordered out while the real dialog is up, and comes back with the focus
// once, when the application loses the activation or by the fallback, never by both. And the
// whole way with the pointer, from the bar's right-click menu and from the tray's menu: the
// dialog answered with Cancel leaves the files and the program goes on; answered with
// "Clear Memory" it removes them.
#include "x11/X11Test.h"

#include "app/shell/AppController.h"
#include "app/shell/ChatWindowController.h"
#include "app/shell/StatusMenu.h"
#include "app/platform/LinuxPlatform.h"
#include "app/chatwindow/ChatPanel.h"
#include "app/bar/BarPanel.h"
#include "app/shell/StatusItem.h"
#include "support/DesktopProgram.h"
#include "support/EventLoop.h"
#include "support/MemoryConfirmation.h"
#include "support/ManualScheduler.h"
#include "support/TempDir.h"
#include "support/TestApp.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QSystemTrayIcon>
#include <QWindow>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace pirok::testing {
namespace {

namespace fs = std::filesystem;

using XChatMemory = X11Test;

// Moves the pointer there and clicks the button, as a user would.
void clickAt(QPoint at, int button = 1) {
    x11Server->run(
        {"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", std::to_string(button)});
}

bool onScreen(QWidget* widget) {
    return widget && widget->isVisible() && widget->windowHandle() && widget->windowHandle()->isExposed();
}

// The entry of an open menu with that title, clicked with the pointer once the menu is on the
// screen; false when the menu never showed or has no such entry.
bool clickEntry(QMenu* menu, const QString& title) {
    if (!runUntil([&] { return onScreen(menu); })) return false;
    for (QAction* action : menu->actions()) {
        if (action->text() != title) continue;
        clickAt(menu->mapToGlobal(menu->actionGeometry(action).center()));
        return true;
    }
    return false;
}

// "Chat Memory" → "Clear Memory…" in an open menu, both with the pointer.
bool clickClearMemory(QMenu* menu) {
    QAction* entry = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == "Chat Memory") entry = action;
    }
    return entry && entry->menu() && clickEntry(menu, "Chat Memory") && clickEntry(entry->menu(), "Clear Memory…");
}

// Clicks, with the pointer, the button of that role of the memory confirmation once it is on
// the screen, looked for every 10 ms in whichever event loop runs (a dialog's own included); the
// flag tells when it was clicked.
std::shared_ptr<bool> answerWithThePointer(QMessageBox::ButtonRole role) {
    auto clicked = std::make_shared<bool>(false);
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, role, clicked] {
        auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!onScreen(alert)) return;
        timer->stop();
        timer->deleteLater();
        for (auto* button : alert->buttons()) {
            if (alert->buttonRole(button) == role) clickAt(button->mapToGlobal(button->rect().center()));
        }
        *clicked = true;
    });
    timer->start();
    return clicked;
}

// Runs an event loop, as the application's own runs, until the condition holds (looked at every
// 10 ms) or thirty seconds pass; whether it holds. Unlike processEvents() from the test's body,
// it lets objects deleted later go in the loops that run inside it, as they go in the program.
bool loopUntil(const std::function<bool()>& condition) {
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (condition()) loop.quit();
    });
    look.start(10);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

// "Chat Memory" → "Clear Memory…" in an open menu and the answer, all with the pointer; false
// when a step never came.
bool clearMemoryWithThePointer(QMenu* menu, QMessageBox::ButtonRole role) {
    const auto clicked = answerWithThePointer(role);
    return clickClearMemory(menu) && loopUntil([&] { return *clicked && !QApplication::activeModalWidget(); });
}

// A started controller on a home whose chat memory holds two files.
struct MemoryHome {
    TempDir home;
    TestApp controller{{.home = home.path(), .animations = false, .platform = linuxPlatform(), .start = false}};

    MemoryHome() {
        fs::create_directories(memory() / "topic");
        std::ofstream(memory() / "MEMORY.md") << "remember";
        std::ofstream(memory() / "topic" / "a.md") << "a";
        controller.start();
    }
    fs::path memory() const { return home / "chats" / "memory"; }
    bool filesStay() const { return fs::exists(memory() / "MEMORY.md") && fs::exists(memory() / "topic" / "a.md"); }
};

// Whether a tray has taken the screen's tray selection.
bool trayIsRunning() {
    xcb_connection_t* c = xcb_connect(x11Server->display().c_str(), nullptr);
    const char name[] = "_NET_SYSTEM_TRAY_S0";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    auto* owner = atom ? xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr) : nullptr;
    const bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    std::free(atom);
    xcb_disconnect(c);
    return owned;
}

// The menu that the right button opens on the bar's mascot, once it is up.
QMenu* barMenu(AppController& controller) {
    const Rect frame = controller.panel()->frame();
    clickAt(QPoint(static_cast<int>(frame.origin.x + frame.width()) - 27, static_cast<int>(frame.origin.y) + 51), 3);
    QMenu* menu = nullptr;
    runUntil([&] { return onScreen(menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); });
    return menu;
}

TEST_F(XChatMemory, TheBarsMenuAsksAndClearsOnlyOnceConfirmedAndTheProgramGoesOn) {
    if (!onPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    MemoryHome m;
    ASSERT_TRUE(runUntil([&] { return onScreen(m.controller->panel()); }));

    QPointer<QMenu> first = barMenu(*m.controller);
    ASSERT_TRUE(first);
    ASSERT_TRUE(clearMemoryWithThePointer(first, QMessageBox::RejectRole));
    EXPECT_TRUE(runUntil([&] { return first.isNull(); })) << "the closed menu is deleted";
    drainEvents(50);
    EXPECT_TRUE(m.filesStay()) << "cancelled";
    EXPECT_TRUE(m.controller->panel()->isVisible());

    // The program goes on: its bar opens its menu again, and the memory goes once confirmed.
    QPointer<QMenu> second = barMenu(*m.controller);
    ASSERT_TRUE(second);
    ASSERT_TRUE(clearMemoryWithThePointer(second, QMessageBox::DestructiveRole));
    EXPECT_TRUE(runUntil([&] { return fs::is_empty(m.memory()); }));
    EXPECT_TRUE(fs::is_directory(m.memory()));
    EXPECT_TRUE(runUntil([&] { return second.isNull(); }));
    EXPECT_TRUE(m.controller->panel()->isVisible());
}

TEST_F(XChatMemory, TheTraysMenuAsksAndClearsOnlyOnceConfirmed) {
    for (const char* program : {"xdotool", "trayer"}) {
        if (!onPath(program)) GTEST_SKIP() << program << " is not installed";
    }
    const auto tray = startTray(*x11Server);
    ASSERT_TRUE(runUntil([] { return trayIsRunning(); })) << "trayer never took the tray";
    MemoryHome m;
    // trayer's panel runs along the top of the screen, 24 pixels high.
    ASSERT_TRUE(runUntil([&] {
        StatusItem* item = m.controller->statusItem();
        const QRect icon = item ? item->trayIcon().geometry() : QRect();
        return icon.isValid() && icon.top() >= 0 && icon.bottom() < 24;
    })) << "the icon never came into the tray";
    StatusItem& item = *m.controller->statusItem();

    for (const auto role : {QMessageBox::RejectRole, QMessageBox::DestructiveRole}) {
        // The icon's window takes clicks once trayer has mapped it, a moment after it docked.
        ASSERT_TRUE(runUntil([&] {
            if (!item.menu().isVisible()) clickAt(item.trayIcon().geometry().center());
            return runUntil([&] { return item.menu().isVisible(); }, 1000);
        }));
        ASSERT_TRUE(clearMemoryWithThePointer(&item.menu(), role));
        EXPECT_TRUE(runUntil([&] { return !item.menu().isVisible(); }));
        if (role == QMessageBox::RejectRole) {
            drainEvents(50);
            EXPECT_TRUE(m.filesStay()) << "cancelled";
        } else {
            EXPECT_TRUE(runUntil([&] { return fs::is_empty(m.memory()); }));
        }
    }
}

TEST_F(XChatMemory, ThePanelMakesWayForTheDialogAndComesBackOnceWithTheFocus) {
    qputenv("PIROK_ANIMATIONS", "0");
    TempDir home;
    fs::create_directories(home / "chats" / "memory");
    std::ofstream(home / "chats" / "memory" / "MEMORY.md") << "remember";
    ManualScheduler scheduler;
    TestApp controller({.home = home.path(), .platform = linuxPlatform(), .scheduler = &scheduler});
    int shownAgain = 0;
    QObject::connect(&controller.chatWindow(), &ChatWindowController::chatShownAgain, [&] { ++shownAgain; });

    ASSERT_EQ(xdotool("ctrl+shift+space"), 0);
    ASSERT_TRUE(runUntil(
        [&] { return controller.chatWindow().chatPanel() && controller.chatWindow().chatPanel()->isActiveWindow(); }));
    ChatPanel* panel = controller.chatWindow().chatPanel();

    bool panelShown = true, answered = false;
    answerClearMemoryOnceShown([&] {
        panelShown = panel->isVisible();
        answered = true;
    });
    const bool chose = chooseClearMemory(*controller.statusMenu());
    ASSERT_TRUE(chose);
    ASSERT_TRUE(runUntil([&] { return answered; }));
    EXPECT_FALSE(panelShown) << "the panel is out of the dialog's way";
    EXPECT_TRUE(runUntil([&] { return fs::is_empty(home / "chats" / "memory"); }));

    // The panel comes back once: when the activation leaves with the dialog, which it usually
    // does at once, or else by the fallback; the fallback after the activation change brings
    // nothing more.
    const bool byActivation = runUntil([&] { return shownAgain == 1; });
    ASSERT_EQ(scheduler.pending(1.0), 1u);
    scheduler.advance(1.0);
    QApplication::processEvents();
    EXPECT_EQ(shownAgain, 1) << (byActivation ? "after the activation change" : "by the fallback");
    EXPECT_TRUE(runUntil([&] { return panel->isVisible() && panel->isActiveWindow(); }));
    EXPECT_TRUE(controller.chatWindow().isChatOpen());
}

}  // namespace
}  // namespace pirok::testing
