// The tunnel runtime with stand-ins for ssh (shell scripts that log what happens to them), a
// clock that stands still and timers the test fires by hand. The same runtime against real ssh
// and sshd is in tests/remote.
#include "app/remote/RemoteTunnels.h"
#include "app/remote/SSHProcess.h"

#include "support/EventLoop.h"
#include "support/FakePlatform.h"
#include "support/ManualScheduler.h"
#include "support/RemoteTestBed.h"
#include "support/StandardErrorCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace pirok;
using pirok::testing::childrenRunning;
using pirok::testing::occurrences;
using pirok::testing::readFile;
using pirok::testing::runUntil;
using pirok::testing::StandardErrorCapture;
using State = RemoteTunnel::State;
using Failure = RemoteTunnel::Failure;

namespace {

std::filesystem::path script(const pirok::testing::TempDir& dir, const std::string& name, const std::string& body) {
    const auto path = dir.write(name, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

RemoteMachine machine(const std::string& id, const std::string& target) { return *RemoteMachine::make(id, target); }

struct Runtime {
    pirok::testing::TempDir dir;
    pirok::testing::FakePlatform clock{Date(1'700'000'000)};
    Registry registry;
    pirok::testing::ManualScheduler scheduler;
    int changes = 0;
    std::function<void()> onChange;
    std::unique_ptr<RemoteTunnels> tunnels;

    void make(const std::string& sshPath) {
        tunnels = std::make_unique<RemoteTunnels>(
            registry, sshPath, clock.platform(), [this] { return clock.now(); }, nullptr, 15, &scheduler,
            [this] {
                ++changes;
                if (onChange) onChange();
            });
    }
    bool hasState(const std::string& id, const std::function<bool(const State&)>& test) {
        return runUntil([&] {
            const auto state = tunnels->state(id);
            return state && test(*state);
        });
    }
    std::vector<std::string> providerIDs() const {
        std::vector<std::string> ids;
        for (const auto& p : registry.providers()) ids.push_back(p->id());
        return ids;
    }
};

bool isWaiting(const State& s) { return std::holds_alternative<State::Waiting>(s.value); }

}  // namespace

// A missing ssh program: the launch fails, the tunnel waits 2 seconds (a failure of kind
// "other"), says so in the log, and after the retry fails again it waits 4.
TEST(RemoteTunnels, AnSSHThatCannotStartWaitsAndBacksOff) {
    Runtime r;
    const std::string ssh = (r.dir / "no-such-ssh").string();
    r.make(ssh);
    StandardErrorCapture capture;
    r.tunnels->add(machine("box-id", "me@box"));
    ASSERT_TRUE(r.hasState("box-id", isWaiting));
    EXPECT_EQ(*r.tunnels->state("box-id"),
              State::waiting(Date(1'700'000'002), Failure::launch, ssh, "No such file or directory"));
    // No confirmation is pending for a launch that failed at once: only the retry.
    EXPECT_EQ(r.scheduler.pending(), 1u);
    EXPECT_EQ(r.scheduler.requests().back().delay, 2);
    r.scheduler.advance(2);
    EXPECT_EQ(*r.tunnels->state("box-id"),
              State::waiting(Date(1'700'000'004), Failure::launch, ssh, "No such file or directory"));
    EXPECT_EQ(r.scheduler.pending(), 1u);
    EXPECT_EQ(r.scheduler.requests().back().delay, 4);

    const auto log = capture.text();
    const auto port = r.tunnels->port("box-id");
    ASSERT_TRUE(port);
    EXPECT_EQ(occurrences(log, "Pirok: machine box listening on 127.0.0.1:" + std::to_string(*port) + "\n"), 1u) << log;
    EXPECT_EQ(occurrences(log, "Pirok: tunnel box connecting\n"), 2u) << log;
    // The log names the program and the system's reason.
    const std::string failure = "(launch: " + ssh + " cannot be started: No such file or directory)";
    EXPECT_EQ(occurrences(log, "Pirok: tunnel box waiting " + failure + " until 2023-11-14T22:13:22Z\n"), 1u) << log;
    EXPECT_EQ(occurrences(log, "Pirok: tunnel box waiting " + failure + " until 2023-11-14T22:13:24Z\n"), 1u) << log;
    EXPECT_EQ(r.changes, 4);

    // Removing the machine drops its pending retry.
    r.tunnels->remove("box-id");
    EXPECT_EQ(r.scheduler.pending(), 0u);
}

// Removing a machine whose ssh runs: its input is closed and it gets SIGTERM, the state handler
// runs once (stopped) while the providers are still there, and onChange comes once more after
// they are gone. What the ended ssh reports later changes nothing.
TEST(RemoteTunnels, RemovingAMachineWhileItsSSHRuns) {
    Runtime r;
    const auto log = r.dir / "ssh.log";
    const auto ssh = script(
        r.dir, "fake-ssh",
        "trap 'echo TERM >> " + log.string() +
            "; termed=1' TERM\n"
            "echo start >> " +
            log.string() +
            "\n"
            "cat > /dev/null\n"  // ends only when our side closes its input
            "echo EOF >> " +
            log.string() +
            "\n"
            "while [ -z \"${termed:-}\" ]; do sleep 0.05; done\n");  // and then waits for the SIGTERM
    r.make(ssh.string());
    r.tunnels->add(machine("box-id", "box"));
    ASSERT_TRUE(runUntil([&] { return readFile(log) == "start\n"; }));
    ASSERT_TRUE(r.tunnels->state("box-id") == State::connecting());

    std::vector<std::vector<std::string>> providersAtChange;
    r.onChange = [&] { providersAtChange.push_back(r.providerIDs()); };
    StandardErrorCapture capture;
    r.tunnels->remove("box-id");
    const auto text = capture.text();
    EXPECT_EQ(occurrences(text, "Pirok: tunnel box stopped\n"), 1u) << text;
    ASSERT_EQ(providersAtChange.size(), 2u);
    EXPECT_EQ(providersAtChange[0], (std::vector<std::string>{"hooks", "claude-usage@box-id"}));
    EXPECT_TRUE(providersAtChange[1].empty());
    EXPECT_FALSE(r.tunnels->state("box-id"));
    EXPECT_TRUE(r.tunnels->machines().empty());

    ASSERT_TRUE(runUntil([&] { return childrenRunning(ssh.string()).empty(); }));
    const auto lines = readFile(log);
    EXPECT_NE(lines.find("TERM\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("EOF\n"), std::string::npos) << lines;  // cat saw the end of its input
    pirok::testing::drainEvents(1200);
    EXPECT_EQ(providersAtChange.size(), 2u);
}

// stopAll closes every ssh's input and sends it SIGTERM, and keeps the links; the states are
// stopped.
TEST(RemoteTunnels, StopAllEndsEverySSHAndKeepsTheMachines) {
    Runtime r;
    const auto log = r.dir / "ssh.log";
    // Each stand-in notes the end of its input, then waits for SIGTERM and notes that too; it
    // says when its trap is set, as a signal before that would end it unheard.
    const auto ssh = script(r.dir, "fake-ssh",
                            "trap 'echo TERM >> " + log.string() +
                                "; termed=1' TERM\n"
                                "echo start >> " +
                                log.string() +
                                "\n"
                                "cat > /dev/null\n"
                                "echo EOF >> " +
                                log.string() +
                                "\n"
                                "while [ -z \"${termed:-}\" ]; do sleep 0.05; done\n");
    r.make(ssh.string());
    for (const auto* id : {"a", "b", "c"}) r.tunnels->add(machine(id, id));
    ASSERT_TRUE(runUntil([&] { return occurrences(readFile(log), "start\n") == 3; }));
    ASSERT_EQ(childrenRunning(ssh.string()).size(), 3u);
    r.tunnels->stopAll();
    ASSERT_TRUE(runUntil([&] { return childrenRunning(ssh.string()).empty(); }));
    const auto lines = readFile(log);
    EXPECT_EQ(occurrences(lines, "TERM\n"), 3u) << lines;
    EXPECT_EQ(occurrences(lines, "EOF\n"), 3u) << lines;
    EXPECT_EQ(r.tunnels->machines().size(), 3u);
    for (const auto* id : {"a", "b", "c"}) EXPECT_EQ(*r.tunnels->state(id), State::stopped());
    EXPECT_EQ(r.registry.providers().size(), 6u);
}

// A second machine with a known id changes nothing; removing an unknown id tells nobody.
TEST(RemoteTunnels, KnownIdsAndUnknownRemovals) {
    Runtime r;
    r.make((r.dir / "no-such-ssh").string());
    r.tunnels->add(machine("one", "box"));
    r.tunnels->add(machine("one", "other-box"));
    ASSERT_TRUE(r.hasState("one", isWaiting));
    EXPECT_EQ(r.tunnels->machines(), std::vector<RemoteMachine>{machine("one", "box")});
    EXPECT_EQ(r.registry.providers().size(), 2u);
    const int before = r.changes;
    r.tunnels->remove("nobody");
    EXPECT_EQ(r.changes, before);
    EXPECT_FALSE(r.tunnels->state("nobody"));
}

// A launch that exits at once after a grandchild took over its standard error: the end is
// reported after the grace of 1.0 s, with what arrived until then.
TEST(SSHProcess, AnExitWhileAGrandchildHoldsStandardError) {
    pirok::testing::TempDir dir;
    const auto ssh = script(dir, "fake-ssh", "printf 'early words' >&2\n(sleep 4; echo late >&2) &\nexit 3\n");
    std::optional<std::string> reported;
    SSHProcess process(ssh.string(), {"-T", "box"}, [&](const std::string& text) { reported = text; });
    const auto started = std::chrono::steady_clock::now();
    ASSERT_FALSE(process.run());
    std::chrono::steady_clock::time_point ended;
    ASSERT_TRUE(runUntil([&] {
        if (reported) ended = std::chrono::steady_clock::now();
        return reported.has_value();
    }));
    const double seconds = std::chrono::duration<double>(ended - started).count();
    EXPECT_GE(seconds, 1.0);
    // Not held until the grandchild's own end: its late words, 4 s on, are not in the report.
    EXPECT_LT(seconds, 3.0);
    EXPECT_EQ(*reported, "early words");
}

// A program that cannot be started is told to the caller, and the exit action never runs.
TEST(SSHProcess, ALaunchFailureIsReturnedAndNeverReportedAsAnExit) {
    pirok::testing::TempDir dir;
    bool reported = false;
    SSHProcess process((dir / "missing").string(), {}, [&](const std::string&) { reported = true; });
    const auto failure = process.run();
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("No such file or directory"), std::string::npos) << *failure;
    EXPECT_EQ(RemoteTunnel::classify(*failure), Failure::other);
    pirok::testing::drainEvents(100);
    EXPECT_FALSE(reported);
    EXPECT_FALSE(process.terminate());
}
