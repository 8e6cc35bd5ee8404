// The status menu's memory confirmation in the started controller: the chat panel makes way for
// the dialog as it does for its file dialogs (ordered out, its close requests ignored, the chat
// still open) and comes back once, after the answer; with the chat closed nothing of it shows.
#include "app/shell/ChatWindowController.h"
#include "app/shell/StatusMenu.h"
#include "app/chatwindow/ChatPanel.h"
#include "support/EventLoop.h"
#include "support/MemoryConfirmation.h"
#include "support/ManualScheduler.h"
#include "support/TempDir.h"
#include "support/TestApp.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <filesystem>
#include <fstream>

using namespace pirok;
namespace fs = std::filesystem;

namespace {

// A started controller with its chats in a temporary data root and a hand-driven scheduler.
struct MemoryApp {
    pirok::testing::TempDir dir;
    pirok::testing::ManualScheduler scheduler;
    pirok::testing::TestApp controller{
        {.home = dir.path(),
         .environment = {{"PIROK_SESSIONS", (dir / "sessions").string()}, {"PIROK_CHATS", (dir / "data").string()}},
         .animations = false,
         .scheduler = &scheduler,
         .start = false}};
    int shownAgain = 0;

    MemoryApp() {
        fs::create_directories(dir / "data" / "memory");
        std::ofstream(dir / "data" / "memory" / "MEMORY.md") << "remember";
        controller.start();
        QObject::connect(&controller.chatWindow(), &ChatWindowController::chatShownAgain, [this] { ++shownAgain; });
    }

    StatusMenu& menu() { return *controller.statusMenu(); }
    bool memoryEmpty() const { return fs::is_empty(dir / "data" / "memory"); }
    bool chooseClear() { return pirok::testing::chooseClearMemory(menu()); }
    // Runs the event loop until the panel came back, running the 1-second fallback when the
    // application's activation never changes.
    bool cameBack(int times) {
        return pirok::testing::runUntil([&] {
            if (shownAgain < times) {
                scheduler.advance(1.0);
            }
            return shownAgain == times;
        });
    }
};

TEST(ChatMemoryHandOff, ThePanelMakesWayForTheConfirmationAndComesBackOnceAfterIt) {
    MemoryApp app;
    app.controller.chatWindow().openChat(std::nullopt, false);
    ChatPanel* panel = app.controller.chatWindow().chatPanel();
    ASSERT_TRUE(panel && panel->isVisible());

    for (const bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "confirmed" : "cancelled");
        struct Seen {
            bool asked = false, panelVisible = true, choosing = false, openBehind = false, openAfterClose = false;
        } seen;
        bool answered = false;
        app.menu().confirmClearMemory = [&](const std::string&, std::function<void(bool)> reply) {
            seen.asked = true;
            // Answered from the event loop, as the dialog is.
            QTimer::singleShot(0, [&, reply = std::move(reply)] {
                seen.panelVisible = panel->isVisible();
                seen.choosing = app.controller.chatWindow().choosingInPanel();
                seen.openBehind = app.controller.chatWindow().isChatOpen();
                panel->onClose();  // the panel's close request while the dialog is up is ignored
                seen.openAfterClose = app.controller.chatWindow().isChatOpen();
                answered = true;
                reply(answer);
            });
        };
        const int before = app.shownAgain;
        ASSERT_TRUE(app.chooseClear());
        EXPECT_TRUE(seen.asked);
        ASSERT_TRUE(pirok::testing::runUntil([&] { return answered; }));
        EXPECT_FALSE(seen.panelVisible) << "ordered out while the dialog is up";
        EXPECT_TRUE(seen.choosing);
        EXPECT_TRUE(seen.openBehind) << "the chat stays open behind the dialog";
        EXPECT_TRUE(seen.openAfterClose);
        EXPECT_FALSE(app.controller.chatWindow().choosingInPanel()) << "handed back once answered";
        EXPECT_EQ(app.memoryEmpty(), answer);
        ASSERT_TRUE(app.cameBack(before + 1));
        EXPECT_TRUE(panel->isVisible());
        EXPECT_TRUE(app.controller.chatWindow().isChatOpen());
        // The other way back (activation change or fallback) does not show it a second time.
        app.scheduler.advance(1.0);
        pirok::testing::drainEvents(50);
        EXPECT_EQ(app.shownAgain, before + 1);
        if (!answer) {
            // Closing works again once the dialog is gone.
            panel->onClose();
            EXPECT_FALSE(app.controller.chatWindow().isChatOpen());
            app.controller.chatWindow().openChat(std::nullopt, false);
        }
    }
}

TEST(ChatMemoryHandOff, WithTheChatClosedTheConfirmationBringsNoPanel) {
    MemoryApp app;
    app.controller.chatWindow().openChat(std::nullopt, false);
    app.controller.chatWindow().hideChat();  // made once, then closed
    ChatPanel* panel = app.controller.chatWindow().chatPanel();
    ASSERT_TRUE(panel && !panel->isVisible());
    bool choosing = false;
    app.menu().confirmClearMemory = [&](const std::string&, std::function<void(bool)> reply) {
        choosing = app.controller.chatWindow().choosingInPanel();
        reply(true);
    };
    ASSERT_TRUE(app.chooseClear());
    EXPECT_TRUE(choosing);
    EXPECT_TRUE(app.memoryEmpty());
    EXPECT_FALSE(app.controller.chatWindow().choosingInPanel());
    app.scheduler.advance(1.0);
    pirok::testing::drainEvents(50);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(app.controller.chatWindow().isChatOpen());
    EXPECT_EQ(app.shownAgain, 0);
}

// The real dialog, answered by its destructive button, with the panel out of the way meanwhile.
TEST(ChatMemoryHandOff, TheRealDialogIsShownWithThePanelOrderedOut) {
    MemoryApp app;
    app.controller.chatWindow().openChat(std::nullopt, false);
    ChatPanel* panel = app.controller.chatWindow().chatPanel();
    ASSERT_TRUE(panel && panel->isVisible());
    bool panelVisible = true;
    bool clicked = false;
    pirok::testing::answerClearMemoryOnceShown([&] {
        panelVisible = panel->isVisible();
        clicked = true;
    });
    ASSERT_TRUE(app.chooseClear());
    ASSERT_TRUE(pirok::testing::runUntil([&] { return clicked; }));
    EXPECT_FALSE(panelVisible);
    EXPECT_TRUE(pirok::testing::runUntil([&] { return app.memoryEmpty(); }));
    ASSERT_TRUE(app.cameBack(1));
    EXPECT_TRUE(panel->isVisible());
    app.scheduler.advance(1.0);
    pirok::testing::drainEvents(50);
    EXPECT_EQ(app.shownAgain, 1) << "shown again once";
}

}  // namespace
