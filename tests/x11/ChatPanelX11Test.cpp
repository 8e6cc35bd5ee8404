// The chat panel on a real X server, driven by xdotool: the shortcut opens it with the caret in
// the message field, a typed message runs a turn of the fake claude and shows its reply, and
// Escape, the shortcut and a click elsewhere close it. Screenshots land in the build tree.
#include "app/shell/ChatWindowController.h"
#include "x11/ChatApp.h"

#include "app/bar/BarPanel.h"
#include "app/chat/ChatStore.h"
#include "support/ChildProcess.h"

#include <QApplication>
#include <QLineEdit>

#include <fstream>

namespace pirok::testing {
namespace {

using XChatPanel = X11Test;

TEST_F(XChatPanel, TheShortcutOpensItAndAMessageGetsItsReply) {
    ChatApp app("wait");
    std::ofstream(app.home / "record" / "go-1").put('\n');

    ASSERT_EQ(xdotool("ctrl+shift+space"), 0);
    ASSERT_TRUE(shows([&] { return app.shownWithCaret(); })) << "the caret is in the field";
    // Beside the bar on its edge: the side toward the bar 56 inside the bar window's outer side.
    const QRect bar = app.controller.panel()->geometry();
    EXPECT_EQ(app.controller.chatWindow().chatPanel()->geometry().right() + 1, bar.right() + 1 - 56);
    app.shot("chat-panel-fresh.png");

    ASSERT_EQ(x11Server->run({"xdotool", "type", "--delay", "20", "hi"}), 0);
    ASSERT_TRUE(shows([&] { return app.view()->field()->text() == QStringLiteral("hi"); }));
    ASSERT_EQ(xdotool("Return"), 0);
    ASSERT_TRUE(shows([&] { return hasReply(app.controller.chatWindow().chatModel(), "Done."); })) << "the reply shows";
    // The turn ends (its claude has exited) with the panel open: its result is seen there.
    ASSERT_TRUE(shows([&] {
        const auto& chat = app.controller.chatWindow().currentChat();
        const ChatSession* session = chat ? app.controller.chats()->provider().find(*chat) : nullptr;
        return session && session->isFinished() && session->seen();
    })) << "the turn ends in sight";
    EXPECT_TRUE(app.view()->field()->text().isEmpty());
    EXPECT_TRUE(app.controller.chatWindow().currentChat().has_value());
    std::ifstream input(app.home / "record" / "input-1");
    std::string line;
    std::getline(input, line);
    EXPECT_NE(line.find("\"hi\""), std::string::npos) << line;
    app.shot("chat-panel-reply.png");

    // Escape closes it; the shortcut opens it again, and closes it.
    ASSERT_EQ(xdotool("Escape"), 0);
    ASSERT_TRUE(shows([&] {
        return !app.controller.chatWindow().isChatOpen() && !app.controller.chatWindow().chatPanel()->isVisible();
    }));
    ASSERT_EQ(xdotool("ctrl+shift+space"), 0);
    ASSERT_TRUE(shows([&] {
        return app.controller.chatWindow().isChatOpen() && app.controller.chatWindow().chatPanel()->isVisible();
    }));
    // The reply was seen in the open panel, so the chat left the bar: a new chat, the old one
    // in the history.
    EXPECT_FALSE(app.controller.chatWindow().chatModel().hasChat());
    ASSERT_EQ(app.controller.chatWindow().chatModel().history().size(), 1u);
    app.shot("chat-panel-history.png");
    ASSERT_EQ(xdotool("ctrl+shift+space"), 0);
    ASSERT_TRUE(shows([&] { return !app.controller.chatWindow().isChatOpen(); }));
}

TEST_F(XChatPanel, AClickElsewhereClosesItButTheModeMenuDoesNot) {
    ChatApp app("wait");
    // Another program's window to click into.
    ChildProcess xterm({"xterm", "-geometry", "40x10+10+10", "-e", "sleep", "300"}, x11Server->environment());
    ASSERT_TRUE(xterm.started());
    ASSERT_EQ(x11Server->run({"xdotool", "search", "--sync", "--onlyvisible", "--class", "XTerm"}), 0);
    ASSERT_EQ(xdotool("ctrl+shift+space"), 0);
    ASSERT_TRUE(shows([&] { return app.shownWithCaret(); }));

    app.controller.chatWindow().chatModel().onMode();
    ASSERT_TRUE(shows(
        [&] { return app.controller.chatWindow().modeMenu() && app.controller.chatWindow().modeMenu()->isVisible(); }));
    QApplication::processEvents();
    EXPECT_TRUE(app.controller.chatWindow().isChatOpen()) << "the menu is the panel's own";
    ASSERT_EQ(xdotool("Escape"), 0);
    ASSERT_TRUE(shows([&] {
        return !app.controller.chatWindow().modeMenu() || !app.controller.chatWindow().modeMenu()->isVisible();
    }));
    EXPECT_TRUE(app.controller.chatWindow().isChatOpen()) << "Escape closed the menu only";

    // Into the xterm: the panel loses the activation and closes.
    // (The test's window manager binds no mouse buttons: the xterm is activated as a click would.)
    ASSERT_EQ(x11Server->run({"xdotool", "search", "--onlyvisible", "--class", "XTerm", "windowactivate"}), 0);
    EXPECT_TRUE(shows([&] { return !app.controller.chatWindow().isChatOpen(); }));
}

}  // namespace
}  // namespace pirok::testing
