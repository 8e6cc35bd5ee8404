// The remote installer against real sshd on machines in network namespaces of their own: the
// scripts run by the remote login shell after a banner without a line feed, in the machine's
// own home.
#include "app/remote/RemoteInstaller.h"

#include "core/settings/HookSettings.h"
#include "support/EventLoop.h"
#include "support/RemoteTestBed.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace pirok;
using pirok::testing::readFile;
using pirok::testing::RemoteHost;
using pirok::testing::RemoteTestBed;
using pirok::testing::runUntil;
using RemoteSettings::Action;
using RemoteSettings::Change;
using Failure = RemoteSettings::Failure;
using Outcome = SettingsFile::Outcome;
using FileFailure = SettingsFile::Failure;
namespace fs = std::filesystem;

namespace {

const std::vector<Change> bothHooks{Change::hooks(AgentSource::claude), Change::hooks(AgentSource::codex)};
const std::string original =
    "{\n  \"model\": \"opus\",\n  \"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", "
    "\"command\": \"say done\"}]}]}\n}\n";
const auto noDirectory = std::unexpected(Failure::file(FileFailure::noDirectory));
const auto unreachable = std::unexpected(Failure::unreachable());

struct Job {
    std::optional<RemoteInstaller::Results> results;
    RemoteInstaller::Completion completion() {
        return [this](const RemoteInstaller::Results& r) { results = r; };
    }
    bool finish() {
        return runUntil([&] { return results.has_value(); }, 30000);
    }
};

void writeTo(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

RemoteInstaller::Results expected(std::vector<std::pair<Change, RemoteInstaller::Result>> pairs) { return pairs; }

using Bed = pirok::testing::RemoteBedFixture;

}  // namespace

// Installing the hooks writes Claude's file (byte for byte what the local editor writes from
// the same file) and backs the original up once; Codex was never used there. Again: current.
// Removing: the local editor's bytes again, the backup untouched.
TEST(RemoteInstallerOverSSH, InstallsAgainAndRemovesLikeTheLocalEditor) {
    Bed b;
    REQUIRE_BED(b);
    auto& host = b.machine("m1");
    const auto remoteFile = host.home() / ".claude/settings.json";
    writeTo(remoteFile, original);
    b.dir.write("local/.claude/settings.json", original);
    const auto localFile = b.dir / "local/.claude/settings.json";

    RemoteInstaller installer(b.bed->ssh().string());
    Job install;
    ASSERT_TRUE(installer.run(bothHooks, Action::install, "m1-id", "m1", install.completion()));
    ASSERT_TRUE(install.finish());
    EXPECT_EQ(*install.results, expected({{bothHooks[0], Outcome::written}, {bothHooks[1], noDirectory}}));
    ASSERT_TRUE(HookSettings::install(localFile, AgentSource::claude));
    EXPECT_EQ(readFile(remoteFile), readFile(localFile));
    EXPECT_EQ(readFile(remoteFile.string() + ".pirok.bak"), original);
    EXPECT_EQ(b.bed->runs().size(), 3u);  // Claude read and write, Codex read

    Job again;
    ASSERT_TRUE(installer.run(bothHooks, Action::install, "m1-id", "m1", again.completion()));
    ASSERT_TRUE(again.finish());
    EXPECT_EQ(*again.results, expected({{bothHooks[0], Outcome::unchanged}, {bothHooks[1], noDirectory}}));

    Job removal;
    ASSERT_TRUE(installer.run(bothHooks, Action::remove, "m1-id", "m1", removal.completion()));
    ASSERT_TRUE(removal.finish());
    EXPECT_EQ(*removal.results, expected({{bothHooks[0], Outcome::written}, {bothHooks[1], noDirectory}}));
    ASSERT_TRUE(HookSettings::remove(localFile, AgentSource::claude));
    EXPECT_EQ(readFile(remoteFile), readFile(localFile));
    EXPECT_EQ(readFile(remoteFile.string() + ".pirok.bak"), original);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(remoteFile.parent_path())) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"settings.json", "settings.json.pirok.bak"}));
}

// A file that changes between the read and the write is left as the other writer made it.
TEST(RemoteInstallerOverSSH, AFileChangedBeforeTheWriteIsChangedUnderneath) {
    Bed b;
    REQUIRE_BED(b);
    auto& host = b.machine("m1");
    const auto remoteFile = host.home() / ".claude/settings.json";
    writeTo(remoteFile, original);
    RemoteInstaller installer(b.bed->ssh().string());
    std::vector<std::string> touched;
    installer.beforeWrite = [&](const Change& change) {
        touched.push_back(change.path());
        host.run("printf ' ' >> \"$HOME/.claude/settings.json\"");
    };
    Job job;
    ASSERT_TRUE(installer.run(bothHooks, Action::install, "m1-id", "m1", job.completion()));
    ASSERT_TRUE(job.finish());
    EXPECT_EQ(*job.results, expected({{bothHooks[0], std::unexpected(Failure::file(FileFailure::changedUnderneath))},
                                      {bothHooks[1], noDirectory}}));
    EXPECT_EQ(touched, std::vector<std::string>{".claude/settings.json"});  // not for Codex, whose read failed
    EXPECT_EQ(readFile(remoteFile), original + " ");
}

