// The remote machines controller: the start-up configuration and its log, the machines
// window's host, adding and removing machines and storing the list. ssh is a stand-in (a
// missing program, or a script that holds its input), so nothing leaves this machine.
#include "app/shell/Defaults.h"
#include "core/remote/RemoteTunnel.h"
#include "app/shell/RemoteMachinesController.h"
#include "app/remote/RemoteMachinesModel.h"
#include "app/remote/RemoteMachinesWindow.h"
#include "app/remote/RemoteTunnels.h"

#include "support/EventLoop.h"
#include "support/HangingSSH.h"
#include "support/ListeningSockets.h"
#include "support/MachinesHost.h"
#include "support/Process.h"
#include "support/LoopbackClient.h"
#include "support/RemoteTestBed.h"
#include "support/StandardErrorCapture.h"
#include "support/TempDir.h"
#include "support/TestApp.h"
#include "support/TinyServer.h"

#include <QLabel>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace pirok;
using pirok::testing::occurrences;
using pirok::testing::runUntil;
using pirok::testing::StandardErrorCapture;
using Problem = RemoteMachine::TargetProblem;

namespace {

struct Controller {
    pirok::testing::TempDir dir;
    pirok::testing::TestApp controller;

    // Never started: only the remote runtime runs, so no local listener takes a port. The port
    // and the machines are the environment's given here.
    Controller(Environment environment, bool withDefaults, std::optional<std::string> stored = std::nullopt)
        : controller({.home = dir.path(),
                      .environment = std::move(environment),
                      .unset = {"PIROK_PORT"},
                      .defaults = withDefaults,
                      .start = false}) {
        if (stored) controller.defaults()->setData(RemoteMachine::storageKey, *stored);
    }
    void startRemote() {
        controller.remoteMachines().startRemoteTunnels(std::nullopt, (dir / "no-such-ssh").string(), 15);
    }
    std::optional<std::string> stored() const { return controller.defaults()->data(RemoteMachine::storageKey); }
    std::vector<RemoteMachine> storedMachines() const { return RemoteMachine::decode(stored()); }
};

bool isUpperCaseUUID(const std::string& id) {
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

Signal session(const std::string& entity) {
    Signal s;
    s.provider = "hooks";
    s.entity = entity;
    s.kind = Signal::Kind::session;
    return s;
}

}  // namespace

// PIROK_MACHINES: usable entries become machines (id = target), refused ones are logged, and
// the list is the environment's.
TEST(RemoteMachinesController, LogsEveryRefusedEntryOfTheEnvironment) {
    Controller c({{"PIROK_MACHINES", " good@box ,-oProxyCommand=x,,my box,good@box"}}, true);
    StandardErrorCapture capture;
    c.startRemote();
    const auto log = capture.text();
    EXPECT_EQ(occurrences(log, "Pirok: PIROK_MACHINES entry -oProxyCommand=x ignored, not a usable ssh target\n"), 1u)
        << log;
    EXPECT_EQ(occurrences(log, "Pirok: PIROK_MACHINES entry my box ignored, not a usable ssh target\n"), 1u) << log;
    EXPECT_EQ(occurrences(log, "PIROK_MACHINES entry"), 2u) << log;
    EXPECT_EQ(c.controller.remoteMachines().remote()->machines(),
              std::vector<RemoteMachine>{*RemoteMachine::make("good@box", "good@box")});
    EXPECT_TRUE(c.controller.remoteMachines().remoteFromEnvironment());
    EXPECT_FALSE(c.controller.remoteMachines().remoteMachinesHost().isStored());
}

// An entity counts for the machine with the longest id whose "remote:<id>:" begins it.
TEST(RemoteMachinesController, SessionCountsGoToTheLongestMatchingId) {
    const std::vector<std::string> ids{"box", "box:2", "other"};
    const std::vector<Signal> signals{
        session("remote:box:2:s1"),   // box:2, not box
        session("remote:box:s2"),     // box
        session("remote:box:20:s3"),  // box (box:2: is not its prefix)
        session("remote:box:2:s4"),   // box:2
        session("remote:nobody:s5"),  // no machine
        session("box:s6"),            // not remote
        session("remote:other"),      // no ":" after the id
    };
    const auto counts = RemoteMachinesController::sessionCounts(ids, signals);
    EXPECT_EQ(counts, (std::map<std::string, int>{{"box", 2}, {"box:2", 2}}));
    EXPECT_TRUE(RemoteMachinesController::sessionCounts({}, signals).empty());
}

// The member reads the registry: two hook posts to one machine's listener, one to another's.
TEST(RemoteMachinesController, SessionCountsReadTheMachinesProviders) {
    Controller c({{"PIROK_MACHINES", "a,a:b"}}, true);
    c.startRemote();
    auto& remote = *c.controller.remoteMachines().remote();
    ASSERT_TRUE(runUntil([&] { return remote.port("a") && remote.port("a:b"); }));
    const auto post = [](std::uint16_t port, const std::string& session) {
        const std::string body = R"({"hook_event_name":"UserPromptSubmit","session_id":")" + session + R"("})";
        return pirok::testing::roundTrip(port,
                                         "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                         "application/json\r\nContent-Length: " +
                                             std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    post(*remote.port("a"), "s1");
    post(*remote.port("a"), "s2");
    post(*remote.port("a:b"), "s3");
    const std::map<std::string, int> expected{{"a", 2}, {"a:b", 1}};
    // The posts are answered before the main thread has handled them all.
    EXPECT_TRUE(runUntil([&] { return c.controller.remoteMachines().sessionCounts() == expected; }));
    EXPECT_EQ(c.controller.remoteMachines().sessionCounts(), expected);
    EXPECT_EQ(c.controller.remoteMachines().remoteMachinesHost().sessionCounts(),
              c.controller.remoteMachines().sessionCounts());
}

// Without a defaults store there are no machines, whatever the environment names.
TEST(RemoteMachinesController, WithoutADefaultsStoreThereAreNoMachines) {
    Controller c({{"PIROK_MACHINES", "box"}}, false);
    c.startRemote();
    ASSERT_TRUE(c.controller.remoteMachines().remote());
    EXPECT_TRUE(c.controller.remoteMachines().remote()->machines().empty());
    EXPECT_TRUE(c.controller.remoteMachines().remoteFromEnvironment());
}

// Adding: an upper-case UUID, stored at once; the same target again is the same machine and
// one tunnel; removing rewrites the list without it; removing an unknown id rewrites it as is.
TEST(RemoteMachinesController, AddingAndRemovingStoresTheList) {
    Controller c({}, true);
    c.startRemote();
    EXPECT_FALSE(c.controller.remoteMachines().remoteFromEnvironment());
    auto host = c.controller.remoteMachines().remoteMachinesHost();
    EXPECT_TRUE(host.isStored());

    const auto first = host.add("me@box");
    ASSERT_TRUE(first);
    EXPECT_TRUE(isUpperCaseUUID(first->id)) << first->id;
    EXPECT_EQ(first->target, "me@box");
    EXPECT_EQ(c.storedMachines(), std::vector<RemoteMachine>{*first});
    EXPECT_EQ(host.add("me@box"), first);
    const auto second = host.add("other");
    ASSERT_TRUE(second);
    EXPECT_EQ(host.machines(), (std::vector<RemoteMachine>{*first, *second}));
    EXPECT_EQ(c.controller.registry().providers().size(), 4u);  // two machines, two providers each
    EXPECT_EQ(c.storedMachines(), (std::vector<RemoteMachine>{*first, *second}));
    ASSERT_TRUE(host.state(first->id));

    host.remove(first->id);
    EXPECT_EQ(c.storedMachines(), std::vector<RemoteMachine>{*second});
    EXPECT_FALSE(host.state(first->id));
    c.controller.defaults()->setData(RemoteMachine::storageKey, "stale");
    host.remove("not-there");
    EXPECT_EQ(c.stored(), RemoteMachine::encode({*second}));

    // A refused target changes nothing.
    EXPECT_EQ(host.add("-x"), std::unexpected(Problem::option));
    EXPECT_EQ(host.add(""), std::unexpected(Problem::empty));
    EXPECT_EQ(host.machines().size(), 1u);
}

// The stored list is what the next start opens.
TEST(RemoteMachinesController, TheStoredListIsOpenedAtStart) {
    const auto stored = RemoteMachine::encode({*RemoteMachine::make("ID-1", "me@box")});
    Controller c({{"PIROK_PORT", ""}}, true, stored);  // an empty PIROK_PORT counts as unset
    c.startRemote();
    EXPECT_EQ(c.controller.remoteMachines().remote()->machines(),
              std::vector<RemoteMachine>{*RemoteMachine::make("ID-1", "me@box")});
}

// Machines from the environment, or a separate instance on its own port: adding and removing
// work for the running program, and the stored list is never written.
TEST(RemoteMachinesController, ListsFromTheEnvironmentAreNeverStored) {
    const auto stored = RemoteMachine::encode({*RemoteMachine::make("ID-1", "stored-box")});
    for (const Environment& environment :
         {Environment{{"PIROK_MACHINES", "env-box"}}, Environment{{"PIROK_PORT", "50001"}}}) {
        Controller c(environment, true, stored);
        c.startRemote();
        auto host = c.controller.remoteMachines().remoteMachinesHost();
        EXPECT_FALSE(host.isStored());
        const auto added = host.add("new-box");
        ASSERT_TRUE(added);
        EXPECT_EQ(host.machines().back(), *added);
        host.remove(added->id);
        host.remove(host.machines().empty() ? "x" : host.machines().front().id);
        EXPECT_TRUE(host.machines().empty());
        EXPECT_EQ(c.stored(), stored);
    }
}

// Why the list is not stored: with PIROK_PORT alone this instance leaves the stored machines
// alone, and the note says whether it runs on a port of its own, on the default port written
// out, or on the default port because the value is no port number; with PIROK_MACHINES
// (whatever PIROK_PORT says) the list is the environment's.
TEST(RemoteMachinesController, TheWindowsNoteSaysWhatPirokPortOrPirokMachinesDid) {
    using Port = RemoteMachinesHost::PortSetting;
    struct Case {
        Environment environment;
        bool stored;
        Port port;
        std::string note;
    };
    const std::string& machinesNote = pirok::testing::machinesFromTheEnvironmentNote;
    const std::vector<Case> cases{
        {{}, true, Port::none, ""},
        {{{"PIROK_PORT", "50001"}}, false, Port::own, pirok::testing::ownPortNote},
        {{{"PIROK_PORT", "48151"}}, false, Port::defaultPort, pirok::testing::defaultPortNote},
        {{{"PIROK_PORT", "abc"}}, false, Port::refused, pirok::testing::refusedPortNote},
        {{{"PIROK_PORT", ""}}, true, Port::none, ""},
        {{{"PIROK_MACHINES", "env-box"}}, false, Port::none, machinesNote},
        {{{"PIROK_MACHINES", ""}}, false, Port::none, machinesNote},
        {{{"PIROK_MACHINES", "env-box"}, {"PIROK_PORT", "50001"}}, false, Port::none, machinesNote},
    };
    const auto stored = RemoteMachine::encode({*RemoteMachine::make("ID-1", "stored-box")});
    for (const auto& [environment, isStored, port, note] : cases) {
        std::string name;
        for (const auto& [key, value] : environment) name += key + "=" + value + " ";
        SCOPED_TRACE(name);
        Controller c(environment, true, stored);
        c.startRemote();
        const auto host = c.controller.remoteMachines().remoteMachinesHost();
        EXPECT_EQ(host.isStored(), isStored);
        EXPECT_EQ(host.portSetting(), port);
        c.controller.remoteMachines().openRemoteMachines();
        std::vector<std::string> notes;
        auto* window = c.controller.remoteMachines().remoteWindow()->window();
        for (auto* label : window->findChildren<QLabel*>(QStringLiteral("environment"))) {
            if (label->isVisible()) notes.push_back(label->text().toStdString());
        }
        EXPECT_EQ(notes, isStored ? std::vector<std::string>{} : std::vector<std::string>{note});
        // The stored machines are left alone whatever the note says.
        if (!isStored) {
            EXPECT_EQ(c.controller.remoteMachines().remoteMachinesHost().machines().size(),
                      environment.contains("PIROK_MACHINES") && !environment.at("PIROK_MACHINES").empty() ? 1u : 0u);
        }
    }
}

// Without a runtime, or once the controller is gone, adding answers with a failure of its own
// (not "the target is empty"); a refused target is still told as such.
TEST(RemoteMachinesController, AddingWithoutARuntimeIsUnavailable) {
    Controller c({}, true);
    auto host = c.controller.remoteMachines().remoteMachinesHost();
    EXPECT_EQ(host.add("me@box"), std::unexpected(Problem::unavailable));
    EXPECT_EQ(host.add(""), std::unexpected(Problem::empty));
    EXPECT_TRUE(host.machines().empty());
    EXPECT_FALSE(host.state("x"));
    EXPECT_FALSE(c.stored());

    c.startRemote();
    ASSERT_TRUE(host.add("me@box"));
    c.controller.reset();
    EXPECT_EQ(host.add("me@box"), std::unexpected(Problem::unavailable));
    EXPECT_TRUE(host.machines().empty());
    EXPECT_TRUE(host.sessionCounts().empty());
    EXPECT_FALSE(host.state("x"));
    EXPECT_FALSE(host.isStored());
    EXPECT_EQ(host.portSetting(), RemoteMachinesHost::PortSetting::none);
    host.remove("x");  // nothing to do, and no crash
}

// Start-up starts the machines' tunnels after the local listener; termination ends their ssh.
TEST(RemoteMachinesController, StartUpAndTermination) {
    pirok::testing::TempDir dir;
    const auto ssh = dir.write("fake-ssh", "#!/bin/sh\ncat > /dev/null\n");
    ::chmod(ssh.c_str(), 0755);
    pirok::testing::TestApp controller({.home = dir.path(),
                                        .environment = {{"PIROK_SESSIONS", (dir / "sessions").string()},
                                                        {"PIROK_MACHINES", "box"},
                                                        {"PIROK_SSH", ssh.string()}},
                                        .defaults = true});
    ASSERT_TRUE(controller.remoteMachines().remote());
    EXPECT_EQ(controller.remoteMachines().remoteSSHPath(), ssh.string());
    ASSERT_TRUE(runUntil([&] { return pirok::testing::childrenRunning(ssh.string()).size() == 1; }));
    EXPECT_EQ(*controller.remoteMachines().remote()->state("box"), RemoteTunnel::State::connecting());
    controller.terminate();
    EXPECT_EQ(*controller.remoteMachines().remote()->state("box"), RemoteTunnel::State::stopped());
    EXPECT_TRUE(runUntil([&] { return pirok::testing::childrenRunning(ssh.string()).empty(); }));
}

// Start-up runs the tunnels with the ssh program as LaunchSettings reads it: PIROK_SSH empty or
// blank is the default program, a path with blanks around it is that path, and its tunnel runs.
TEST(RemoteMachinesController, StartUpTrimsTheSSHProgram) {
    pirok::testing::TempDir dir;
    const auto ssh = dir.write("fake-ssh", "#!/bin/sh\ncat > /dev/null\n");
    ::chmod(ssh.c_str(), 0755);
    struct Case {
        const char* name;
        std::string value;
        std::string machines;  // none for the default program: nothing may leave this machine
        std::string expected;
    };
    const Case cases[] = {
        {"empty", "", "", "/usr/bin/ssh"},
        {"blank", "  ", "", "/usr/bin/ssh"},
        {"blanks around a path", " " + ssh.string() + " ", "box", ssh.string()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        pirok::testing::TestApp controller({.home = dir.path(),
                                            .environment = {{"PIROK_SESSIONS", (dir / "sessions").string()},
                                                            {"PIROK_MACHINES", k.machines},
                                                            {"PIROK_SSH", k.value}},
                                            .defaults = true});
        ASSERT_TRUE(controller.remoteMachines().remote());
        EXPECT_EQ(controller.remoteMachines().remoteSSHPath(), k.expected);
        EXPECT_EQ(controller.remoteMachines().remote()->sshPath(), k.expected);
        if (!k.machines.empty()) {
            EXPECT_TRUE(runUntil([&] { return pirok::testing::childrenRunning(ssh.string()).size() == 1; }));
        }
        controller.terminate();
        EXPECT_TRUE(runUntil([&] { return pirok::testing::childrenRunning(ssh.string()).empty(); }));
    }
}

// At termination a setup job's ssh that hangs ends with its whole process group, as the
// tunnels' ssh does; so does one whose machine was removed while the job ran, and no other
// ssh is started for the jobs still waiting.
TEST(RemoteMachinesController, TerminationEndsTheSetupJobsSSHWithItsGroup) {
    using pirok::testing::liveProcessesInGroup;
    for (const bool removedFirst : {false, true}) {
        SCOPED_TRACE(removedFirst ? "the machine removed while its job ran" : "the machine listed");
        Controller c({{"PIROK_MACHINES", "me@stuck,other"}}, true);
        const pirok::testing::HangingSSH ssh(c.dir);
        c.controller.remoteMachines().startRemoteTunnels(std::nullopt, ssh.program.string(), 15);
        auto& remote = *c.controller.remoteMachines().remote();
        ASSERT_TRUE(runUntil([&] { return remote.sshProcessID("me@stuck") && remote.sshProcessID("other"); }));
        const pid_t tunnel = *remote.sshProcessID("other");
        c.controller.remoteMachines().openRemoteMachines();
        auto& model = c.controller.remoteMachines().remoteWindow()->model();
        model.setSelection("me@stuck");
        model.run(RemoteMachinesModel::Job::installHooks);
        model.setSelection("other");
        model.run(RemoteMachinesModel::Job::installUsage);  // queued behind the first
        ASSERT_TRUE(runUntil([&] {
            const auto groups = ssh.jobGroups();
            return groups.size() == 1 && liveProcessesInGroup(groups[0]).size() == 2;
        }));
        const pid_t job = ssh.jobGroups()[0];
        if (removedFirst) {
            c.controller.remoteMachines().remoteMachinesHost().remove("me@stuck");
            EXPECT_EQ(liveProcessesInGroup(job).size(), 2u) << "removing leaves the job to run on";
        }

        c.controller.terminate();
        EXPECT_TRUE(runUntil([&] { return liveProcessesInGroup(job).empty(); })) << pirok::testing::psOfGroups({job});
        EXPECT_TRUE(runUntil([&] { return liveProcessesInGroup(tunnel).empty(); }))
            << pirok::testing::psOfGroups({tunnel});
        ASSERT_TRUE(runUntil([&] { return model.installer().busy().empty(); }));
        EXPECT_EQ(ssh.jobGroups().size(), 1u) << "an ssh was started after the end";
        if (!liveProcessesInGroup(job).empty()) ::kill(-job, SIGKILL);
    }
}

// Every socket the application listens on, the endpoint's and each machine's, is bound to
// 127.0.0.1 only: no other interface, no IPv6 address, reaches a listener.
TEST(RemoteMachinesController, EveryListenerIsBoundToLoopbackOnly) {
    pirok::testing::TempDir dir;
    const auto ssh = dir.write("fake-ssh", "#!/bin/sh\ncat > /dev/null\n");
    ::chmod(ssh.c_str(), 0755);
    pirok::testing::TestApp controller({.home = dir.path(),
                                        .environment = {{"PIROK_SESSIONS", (dir / "sessions").string()},
                                                        {"PIROK_MACHINES", "box,me@other"},
                                                        {"PIROK_SSH", ssh.string()}},
                                        .defaults = true});
    const auto port = controller.port();
    // A machine's ssh starts once its listener listens: then all three listeners are there.
    ASSERT_TRUE(runUntil([&] { return pirok::testing::childrenRunning(ssh.string()).size() == 2; }, 60000));
    const auto sockets = pirok::testing::listeningSockets(::getpid());
    ASSERT_EQ(sockets.size(), 3u) << ::testing::PrintToString(sockets);
    EXPECT_NE(std::find(sockets.begin(), sockets.end(), pirok::testing::ListeningSocket{"127.0.0.1", port}),
              sockets.end())
        << ::testing::PrintToString(sockets);
    for (const auto& socket : sockets) EXPECT_EQ(socket.address, "127.0.0.1") << socket;
    controller.terminate();
}
