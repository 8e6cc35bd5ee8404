#include "app/shell/AppController.h"
#include "app/bar/BarController.h"
#include "app/endpoint/HookListener.h"
#include "app/bar/BarController.h"
#include "app/bar/BarPanel.h"
#include "core/providers/ClaudeUsageProvider.h"
#include "app/shell/ChatWindowController.h"
#include "app/shell/Endpoint.h"
#include "app/chat/ChatStore.h"
#include "app/shell/Defaults.h"
#include "app/shell/HotKeyControl.h"
#include "app/base/L10n.h"
#include "app/shell/StatusMenu.h"
#include "app/shell/StatusItem.h"
#include "app/shell/HotKeyRecorder.h"
#include "core/shell/LaunchSettings.h"
#include "support/EventLoop.h"
#include "support/FakeClaude.h"
#include "support/FakePlatform.h"
#include "support/LoopbackClient.h"
#include "support/StandardErrorCapture.h"
#include "support/ManualScheduler.h"
#include "support/TempDir.h"
#include "support/TestApp.h"
#include "support/TinyServer.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

using namespace pirok;
using pirok::testing::occurrences;
using pirok::testing::StandardErrorCapture;

namespace {

// A controller on a free port with a hand-driven scheduler and clock.
struct Fixture {
    pirok::testing::TempDir dir;
    pirok::testing::ManualScheduler scheduler;
    pirok::testing::TestApp controller{{.home = dir.path(),
                                        .environment = {{"PIROK_SESSIONS", (dir / "sessions").string()}},
                                        .unset = {"PIROK_CHATS"},
                                        .scheduler = &scheduler,
                                        .now = [] { return Date(1767607200); }}};

    // Runs the refresh that waits for its coalescing.
    void runScheduled() { scheduler.advance(AppController::refreshCoalescing); }
    std::size_t pendingRefreshes() const { return scheduler.pending(AppController::refreshCoalescing); }

    static LocalAPI::Delivery hook(const std::string& name, const std::string& session) {
        return {LocalAPI::Delivery::Hook{
            HookEvent(nlohmann::json{{"hook_event_name", name}, {"session_id", session}}, AgentSource::claude)}};
    }
};

}  // namespace

TEST(AppController, ABurstOfDeliveriesCostsOneRefresh) {
    Fixture f;
    const int afterStart = f.controller->refreshCount();
    EXPECT_EQ(afterStart, 1);  // the first refresh of the start-up
    for (int i = 0; i < 10; ++i)
        f.controller->handleDelivery(Fixture::hook("UserPromptSubmit", "s" + std::to_string(i)));
    ASSERT_EQ(f.pendingRefreshes(), 1u);
    EXPECT_DOUBLE_EQ(f.scheduler.requests().back().delay, AppController::refreshCoalescing);
    EXPECT_EQ(f.controller->refreshCount(), afterStart);
    f.runScheduled();
    EXPECT_EQ(f.controller->refreshCount(), afterStart + 1);
    EXPECT_EQ(f.controller->mascot().phase(), Phase::working);
    EXPECT_TRUE(f.controller->mascot().hasLive());
    EXPECT_EQ(f.controller->hookDiagnostics().summary().front(), "hook events: 10  \u00b7  with agent_id: 0");

    // A delivery after that refresh schedules the next one.
    f.controller->handleDelivery(Fixture::hook("Stop", "s1"));
    EXPECT_EQ(f.pendingRefreshes(), 1u);
    f.runScheduled();
    EXPECT_EQ(f.controller->refreshCount(), afterStart + 2);

    // The refresh is due a coalescing after the first delivery of a burst, however long the
    // burst goes on.
    f.controller->handleDelivery(Fixture::hook("UserPromptSubmit", "s10"));
    f.scheduler.advance(AppController::refreshCoalescing * 0.6);
    f.controller->handleDelivery(Fixture::hook("Stop", "s10"));
    f.scheduler.advance(AppController::refreshCoalescing * 0.6);
    EXPECT_EQ(f.controller->refreshCount(), afterStart + 3);
}

