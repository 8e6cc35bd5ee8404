#include "core/providers/HooksProvider.h"

#include "core/detail/DetailCard.h"
#include "core/endpoint/LocalAPI.h"
#include "support/EnglishCatalog.h"
#include "support/FakePlatform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

using namespace pirok;
using pirok::testing::FakePlatform;
using Tool = Signal::Activity::Tool;
using WaitKind = Signal::Activity::WaitKind;
using Reason = Signal::Machine::Reason;
using json = nlohmann::json;

namespace {

struct Ev {
    HookEvent event;
    Ev(std::string name, std::string session) {
        event.name = std::move(name);
        event.sessionID = std::move(session);
    }
    Ev& agent(std::string id) { return event.agentID = std::move(id), *this; }
    Ev& pid(std::int32_t p) { return event.pid = p, *this; }
    Ev& cwd(std::string c) { return event.cwd = std::move(c), *this; }
    Ev& tool(std::string name, std::optional<std::string> subject = std::nullopt) {
        event.toolName = std::move(name);
        event.toolSubject = std::move(subject);
        return *this;
    }
    Ev& notification(std::string type) { return event.notificationType = std::move(type), *this; }
    Ev& stopHookActive() { return event.stopHookActive = true, *this; }
    Ev& reply(std::string text) { return event.lastReply = std::move(text), *this; }
    Ev& task(std::string id) { return event.taskID = std::move(id), *this; }
    Ev& source(AgentSource s) { return event.source = s, *this; }
    operator const HookEvent&() const { return event; }
};

class HooksProviderTest : public ::testing::Test {
protected:
    FakePlatform fake;
    HooksProvider hooks{fake.platform()};

    std::optional<Signal> find(HooksProvider& provider, const std::string& entity) {
        for (auto& s : provider.currentSignals()) {
            if (s.entity == entity) return s;
        }
        return std::nullopt;
    }
    std::optional<Signal> find(const std::string& entity) { return find(hooks, entity); }
    Phase phase(const std::string& entity) { return find(entity).value().phase; }
    Signal::Activity activity(const std::string& entity) { return find(entity).value().activity.value(); }
};

}  // namespace

