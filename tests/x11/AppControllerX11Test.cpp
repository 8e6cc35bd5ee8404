// The controller on a real X server: its global shortcut, pressed with xdotool, toggles the
// chat; a shortcut another program holds shows in its menu with X's status.
#include "x11/X11Test.h"

#include "app/bar/BarPanel.h"
#include "app/mascot/GazeTracker.h"
#include "app/shell/AppController.h"
#include "app/shell/StatusMenu.h"
#include "app/shell/HotKeyControl.h"
#include "app/shell/StatusItem.h"
#include "app/shell/ChatWindowController.h"
#include "app/platform/LinuxPlatform.h"
#include "support/TestApp.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWindow>

#include <memory>

namespace pirok::testing {
namespace {

constexpr std::uint8_t spaceKeycode = 57 + 8;
constexpr std::uint16_t ctrlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;

struct Controller {
    Controller() {
        controller->hotKeyControl().log = [this](const std::string& line) { logged.push_back(line); };
    }

    std::string menu() { return menuText(controller.statusMenu()->fill(true, "en")); }

    TestApp controller{{.defaults = true, .platform = linuxPlatform(), .start = false}};
    std::vector<std::string> logged;
};

// The menu's first entry: the bar's edge, on the right.
const std::string edgeEntry = "Bar Edge\n    Right [checked]\n    Left\n";

using XAppController = X11Test;

TEST_F(XAppController, TheShortcutTogglesTheChat) {
    Controller app;
    std::vector<bool> toggles;
    QObject::connect(&app.controller.chatWindow(), &ChatWindowController::chatToggled,
                     [&](bool open) { toggles.push_back(open); });
    app.controller.start();
    EXPECT_EQ(app.controller->hotKeyControl().hotKeyStatus(), 0);
    EXPECT_TRUE(app.logged.empty());

    ASSERT_EQ(xdotool("ctrl+shift+space"), 0);
    ASSERT_TRUE(waitUntil([&] { return toggles.size() == 1; }));
    EXPECT_EQ(toggles.at(0), true);
    EXPECT_TRUE(app.controller.chatWindow().isChatOpen());

    xdotool("ctrl+shift+space");
    ASSERT_TRUE(waitUntil([&] { return toggles.size() == 2; }));
    EXPECT_EQ(toggles.at(1), false);
    EXPECT_FALSE(app.controller.chatWindow().isChatOpen());

    // Switched off from the menu, the keys are let go: another program may take them, and
    // pressing them no longer reaches the chat.
    app.controller->hotKeyControl().toggleHotKey();
    EXPECT_TRUE(app.menu().starts_with(edgeEntry + "Chat Shortcut Ctrl+Shift+Space\n")) << app.menu();
    OtherClient other;
    EXPECT_EQ(other.grab(spaceKeycode, ctrlShift), 0);
    other.ungrab(spaceKeycode, ctrlShift);
    xdotool("ctrl+shift+space");

    // At the end the shortcut is let go as well.
    app.controller->hotKeyControl().toggleHotKey();
    EXPECT_EQ(other.grab(spaceKeycode, ctrlShift), 10) << "held again";
    app.controller.terminate();
    EXPECT_EQ(other.grab(spaceKeycode, ctrlShift), 0);
    other.ungrab(spaceKeycode, ctrlShift);
    QCoreApplication::processEvents();
    EXPECT_EQ(toggles.size(), 2);
}

TEST_F(XAppController, AShortcutHeldElsewhereShowsInTheMenu) {
    OtherClient other;
    ASSERT_EQ(other.grab(spaceKeycode, ctrlShift), 0);
    Controller app;
    app.controller.start();
    EXPECT_EQ(app.controller->hotKeyControl().hotKeyStatus(), 10);
    EXPECT_EQ(app.logged, std::vector<std::string>{"Pirok: the shortcut was not registered (10)"});
    EXPECT_TRUE(app.menu().starts_with(edgeEntry + "Chat Shortcut Ctrl+Shift+Space [checked]\n"
                                                   "    Change Shortcut…\n"
                                                   "    Turn Shortcut Off\n"
                                                   "  · The shortcut could not be registered (10) [disabled]\n"
                                                   "Force Phase\n"))
        << app.menu();
    other.ungrab(spaceKeycode, ctrlShift);
}

}  // namespace
}  // namespace pirok::testing

namespace pirok::testing {
namespace {

// The start-up shows the bar before it asks for the tray and watches the pointer for the
// mascot's gaze: the status menu and the gaze are there at once, the tray icon and the gaze's
// watch once the bar's window has been exposed and painted.
TEST_F(XAppController, TheTrayIconAndTheGazeComeAfterTheBarsFirstFrame) {
    Controller app;
    app.controller.start();
    ASSERT_TRUE(app.controller->panel());
    EXPECT_TRUE(app.controller.statusMenu());
    EXPECT_FALSE(app.controller->statusItem());
    ASSERT_TRUE(app.controller->gaze());
    EXPECT_FALSE(app.controller->gaze()->isStarted());
    // (Far sooner than the minute after which a bar that never shows gets its icon anyway.)
    ASSERT_TRUE(waitUntil([&] { return app.controller->statusItem() != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return app.controller->gaze()->isStarted(); }));
    EXPECT_TRUE(app.controller->panel()->windowHandle()->isExposed());
}

// Ended before the bar's first frame, the controller leaves the gaze's watch unstarted.
TEST_F(XAppController, AControllerEndedBeforeTheFirstFrameStartsNoGaze) {
    Controller app;
    app.controller.start();
    app.controller.terminate();
    ASSERT_TRUE(waitUntil([&] { return app.controller->panel()->windowHandle()->isExposed(); }));
    // The first frame's work has run: the tray icon, then what was queued after it.
    ASSERT_TRUE(waitUntil([&] { return app.controller->statusItem() != nullptr; }));
    bool after = false;
    QTimer::singleShot(0, [&after] { after = true; });
    ASSERT_TRUE(waitUntil([&] { return after; }));
    EXPECT_FALSE(app.controller->gaze()->isStarted());
}

}  // namespace
}  // namespace pirok::testing