// A tool of a session already working changes only its card: the bar waits for the poll,
// unless that session's card is open.
TEST(AppController, APostThatChangesOnlyTheTurnsDetailsRefreshesOnlyItsOpenCard) {
    Fixture f;
    f.controller->handleDelivery(Fixture::hook("UserPromptSubmit", "s1"));
    f.controller->handleDelivery(Fixture::hook("UserPromptSubmit", "s2"));
    f.runScheduled();
    f.controller->handleDelivery(Fixture::hook("PreToolUse", "s1"));
    f.controller->handleDelivery(Fixture::hook("PostToolUse", "s2"));
    EXPECT_EQ(f.pendingRefreshes(), 0u);

    f.controller->bar().select("s1");
    ASSERT_TRUE(f.controller->bar().detail().detail());
    EXPECT_EQ(f.controller->bar().detail().detail()->activity->toolCount, 1);
    f.controller->handleDelivery(Fixture::hook("PreToolUse", "s2"));
    EXPECT_EQ(f.pendingRefreshes(), 0u);
    f.controller->handleDelivery(Fixture::hook("PreToolUse", "s1"));
    EXPECT_EQ(f.pendingRefreshes(), 1u);
    f.runScheduled();
    EXPECT_EQ(f.controller->bar().detail().detail()->activity->toolCount, 2);

    // A post that changes a row asks for a refresh whatever is selected.
    f.controller->handleDelivery(Fixture::hook("Stop", "s2"));
    EXPECT_EQ(f.pendingRefreshes(), 1u);
}

TEST(AppController, UsageDeliveriesReachTheClaudeUsageWindows) {
    Fixture f;
    const auto report = UsageReport(
        nlohmann::json{{"rate_limits", {{"five_hour", {{"used_percentage", 40}, {"resets_at", 1767610800}}}}}});
    f.controller->handleDelivery({LocalAPI::Delivery::Usage{report}});
    ASSERT_EQ(f.pendingRefreshes(), 1u);
    const auto snapshot = f.controller->registry().snapshot();
    ASSERT_EQ(snapshot.usage.size(), 1u);
    EXPECT_EQ(snapshot.usage[0].entity, "usage:claude-usage:300");
    EXPECT_DOUBLE_EQ(*snapshot.usage[0].progress, 0.4);
}

TEST(AppController, TerminationStopsTheListener) {
    Fixture f;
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
    for (const auto& entry : model) {
        for (const auto& sub : entry.submenu) {
            if (sub.title == L10n::text("menu.hotkey.change").toStdString()) change = &sub;
        }
    }
    ASSERT_TRUE(change && change->action);
    f.controller->chatWindow().toggleChat();
    ASSERT_TRUE(f.controller->chatWindow().isChatOpen());
    change->action();
    QCoreApplication::processEvents();
    ASSERT_TRUE(f.controller->hotKeyControl().hotKeyRecorder());
    EXPECT_TRUE(f.controller->hotKeyControl().hotKeyRecorder()->isOpen());
    EXPECT_FALSE(f.controller->hotKeyControl().hotKeyStatus());  // unregistered while recording
    EXPECT_FALSE(f.controller->chatWindow().isChatOpen());       // the chat gave way
}

namespace {

// A started controller on its own port, with a chosen platform and a hand-driven scheduler.
struct Started {
    pirok::testing::TempDir dir;
    std::uint16_t port;
    pirok::testing::ManualScheduler scheduler;
    pirok::testing::TestApp controller;

    // The chat index is read beside the main thread: the tests begin once it is in.
    explicit Started(Platform platform = Platform::unknown(), std::uint16_t chosenPort = pirok::testing::freePort(),
                     const Environment& extra = {})
        : port(chosenPort),
          controller(
              {.home = dir.path(),
               .environment = with(
                   {{"PIROK_PORT", std::to_string(port)}, {"PIROK_SESSIONS", (dir / "sessions").string()}}, extra),
               .unset = {"PIROK_CHATS"},
               .platform = std::move(platform),
               .scheduler = &scheduler,
               .now = [] { return Date(1767607200); },
               .awaitChats = true}) {}
    static Environment with(Environment environment, const Environment& extra) {
        for (const auto& [name, value] : extra) environment.insert_or_assign(name, value);
        return environment;
    }
    bool listening() const {
        return std::holds_alternative<HookListener::Status::Listening>(controller->hookListener()->status().value);
    }
};

}  // namespace

