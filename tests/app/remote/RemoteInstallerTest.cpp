// The remote installer with a stand-in for ssh that runs the script with a local shell in a
// temporary home (or hangs, or ends by a signal, as its target asks). The installer against
// real sshd is in tests/remote.
#include "app/remote/RemoteInstaller.h"

#include "core/settings/HookSettings.h"
#include "support/ChildProcess.h"
#include "support/EventLoop.h"
#include "support/HelperThreads.h"
#include "support/RemoteTestBed.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace pirok;
using pirok::testing::readFile;
using pirok::testing::runUntil;
using RemoteSettings::Action;
using RemoteSettings::Change;
using Failure = RemoteSettings::Failure;
using Outcome = SettingsFile::Outcome;
using FileFailure = SettingsFile::Failure;

namespace {

const std::vector<Change> bothHooks{Change::hooks(AgentSource::claude), Change::hooks(AgentSource::codex)};

struct Local {
    pirok::testing::TempDir dir;
    std::filesystem::path home = dir / "home";
    std::filesystem::path ssh;
    std::filesystem::path runs = dir / "runs.log";
    std::filesystem::path gate = dir / "gate";

    Local() {
        std::filesystem::create_directories(home / ".claude");
        // The target (the argument before the remote command) decides what the stand-in does.
        ssh = dir.write(
            "fake-ssh",
            "#!/bin/sh\n"
            "for a; do target=$last; last=$a; done\n"
            "echo \"$target\" >> '" +
                runs.string() +
                "'\n"
                "if [ \"$target\" = gated ]; then\n"
                "  while [ ! -e '" +
                gate.string() +
                "' ]; do sleep 0.02; done\n"
                "fi\n"
                "case $target in\n"
                "  stubborn) trap '' TERM; while :; do sleep 0.05; done ;;\n"
                "  killed) kill -9 $$ ;;\n"
                "  refused) echo 'ssh: connect to host refused port 22: Connection refused' >&2; exit 255 ;;\n"
                // Runs the read script, but ends every write script at once with 0.
                "  swallows) script=$(cat); case $script in *'mv -f'*) exit 0 ;; esac\n"
                "    printf '%s' \"$script\" | HOME='" +
                home.string() +
                "' /bin/sh; exit ;;\n"
                "esac\n"
                "printf 'login noise without a line feed'\n"
                "HOME='" +
                home.string() + "' exec /bin/sh -s\n");
        ::chmod(ssh.c_str(), 0755);
    }
    std::vector<std::string> runLines() const {
        std::vector<std::string> lines;
        std::istringstream in(readFile(runs));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

struct Job {
    std::optional<RemoteInstaller::Results> results;
    int completions = 0;
    RemoteInstaller::Completion completion() {
        return [this](const RemoteInstaller::Results& r) {
            results = r;
            ++completions;
        };
    }
};

// The threads of this process that carry the installer's name.
int installerThreads() { return pirok::testing::threadsNamed(RemoteInstaller::queueLabel); }

RemoteInstaller::Results expected(std::vector<std::pair<Change, RemoteInstaller::Result>> pairs) { return pairs; }

}  // namespace

// The stand-in's happy path: hooks installed for Claude, Codex has no folder; the installer
// is busy for the machine until just before its completion.
TEST(RemoteInstaller, InstallsThroughTheScripts) {
    Local local;
    RemoteInstaller installer(local.ssh.string());
    Job job;
    bool busyAtCompletion = true;
    ASSERT_TRUE(installer.run(bothHooks, Action::install, "m", "box", [&](const RemoteInstaller::Results& r) {
        busyAtCompletion = installer.busy().contains("m");
        job.results = r;
        ++job.completions;
    }));
    EXPECT_EQ(installer.busy(), std::set<std::string>{"m"});
    ASSERT_TRUE(runUntil([&] { return job.results.has_value(); }));
    EXPECT_FALSE(busyAtCompletion);
    EXPECT_TRUE(installer.busy().empty());
    EXPECT_EQ(*job.results, expected({{bothHooks[0], Outcome::written},
                                      {bothHooks[1], std::unexpected(Failure::file(FileFailure::noDirectory))}}));
    const auto settings = SettingsFile::read(local.home / ".claude/settings.json");
    ASSERT_TRUE(settings);
    EXPECT_EQ(HookSettings::state(*settings, AgentSource::claude), HookSettings::State::current);
    EXPECT_EQ(local.runLines().size(), 3u);  // read and write for Claude, read for Codex
}

// A second job for a machine whose job is queued or running is refused and never completes;
// the first job's completion is the only one.
TEST(RemoteInstaller, ABusyMachineRefusesASecondJob) {
    Local local;
    RemoteInstaller installer(local.ssh.string());
    Job first, second;
    ASSERT_TRUE(installer.run(bothHooks, Action::install, "m", "box", first.completion()));
    EXPECT_FALSE(installer.run(bothHooks, Action::remove, "m", "box", second.completion()));
    ASSERT_TRUE(runUntil([&] { return first.completions == 1; }));
    pirok::testing::drainEvents(100);
    EXPECT_EQ(second.completions, 0);
    EXPECT_EQ(first.completions, 1);
    // Once it is done the machine takes jobs again.
    EXPECT_TRUE(installer.run(bothHooks, Action::remove, "m", "box", second.completion()));
    ASSERT_TRUE(runUntil([&] { return second.completions == 1; }));
}

// An ssh that ends by a signal and one whose connection is refused are unreachable for the
// change and, without another try, for the rest of the job; one that cannot be started ends the
// job as its own failure.
TEST(RemoteInstaller, UnreachableEndsTheJob) {
    Local local;
    const auto unreachable = std::unexpected(Failure::unreachable());
    const auto allUnreachable = expected({{bothHooks[0], unreachable}, {bothHooks[1], unreachable}});
    for (const std::string target : {"killed", "refused"}) {
        RemoteInstaller installer(local.ssh.string());
        Job job;
        ASSERT_TRUE(installer.run(bothHooks, Action::install, "m", target, job.completion()));
        ASSERT_TRUE(runUntil([&] { return job.results.has_value(); })) << target;
        EXPECT_EQ(*job.results, allUnreachable) << target;
    }
    EXPECT_EQ(local.runLines(), (std::vector<std::string>{"killed", "refused"}));  // one run each

    // An ssh that cannot be started ends the job as well, with the program and the reason.
    const std::string ssh = (local.dir / "no-such-ssh").string();
    RemoteInstaller missing(ssh);
    Job job;
    ASSERT_TRUE(missing.run(bothHooks, Action::install, "m", "box", job.completion()));
    ASSERT_TRUE(runUntil([&] { return job.results.has_value(); }));
    const auto unstartable = std::unexpected(Failure::unstartable(ssh, "No such file or directory"));
    EXPECT_EQ(*job.results, expected({{bothHooks[0], unstartable}, {bothHooks[1], unstartable}}));
}

// A write whose ssh ends with 0 without the script's last line is not taken for a success.
TEST(RemoteInstaller, AWriteWithoutItsLastLineIsNoSuccess) {
    Local local;
    RemoteInstaller installer(local.ssh.string());
    Job job;
    ASSERT_TRUE(
        installer.run({Change::hooks(AgentSource::claude)}, Action::install, "m", "swallows", job.completion()));
    ASSERT_TRUE(runUntil([&] { return job.results.has_value(); }));
    EXPECT_EQ(*job.results, expected({{Change::hooks(AgentSource::claude), std::unexpected(Failure::unreachable())}}));
    EXPECT_FALSE(std::filesystem::exists(local.home / ".claude/settings.json"));
}

// A run past its deadline gets SIGTERM, SIGKILL when it ignores that, counts as unreachable,
// and the next job (another machine's, queued behind it) runs.
TEST(RemoteInstaller, ARunPastItsDeadlineIsKilledAndTheNextJobRuns) {
    Local local;
    // The deadline holds for every run, so it is set well past what a whole job takes at this
    // machine's present pace: a busy machine must not push the next job past it too.
    double paced = 0;
    {
        RemoteInstaller unhurried(local.ssh.string());
        Job job;
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(unhurried.run(bothHooks, Action::install, "pace", "box", job.completion()));
        ASSERT_TRUE(runUntil([&] { return job.results.has_value(); }));
        paced = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_TRUE((*job.results)[0].second.has_value());
    }
    std::filesystem::remove(local.runs);
    RemoteInstaller installer(local.ssh.string(), {std::max(0.3, 8 * paced), 0.3});
    Job hung, next;
    ASSERT_TRUE(installer.run(bothHooks, Action::install, "hung", "stubborn", hung.completion()));
    ASSERT_TRUE(installer.run(bothHooks, Action::install, "next", "box", next.completion()));
    ASSERT_TRUE(runUntil([&] { return hung.results && next.results; }));
    const auto unreachable = std::unexpected(Failure::unreachable());
    EXPECT_EQ(*hung.results, expected({{bothHooks[0], unreachable}, {bothHooks[1], unreachable}}));
    EXPECT_TRUE((*next.results)[0].second.has_value());
    EXPECT_TRUE(pirok::testing::childrenRunning(local.ssh.string()).empty());
    EXPECT_EQ(local.runLines().front(), "stubborn");
}

// A run's process group counts among those that quitting ends only while the run lasts: once a
// job has ended, however its ssh ended (its own exit, a signal, a refusal, its deadline), quitting
// signals no group, where a group id left behind could by then be another program's.
TEST(RemoteInstaller, AFinishedJobLeavesNoProcessGroupForQuittingToEnd) {
    Local local;
    RemoteInstaller installer(local.ssh.string());
    RemoteInstaller hurried(local.ssh.string(), {0.3, 0.3});
    Job gated;
    ASSERT_TRUE(installer.run(bothHooks, Action::install, "gated", "gated", gated.completion()));
    ASSERT_TRUE(runUntil([&] { return !local.runLines().empty(); }));
    EXPECT_EQ(installer.runsInFlight(), 1u) << "the run under way";
    local.dir.write("gate", "");
    ASSERT_TRUE(runUntil([&] { return gated.results.has_value(); }));
    EXPECT_EQ(installer.runsInFlight(), 0u);
    for (const char* target : {"box", "killed", "refused", "stubborn"}) {
        SCOPED_TRACE(target);
        RemoteInstaller& by = std::string_view(target) == "stubborn" ? hurried : installer;  // past its deadline
        Job job;
        ASSERT_TRUE(by.run(bothHooks, Action::install, target, target, job.completion()));
        ASSERT_TRUE(runUntil([&] { return job.results.has_value(); }));
        EXPECT_EQ(by.runsInFlight(), 0u);
    }
    EXPECT_TRUE(pirok::testing::childrenRunning(local.ssh.string()).empty());
}

// An installer that goes while a job runs leaves that job and the one queued behind it to finish
// on its thread, which then ends and frees what it held by itself: the main loop need never run
// again (as at quitting).
TEST(RemoteInstaller, AJobOutlivesItsInstallerAndItsThreadEndsWithoutTheMainLoop) {
    Local local;
    ASSERT_TRUE(runUntil([] { return installerThreads() == 0; }));
    {
        RemoteInstaller installer(local.ssh.string());
        ASSERT_TRUE(installer.run(bothHooks, Action::install, "m", "gated", nullptr));
        ASSERT_TRUE(installer.run(bothHooks, Action::install, "n", "queued", nullptr));
        ASSERT_TRUE(runUntil([&] { return !local.runLines().empty(); }));
        EXPECT_EQ(installerThreads(), 1);
    }
    local.dir.write("gate", "");
    EXPECT_TRUE(pirok::testing::waitUntil([] { return installerThreads() == 0; }));
    // The second finds the hooks the first wrote, so it has nothing of Claude's to write.
    EXPECT_EQ(local.runLines(), (std::vector<std::string>{"gated", "gated", "gated", "queued", "queued"}));
}

// The script reaches a shell that reads it to its end before answering, however large, while
// the shell's output and error are drained: nothing blocks on a full pipe.
TEST(RemoteInstaller, LargeScriptsAndOutputsFlowThroughThePipes) {
    pirok::testing::TempDir dir;
    const auto ssh = dir.write("fake-ssh", "#!/bin/sh\nexec /bin/sh -s\n");
    ::chmod(ssh.c_str(), 0755);
    std::string script = "head -c 3000000 /dev/zero | tr '\\0' e >&2\n";
    script += "# " + std::string(2'000'000, 'x') + "\n";
    script += "head -c 3000000 /dev/zero | tr '\\0' o\nexit 7\n";
    const auto run = RemoteInstaller::runScript(ssh.string(), {}, script, {});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status, 7);
    EXPECT_FALSE(run->timedOut);
    EXPECT_EQ(run->output.size(), 3'000'000u);
    EXPECT_EQ(run->output.find_first_not_of('o'), std::string::npos);
}
