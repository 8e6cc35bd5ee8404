// The live bar of the whole controller on a real X server with openbox: a temporary home holds
// the session files of live processes of the test, an xterm has the focus, and the pointer and
// the wheel are moved with xdotool. The closed bar stands on the right edge; resting on row 3
// selects it and shows its card; three wheel notches scroll by 30; a right click on the mascot
// opens the menu, whose left edge entry moves the bar and stores "bar.edge"; a hook post by curl
// that makes a session wait reaches its row at the next refresh; leaving closes the bar; the
// menu dismissed away from the bar closes it, over the bar leaves it open; files dropped on the
// mascot reach the chat with their links resolved; the xterm keeps the focus.
#include "x11/X11Test.h"

#include "app/shell/AppController.h"
#include "app/bar/BarController.h"
#include "app/shell/ChatWindowController.h"
#include "app/shell/Defaults.h"
#include "app/platform/LinuxPlatform.h"
#include "app/bar/BarBody.h"
#include "app/bar/BarPanel.h"
#include "core/bar/BarGeometry.h"
#include "core/bar/SessionColumn.h"
#include "support/ChildProcess.h"
#include "support/EventLoop.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/TestApp.h"

#include <QApplication>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace pirok::testing {
namespace {

namespace fs = std::filesystem;

long focusedPid() { return x11Server->activeWindowPid(); }

void pointTo(int x, int y) { x11Server->run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}); }

// Session files of live processes, as Claude Code writes them, in the folders `projects` names
// with a number; the first one is busy.
struct LiveSessions {
    LiveSessions(const fs::path& home, int count, const std::string& projects = "/work/project-") {
        const fs::path folder = home / ".claude" / "sessions";
        fs::create_directories(folder);
        for (int i = 0; i < count; ++i) {
            auto& process = processes.emplace_back(
                std::make_unique<ChildProcess>(std::vector<std::string>{"sleep", "600"}, x11Server->environment()));
            const auto pid = process->pid();
            char id[32];
            std::snprintf(id, sizeof id, "live-%02d", i);
            ids.emplace_back(id);
            const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
            std::ofstream(folder / (std::to_string(pid) + ".json"))
                << "{\"pid\":" << pid << ",\"sessionId\":\"" << id << "\",\"cwd\":\"" << projects << i
                << "\",\"startedAt\":" << ms << ",\"status\":\"" << (i == 0 ? "busy" : "idle")
                << "\",\"updatedAt\":" << ms << ",\"statusUpdatedAt\":" << ms
                << ",\"version\":\"2.1.3\",\"kind\":\"interactive\"}";
        }
    }
    std::vector<std::unique_ptr<ChildProcess>> processes;
    std::vector<std::string> ids;
};

using LiveBar = X11Test;