// A permission request whose token names no running chat turn is refused at once with 403, and
// it schedules no refresh.
TEST(AppController, APermissionRequestIsRefusedAtOnceWithoutARefresh) {
    Started s;
    ASSERT_TRUE(pirok::testing::runUntil([&] { return s.listening(); }));
    std::optional<pirok::testing::LoopbackClient::Reply> reply;
    std::thread client([&] {
        const std::string body =
            R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"ls"}})";
        reply = pirok::testing::roundTrip(s.port,
                                          "POST /permission HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pirok-Permission: tok\r\n"
                                          "Content-Type: application/json\r\nContent-Length: " +
                                              std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    const bool answered = pirok::testing::runUntil([&] { return reply.has_value(); });
    client.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(reply->bytes, LocalAPI::unknownToken().httpText());
    EXPECT_NE(reply->bytes.find("403"), std::string::npos);
    EXPECT_EQ(s.scheduler.pending(AppController::refreshCoalescing), 0u) << "no refresh for a permission request";
    EXPECT_EQ(s.controller->refreshCount(), 1);
}

// The registry merges the providers in the order of registration: session files, hook
// sessions, Claude's usage, Codex's usage.
TEST(AppController, RegistersTheProvidersInTheirOrder) {
    pirok::testing::FakePlatform fake(Date(1767607200));
    fake.spawn(4242);
    Started s(fake.platform());
    s.dir.write("sessions/4242.json", R"({"pid":4242,"sessionId":"from-file","cwd":"/w","status":"busy",)"
                                      R"("updatedAt":1767607100000,"statusUpdatedAt":1767607100000})");
    s.dir.write(".codex/sessions/2026/01/05/rollout-a.jsonl",
                R"({"timestamp":"2026-01-05T10:00:00Z","payload":{"rate_limits":)"
                R"({"primary":{"used_percent":10,"window_minutes":300,"resets_at":1767610800}}}})"
                "\n");
    s.controller->handleDelivery(Fixture::hook("UserPromptSubmit", "from-hook"));
    s.controller->handleDelivery({LocalAPI::Delivery::Usage{UsageReport(
        nlohmann::json{{"rate_limits", {{"five_hour", {{"used_percentage", 40}, {"resets_at", 1767610800}}}}}})}});
    s.controller->registry().reload();
    std::vector<std::string> providers;
    for (const auto& signal : s.controller->registry().signals()) providers.push_back(signal.provider);
    EXPECT_EQ(providers, (std::vector<std::string>{"claude-sessions", "hooks", "claude-usage", "codex-usage"}));
}

// Of the listener's statuses only "unavailable" is logged: listening and stopped are not.
TEST(AppController, LogsTheEndpointOnlyWhenItIsUnavailable) {
    {
        StandardErrorCapture capture;
        {
            Started s;
            ASSERT_TRUE(pirok::testing::runUntil([&] { return s.listening(); }));
            s.controller->terminate();
            pirok::testing::drainEvents();
        }
        EXPECT_EQ(capture.text().find("hook endpoint"), std::string::npos);
    }
    pirok::testing::TinyServer other([](int) {});
    StandardErrorCapture capture;
    {
        Started s(Platform::unknown(), other.port());
        ASSERT_TRUE(pirok::testing::runUntil([&] {
            return std::holds_alternative<HookListener::Status::Unavailable>(
                s.controller->hookListener()->status().value);
        }));
        pirok::testing::drainEvents();
        s.controller->terminate();
        pirok::testing::drainEvents();
    }
    const auto text = capture.text();
    EXPECT_EQ(occurrences(text, "Pirok: hook endpoint port " + std::to_string(other.port()) + " unavailable"), 1u)
        << text;
    EXPECT_EQ(occurrences(text, "hook endpoint"), 1u) << text;
}

