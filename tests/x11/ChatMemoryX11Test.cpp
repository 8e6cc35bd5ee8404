// The memory confirmation's hand-off on a real X server with openbox: the chat panel, opened with
// the shortcut, is ordered out while the real dialog is up, and comes back with the focus once,
// when the application loses the activation or by the fallback, never by both.
#include "x11/X11Test.h"

#include "app/shell/AppController.h"
#include "app/shell/StatusMenu.h"
#include "app/platform/LinuxPlatform.h"
#include "app/chatwindow/ChatPanel.h"
#include "support/MemoryConfirmation.h"
#include "support/TempDir.h"
#include "support/TinyServer.h"

#include <QApplication>

#include <filesystem>
#include <fstream>
#include <memory>

namespace pirok::testing {
namespace {

namespace fs = std::filesystem;

using XChatMemory = X11Test;

TEST_F(XChatMemory, ThePanelMakesWayForTheDialogAndComesBackOnceWithTheFocus) {
    qputenv("PIROK_ANIMATIONS", "0");
    TempDir home;
    fs::create_directories(home / "chats" / "memory");
    std::ofstream(home / "chats" / "memory" / "MEMORY.md") << "remember";
    AppController controller(nullptr, home.path(),
                             Environment{{"HOME", home.path().string()},
                                         {"PATH", "/usr/bin:/bin"},
                                         {"PIROK_PORT", std::to_string(freePort())},
                                         {"PIROK_CHATS", (home / "chats").string()},
                                         {"PIROK_CLAUDE", "/bin/false"}},
                             linuxPlatform());
    std::vector<std::function<void()>> fallbacks;
    controller.schedule = [&](TimeInterval, std::function<void()> work) { fallbacks.push_back(std::move(work)); };
    controller.start();
    struct Stop {
        AppController& controller;
        ~Stop() { controller.terminate(); }
    } stop{controller};
    int shownAgain = 0;
    QObject::connect(&controller, &AppController::chatShownAgain, [&] { ++shownAgain; });

    ASSERT_EQ(xdotool("ctrl+shift+space"), 0);
    ASSERT_TRUE(waitUntil([&] { return controller.chatPanel() && controller.chatPanel()->isActiveWindow(); }));
    ChatPanel* panel = controller.chatPanel();

    bool panelShown = true, answered = false;
    answerClearMemoryOnceShown([&] {
        panelShown = panel->isVisible();
        answered = true;
    });
    const bool chose = chooseClearMemory(*controller.statusMenu());
    ASSERT_TRUE(chose);
    EXPECT_TRUE(answered);
    EXPECT_FALSE(panelShown) << "the panel is out of the dialog's way";
    EXPECT_TRUE(fs::is_empty(home / "chats" / "memory"));

    // The panel comes back once: when the activation leaves with the dialog, which it usually
    // does at once, or else by the fallback; the fallback after the activation change brings
    // nothing more.
    const bool byActivation = waitUntil([&] { return shownAgain == 1; });
    ASSERT_EQ(fallbacks.size(), 1u);
    fallbacks.front()();
    QApplication::processEvents();
    EXPECT_EQ(shownAgain, 1) << (byActivation ? "after the activation change" : "by the fallback");
    EXPECT_TRUE(waitUntil([&] { return panel->isVisible() && panel->isActiveWindow(); }));
    EXPECT_TRUE(controller.isChatOpen());
}

}  // namespace
}  // namespace pirok::testing