TEST(HooksProviderEffect, FollowsTheEventTable) {
    using E = HooksProvider::Effect;
    using S = HooksProvider::SetPhase;
    struct Case {
        Ev event;
        E effect;
    };
    const Case cases[] = {
        {Ev("SessionStart", "s"), S{Phase::idle}},
        {Ev("UserPromptSubmit", "s"), S{Phase::working}},
        {Ev("PreToolUse", "s"), S{Phase::working}},
        {Ev("PostToolUse", "s"), S{Phase::working}},
        {Ev("PostToolUseFailure", "s"), S{Phase::working}},
        {Ev("PermissionDenied", "s"), S{Phase::working}},
        {Ev("PermissionRequest", "s"), S{Phase::waiting}},
        {Ev("Notification", "s").notification("permission_prompt"), S{Phase::waiting}},
        {Ev("Notification", "s").notification("elicitation_dialog"), S{Phase::waiting}},
        {Ev("Notification", "s").notification("elicitation_url_dialog"), S{Phase::waiting}},
        {Ev("Notification", "s").notification("agent_needs_input"), S{Phase::waiting}},
        {Ev("Notification", "s").notification("idle_prompt"), HooksProvider::Ignore{}},
        {Ev("Notification", "s").notification("Permission_prompt"), HooksProvider::Ignore{}},
        {Ev("Notification", "s"), HooksProvider::Ignore{}},
        {Ev("Stop", "s"), S{Phase::review}},
        {Ev("Stop", "s").stopHookActive(), HooksProvider::Ignore{}},
        {Ev("StopFailure", "s"), S{Phase::failed}},
        {Ev("SessionEnd", "s"), HooksProvider::End{}},
        {Ev("sessionstart", "s"), HooksProvider::Ignore{}},
        {Ev("SubagentStop", "s"), HooksProvider::Ignore{}},
        {Ev("", "s"), HooksProvider::Ignore{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HooksProvider::effect(c.event), c.effect) << c.event.event.name;
    }
}

TEST_F(HooksProviderTest, DropsEventsWithoutSessionAndThoseOfOwnChats) {
    HookEvent noSession;
    noSession.name = "UserPromptSubmit";
    hooks.handle(noSession);
    hooks.handle(Ev("UserPromptSubmit", "chat").task("t1"));
    EXPECT_TRUE(hooks.currentSignals().empty());

    hooks.handle(Ev("SessionStart", "s1"));
    hooks.handle(Ev("UserPromptSubmit", "s1").task("t1"));
    EXPECT_EQ(phase("s1"), Phase::idle);
}

TEST_F(HooksProviderTest, NewSessionsStartFromTheirFirstPhaseEvent) {
    hooks.handle(Ev("SessionStart", "a").cwd("/home/u/proj/").source(AgentSource::codex));
    hooks.handle(Ev("UserPromptSubmit", "b"));
    hooks.handle(Ev("Notification", "c").notification("idle_prompt"));
    hooks.handle(Ev("Stop", "d").stopHookActive());

    const auto signals = hooks.currentSignals();
    ASSERT_EQ(signals.size(), 2u);
    const Signal& a = signals[0];
    EXPECT_EQ(a.provider, "hooks");
    EXPECT_EQ(a.entity, "a");
    EXPECT_EQ(a.kind, Signal::Kind::session);
    EXPECT_EQ(a.phase, Phase::idle);
    EXPECT_EQ(a.label, "proj");
    EXPECT_EQ(a.detail, "/home/u/proj/");
    EXPECT_EQ(a.source, AgentSource::codex);
    EXPECT_EQ(a.fidelity, Signal::Fidelity::official);
    EXPECT_EQ(a.rawStatus, "SessionStart");
    EXPECT_EQ(a.updatedAt, fake.now());
    EXPECT_FALSE(a.machine);
    EXPECT_FALSE(a.progress);
    EXPECT_EQ(a.activity->toolCount, 0);
    EXPECT_TRUE(a.activity->countIsPartial);

    const Signal& b = signals[1];
    EXPECT_EQ(b.phase, Phase::working);
    EXPECT_EQ(b.label, "b");
    EXPECT_EQ(b.source, AgentSource::claude);
    EXPECT_EQ(b.activity->toolCount, 0);
    EXPECT_FALSE(b.activity->countIsPartial);
}

TEST_F(HooksProviderTest, IgnoredEventOfKnownSessionRefreshesButKeepsThePhase) {
    hooks.handle(Ev("Stop", "s"));
    const Date stop = fake.now();
    fake.advance(HooksProvider::pidlessLifetime - 10);
    hooks.handle(Ev("Notification", "s").notification("idle_prompt").cwd("/w/next"));
    fake.advance(20);  // past the lifetime counted from the stop, not from the notification
    const auto s = find("s").value();
    EXPECT_EQ(s.rawStatus, "Stop");
    EXPECT_EQ(s.phase, Phase::idle);  // the review long decayed
    EXPECT_EQ(s.updatedAt, stop);
    EXPECT_EQ(s.detail, "/w/next");
}

TEST_F(HooksProviderTest, WaitsCarryTheBlockingToolAndKind) {
    hooks.handle(Ev("UserPromptSubmit", "s"));
    hooks.handle(Ev("PermissionRequest", "s").tool("Bash", "rm -rf build"));
    auto a = activity("s");
    EXPECT_EQ(phase("s"), Phase::waiting);
    EXPECT_EQ(a.blockingTool, (Tool{"Bash", "rm -rf build"}));
    EXPECT_EQ(a.waitKind, WaitKind::approval);

    hooks.handle(Ev("Notification", "s").notification("permission_prompt"));
    a = activity("s");
    EXPECT_EQ(a.blockingTool, (Tool{"Bash", "rm -rf build"}));
    EXPECT_EQ(a.waitKind, WaitKind::approval);
    EXPECT_EQ(find("s")->rawStatus, "Notification");

    hooks.handle(Ev("Notification", "s").notification("agent_needs_input"));
    a = activity("s");
    EXPECT_EQ(a.blockingTool, (Tool{"Bash", "rm -rf build"}));
    EXPECT_EQ(a.waitKind, WaitKind::answer);

    // A request without a tool name clears the tool; leaving waiting clears both.
    hooks.handle(Ev("PermissionRequest", "s"));
    EXPECT_FALSE(activity("s").blockingTool);
    EXPECT_EQ(activity("s").waitKind, WaitKind::approval);
    hooks.handle(Ev("PostToolUse", "s"));
    EXPECT_EQ(phase("s"), Phase::working);
    EXPECT_FALSE(activity("s").blockingTool);
    EXPECT_FALSE(activity("s").waitKind);
}

TEST_F(HooksProviderTest, ABlockIsLiftedOnlyByTheAgentThatSetItOrBySessionLevelEvents) {
    // Blocked by the main agent (no agent id).
    hooks.handle(Ev("PermissionRequest", "s").tool("Bash", "make"));
    fake.advance(5);
    hooks.handle(Ev("PostToolUse", "s").agent("sub1"));
    EXPECT_EQ(phase("s"), Phase::waiting);
    EXPECT_EQ(find("s")->updatedAt, fake.now() - 5);  // phase not applied, since unchanged
    hooks.handle(Ev("PostToolUse", "s"));
    EXPECT_EQ(phase("s"), Phase::working);

    // Failed by a1: a2 cannot lift it but its tools still count.
    hooks.handle(Ev("StopFailure", "s").agent("a1"));
    EXPECT_EQ(phase("s"), Phase::failed);
    hooks.handle(Ev("PreToolUse", "s").agent("a2").tool("Read", "x.txt"));
    EXPECT_EQ(phase("s"), Phase::failed);
    EXPECT_EQ(activity("s").toolCount, 1);
    EXPECT_EQ(activity("s").lastTool, (Tool{"Read", "x.txt"}));
    hooks.handle(Ev("PreToolUse", "s").agent("a1").tool("Edit"));
    EXPECT_EQ(phase("s"), Phase::working);
    EXPECT_EQ(activity("s").toolCount, 2);
    EXPECT_EQ(activity("s").lastTool, (Tool{"Edit", std::nullopt}));

    // A new block replaces the old one whoever sends it; Stop and UserPromptSubmit lift any.
    hooks.handle(Ev("PermissionRequest", "s").agent("a1"));
    hooks.handle(Ev("Notification", "s").agent("a2").notification("agent_needs_input"));
    hooks.handle(Ev("PostToolUse", "s").agent("a1"));
    EXPECT_EQ(phase("s"), Phase::waiting);  // now a2's block
    hooks.handle(Ev("Stop", "s").agent("a3"));
    EXPECT_EQ(phase("s"), Phase::review);
    hooks.handle(Ev("PermissionRequest", "s").agent("a1"));
    hooks.handle(Ev("UserPromptSubmit", "s"));
    EXPECT_EQ(phase("s"), Phase::working);
}

TEST_F(HooksProviderTest, CountsToolsSincePromptAndKeepsTheLastReply) {
    hooks.handle(Ev("SessionStart", "s"));
    hooks.handle(Ev("PreToolUse", "s").tool("Bash", "ls"));
    hooks.handle(Ev("PreToolUse", "s"));
    auto a = activity("s");
    EXPECT_EQ(a.toolCount, 2);
    EXPECT_TRUE(a.countIsPartial);
    EXPECT_FALSE(a.lastTool);  // the last start had no tool name

    hooks.handle(Ev("Stop", "s").reply("Done."));
    EXPECT_EQ(activity("s").lastReply, "Done.");
    hooks.handle(Ev("Stop", "s").stopHookActive().reply("ignored"));
    EXPECT_EQ(activity("s").lastReply, "Done.");
    EXPECT_EQ(find("s")->rawStatus, "Stop");

    hooks.handle(Ev("UserPromptSubmit", "s"));
    a = activity("s");
    EXPECT_EQ(a.toolCount, 0);
    EXPECT_FALSE(a.countIsPartial);
    EXPECT_FALSE(a.lastReply);

    hooks.handle(Ev("PreToolUse", "s").tool("Grep", "TODO"));
    hooks.handle(Ev("Stop", "s").reply("All good."));
    hooks.handle(Ev("Stop", "s"));  // a stop without a message clears the reply
    a = activity("s");
    EXPECT_EQ(a.toolCount, 1);
    EXPECT_EQ(a.lastTool, (Tool{"Grep", "TODO"}));
    EXPECT_FALSE(a.lastReply);
}

TEST_F(HooksProviderTest, ReviewDecaysToIdleButKeepsItsTime) {
    hooks.handle(Ev("UserPromptSubmit", "s"));
    fake.advance(3);
    hooks.handle(Ev("Stop", "s"));
    const Date stop = fake.now();
    fake.advance(HooksProvider::reviewDecay - 1);
    EXPECT_EQ(phase("s"), Phase::review);
    fake.advance(1);
    auto s = find("s").value();
    EXPECT_EQ(s.phase, Phase::idle);
    EXPECT_EQ(s.updatedAt, stop);
    EXPECT_EQ(s.rawStatus, "Stop");

    // The stored phase is still review: an ignored event does not revive it, a second stop does.
    hooks.handle(Ev("Notification", "s"));
    EXPECT_EQ(phase("s"), Phase::idle);
    hooks.handle(Ev("Stop", "s"));
    EXPECT_EQ(phase("s"), Phase::review);
    EXPECT_EQ(find("s")->updatedAt, fake.now());
}

TEST_F(HooksProviderTest, EveryAppliedEventMovesTheTime) {
    hooks.handle(Ev("UserPromptSubmit", "s"));
    for (int i = 1; i <= 3; ++i) {
        fake.advance(7);
        hooks.handle(Ev("PreToolUse", "s").tool("Read"));
        EXPECT_EQ(find("s")->updatedAt, fake.now());
    }
}

TEST_F(HooksProviderTest, SessionsOfEndedOrReplacedProcessesDisappear) {
    const Date t0 = fake.now();
    fake.spawn(100, t0 - 50);
    fake.spawn(200, t0 - 50);
    fake.spawn(300, std::nullopt);  // start time cannot be read
    fake.spawn(400, t0 - 50);
    hooks.handle(Ev("SessionStart", "exits").pid(100));
    hooks.handle(Ev("SessionStart", "reused").pid(200));
    hooks.handle(Ev("SessionStart", "unknown-start").pid(300));
    hooks.handle(Ev("SessionStart", "near").pid(400));
    EXPECT_EQ(hooks.currentSignals().size(), 4u);
    EXPECT_EQ(activity("exits").pid, 100);

    fake.exit(100);
    fake.spawn(200, t0 - 50 + 200);  // the id now names a later process
    fake.spawn(400, t0 - 50 + HooksProvider::startTimeTolerance - 1);
    auto signals = hooks.currentSignals();
    ASSERT_EQ(signals.size(), 2u);
    EXPECT_EQ(signals[0].entity, "near");
    EXPECT_EQ(signals[1].entity, "unknown-start");

    // Gone for good, even when the process comes back.
    fake.spawn(100, t0 - 50);
    EXPECT_FALSE(find("exits"));

    // A zombie counts as ended.
    fake.zombify(400);
    EXPECT_FALSE(find("near"));
}

TEST_F(HooksProviderTest, ALaterPidReplacesTheRecordedOneAndItsStartTime) {
    const Date t0 = fake.now();
    fake.spawn(100, t0 - 10);
    fake.spawn(200, t0 - 1000);
    hooks.handle(Ev("SessionStart", "s").pid(100));
    hooks.handle(Ev("UserPromptSubmit", "s").pid(200));
    EXPECT_EQ(activity("s").pid, 200);
    fake.exit(100);  // no longer the session's process
    hooks.handle(Ev("PreToolUse", "s"));
    EXPECT_EQ(activity("s").pid, 200);

    // 200's start was read when it was recorded: a process started 200 s after it is another one.
    fake.spawn(200, t0 - 800);
    EXPECT_FALSE(find("s"));
}

TEST_F(HooksProviderTest, PidlessSessionsExpireTwelveHoursAfterTheirLastEvent) {
    hooks.handle(Ev("UserPromptSubmit", "s").cwd("/p"));
    fake.advance(6 * 3600);
    hooks.handle(Ev("Notification", "s"));  // ignored, but it is an event of the session
    fake.advance(11 * 3600 + 59 * 60);
    EXPECT_TRUE(find("s"));
    fake.advance(60);
    EXPECT_FALSE(find("s"));

    // The next event starts a fresh session.
    hooks.handle(Ev("PreToolUse", "s").tool("Bash"));
    auto s = find("s").value();
    EXPECT_EQ(s.detail, std::nullopt);
    EXPECT_EQ(s.activity->toolCount, 1);
    EXPECT_TRUE(s.activity->countIsPartial);
}

TEST_F(HooksProviderTest, SessionEndRemovesAtOnce) {
    hooks.handle(Ev("SessionEnd", "unknown"));
    hooks.handle(Ev("PermissionRequest", "s").tool("Bash", "x"));
    hooks.handle(Ev("SessionEnd", "s").agent("any"));
    EXPECT_TRUE(hooks.currentSignals().empty());
    hooks.handle(Ev("Notification", "s").notification("permission_prompt"));
    EXPECT_EQ(phase("s"), Phase::waiting);
    EXPECT_FALSE(activity("s").blockingTool);  // nothing kept from before the end
}

TEST_F(HooksProviderTest, SignalsAreSortedByEntityAndLabelledByFolder) {
    hooks.handle(Ev("SessionStart", "b2").cwd(""));
    hooks.handle(Ev("SessionStart", "a1").cwd("/"));
    hooks.handle(Ev("SessionStart", "\u00e9"));
    hooks.handle(Ev("SessionStart", "B0").cwd("/x/y//"));
    const auto signals = hooks.currentSignals();
    ASSERT_EQ(signals.size(), 4u);
    EXPECT_EQ(signals[0].entity, "B0");
    EXPECT_EQ(signals[0].label, "y");
    EXPECT_EQ(signals[1].entity, "a1");
    EXPECT_EQ(signals[1].label, "/");
    EXPECT_EQ(signals[2].entity, "b2");
    EXPECT_EQ(signals[2].label, "b2");
    EXPECT_EQ(signals[3].entity, "\u00e9");
}

// The order is that of the composed ids: a decomposed id sorts where its composed form does.
TEST_F(HooksProviderTest, SignalsAreSortedByTheComposedEntity) {
    for (const char* id : {"e\u0301x", "z", "\u00e9", "a"}) hooks.handle(Ev("SessionStart", id));
    std::vector<std::string> entities;
    for (const auto& s : hooks.currentSignals()) entities.push_back(s.entity);
    EXPECT_EQ(entities, (std::vector<std::string>{"a", "z", "\u00e9", "e\u0301x"}));
}

// ---- sessions without a process id ----

// Sessions without a process id are capped: a flood of posted ids keeps the 500 most recently
// seen, so that a refresh costs the same however many were posted. Sessions with a process id
// are never pushed out.
TEST_F(HooksProviderTest, KeepsTheMostRecentlySeenSessionsWithoutPid) {
    const auto id = [](int i) { return "p" + std::to_string(10000 + i); };
    fake.spawn(4242);
    hooks.handle(Ev("SessionStart", "with-pid").pid(4242));
    for (int i = 0; i < 2000; ++i) {
        hooks.handle(Ev("SessionStart", id(i)));
        fake.advance(1);
        if (i % 400 == 399) hooks.handle(Ev("PreToolUse", id(0)));  // seen again and again
    }
    EXPECT_EQ(hooks.sessionCount(), HooksProvider::pidlessLimit + 1);
    EXPECT_EQ(hooks.pidlessCount(), HooksProvider::pidlessLimit);
    std::set<std::string> expected{"with-pid", id(0)};
    for (int i = 2000 - 499; i < 2000; ++i) expected.insert(id(i));
    std::set<std::string> shown;
    for (const auto& s : hooks.currentSignals()) shown.insert(s.entity);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(find(id(0)).value().phase, Phase::working);
    EXPECT_EQ(activity(id(0)).toolCount, 5);  // kept all along, never started afresh

    // Ten times as many posts leave the table, and so the refresh, as large as it was.
    for (int i = 2000; i < 20000; ++i) hooks.handle(Ev("SessionStart", id(i)));
    EXPECT_EQ(hooks.currentSignals().size(), HooksProvider::pidlessLimit + 1);
    EXPECT_TRUE(find("with-pid"));
    EXPECT_FALSE(find(id(0)));  // not seen since: pushed out in its turn

    // A pushed-out session that speaks again starts afresh and pushes out the least recent.
    hooks.handle(Ev("UserPromptSubmit", id(1)));
    EXPECT_EQ(activity(id(1)).countIsPartial, false);
    EXPECT_FALSE(find(id(19500)));
    EXPECT_TRUE(find(id(19501)));
}

TEST_F(HooksProviderTest, ThePidlessCapCountsOnlySessionsStillWithoutPid) {
    for (int i = 0; i < 500; ++i) hooks.handle(Ev("SessionStart", "s" + std::to_string(i)));
    // One gains a process id, one ends: two places are free, and no session is pushed out.
    fake.spawn(77);
    hooks.handle(Ev("PreToolUse", "s0").pid(77));
    hooks.handle(Ev("SessionEnd", "s1"));
    EXPECT_EQ(hooks.pidlessCount(), 498u);
    hooks.handle(Ev("SessionStart", "new-1"));
    hooks.handle(Ev("SessionStart", "new-2"));
    EXPECT_EQ(hooks.currentSignals().size(), 501u);
    EXPECT_TRUE(find("s2"));
    // Once they expire the places are free again.
    fake.advance(HooksProvider::pidlessLifetime);
    EXPECT_EQ(hooks.currentSignals().size(), 1u);
    EXPECT_EQ(hooks.pidlessCount(), 0u);
    EXPECT_TRUE(find("s0"));
}

// A remote machine's sessions carry no process id: each machine keeps at most as many.
TEST_F(HooksProviderTest, ARemoteMachineKeepsAtMostThePidlessLimit) {
    HooksProvider remote{fake.platform(), Signal::Machine::Identity{"m1", "build"}};
    for (int i = 0; i < 600; ++i) remote.handle(Ev("SessionStart", "r" + std::to_string(i)).pid(4242));
    const auto signals = remote.currentSignals();
    ASSERT_EQ(signals.size(), HooksProvider::pidlessLimit);
    EXPECT_EQ(signals.front().entity, "remote:m1:r100");
}

// ---- remote machines ----

class RemoteHooksTest : public HooksProviderTest {
protected:
    HooksProvider remote{fake.platform(), Signal::Machine::Identity{"m1", "build"}};
    std::optional<Signal::Machine::Dim> dim(const std::string& session) {
        auto s = find(remote, "remote:m1:" + session).value();
        EXPECT_EQ(s.machine->name, "build");
        return s.machine->dim;
    }
};

TEST_F(RemoteHooksTest, KeysByMachineAndIgnoresProcessIds) {
    fake.spawn(100);
    remote.handle(Ev("SessionStart", "s1").pid(100));
    const auto s = find(remote, "remote:m1:s1").value();
    EXPECT_EQ(s.label, "s1");
    EXPECT_EQ(s.provider, "hooks");
    EXPECT_EQ(remote.id(), "hooks");
    EXPECT_FALSE(s.activity->pid);
    fake.exit(100);  // a local process table says nothing about the remote session
    EXPECT_TRUE(find(remote, "remote:m1:s1"));
    remote.handle(Ev("PreToolUse", "s1").cwd("/srv/app"));
    EXPECT_EQ(find(remote, "remote:m1:s1")->label, "app");
    remote.handle(Ev("SessionEnd", "s1"));
    EXPECT_TRUE(remote.currentSignals().empty());
}

TEST_F(RemoteHooksTest, DimsDisconnectedUntilTheSessionSpeaksOnAnUpLink) {
    remote.handle(Ev("UserPromptSubmit", "s1"));
    const Date first = fake.now();
    EXPECT_EQ(dim("s1"), (Signal::Machine::Dim{Reason::disconnected, first}));

    fake.advance(10);
    remote.setLink(true);
    EXPECT_EQ(dim("s1"), (Signal::Machine::Dim{Reason::disconnected, first}));  // not spoken since
    fake.advance(5);
    remote.handle(Ev("PreToolUse", "s1"));
    EXPECT_EQ(dim("s1"), std::nullopt);

    // A second "up" keeps the first connection time: s2 spoke between the two.
    fake.advance(5);
    remote.handle(Ev("SessionStart", "s2"));
    fake.advance(5);
    remote.setLink(true);
    EXPECT_EQ(dim("s2"), std::nullopt);

    // Down twice: the first loss time stays; a session that speaks again clears it.
    fake.advance(5);
    const Date lost = fake.now();
    remote.setLink(false);
    fake.advance(5);
    remote.setLink(false);
    EXPECT_EQ(dim("s1"), (Signal::Machine::Dim{Reason::disconnected, lost}));
    EXPECT_EQ(dim("s2"), (Signal::Machine::Dim{Reason::disconnected, lost}));

    fake.advance(5);
    remote.setLink(true);
    fake.advance(5);
    remote.handle(Ev("PostToolUse", "s2"));
    EXPECT_EQ(dim("s1"), (Signal::Machine::Dim{Reason::disconnected, lost}));
    EXPECT_EQ(dim("s2"), std::nullopt);

    // An event while the link is down clears the loss time; dimmed since its own event.
    remote.setLink(false);
    fake.advance(5);
    remote.handle(Ev("PostToolUse", "s1"));
    EXPECT_EQ(dim("s1"), (Signal::Machine::Dim{Reason::disconnected, fake.now()}));
}

TEST_F(RemoteHooksTest, DimsSilentWorkingSessionsAsQuiet) {
    remote.setLink(true);
    remote.handle(Ev("UserPromptSubmit", "work"));
    remote.handle(Ev("PermissionRequest", "wait"));
    remote.handle(Ev("Stop", "rev"));
    const Date spoke = fake.now();
    fake.advance(HooksProvider::workingSilence - 1);
    EXPECT_EQ(dim("work"), std::nullopt);
    fake.advance(1);
    EXPECT_EQ(dim("work"), (Signal::Machine::Dim{Reason::quiet, spoke}));
    EXPECT_EQ(dim("wait"), std::nullopt);
    EXPECT_EQ(dim("rev"), std::nullopt);
    remote.handle(Ev("PostToolUse", "work"));
    EXPECT_EQ(dim("work"), std::nullopt);
}

// The provider's time limits, in seconds, each at both sides of its boundary.
TEST(HooksProviderLimits, HaveTheirValues) {
    EXPECT_EQ(HooksProvider::reviewDecay, 25);
    EXPECT_EQ(HooksProvider::pidlessLifetime, 43200);
    EXPECT_EQ(HooksProvider::workingSilence, 1800);
    EXPECT_EQ(HooksProvider::startTimeTolerance, 120);
}

TEST_F(HooksProviderTest, AReviewTurnsIdleAfter25Seconds) {
    hooks.handle(Ev("Stop", "s"));
    const Date stop = fake.now();
    fake.setNow(stop + 24.9);
    EXPECT_EQ(phase("s"), Phase::review);
    fake.setNow(stop + 25);
    EXPECT_EQ(phase("s"), Phase::idle);
}

TEST_F(HooksProviderTest, ASessionWithoutProcessLivesTwelveHoursAfterItsLastEvent) {
    hooks.handle(Ev("UserPromptSubmit", "s"));
    const Date last = fake.now();
    fake.setNow(last + 43199.9);
    EXPECT_TRUE(find("s"));
    fake.setNow(last + 43200);
    EXPECT_FALSE(find("s"));
}

TEST_F(HooksProviderTest, AProcessStartedTwoMinutesOffIsAnotherProcess) {
    const Date recorded = fake.now() - 600;
    for (const double offset : {119.9, -119.9, 120.0, -120.0}) {
        SCOPED_TRACE(offset);
        HooksProvider provider(fake.platform());
        fake.spawn(77, recorded);
        provider.handle(Ev("UserPromptSubmit", "s").pid(77));
        fake.spawn(77, recorded + offset);
        EXPECT_EQ(find(provider, "s").has_value(), offset > -120 && offset < 120);
    }
}

TEST_F(RemoteHooksTest, AWorkingSessionSilentForThirtyMinutesIsQuiet) {
    remote.setLink(true);
    remote.handle(Ev("UserPromptSubmit", "work"));
    const Date spoke = fake.now();
    fake.setNow(spoke + 1799.9);
    EXPECT_EQ(dim("work"), std::nullopt);
    fake.setNow(spoke + 1800);
    EXPECT_EQ(dim("work"), (Signal::Machine::Dim{Reason::quiet, spoke}));
}

// A turn that ran a background agent, as the agent posts it: the prompt, the agent's launch and
// its own tools, the finished task handed back as a second prompt of the same turn, one more
// tool, the stop. Read through the endpoint as the posts arrive there.
TEST_F(HooksProviderTest, ABackgroundTaskHandedBackContinuesItsTurn) {
    std::ifstream fixture(std::filesystem::path(PIROK_SOURCE_DIR) / "tests/fixtures/hooks/background-agent-turn.jsonl");
    ASSERT_TRUE(fixture) << "the fixture is missing";
    fake.spawn(48213);
    const std::string session = "5f0c9a1e-3b7d-4c62-9e1a-2d8b6f4a7c01";
    std::vector<std::pair<std::string, std::int64_t>> counts;  // after each event: its name, the count
    for (std::string line; std::getline(fixture, line);) {
        HTTPRequest request;
        request.method = "POST";
        request.target = "/hook";
        request.body = line;
        request.pid = "48213";
        const auto outcome = LocalAPI::handle(request, LocalAPI::Origin::local);
        ASSERT_TRUE(outcome.delivery);
        const auto* hook = std::get_if<LocalAPI::Delivery::Hook>(&outcome.delivery->value);
        ASSERT_NE(hook, nullptr);
        hooks.handle(hook->event);
        counts.emplace_back(hook->event.name, activity(session).toolCount.value_or(-1));
        fake.advance(2);
    }
    ASSERT_EQ(counts.size(), 11u);
    EXPECT_EQ(counts[0], (std::pair<std::string, std::int64_t>{"UserPromptSubmit", 0}));
    EXPECT_EQ(counts[7], (std::pair<std::string, std::int64_t>{"UserPromptSubmit", 3}));  // the task notification
    EXPECT_EQ(counts[10], (std::pair<std::string, std::int64_t>{"Stop", 4}));
    const Signal s = find(session).value();
    EXPECT_EQ(s.phase, Phase::review);
    EXPECT_EQ(s.activity->toolCount, 4);
    EXPECT_FALSE(s.activity->countIsPartial);
    EXPECT_EQ(s.activity->lastReply, "The flaky test read the wall clock twice; it now uses a fixed time.");
    EXPECT_EQ(DetailCard::footer(s.updatedAt, s.activity, std::string("XTerm"), std::nullopt, fake.now(),
                                 pirok::testing::englishCatalog(), "en"),
              "now · 4 tools · XTerm");
}

// Only the running turn's own prompt id continues it: another id, no id, or the id of a turn
// that has stopped begins a new turn.
TEST_F(HooksProviderTest, APromptContinuesOnlyTheRunningTurnOfItsId) {
    struct Case {
        const char* what;
        std::optional<std::string> first, second;
        bool stopBetween;
        std::int64_t count;
    };
    const std::vector<Case> cases{
        {"the same id", "p1", "p1", false, 2},
        {"another id", "p1", "p2", false, 0},
        {"the second without an id", "p1", std::nullopt, false, 0},
        {"neither with an id", std::nullopt, std::nullopt, false, 0},
        {"the same id after the stop", "p1", "p1", true, 0},
    };
    for (const Case& c : cases) {
        HooksProvider provider{fake.platform()};
        Ev prompt("UserPromptSubmit", "s");
        prompt.event.promptID = c.first;
        provider.handle(prompt);
        provider.handle(Ev("PreToolUse", "s").tool("Bash", "ls"));
        provider.handle(Ev("PreToolUse", "s").tool("Read", "/a"));
        if (c.stopBetween) provider.handle(Ev("Stop", "s").reply("Done."));
        Ev again("UserPromptSubmit", "s");
        again.event.promptID = c.second;
        provider.handle(again);
        const auto a = find(provider, "s").value().activity.value();
        EXPECT_EQ(a.toolCount, c.count) << c.what;
        EXPECT_EQ(a.lastTool.has_value(), c.count > 0) << c.what;
        EXPECT_EQ(find(provider, "s")->phase, Phase::working) << c.what;
    }
}

// A stop that leaves background tasks running keeps the turn open for them: the agent's task
// notifications that follow continue it whatever their prompt ids, until a prompt the user typed
// begins a new turn. Each prompt below is followed by one tool; the payloads are read as posted.
TEST_F(HooksProviderTest, AStopWithRunningTasksLeavesTheTurnOpenForTheirNotifications) {
    const json running = json::array({{{"id", "a41"}, {"type", "subagent"}, {"status", "running"}}});
    const json none = json::array();
    struct Case {
        const char* what;
        json tasks;
        std::vector<const char*> prompts;  // "notification" or "typed", each with a new prompt id
        std::int64_t count;
        bool continued;
    };
    const Case cases[] = {
        {"a notification after a stop with a running task", running, {"notification"}, 2, true},
        {"two notifications after it", running, {"notification", "notification"}, 3, true},
        {"a typed prompt after it", running, {"typed"}, 1, false},
        {"a notification after that typed prompt", running, {"typed", "notification"}, 1, false},
        {"a notification after a stop with no task running", none, {"notification"}, 1, false},
        {"a typed prompt after a stop with no task running", none, {"typed"}, 1, false},
        {"a notification after a stop whose tasks are done",
         json::array({{{"status", "completed"}}}),
         {"notification"},
         1,
         false},
        {"a notification after a stop without a task list", json(), {"notification"}, 1, false},
    };
    const auto post = [](HooksProvider& provider, json payload) {
        payload["session_id"] = "s";
        provider.handle(HookEvent(payload, AgentSource::claude));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HooksProvider provider{fake.platform()};
        post(provider,
             {{"hook_event_name", "UserPromptSubmit"}, {"prompt_id", "p0"}, {"prompt", "Say hi RUNLONGTASK"}});
        post(provider, {{"hook_event_name", "PreToolUse"},
                        {"prompt_id", "p0"},
                        {"tool_name", "Agent"},
                        {"tool_input", {{"description", "Say hi"}}}});
        json stop{{"hook_event_name", "Stop"},
                  {"prompt_id", "p0"},
                  {"stop_hook_active", false},
                  {"last_assistant_message", "Launched."}};
        if (!c.tasks.is_null()) stop["background_tasks"] = c.tasks;
        post(provider, stop);
        int id = 1;
        for (const std::string prompt : c.prompts) {
            const std::string promptID = "p" + std::to_string(id++);
            post(provider, {{"hook_event_name", "UserPromptSubmit"},
                            {"prompt_id", promptID},
                            {"prompt", prompt == "notification" ? "<task-notification>\n<status>completed</status>"
                                                                : "Now the tests"}});
            post(provider, {{"hook_event_name", "PreToolUse"},
                            {"prompt_id", promptID},
                            {"tool_name", "Read"},
                            {"tool_input", {{"file_path", "/w/a"}}}});
        }
        const Signal s = find(provider, "s").value();
        EXPECT_EQ(s.phase, Phase::working);
        EXPECT_EQ(s.activity->toolCount, c.count);
        EXPECT_EQ(s.activity->lastTool, (Tool{"Read", "/w/a"}));
        EXPECT_EQ(s.activity->lastReply, c.continued ? std::optional<std::string>("Launched.") : std::nullopt);
        EXPECT_EQ(s.activity->countIsPartial, false);
    }
}

// What each event does to what the bar shows of its session, in a turn as agents post it: only
// an event that begins or ends a session or changes more than its turn's running details (the
// time and name of its last event, its tool, its tool count, its reply) asks for a refresh.
TEST_F(HooksProviderTest, TellsWhetherAnEventChangedMoreThanTheTurnsRunningDetails) {
    fake.spawn(100, fake.now() - 50);
    fake.spawn(200, fake.now() - 10);
    struct Case {
        const char* what;
        Ev event;
        bool shown;
    };
    const Case cases[] = {
        {"a session's first event", Ev("UserPromptSubmit", "s").pid(100).cwd("/work/app"), true},
        {"a tool of the working session", Ev("PreToolUse", "s").pid(100).cwd("/work/app").tool("Bash", "ls"), false},
        {"its end", Ev("PostToolUse", "s").pid(100).tool("Bash", "ls"), false},
        {"another tool, some time later", Ev("PreToolUse", "s").tool("Read", "a.cpp"), false},
        {"a new prompt of the working session", Ev("UserPromptSubmit", "s"), false},
        {"a notification that asks for nothing", Ev("Notification", "s").notification("idle_prompt"), false},
        {"a stop while a stop hook runs", Ev("Stop", "s").stopHookActive().reply("ignored"), false},
        {"an event of one of its tasks", Ev("PreToolUse", "s").task("t1").tool("Bash"), false},
        {"another folder", Ev("PreToolUse", "s").cwd("/work/lib").tool("Bash"), true},
        {"another process", Ev("PreToolUse", "s").pid(200).tool("Bash"), true},
        {"a permission request", Ev("PermissionRequest", "s").tool("Bash", "rm -rf build"), true},
        {"a question while it waits for that", Ev("Notification", "s").notification("elicitation_dialog"), true},
        {"the answer to it", Ev("PostToolUse", "s").tool("Bash", "rm -rf build"), true},
        {"the stop", Ev("Stop", "s").reply("Done."), true},
        {"an event of a session never begun", Ev("Notification", "other").notification("idle_prompt"), false},
        {"the end of a session never begun", Ev("SessionEnd", "other"), false},
        {"the end of the session", Ev("SessionEnd", "s"), true},
    };
    for (const Case& c : cases) {
        fake.advance(2);
        EXPECT_EQ(hooks.handle(c.event), c.shown) << c.what;
    }
    EXPECT_EQ(hooks.sessionCount(), 0u);
}

// A review past its decay is idle already: a stop hook's echo does not revive it, a prompt does.
TEST_F(HooksProviderTest, AnEventAfterTheReviewDecayedComparesWithTheIdleSession) {
    hooks.handle(Ev("Stop", "s"));
    fake.advance(HooksProvider::reviewDecay);
    EXPECT_FALSE(hooks.handle(Ev("Notification", "s")));
    EXPECT_TRUE(hooks.handle(Ev("Stop", "s")));
}