// The chat store is there, loaded, before any provider: the session files of its chats' own
// claude runs are left out, and its chats come last.
TEST(AppController, TheChatStoreIsLoadedBeforeTheProvidersAndItsChatsComeLast) {
    pirok::testing::FakePlatform fake(Date(1767607200));
    fake.spawn(4242);
    fake.spawn(4343);
    pirok::testing::TempDir work;
    const std::string chatSession = "5b1c0e2a-1111-4222-8333-444455556666";
    ChatIndex index;
    ChatIndex::Entry entry;
    entry.id = "A0000000-0000-4000-8000-000000000000";
    entry.sessionID = chatSession;
    entry.folder = "/w";
    entry.createdAt = entry.lastActivity = Date(1767607000);
    entry.started = true;
    entry.unseen = Phase::review;
    index.entries.push_back(entry);
    work.write("data/chats.json", *index.encoded());
    for (const auto& [pid, session] : {std::pair{4242, std::string("from-file")}, std::pair{4343, chatSession}}) {
        work.write("sessions/" + std::to_string(pid) + ".json",
                   R"({"pid":)" + std::to_string(pid) + R"(,"sessionId":")" + session +
                       R"(","cwd":"/w","status":"busy","updatedAt":1767607100000,"statusUpdatedAt":1767607100000})");
    }

    Started s(fake.platform(), pirok::testing::freePort(),
              {{"PIROK_CHATS", (work / "data").string()}, {"PIROK_SESSIONS", (work / "sessions").string()}});
    ASSERT_TRUE(s.controller->chats());
    EXPECT_EQ(s.controller->chats()->root(), work / "data");
    std::vector<std::string> providers, entities;
    for (const auto& signal : s.controller->registry().signals()) {
        providers.push_back(signal.provider);
        entities.push_back(signal.entity);
    }
    EXPECT_EQ(providers, (std::vector<std::string>{"claude-sessions", "pirok"}));
    EXPECT_EQ(entities.back(), "pirok:A0000000-0000-4000-8000-000000000000");
}

// A chat turn through the controller's own listener: its permission request becomes a card, the
// quit abandons the request and terminates claude, and the run stays recorded for the next
// launch.
TEST(AppController, ChatTurnsUseTheControllersListenerAndEndAtQuit) {
    pirok::testing::TempDir work;
    const auto fake = pirok::testing::writeFakeClaude(work / "bin");
    std::filesystem::create_directories(work / "project");
    std::filesystem::create_directories(work / "run");
    ::chmod((work / "run").c_str(), 0700);
    Started s(Platform::unknown(), pirok::testing::freePort(),
              {{"PIROK_CLAUDE", fake.string()},
               {"PIROK_CHATS", (work / "data").string()},
               {"RECORD", work.path().string()},
               // It ends without a result after the denial, whether or not the signal has come
               // first: its turn stays running unless its end were handled after the quit.
               {"FAKE_SCENARIO", "hold"},
               {"XDG_RUNTIME_DIR", (work / "run").string()},
               {"PATH", "/usr/bin:/bin"}});
    ASSERT_TRUE(pirok::testing::runUntil([&] { return s.listening(); }));
    auto* chats = s.controller->chats();
    ASSERT_TRUE(chats);
    EXPECT_EQ(chats->permissions(), s.controller->hookListener());
    const auto chat = chats->newChat((work / "project").string(), PermissionMode::ask);
    chats->perform({Action::Send{chat, "Run the tests", {}}});
    EXPECT_NE(s.scheduler.pending(AppController::refreshCoalescing), 0u) << "a change of the store schedules a refresh";
    ASSERT_TRUE(pirok::testing::runUntil([&] { return chats->provider()[chat]->openRequests().size() == 1; }, 30000));
    const int pid = std::atoi(pirok::testing::readFile(work / "pid-1").c_str());
    ASSERT_GT(pid, 1);

    s.controller->terminate();
    ASSERT_TRUE(pirok::testing::runUntil([&] { return chats->provider()[chat]->openRequests().empty(); }));
    // The card and the tool call before it come by two ways: either may be the later message.
    const auto messages = chats->provider()[chat]->messages();
    const auto card = std::find_if(messages.begin(), messages.end(), [](const auto& message) {
        return std::holds_alternative<ChatSession::PermissionCard>(message.value);
    });
    ASSERT_NE(card, messages.end());
    EXPECT_EQ(std::get<ChatSession::PermissionCard>(card->value).outcome,
              ChatSession::PermissionCard::Outcome::expired);
    ASSERT_TRUE(pirok::testing::runUntil(
        [&] {
            return !std::filesystem::exists("/proc/" + std::to_string(pid) + "/cmdline") ||
                   pirok::testing::readFile("/proc/" + std::to_string(pid) + "/cmdline").empty();
        },
        10000))
        << "claude ends at quit";
    // Terminated, it never answers its turn; and no end of it is handled any more (one comes at
    // most a second after the exit).
    pirok::testing::drainEvents(1500);
    EXPECT_TRUE(chats->provider()[chat]->isRunning());
    EXPECT_NE(chats->provider()[chat]->lastReply(), "Not run.");
    const auto index = ChatIndex::decode(pirok::testing::readFile(work / "data" / "chats.json"));
    ASSERT_TRUE(index);
    ASSERT_EQ(index->entries.size(), 1u);
    ASSERT_TRUE(index->entries[0].run);
    EXPECT_EQ(index->entries[0].run->pid, pid);
}

