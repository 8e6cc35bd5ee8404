// The tunnel runtime against real ssh and sshd: each remote machine a network namespace of its
// own with its own sshd, the test in a namespace of its own (see support/RemoteTestBed.h).
// From the machine's side the agents' real commands (the installed hook command, the status
// line relay) run under sh with real curl.
#include "app/remote/RemoteTunnels.h"
#include "app/platform/SleepWatcher.h"
#include "app/widgets/EventLoopScheduler.h"

#include "core/endpoint/LocalAPI.h"
#include "core/settings/StatusLineRelay.h"
#include "support/EventLoop.h"
#include "support/FakeLogind.h"
#include "support/FakePlatform.h"
#include "support/PrivateBus.h"
#include "support/RemoteTestBed.h"
#include "support/StandardErrorCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace pirok;
using pirok::testing::childrenRunning;
using pirok::testing::occurrences;
using pirok::testing::RemoteHost;
using pirok::testing::RemoteTestBed;
using pirok::testing::runUntil;
using pirok::testing::StandardErrorCapture;
using State = RemoteTunnel::State;
using Failure = RemoteTunnel::Failure;

namespace {

constexpr Date start(1'767'607'200);  // 2026-01-05T10:00:00Z

const std::string hookJSON = R"({"hook_event_name":"UserPromptSubmit","session_id":"abc","cwd":"/work/site"})";

struct Bed : pirok::testing::RemoteBedFixture {
    pirok::testing::FakePlatform clock{start};
    // When set, every reading of the clock moves it on by a millisecond, as a real one would.
    bool ticking = false;
    Registry registry;
    int changes = 0;
    std::unique_ptr<RemoteTunnels> tunnels;

    void make(TimeInterval confirmAfter, SleepWatcher* sleep = nullptr, std::optional<std::string> ssh = std::nullopt) {
        Platform platform = clock.platform();
        platform.now = [this] { return now(); };
        tunnels = std::make_unique<RemoteTunnels>(
            registry, ssh.value_or(bed->ssh().string()), platform, [this] { return now(); }, sleep, confirmAfter,
            &EventLoopScheduler::shared(), [this] { ++changes; });
    }
    Date now() {
        if (ticking) clock.advance(0.001);
        return clock.now();
    }
    void add(const std::string& id, const std::string& target) { tunnels->add(*RemoteMachine::make(id, target)); }
    State state(const std::string& id) const { return tunnels->state(id).value_or(State::stopped()); }
    bool reaches(const std::string& id, const State& wanted, int timeoutMs = 15000) {
        return runUntil([&] { return state(id) == wanted; }, timeoutMs);
    }
    // Waits until the machine's 127.0.0.1:48151 answers a health probe through the tunnel.
    bool forwarded(const RemoteHost& host) {
        return runUntil(
            [&] {
                const auto r = host.run("curl -s -m 1 -o /dev/null -w '%{http_code}' http://127.0.0.1:48151/health");
                return r.out == "200";
            },
            15000);
    }
    std::optional<Signal> signal(const std::string& entity) const {
        for (const auto& s : registry.signals()) {
            if (s.entity == entity) return s;
        }
        return std::nullopt;
    }
    std::vector<Signal> usage() const { return Registry::Snapshot(registry.signals()).usage; }
};

}  // namespace

// The whole road of a remote hook event: the exact installed command, run by sh on the machine
// with real curl and a task header, reaches this side as a session "remote:<id>:<session>"
// under the machine's name, the task id dropped; the first post connects the tunnel (the
// health probes before it did not); a permission request through the tunnel is refused with
// 404 and changes nothing; the status-line relay's post fills the machine's usage windows.
TEST(RemoteTunnelsOverSSH, ARealTunnelCarriesTheAgentsPosts) {
    Bed b;
    REQUIRE_BED(b);
    auto& host = b.machine("m1");
    b.ticking = true;  // the tunnel is connected before the session is recorded: it is not dimmed
    b.make(600);
    StandardErrorCapture capture;
    b.add("m1-id", "m1");
    ASSERT_TRUE(b.forwarded(host)) << host.log();
    EXPECT_EQ(b.state("m1-id"), State::connecting());  // health probes are not heard

    const auto hook = host.run(LocalAPI::installedHookCommand(AgentSource::claude), hookJSON,
                               {{"PIROK_TASK", "task-7"}});
    EXPECT_EQ(hook.status, 0) << hook.err;
    ASSERT_TRUE(runUntil([&] { return b.signal("remote:m1-id:abc").has_value(); }));
    const auto signal = *b.signal("remote:m1-id:abc");
    EXPECT_EQ(signal.phase, Phase::working);
    EXPECT_EQ(signal.label, "site");
    ASSERT_TRUE(signal.machine);
    EXPECT_EQ(signal.machine->name, "m1");
    EXPECT_TRUE(signal.machine->reachable());
    EXPECT_TRUE(b.state("m1-id").isConnected());

    const int changes = b.changes;
    const auto signals = b.registry.signals();
    const auto permission = host.run(
        "curl -s -m 2 -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' "
        "--data-binary '{\"tool_name\":\"Bash\",\"tool_input\":{}}' 'http://127.0.0.1:48151/permission?token=x'");
    EXPECT_EQ(permission.out, "404");
    pirok::testing::drainEvents(200);
    EXPECT_EQ(b.changes, changes);
    EXPECT_EQ(b.registry.signals(), signals);

    const std::string status = R"({"rate_limits":{"five_hour":{"used_percentage":40,"resets_at":1767610800}}})";
    const auto relay = host.run(StatusLineRelay::command(std::nullopt, LocalAPI::defaultPort), status);
    EXPECT_EQ(relay.status, 0) << relay.err;
    ASSERT_TRUE(runUntil([&] { return !b.usage().empty(); }));
    for (const auto& window : b.usage()) {
        ASSERT_TRUE(window.usage);
        EXPECT_EQ(window.usage->group, "Claude \u00b7 m1");
    }

    const auto log = capture.text();
    const auto port = b.tunnels->port("m1-id");
    ASSERT_TRUE(port);
    EXPECT_EQ(occurrences(log, "Pirok: machine m1 listening on 127.0.0.1:" + std::to_string(*port) + "\n"), 1u) << log;
    EXPECT_EQ(occurrences(log, "Pirok: tunnel m1 connecting\n"), 1u) << log;
    EXPECT_EQ(occurrences(log, "Pirok: tunnel m1 connected since 2026-01-05T10:00:00Z\n"), 1u) << log;
    EXPECT_EQ(occurrences(log, "Pirok: tunnel m1 "), 2u) << log;
}

// Without a post, a launch that survives `confirmAfter` counts as connected.
TEST(RemoteTunnelsOverSSH, ALaunchThatLastsIsConfirmed) {
    Bed b;
    REQUIRE_BED(b);
    b.machine("m1");
    b.make(1);
    b.add("m1-id", "m1");
    EXPECT_EQ(b.state("m1-id"), State::stopped());  // until the listener has its port
    ASSERT_TRUE(b.reaches("m1-id", State::connecting()));
    ASSERT_TRUE(b.reaches("m1-id", State::connected(start), 30000));
}

// Each way a real ssh fails is told apart from its standard error; the tunnel waits 2 seconds,
// says so in the log, then 4 after the retry failed too.
TEST(RemoteTunnelsOverSSH, RealFailuresAreClassified) {
    Bed b;
    REQUIRE_BED(b);
    const auto& m1 = b.machine("m1");
    const auto& m2 = b.machine("m2");
    const int held = m2.listenOnLoopback(LocalAPI::defaultPort);  // the remote 48151 is taken
    ASSERT_GE(held, 0);
    b.bed->addBlock("wrongkey", {m1.address(), 22, true, true});
    b.bed->addBlock("unknownhost", {m1.address(), 22, false, false});
    b.bed->addBlock("closedport", {m1.address(), 2222});
    b.make(600);
    const std::map<std::string, Failure> cases{
        {"wrongkey", Failure::authentication},        {"unknownhost", Failure::hostKey},
        {"closedport", Failure::unreachable},         {"m2", Failure::portBusy},
        {"nosuchhost.pirok-test", Failure::hostName},
    };
    StandardErrorCapture capture;
    for (const auto& [target, failure] : cases) b.add(target, target);
    for (const auto& [target, failure] : cases) {
        EXPECT_TRUE(b.reaches(target, State::waiting(start + 2, failure))) << target << ": " << b.state(target).text();
    }
    // A missing ssh program: a launch failure, with the program and the system's reason.
    Registry elsewhere;
    const std::string ssh = (b.dir / "no-such-ssh").string();
    RemoteTunnels missing(
        elsewhere, ssh, b.clock.platform(), [&] { return b.clock.now(); }, nullptr, 600, &EventLoopScheduler::shared(),
        [] {});
    missing.add(*RemoteMachine::make("gone", "m1"));
    EXPECT_TRUE(runUntil([&] {
        return missing.state("gone") == State::waiting(start + 2, Failure::launch, ssh, "No such file or directory");
    }));
    // The retries fail the same way and back off.
    for (const auto& [target, failure] : cases) {
        EXPECT_TRUE(b.reaches(target, State::waiting(start + 4, failure), 30000))
            << target << ": " << b.state(target).text();
    }
    const auto log = capture.text();
    for (const auto& [target, failure] : cases) {
        const auto name = RemoteMachine::make(target, target)->name();
        const std::string line = "Pirok: tunnel " + name + " waiting (" + std::string(rawValue(failure)) + ") until ";
        EXPECT_EQ(occurrences(log, line + "2026-01-05T10:00:02Z\n"), 1u) << log;
        EXPECT_EQ(occurrences(log, line + "2026-01-05T10:00:04Z\n"), 1u) << log;
    }
    ::close(held);
}

// The link drops (the machine's sshd and the session's end): the tunnel waits 2 seconds, the
// retry finds sshd gone and waits 4; sshd back, it connects again. The machine's sessions are
// dimmed as disconnected while the link is down and bright again once they post after it.
TEST(RemoteTunnelsOverSSH, ReconnectsAfterTheLinkDropped) {
    Bed b;
    REQUIRE_BED(b);
    auto& host = b.machine("m1");
    b.make(0.3);
    b.add("m1-id", "m1");
    ASSERT_TRUE(b.reaches("m1-id", State::connected(start)));
    ASSERT_TRUE(b.forwarded(host));
    host.run(LocalAPI::installedHookCommand(AgentSource::claude), hookJSON);
    ASSERT_TRUE(runUntil([&] { return b.signal("remote:m1-id:abc").has_value(); }));

    b.clock.advance(10);
    host.stopSSHD();
    ASSERT_TRUE(b.reaches("m1-id", State::waiting(start + 12, Failure::other))) << b.state("m1-id").text();
    auto dimmed = b.signal("remote:m1-id:abc");
    ASSERT_TRUE(dimmed && dimmed->machine && dimmed->machine->dim);
    EXPECT_EQ(dimmed->machine->dim->reason, Signal::Machine::Reason::disconnected);
    EXPECT_EQ(dimmed->machine->dim->since, start + 10);

    ASSERT_TRUE(b.reaches("m1-id", State::waiting(start + 14, Failure::unreachable), 30000)) << b.state("m1-id").text();
    ASSERT_TRUE(host.startSSHD()) << host.problem();
    ASSERT_TRUE(b.reaches("m1-id", State::connected(start + 10), 30000)) << b.state("m1-id").text();
    ASSERT_TRUE(b.forwarded(host));
    b.clock.advance(1);
    host.run(LocalAPI::installedHookCommand(AgentSource::claude), hookJSON);
    ASSERT_TRUE(runUntil([&] {
        const auto s = b.signal("remote:m1-id:abc");
        return s && s->machine && s->machine->reachable();
    }));
}

// Sleep stops every tunnel and leaves no ssh behind; wake starts them again at once with the
// failure count cleared (the next drop waits 2 seconds, not 4). Sleep and wake come from a
// stand-in logind on a private bus.
TEST(RemoteTunnelsOverSSH, SleepAndWakeThroughLogind) {
    Bed b;
    REQUIRE_BED(b);
    if (auto reason = pirok::testing::PrivateBus::unavailable()) GTEST_SKIP() << *reason;
    pirok::testing::PrivateBus bus;
    ASSERT_EQ(bus.problem(), "");
    SleepWatcher::Options options;
    options.busAddress = QString::fromStdString(bus.address());
    SleepWatcher watcher(options);
    ASSERT_TRUE(watcher.usesBus());
    pirok::testing::FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.ownsName());