// A host that refuses the connection: both changes unreachable after a single ssh run.
TEST(RemoteInstallerOverSSH, ARefusedHostCostsOneRun) {
    Bed b;
    REQUIRE_BED(b);
    const auto& host = b.machine("m1");
    b.bed->addBlock("closedport", {host.address(), 2222});
    RemoteInstaller installer(b.bed->ssh().string());
    Job job;
    ASSERT_TRUE(installer.run(bothHooks, Action::install, "c", "closedport", job.completion()));
    ASSERT_TRUE(job.finish());
    EXPECT_EQ(*job.results, expected({{bothHooks[0], unreachable}, {bothHooks[1], unreachable}}));
    EXPECT_EQ(b.bed->runs().size(), 1u);
}

// Two machines asked at once run one after the other, each completing by itself; a machine
// whose job is in flight refuses another.
TEST(RemoteInstallerOverSSH, TwoMachinesRunOneAfterTheOther) {
    Bed b;
    REQUIRE_BED(b);
    for (const auto* name : {"m1", "m2"}) {
        const auto home = b.machine(name).home();
        fs::create_directories(home / ".claude");
        fs::create_directories(home / ".codex");
    }
    RemoteInstaller installer(b.bed->ssh().string());
    Job first, second, refused;
    ASSERT_TRUE(installer.run(bothHooks, Action::install, "m1-id", "m1", first.completion()));
    ASSERT_TRUE(installer.run(bothHooks, Action::install, "m2-id", "m2", second.completion()));
    EXPECT_FALSE(installer.run(bothHooks, Action::remove, "m2-id", "m2", refused.completion()));
    EXPECT_EQ(installer.busy(), (std::set<std::string>{"m1-id", "m2-id"}));
    ASSERT_TRUE(runUntil([&] { return first.results.has_value(); }, 30000));
    EXPECT_TRUE(installer.busy().contains("m2-id") || second.results.has_value());
    ASSERT_TRUE(second.finish());
    for (const auto* job : {&first, &second}) {
        EXPECT_EQ(*job->results, expected({{bothHooks[0], Outcome::written}, {bothHooks[1], Outcome::written}}));
    }
    EXPECT_FALSE(refused.results);
    // Every run for m1 came before the first for m2.
    const auto runs = b.bed->runs();
    ASSERT_EQ(runs.size(), 8u);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_NE(runs[i].find(i < 4 ? " -- m1 sh -s" : " -- m2 sh -s"), std::string::npos) << runs[i];
    }
}

// An ssh killed by a signal is unreachable, and so is one past its deadline (the remote
// command never ends); the job after it runs normally. The deadline is set from how long
// the same job takes on this machine right now, so that a busy machine's slow logins never
// count as hung.
TEST(RemoteInstallerOverSSH, KilledAndHungRunsAreUnreachable) {
    Bed b;
    REQUIRE_BED(b);
    auto& hung = b.machine("m1");
    for (const auto* name : {"m2", "pace"}) fs::create_directories(b.machine(name).home() / ".claude");
    double paceSeconds = 0;
    {
        RemoteInstaller installer(b.bed->ssh().string());
        Job job;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(installer.run(bothHooks, Action::install, "pace-id", "pace", job.completion()));
        ASSERT_TRUE(job.finish());
        paceSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(*job.results, expected({{bothHooks[0], Outcome::written}, {bothHooks[1], noDirectory}}));
    }
    hung.setHanging(true);
    {
        const auto before = b.bed->runs().size();
        RemoteInstaller installer(b.bed->ssh().string());
        Job job;
        ASSERT_TRUE(installer.run(bothHooks, Action::install, "m1-id", "m1", job.completion()));
        ASSERT_TRUE(runUntil([&] { return b.bed->runs().size() > before; }));
        ASSERT_TRUE(runUntil([&] { return !hung.processes().empty() && hung.processes().size() > 1; }));
        const pid_t ssh = std::stoi(b.bed->runs()[before]);
        ASSERT_EQ(::kill(ssh, SIGKILL), 0);
        ASSERT_TRUE(job.finish());
        EXPECT_EQ(*job.results, expected({{bothHooks[0], unreachable}, {bothHooks[1], unreachable}}));
    }
    // Each run of the job below may take a whole measured job's time several times over.
    RemoteInstaller installer(b.bed->ssh().string(), {std::max(1.0, 4 * paceSeconds), 5.0});
    Job job, next;
    ASSERT_TRUE(installer.run(bothHooks, Action::install, "m1-id", "m1", job.completion()));
    ASSERT_TRUE(installer.run(bothHooks, Action::install, "m2-id", "m2", next.completion()));
    ASSERT_TRUE(job.finish());
    EXPECT_EQ(*job.results, expected({{bothHooks[0], unreachable}, {bothHooks[1], unreachable}}));
    ASSERT_TRUE(next.finish());
    EXPECT_EQ(*next.results, expected({{bothHooks[0], Outcome::written}, {bothHooks[1], noDirectory}}));
}