// The status menu's memory entry acts on the chat store's memory folder.
TEST(AppController, TheMenusMemoryEntryClearsTheChatStoresMemoryOnceConfirmed) {
    pirok::testing::TempDir work;
    work.write("data/memory/MEMORY.md", "remember");
    Started s(Platform::unknown(), pirok::testing::freePort(), {{"PIROK_CHATS", (work / "data").string()}});
    auto* menu = s.controller->statusMenu();
    ASSERT_TRUE(menu && menu->memory);
    int asked = 0;
    menu->confirmClearMemory = [&asked](const std::string&, std::function<void(bool)> answer) {
        // Answered from the event loop, as the dialog is.
        QTimer::singleShot(0, [answer = std::move(answer), clear = ++asked == 2] { answer(clear); });
    };
    const auto chooseClear = [&] {
        for (const auto& entry : menu->fill(false, "en")) {
            for (const auto& sub : entry.submenu) {
                if (sub.title == L10n::text("menu.memory.clear").toStdString() && sub.enabled)
                    return sub.action(), true;
            }
        }
        return false;
    };
    ASSERT_TRUE(chooseClear());
    pirok::testing::drainEvents(50);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(std::filesystem::exists(work / "data/memory/MEMORY.md")) << "not confirmed";
    ASSERT_TRUE(chooseClear());
    EXPECT_TRUE(pirok::testing::runUntil([&] { return std::filesystem::is_empty(work / "data/memory"); }));
    EXPECT_FALSE(chooseClear()) << "nothing left to clear";
}

// A mode chosen in an isolated instance is kept for its new chats but never stored.
TEST(AppController, APermissionModeChosenInAnIsolatedInstanceIsKeptForTheRunOnly) {
    pirok::testing::TempDir work;
    pirok::testing::TestApp controller(
        {.home = work.path(),
         .environment = {{"PIROK_CHATS", (work / "data").string()}, {"PIROK_SESSIONS", (work / "sessions").string()}},
         .defaults = true});
    const auto chat = controller.chats()->newChat(std::nullopt, std::nullopt);
    EXPECT_EQ(controller.chats()->provider()[chat]->mode, PermissionMode::auto_);
    controller.chatWindow().choosePermissionMode(chat, PermissionMode::acceptEdits);
    EXPECT_EQ(controller.chats()->provider()[chat]->mode, PermissionMode::acceptEdits);
    const auto next = controller.chats()->newChat(std::nullopt, std::nullopt);
    EXPECT_EQ(controller.chats()->provider()[next]->mode, PermissionMode::acceptEdits);
    EXPECT_EQ(controller.defaults()->string(LaunchSettings::permissionModeKey), std::nullopt);
}