    auto& host = b.machine("m1");
    b.make(0.3, &watcher);
    b.add("m1-id", "m1");
    ASSERT_TRUE(b.reaches("m1-id", State::connected(start)));
    host.stopSSHD();  // one failure counted
    ASSERT_TRUE(b.reaches("m1-id", State::waiting(start + 2, Failure::other)));
    ASSERT_TRUE(host.startSSHD()) << host.problem();

    ASSERT_TRUE(logind.prepareForSleep(true));
    ASSERT_TRUE(b.reaches("m1-id", State::stopped(), 30000));
    ASSERT_TRUE(runUntil([] { return childrenRunning("/usr/bin/ssh").empty(); }));
    pirok::testing::drainEvents(300);
    EXPECT_EQ(b.state("m1-id"), State::stopped());  // the pending retry went with the sleep

    ASSERT_TRUE(logind.prepareForSleep(false));
    ASSERT_TRUE(b.reaches("m1-id", State::connecting(), 30000));
    ASSERT_TRUE(b.reaches("m1-id", State::connected(start)));
    host.stopSSHD();
    EXPECT_TRUE(b.reaches("m1-id", State::waiting(start + 2, Failure::other))) << b.state("m1-id").text();
}

// stopAll ends every real ssh, and with them the machines' remote commands; removing a
// machine whose ssh runs ends it too.
TEST(RemoteTunnelsOverSSH, StopAllAndRemoveLeaveNoSSH) {
    Bed b;
    REQUIRE_BED(b);
    auto& m1 = b.machine("m1");
    auto& m2 = b.machine("m2");
    b.make(0.3);
    b.add("m1-id", "m1");
    b.add("m2-id", "m2");
    ASSERT_TRUE(b.reaches("m1-id", State::connected(start)));
    ASSERT_TRUE(b.reaches("m2-id", State::connected(start)));
    EXPECT_EQ(childrenRunning("/usr/bin/ssh").size(), 2u);
    const auto sessionsOf = [](const RemoteHost& host) {
        return host.run("ps -e -o args= | grep -c '^cat$' || true").out;
    };

    b.tunnels->remove("m2-id");
    ASSERT_TRUE(runUntil([] { return childrenRunning("/usr/bin/ssh").size() == 1; }));
    ASSERT_TRUE(runUntil([&] { return m2.processes().size() == 1; }));  // sshd alone, its session ended

    b.tunnels->stopAll();
    ASSERT_TRUE(runUntil([] { return childrenRunning("/usr/bin/ssh").empty(); }));
    ASSERT_TRUE(runUntil([&] { return m1.processes().size() == 1; })) << sessionsOf(m1);
    EXPECT_EQ(b.state("m1-id"), State::stopped());
}