TEST_F(LiveBar, TheBarFollowsThePointerTheWheelTheMenuAndTheHooks) {
    for (const char* program : {"xterm", "xdotool", "curl"}) {
        if (!onPath(program)) GTEST_SKIP() << program << " is not installed";
    }
    TempDir home;
    LiveSessions sessions(home.path(), 12);
    TestApp app({.home = home.path(), .defaults = true, .platform = linuxPlatform(), .start = false});
    const auto port = app.port();
    const std::string config = app.defaultsFile().string();

    ChildProcess xterm({"xterm"}, x11Server->environment());
    ASSERT_TRUE(runUntil([&] { return focusedPid() == xterm.pid(); }, 30000) ||
                (x11Server->run({"sh", "-c",
                                 "xdotool search --sync --pid " + std::to_string(xterm.pid()) +
                                     " | head -1 | xargs xdotool windowactivate"}) == 0 &&
                 runUntil([&] { return focusedPid() == xterm.pid(); }, 5000)));

    app.start();
    BarPanel* panel = app->panel();
    ASSERT_NE(panel, nullptr);
    BarController& bar = app->bar();
    ASSERT_TRUE(runUntil([&] { return panel->isVisible() && bar.rows().rows().size() == 12; }));
    // The closed bar on the right edge: the panel's right side on the screen's.
    Rect frame = panel->frame();
    EXPECT_EQ(frame.origin.x + frame.width(), 1280);
    EXPECT_FALSE(bar.state().isOpen());
    EXPECT_EQ(bar.state().length(), BarGeometry::barLength(4));
    const int top = static_cast<int>(frame.origin.y);

    // Resting on row 3 opens the bar and, after a pause, selects the row and shows its card.
    const std::string third = bar.rows().rows().at(2).entity;
    pointTo(1280 - 20, top + 81 + 2 * 30 + 15);
    ASSERT_TRUE(runUntil([&] { return bar.state().selected() == third; }))
        << "hovered " << bar.state().hovered().value_or("none");
    EXPECT_TRUE(bar.state().isOpen());
    EXPECT_EQ(bar.state().selectedSlot(), 2);
    ASSERT_TRUE(runUntil([&] { return app->body()->cardFrame().has_value(); }));
    EXPECT_TRUE(app->body()->isCardVisible());
    EXPECT_TRUE(panel->hosting()->cardRect().has_value());
    EXPECT_EQ(focusedPid(), xterm.pid());

    // Three notches of the wheel down scroll the list by 30.
    x11Server->run({"xdotool", "click", "--repeat", "3", "--delay", "30", "5"});
    ASSERT_TRUE(runUntil([&] { return bar.scroll().offset() == 30; })) << bar.scroll().offset();
    drainEvents(100);
    EXPECT_EQ(bar.scroll().offset(), 30);

    // A right click on the mascot opens the menu, with the edge entry.
    pointTo(1280 - 27, top + 51);
    x11Server->run({"xdotool", "click", "3"});
    QMenu* menu = nullptr;
    ASSERT_TRUE(runUntil([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu && menu->isVisible();
    }));
    QAction* left = nullptr;
    for (QAction* entry : menu->actions()) {
        if (entry->text() != "Bar Edge" || !entry->menu()) continue;
        for (QAction* choice : entry->menu()->actions()) {
            if (choice->text() == "Left") left = choice;
        }
    }
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(focusedPid(), xterm.pid());
    left->trigger();
    menu->hide();
    ASSERT_TRUE(runUntil([&] { return panel->frame().origin.x == 0; }));
    EXPECT_EQ(panel->edge(), BarEdge::left);
    EXPECT_EQ(bar.state().edge(), BarEdge::left);
    EXPECT_FALSE(bar.state().isOpen());
    EXPECT_EQ(Defaults(QString::fromStdString(config)).string("bar.edge"), "left");

    // A hook post that makes a session wait reaches its row at the next refresh.
    const std::string first = sessions.ids.front();
    const int before = app->refreshCount();
    const auto curl = runProcess(
        "/usr/bin/curl",
        {"curl", "-s", "-m", "5", "-X", "POST", "-H", "Content-Type: application/json", "--data-binary", "@-",
         "http://127.0.0.1:" + std::to_string(port) + "/hook"},
        R"({"hook_event_name":"Notification","notification_type":"permission_prompt","session_id":")" + first +
            R"(","cwd":"/work/project-0"})",
        {{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(curl.out, "{}");
    auto phaseOf = [&](const std::string& entity) {
        for (const auto& row : bar.rows().rows()) {
            if (row.entity == entity) return row.phase;
        }
        return Phase::idle;
    };
    ASSERT_TRUE(runUntil([&] { return phaseOf(first) == Phase::waiting; }));
    EXPECT_LE(app->refreshCount() - before, 2) << "the delivery's refresh, or a poll on its way";
    EXPECT_EQ(bar.rows().rows().front().entity, first) << "a waiting row comes first";

    // On the left edge the bar opens under the pointer and closes once the pointer has left.
    pointTo(20, top + 81 + 15);
    ASSERT_TRUE(runUntil([&] { return bar.state().isOpen(); }));
    pointTo(640, 400);
    ASSERT_TRUE(runUntil([&] { return !bar.state().isOpen(); }));
    EXPECT_EQ(bar.state().selected(), std::nullopt);
    EXPECT_EQ(focusedPid(), xterm.pid());
    app.terminate();
}

// The bar's first picture does not wait for its open width: the bar is shown closed with its rows
// and the width left as it was, and the width is measured once the window has been painted. The
// bar then opens at that width.
TEST_F(LiveBar, TheOpenWidthIsMeasuredAfterTheBarsFirstFrame) {
    if (!onPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    TempDir home;
    LiveSessions sessions(home.path(), 6, "/work/a-project-whose-name-is-long-");
    TestApp app({.home = home.path(), .defaults = true, .platform = linuxPlatform(), .start = false});
    pointTo(640, 400);
    app.start();
    BarController& bar = app->bar();
    ASSERT_EQ(bar.rows().rows().size(), 6u);
    EXPECT_EQ(bar.state().openWidth(), SessionColumn::minOpenWidth) << "not measured before the first frame";
    ASSERT_TRUE(runUntil([&] { return bar.state().openWidth() > SessionColumn::minOpenWidth; }));
    EXPECT_TRUE(app->panel()->windowHandle()->isExposed());
    EXPECT_FALSE(bar.state().isOpen());
    const double width = bar.state().openWidth();

    const int top = static_cast<int>(app->panel()->frame().origin.y);
    pointTo(1280 - 20, top + 81 + 15);
    ASSERT_TRUE(runUntil([&] { return bar.state().isOpen(); }));
    EXPECT_EQ(bar.state().openWidth(), width);
    EXPECT_EQ(app->panel()->hosting()->visibleWidth(), width);
    app.terminate();
}

// The bar's menu dismissed away from the bar, by Escape or by a click there: the bar closes as
// after any leave. Dismissed with the pointer over the bar, it stays open, and leaving then
// closes it.
TEST_F(LiveBar, TheMenuDismissedAwayFromTheBarClosesIt) {
    for (const char* program : {"xterm", "xdotool"}) {
        if (!onPath(program)) GTEST_SKIP() << program << " is not installed";
    }
    TempDir home;
    LiveSessions sessions(home.path(), 12);
    TestApp app({.home = home.path(), .defaults = true, .platform = linuxPlatform(), .start = false});
    pointTo(640, 400);
    app.start();
    BarPanel* panel = app->panel();
    BarController& bar = app->bar();
    ASSERT_TRUE(runUntil([&] { return panel->isVisible() && bar.rows().rows().size() == 12; }));
    const int top = static_cast<int>(panel->frame().origin.y);
    auto openMenu = [&] {
        pointTo(1280 - 27, top + 51);
        if (!runUntil([&] { return bar.state().isOpen(); })) return false;
        x11Server->run({"xdotool", "click", "3"});
        return runUntil([&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu && menu->isVisible();
        });
    };
    auto menuGone = [] { return QApplication::activePopupWidget() == nullptr; };

    struct Dismissal {
        const char* what;
        std::vector<std::string> command;
    };
    for (const Dismissal& d :
         {Dismissal{"Escape", {"xdotool", "key", "Escape"}}, Dismissal{"a click away", {"xdotool", "click", "1"}}}) {
        ASSERT_TRUE(openMenu()) << d.what;
        pointTo(300, 600);
        x11Server->run(d.command);
        ASSERT_TRUE(runUntil(menuGone)) << d.what;
        EXPECT_TRUE(runUntil([&] { return !bar.state().isOpen(); })) << d.what << ": the bar stays open";
    }

    // Escape with the pointer on a row of the open bar.
    ASSERT_TRUE(openMenu());
    pointTo(1280 - 27, top + 81 + 15);
    x11Server->run({"xdotool", "key", "Escape"});
    ASSERT_TRUE(runUntil(menuGone));
    drainEvents(100);
    EXPECT_TRUE(bar.state().isOpen());
    EXPECT_NE(bar.hover().pendingTarget(), std::optional<bool>(false)) << "a close is on its way";
    EXPECT_FALSE(panel->hosting()->relay().inside().empty());
    pointTo(300, 600);
    EXPECT_TRUE(runUntil([&] { return !bar.state().isOpen(); }));
    app.terminate();
}

TEST_F(LiveBar, FilesDroppedOnTheMascotReachTheChatResolved) {
    TempDir home;
    TestApp app({.home = home.path(), .platform = linuxPlatform(), .start = false});
    app.start();
    BarPanel* panel = app->panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(runUntil([&] { return panel->isVisible(); }));
    fs::create_directories(home / "notes");
    std::ofstream(home / "notes" / "plan.md") << "plan";
    fs::create_symlink(home / "notes" / "plan.md", home / "link.md");

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString((home / "link.md").string())),
                  QUrl::fromLocalFile(QString::fromStdString((home / "notes").string()))});
    BarHostingView* view = panel->hosting();
    const QPointF mascot(view->width() - 27, 51);
    QDragEnterEvent enter(mascot.toPoint(), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(app->mascot().catching());
    QDropEvent drop(mascot, Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(app->mascot().catching());
    const std::vector<ChatFolder::Item> expected{{fs::canonical(home / "notes" / "plan.md").string(), false},
                                                 {fs::canonical(home / "notes").string(), true}};
    EXPECT_EQ(app.chatWindow().attachments(), expected);
    EXPECT_TRUE(app.chatWindow().isChatOpen());
    app.terminate();
}

}  // namespace
}  // namespace pirok::testing