// The bar's way into the chats: the go button's chat is opened from the store and counts as
// seen, so it leaves the bar; files dropped on the mascot wait for a fresh chat; the chats that
// expired meanwhile go as the panel opens.
TEST(AppController, OpeningAChatFromTheBarShowsThatChatAndAFreshOneKeepsTheDroppedFiles) {
    pirok::testing::TempDir work;
    const Date now(1767607200);
    ChatIndex index;
    ChatIndex::Entry unseen;
    unseen.id = "B0000000-0000-4000-8000-000000000000";
    unseen.sessionID = "5b1c0e2a-1111-4222-8333-444455556666";
    unseen.folder = "/w";
    unseen.createdAt = unseen.lastActivity = now - 600;
    unseen.started = true;
    unseen.unseen = Phase::review;
    ChatIndex::Entry ageing = unseen;
    ageing.id = "C0000000-0000-4000-8000-000000000000";
    ageing.sessionID = "6b1c0e2a-1111-4222-8333-444455556666";
    ageing.createdAt = ageing.lastActivity = now - 6.5 * 86400;
    ageing.unseen.reset();
    index.entries = {unseen, ageing};
    work.write("data/chats.json", *index.encoded());
    Started s(Platform::unknown(), pirok::testing::freePort(), {{"PIROK_CHATS", (work / "data").string()}});
    auto& app = *s.controller;
    ASSERT_TRUE(app.panel());
    ASSERT_EQ(app.chats()->index().entries.size(), 2u);
    const auto onBar = [&] {
        for (const auto& signal : app.registry().signals()) {
            if (signal.entity == ChatSession::entity(unseen.id)) return true;
        }
        return false;
    };
    EXPECT_TRUE(onBar());

    app.now = [now] { return now + 86400; };
    app.chatWindow().openChat(unseen.id, false);
    EXPECT_TRUE(app.chatWindow().isChatOpen());
    EXPECT_EQ(app.chatWindow().currentChat(), unseen.id);
    ASSERT_EQ(app.chats()->index().entries.size(), 1u) << "the expired chat went as the panel opened";
    EXPECT_FALSE(app.chats()->index().entries[0].unseen);
    EXPECT_FALSE(onBar());

    app.chatWindow().hideChat();
    app.chatWindow().attach({ChatFolder::Item("/w/notes.md", false)});
    app.chatWindow().openChat(std::nullopt, true);
    EXPECT_TRUE(app.chatWindow().isChatOpen());
    EXPECT_EQ(app.chatWindow().currentChat(), std::nullopt) << "a new chat is composed";
    EXPECT_EQ(app.chatWindow().attachments(), std::vector<ChatFolder::Item>{ChatFolder::Item("/w/notes.md", false)});

    app.chatWindow().hideChat();
    app.chatWindow().openChat("D0000000-0000-4000-8000-000000000000", false);
    EXPECT_EQ(app.chatWindow().currentChat(), std::nullopt) << "an unknown chat is not made current";
    app.chatWindow().openChat(unseen.id, false);
    EXPECT_EQ(app.chatWindow().currentChat(), unseen.id) << "the panel already shown shows the chat asked for";
}

