// The machines window's model over a host of its own and a real installer whose ssh is a
// stand-in that runs the scripts with a local shell in a temporary home.
#include "app/remote/RemoteMachinesModel.h"

#include "core/settings/HookSettings.h"
#include "support/EventLoop.h"
#include "support/MachinesHost.h"
#include "support/ManualScheduler.h"
#include "support/TempDir.h"

#include <QClipboard>
#include <QGuiApplication>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace pirok;
using pirok::testing::runUntil;
using Job = RemoteMachinesModel::Job;
using State = RemoteTunnel::State;

namespace {

constexpr Date start(1'767'607'200);

struct Fixture : pirok::testing::MachinesHost {
    pirok::testing::TempDir dir;
    std::filesystem::path home = dir / "home";
    std::filesystem::path release = dir / "release";
    Date now = start;
    pirok::testing::ManualScheduler scheduler;
    std::unique_ptr<RemoteMachinesModel> model;

    Fixture() {
        std::filesystem::create_directories(home / ".claude");
        // The last argument but one is the target: "refused" fails like a dead host, "held"
        // waits for the release file, anything else runs the script in the home.
        const auto ssh = dir.write("fake-ssh",
                                   "#!/bin/sh\n"
                                   "for a; do target=$last; last=$a; done\n"
                                   "case $target in\n"
                                   "  refused) exit 255 ;;\n"
                                   "  held) while [ ! -e '" +
                                       release.string() +
                                       "' ]; do sleep 0.02; done ;;\n"
                                       "esac\n"
                                       "HOME='" +
                                       home.string() + "' exec /bin/sh -s\n");
        ::chmod(ssh.c_str(), 0755);
        model = std::make_unique<RemoteMachinesModel>(
            host(), std::make_unique<RemoteInstaller>(ssh.string()), QGuiApplication::clipboard(), "en",
            [this] { return now; }, &scheduler);
    }
    std::string status(std::size_t row) const { return model->rows().at(row).status; }
};

// How often a signal of the model was emitted.
struct Count {
    int n = 0;
    template <class Signal>
    Count(RemoteMachinesModel* model, Signal signal) {
        QObject::connect(model, signal, model, [this] { ++n; });
    }
    int operator()() const { return n; }
};

}  // namespace

// Refreshes that find nothing new publish nothing; a real change publishes the rows once.
TEST(RemoteMachinesModel, PublishesOnlyRealChanges) {
    Fixture f;
    f.add("A", "me@alpha");
    f.states["A"] = State::connected(start);
    f.model->reload();
    Count rows(f.model.get(), &RemoteMachinesModel::rowsChanged);
    Count selection(f.model.get(), &RemoteMachinesModel::selectionChanged);
    Count confirming(f.model.get(), &RemoteMachinesModel::confirmingRemovalChanged);
    for (int i = 0; i < 100; ++i) {
        f.now = f.now + 1.5;
        f.model->reload();
    }
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(selection(), 0);
    EXPECT_EQ(confirming(), 0);
    f.counts["A"] = 1;
    f.model->reload();
    f.model->reload();
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(f.status(0), "Connected \u00B7 1 session");

    Count mode(f.model.get(), &RemoteMachinesModel::modeChanged);
    f.model->setMode(RemoteMachinesModel::SetupMode::manual);
    f.model->setMode(RemoteMachinesModel::SetupMode::manual);
    EXPECT_EQ(mode(), 1);
}

TEST(RemoteMachinesModel, AddingFromTheDraft) {
    Fixture f;
    EXPECT_EQ(f.model->selection(), std::nullopt);

    f.model->setDraft("  me@alpha \n");
    f.model->add();
    EXPECT_EQ(f.added, (std::vector<std::string>{"me@alpha"}));
    EXPECT_EQ(f.model->draft(), "");
    EXPECT_EQ(f.model->problem(), std::nullopt);
    ASSERT_EQ(f.model->rows().size(), 1u);
    EXPECT_EQ(f.model->selection(), "id-me@alpha");

    // A problem of the target shows and changes nothing else; typing clears it.
    f.model->setDraft(" -oProxyCommand=x");
    f.model->add();
    EXPECT_EQ(f.model->problem(), "A destination cannot start with \u201C-\u201D.");
    EXPECT_EQ(f.model->draft(), " -oProxyCommand=x");
    f.model->setDraft(" -oProxyCommand=x");  // the same text: the problem stays
    EXPECT_TRUE(f.model->problem());
    f.model->setDraft("beta");
    EXPECT_EQ(f.model->problem(), std::nullopt);

    // Return on a blank field asks too.
    f.model->setDraft(" ");
    f.model->add();
    EXPECT_EQ(f.model->problem(), "Type an SSH destination first.");

    // A target already there selects its machine and keeps the draft.
    f.model->setDraft("beta");
    f.model->add();
    f.model->setSelection("id-beta");
    f.model->setDraft("me@alpha\n");
    f.model->add();
    EXPECT_EQ(f.model->problem(), "alpha is already in the list.");
    EXPECT_EQ(f.model->selection(), "id-me@alpha");
    EXPECT_EQ(f.model->draft(), "me@alpha\n");
    EXPECT_EQ(f.added.size(), 2u);

    // With no runtime the host refuses with a text of its own, not "empty".
    f.refuseAdd = RemoteMachine::TargetProblem::unavailable;
    f.model->setDraft("gamma");
    f.model->add();
    EXPECT_EQ(f.model->problem(), "Remote machines are not available right now.");
}

TEST(RemoteMachinesModel, RemovalAfterConfirmationRepairsTheSelection) {
    Fixture f;
    f.add("A", "alpha");
    f.add("B", "beta");
    f.model->reload();
    f.model->setSelection("B");
    f.model->setConfirmingRemoval("B");
    f.model->confirmRemoval();
    EXPECT_EQ(f.removed, (std::vector<std::string>{"B"}));
    EXPECT_EQ(f.model->confirmingRemoval(), std::nullopt);
    EXPECT_EQ(f.model->selection(), "A");
    f.model->confirmRemoval();  // nothing asked: nothing removed
    EXPECT_EQ(f.removed.size(), 1u);

    // A pending removal of a machine gone meanwhile is dropped by the next reload.
    f.model->setConfirmingRemoval("A");
    f.machines.clear();
    f.model->reload();
    EXPECT_EQ(f.model->confirmingRemoval(), std::nullopt);
    EXPECT_EQ(f.model->selection(), std::nullopt);
    EXPECT_TRUE(f.model->rows().empty());
}

// A job runs on the selected machine with the real scripts: Claude's hooks are installed, Codex
// has no folder there, which is no trouble. A second job for a busy machine is ignored; starting
// one drops the old outcome.
TEST(RemoteMachinesModel, JobsAndTheirOutcomes) {
    Fixture f;
    f.add("H", "held");
    f.model->reload();
    f.model->run(Job::installHooks);
    EXPECT_EQ(f.model->busy(), (std::set<std::string>{"H"}));
    EXPECT_TRUE(f.model->isBusy("H"));
    f.model->run(Job::removeHooks);  // ignored: the first job's completion is the only one
    std::filesystem::create_directories(f.release);
    ASSERT_TRUE(runUntil([&] { return f.model->busy().empty(); }, 30000));
    ASSERT_EQ(f.model->outcomes().count("H"), 1u);
    const auto first = f.model->outcomes().at("H");
    EXPECT_EQ(first.line, "Claude: installed \u00B7 Codex: not used on this machine");
    EXPECT_FALSE(first.trouble);
    ASSERT_EQ(first.hints.size(), 1u);
    EXPECT_EQ(HookSettings::state(f.home / ".claude/settings.json", AgentSource::claude), HookSettings::State::current);

    std::filesystem::remove(f.release);
    f.model->run(Job::installHooks);
    EXPECT_EQ(f.model->outcomes().count("H"), 0u);  // the old outcome goes when the job starts
    std::filesystem::create_directories(f.release);
    ASSERT_TRUE(runUntil([&] { return !f.model->outcomes().empty(); }, 30000));
    EXPECT_EQ(f.model->outcomes().at("H").line, "Claude: already installed \u00B7 Codex: not used on this machine");

    // A dead host: the single unreachable line, in trouble.
    f.add("R", "refused");
    f.model->reload();
    f.model->setSelection("R");
    f.model->run(Job::installUsage);
    ASSERT_TRUE(runUntil([&] { return f.model->outcomes().count("R") == 1; }, 30000));
    EXPECT_EQ(f.model->outcomes().at("R"),
              (RemoteMachinesModel::Outcome{"The machine could not be reached over ssh.", true, {}}));

    // Without a selection nothing runs.
    f.model->setSelection(std::nullopt);
    f.model->run(Job::installHooks);
    EXPECT_TRUE(f.model->busy().empty());
}

// A job whose ssh program cannot be started says so, with the program and the reason, in one
// line in trouble, rather than calling the machine unreachable.
TEST(RemoteMachinesModel, AJobWhoseSSHCannotStartNamesTheProgram) {
    pirok::testing::MachinesHost host;
    pirok::testing::TempDir dir;
    const std::string ssh = (dir / "no-such-ssh").string();
    RemoteMachinesModel model(host.host(), std::make_unique<RemoteInstaller>(ssh), QGuiApplication::clipboard(), "en",
                              [] { return start; });
    host.add("B", "me@box");
    model.reload();
    model.run(Job::installHooks);
    ASSERT_TRUE(runUntil([&] { return model.outcomes().count("B") == 1; }, 30000));
    EXPECT_EQ(model.outcomes().at("B"),
              (RemoteMachinesModel::Outcome{
                  "The ssh program " + ssh + " cannot be started (No such file or directory).", true, {}}));
}

// Each copy keeps its mark for the full 1.5 seconds, also when another copy came in between.
TEST(RemoteMachinesModel, CopiedMarksKeepTheirOwnTime) {
    Fixture f;
    const auto& blocks = RemoteMachinesModel::blocks();
    f.model->copy(blocks[3]);
    EXPECT_EQ(f.model->copied(), "wrapping");
    // The relay command goes on the clipboard as a JSON string.
    const std::string pasted = QGuiApplication::clipboard()->text().toStdString();
    EXPECT_TRUE(pasted.starts_with("\"sh -c '")) << pasted;
    EXPECT_EQ(nlohmann::json::parse(pasted).get<std::string>(), RemoteSettings::manual().wrapping);

    // The first mark's end runs even though the second copy cancelled it, as one already on
    // its way would: it must not clear the second mark.
    f.scheduler.cancelTooLate = true;
    f.scheduler.advance(1);
    f.model->copy(blocks[0]);  // within the first mark's time
    EXPECT_EQ(f.model->copied(), "claude");
    ASSERT_EQ(f.scheduler.requests().size(), 2u);
    EXPECT_EQ(f.scheduler.requests()[0].delay, 1.5);
    f.scheduler.advance(0.5);  // the first mark's time is up: the second stays
    EXPECT_EQ(f.model->copied(), "claude");
    f.scheduler.advance(1);
    EXPECT_EQ(f.model->copied(), std::nullopt);

    // A reset that comes after the model has gone does nothing.
    f.model->copy(blocks[1]);
    f.model.reset();
    f.scheduler.advance(2);
}
