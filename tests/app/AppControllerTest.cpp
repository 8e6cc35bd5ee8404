/*
 * Drives an AppController through its public calls and checks what follows: coalesced refreshes,
 * usage data in the registry, shutdown and the shortcut recorder. The fixture replaces the
 * controller's scheduler and clock, so delayed work waits in a list until a test runs it and the
 * time stands still. A typical test delivers events, looks at the list, runs it and then reads the
 * controller's state.
 */
#include "app/AppController.h"
#include "app/HotKeyControl.h"
#include "app/L10n.h"
#include "app/StatusMenu.h"
#include "app/ui/HotKeyRecorder.h"
#include "support/TempDir.h"
#include "support/TinyServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace pirok;

namespace {

// A controller on a free port with a hand-driven scheduler and clock.
struct Fixture {
    pirok::testing::TempDir dir;
    std::vector<std::pair<TimeInterval, std::function<void()>>> scheduled;
    // Declared last and so destroyed first, while the list its scheduler writes to and the
    // temporary folder still exist.
    std::unique_ptr<AppController> controller;

    Fixture() {
        // A free port and paths inside the temporary folder keep a test apart from other running
        // programs and from the user's own files.
        Environment environment{{"PIROK_PORT", std::to_string(pirok::testing::freePort())},
                                {"PIROK_SESSIONS", (dir / "sessions").string()},
                                {"HOME", dir.path().string()}};
        controller = std::make_unique<AppController>(nullptr, dir.path(), environment, Platform::unknown());
        controller->schedule = [this](TimeInterval delay, std::function<void()> work) {
            scheduled.emplace_back(delay, std::move(work));
        };
        controller->now = [] { return Date(1767607200); };
        // Started only once scheduler and clock are in place, so that the start-up already uses
        // them.
        controller->start();
    }

    void runScheduled() {
        // The list is moved out before anything runs, because work may schedule more work, and
        // growing the vector during the loop would invalidate its iterators. What is added
        // meanwhile waits for the next call.
        auto due = std::move(scheduled);
        scheduled.clear();
        for (auto& [delay, work] : due) work();
    }

    static LocalAPI::Delivery hook(const std::string& name, const std::string& session) {
        return {LocalAPI::Delivery::Hook{HookEvent(nlohmann::json{{"hook_event_name", name}, {"session_id", session}},
                                                   AgentSource::claude)}};
    }
};

}  // namespace

// Ten prompts from ten sessions leave one piece of scheduled work and an unchanged refresh count;
// running that work adds exactly one refresh. The diagnostics still count all ten events, so only
// the refresh is shared, not the handling.
TEST(AppController, ABurstOfDeliveriesCostsOneRefresh) {
    Fixture f;
    const int afterStart = f.controller->refreshCount();
    EXPECT_EQ(afterStart, 1);  // the first refresh of the start-up
    for (int i = 0; i < 10; ++i) f.controller->handleDelivery(Fixture::hook("UserPromptSubmit", "s" + std::to_string(i)));
    ASSERT_EQ(f.scheduled.size(), 1u);
    EXPECT_DOUBLE_EQ(f.scheduled[0].first, AppController::refreshCoalescing);
    EXPECT_EQ(f.controller->refreshCount(), afterStart);
    f.runScheduled();
    EXPECT_EQ(f.controller->refreshCount(), afterStart + 1);
    EXPECT_EQ(f.controller->mascot().phase(), Phase::working);
    EXPECT_TRUE(f.controller->mascot().hasLive());
    EXPECT_EQ(f.controller->hookDiagnostics().summary().front(), "hook events: 10  \u00b7  with agent_id: 0");

    // A delivery after that refresh schedules the next one.
    f.controller->handleDelivery(Fixture::hook("Stop", "s1"));
    // The earlier work was taken off the list, so this single entry belongs to the new delivery.
    EXPECT_EQ(f.scheduled.size(), 1u);
    f.runScheduled();
    EXPECT_EQ(f.controller->refreshCount(), afterStart + 2);
}

TEST(AppController, UsageDeliveriesReachTheClaudeUsageWindows) {
    Fixture f;
    // The reset time lies 3600 seconds after the fixture's clock, so the window is still running.
    const auto report = UsageReport(nlohmann::json{
        {"rate_limits", {{"five_hour", {{"used_percentage", 40}, {"resets_at", 1767610800}}}}}});
    f.controller->handleDelivery({LocalAPI::Delivery::Usage{report}});
    ASSERT_EQ(f.scheduled.size(), 1u);
    const auto snapshot = f.controller->registry().snapshot();
    ASSERT_EQ(snapshot.usage.size(), 1u);
    // The five-hour window appears under its length in minutes, 5 × 60 = 300, and the 40 percent
    // used as a progress of 0.4.
    EXPECT_EQ(snapshot.usage[0].entity, "usage:claude-usage:300");
    EXPECT_DOUBLE_EQ(*snapshot.usage[0].progress, 0.4);
}

TEST(AppController, TerminationStopsTheListener) {
    Fixture f;
    // An assertion rather than an expectation, since the lines after it dereference the listener.
    ASSERT_TRUE(f.controller->hookListener());
    EXPECT_TRUE(f.controller->hookListener()->boundPort());
    f.controller->terminate();
    EXPECT_TRUE(f.controller->hookListener()->status().isStopped());
    f.controller->terminate();  // a second termination finds nothing left to stop
}

TEST(AppController, TheMenusShortcutChangeOpensTheRecorderWithoutABar) {
    Fixture f;
    ASSERT_TRUE(f.controller->statusMenu());
    const auto model = f.controller->statusMenu()->fill(true, "en");
    const MenuEntry* change = nullptr;
    // Both loops go by reference: the pointer kept must lead into the model itself, which outlives
    // its use, and not into a copy that ends with the loop.
    for (const auto& entry : model) {
        for (const auto& sub : entry.submenu) {
            if (sub.title == L10n::text("menu.hotkey.change").toStdString()) change = &sub;
        }
    }
    ASSERT_TRUE(change && change->action);
    // The chat is opened first so that the last check has something to see closed.
    f.controller->toggleChat();
    ASSERT_TRUE(f.controller->isChatOpen());
    change->action();
    // Gives events posted by the action their turn before the recorder is looked for.
    QCoreApplication::processEvents();
    ASSERT_TRUE(f.controller->hotKeyControl().hotKeyRecorder());
    EXPECT_TRUE(f.controller->hotKeyControl().hotKeyRecorder()->isOpen());
    EXPECT_FALSE(f.controller->hotKeyControl().hotKeyStatus());  // unregistered while recording
    EXPECT_FALSE(f.controller->isChatOpen());                     // the chat gave way
}