// The endpoint launch() starts before the display answers at once; the hook posts it takes
// before a controller adopts it reach that controller once it starts, in the order they came.
TEST(AppController, AnEndpointStartedEarlyKeepsItsDeliveriesForTheController) {
    pirok::testing::TempDir dir;
    const auto port = pirok::testing::freePort();
    const Environment environment{{"PIROK_PORT", std::to_string(port)},
                                  {"PIROK_SESSIONS", (dir / "sessions").string()}};
    auto endpoint = startEndpoint(environment);
    ASSERT_TRUE(endpoint.listener);
    EXPECT_EQ(endpoint.listener->boundPort(), port);
    const auto post = [port](const std::string& body) {
        return pirok::testing::roundTrip(port,
                                         "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                         "Content-Length: " +
                                             std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    EXPECT_NE(
        pirok::testing::roundTrip(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").bytes.find("{\"ok\":true}"),
        std::string::npos);
    EXPECT_NE(post(R"({"hook_event_name":"UserPromptSubmit","session_id":"early","cwd":"/w"})").bytes.find(" 200 "),
              std::string::npos);
    EXPECT_NE(post(R"({"hook_event_name":"Stop","session_id":"early","cwd":"/w"})").bytes.find(" 200 "),
              std::string::npos);
    QCoreApplication::processEvents();  // the deliveries reach the main thread, with no controller yet

    pirok::testing::TestApp controller({.home = dir.path(),
                                        .environment = environment,
                                        .unset = {"PIROK_CHATS"},
                                        .now = [] { return Date(1767607200); },
                                        .start = false});
    controller->adoptEndpoint(std::move(endpoint));
    controller.start();
    EXPECT_EQ(controller->hookListener()->boundPort(), port);
    ASSERT_TRUE(pirok::testing::runUntil([&] {
        return controller->hookDiagnostics().summary().front().starts_with("hook events: 2");
    })) << controller->hookDiagnostics().summary().front();
    // Stop came last: the turn is over and waits for review, not working.
    controller->registry().reload();
    const auto snapshot = controller->registry().snapshot();
    ASSERT_EQ(snapshot.ordered.size(), 1u);
    EXPECT_EQ(snapshot.ordered[0].phase, Phase::review);
    controller.terminate();
}

// The mascot's menu on the bar is the tray icon's without the submenu that forces the mascot's
// phase: that one is for looking at the mascot, and only the tray's menu has it.
TEST(AppController, OnlyTheTrayIconsMenuForcesThePhase) {
    Started s;
    const auto titles = [](const QMenu& menu) {
        std::vector<std::string> out;
        for (const QAction* action : menu.actions()) {
            if (!action->isSeparator()) out.push_back(action->text().toStdString());
        }
        return out;
    };
    const std::string forcePhase = L10n::text("menu.force").toStdString();
    ASSERT_TRUE(s.controller->bar().makeMenu);
    const auto bar = s.controller->bar().makeMenu();
    ASSERT_TRUE(bar);
    const auto onTheBar = titles(*bar);
    ASSERT_FALSE(onTheBar.empty());
    EXPECT_EQ(std::count(onTheBar.begin(), onTheBar.end(), forcePhase), 0) << "the bar's menu forces the phase";

    ASSERT_TRUE(pirok::testing::runUntil([&] { return s.controller->statusItem() != nullptr; }));
    QMenu& tray = s.controller->statusItem()->menu();
    Q_EMIT tray.aboutToShow();  // built afresh as it opens
    auto inTheTray = titles(tray);
    EXPECT_EQ(std::count(inTheTray.begin(), inTheTray.end(), forcePhase), 1);
    // Apart from it, the same entries in the same order.
    std::erase(inTheTray, forcePhase);
    EXPECT_EQ(inTheTray, onTheBar);
}

// What the start-up freed is handed back to the system once, a moment after the bar's first
// frame is on the screen and the chat index is in, whichever of the two comes last: with no
// index to read the first frame comes last; an index of thousands of chats, read beside the
// main thread, usually comes after it. A refresh later asks for nothing more, and a program
// that ends before the moment hands nothing back.
TEST(AppController, HandsWhatTheStartUpFreedBackOnceItsFirstFrameAndTheChatIndexAreIn) {
    struct Case {
        const char* name;
        std::size_t chats;
        bool endsBefore;
    };
    for (const Case& c :
         {Case{"no index", 0, false}, Case{"5 000 chats", 5000, false}, Case{"ended before the moment", 0, true}}) {
        SCOPED_TRACE(c.name);
        pirok::testing::TempDir dir;
        if (c.chats > 0) {
            ChatIndex index;
            for (std::size_t i = 0; i < c.chats; ++i) {
                ChatIndex::Entry entry;
                char id[48];
                std::snprintf(id, sizeof id, "%08zX-0000-4000-8000-000000000000", i);
                entry.id = id;
                entry.folder = "/w/project-" + std::to_string(i % 40);
                entry.title = "Fix the build of module " + std::to_string(i);
                entry.createdAt = entry.lastActivity = Date(1767607000 - static_cast<double>(i));
                index.entries.push_back(std::move(entry));
            }
            dir.write("data/chats.json", *index.encoded());
        }
        pirok::testing::ManualScheduler scheduler;
        pirok::testing::TestApp controller(
            {.home = dir.path(),
             .environment = {{"PIROK_SESSIONS", (dir / "sessions").string()}, {"PIROK_CHATS", (dir / "data").string()}},
             .scheduler = &scheduler,
             .now = [] { return Date(1767607200); },
             .start = false});
        struct Handed {
            bool framed, indexIn;
        };
        std::vector<Handed> handed;
        bool framed = false;
        controller->returnFreedMemory = [&] { handed.push_back({framed, controller.chats()->indexLoaded()}); };
        controller.start();
        ASSERT_TRUE(controller.panel());
        controller.panel()->afterFirstFrame([&] { framed = true; });
        const auto due = [&] { return scheduler.pending(AppController::freedMemoryDelay) > 0; };
        if (c.endsBefore) {
            ASSERT_TRUE(pirok::testing::runUntil(due));
            controller.terminate();
            scheduler.advance(AppController::freedMemoryDelay);
            EXPECT_TRUE(handed.empty());
            continue;
        }
        // The moment comes as soon as it is due.
        ASSERT_TRUE(pirok::testing::runUntil([&] {
            if (due()) scheduler.advance(AppController::freedMemoryDelay);
            return !handed.empty();
        }));
        ASSERT_EQ(handed.size(), 1u);
        EXPECT_TRUE(handed[0].framed);
        EXPECT_TRUE(handed[0].indexIn);
        controller->refresh();
        controller->scheduleRefresh();
        scheduler.advance(10 * AppController::freedMemoryDelay);
        pirok::testing::drainEvents();
        EXPECT_EQ(handed.size(), 1u);
    }
}
