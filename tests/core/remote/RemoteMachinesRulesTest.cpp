/*
 * Exercises the rules that turn tunnel states, typed text and job results into what a window about
 * remote machines shows. Inputs are plain values: a fixed time, a small catalog and hand-made
 * results, so no connection is opened. Most cases are tables compared with whole expected values,
 * whose short texts reveal the chosen key and the values filled in. The real English catalog is
 * used once, to prove that each tunnel failure has wording.
 */
#include "core/remote/RemoteMachinesRules.h"

#include "core/endpoint/LocalAPI.h"
#include "core/settings/StatusLineRelay.h"
#include "RemotePrinters.h"
#include "support/EnglishCatalog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace pirok;
using namespace pirok::RemoteMachinesRules;
using RemoteSettings::Action;
using RemoteSettings::Change;
using State = RemoteTunnel::State;
using TunnelFailure = RemoteTunnel::Failure;
using FileFailure = SettingsFile::Failure;
using Problem = RemoteMachine::TargetProblem;

namespace {

// The clock is passed in as a value, and states are built as offsets from it, so results do not
// depend on when the tests run.
constexpr Date now(1'767'607'200);

// Short texts that show which key was used and with which values.
const Catalog& catalog() {
    // A function-local static is built on first use and lives until the program ends, so the
    // returned reference stays valid.
    static const Catalog c(
        Catalog::Tables{{"en", Catalog::Table{
                                   {"remote.state.stopped", "stopped"},
                                   {"remote.state.connecting", "connecting"},
                                   {"remote.state.connected", "connected"},
                                   {"remote.state.connected.sessions", "connected[{sessions}]"},
                                   {"remote.state.waiting", "waiting[{failure}|{retry}]"},
                                   {"remote.retry.soon", "soon"},
                                   {"remote.retry", "in {time}"},
                                   {"time.minutes", "{count}m"},
                                   {"time.hours", "{count}h"},
                                   {"summary.sessions.one", "one session"},
                                   {"summary.sessions", "{count} sessions"},
                                   {"remote.failure.hostKey", "host key"},
                                   {"remote.failure.hostKey.advice", "accept the key of {target}"},
                                   {"remote.failure.portBusy", "port busy"},
                                   {"remote.failure.portBusy.advice", "free 48151 on {target}"},
                                   {"remote.failure.launch", "cannot start {program}"},
                                   {"remote.failure.launch.advice", "start {program} ({reason}) for {target}"},
                                   {"remote.result.part", "{change}={result}"},
                                   {"remote.result.installed", "installed"},
                                   {"remote.result.removed", "removed"},
                                   {"remote.result.current", "current"},
                                   {"remote.result.absent", "absent"},
                                   {"remote.result.noDirectory", "noDirectory"},
                                   {"remote.result.malformed", "malformed"},
                                   {"remote.result.unreachable", "unreachable"},
                                   {"remote.result.unstartable", "cannot start {program} ({reason})"},
                                   {"remote.change.usage", "Usage"},
                                   {"source.claude", "Claude"},
                                   {"source.codex", "Codex"},
                                   {"menu.hooks.hint.claude", "hint-claude"},
                                   {"menu.hooks.hint.codex", "hint-codex"},
                                   {"menu.hooks.hint.remove", "hint-remove"},
                                   {"menu.usage.hint", "hint-usage"},
                               }}});
    return c;
}

// The result of make is dereferenced unchecked, so use this with a nonempty id and a valid target
// only.
RemoteMachine machine(const std::string& id, const std::string& target) { return *RemoteMachine::make(id, target); }

Result written() { return SettingsFile::Outcome::written; }
Result unchanged() { return SettingsFile::Outcome::unchanged; }
Result failed(FileFailure f) { return std::unexpected(RemoteSettings::Failure::file(f)); }
Result unreachable() { return std::unexpected(RemoteSettings::Failure::unreachable()); }
// Carries the program and the reason, which the outcome text below must repeat.
Result unstartable() { return std::unexpected(RemoteSettings::Failure::unstartable("/opt/ssh", "No such file")); }

const Change claude = Change::hooks(AgentSource::claude);
const Change codex = Change::hooks(AgentSource::codex);
const Change usage = Change::statusLine();

}  // namespace

TEST(RemoteMachinesRules, StatusByTunnelState) {
    struct Case {
        const char* name;
        // std::nullopt stands for a machine that has no tunnel, which must read the same as a
        // stopped one.
        std::optional<State> state;
        int sessions;
        Status expected;
    };
    // Sessions show only while connected: the first case has 3 and still reads "stopped". A retry
    // less than a minute away, or already past, reads "soon", so 59 s gives "soon" and 60 s gives
    // "in 1m", while 7200 s gives "in 2h". Advice and the trouble tone appear with a waiting
    // tunnel, and the advice names the target.
    const std::vector<Case> cases{
        {"no tunnel", std::nullopt, 3, {"stopped", std::nullopt, Tone::neutral}},
        {"stopped", State::stopped(), 0, {"stopped", std::nullopt, Tone::neutral}},
        {"connecting", State::connecting(), 0, {"connecting", std::nullopt, Tone::neutral}},
        {"connected, none", State::connected(now - 10), 0, {"connected", std::nullopt, Tone::good}},
        {"connected, one", State::connected(now - 10), 1, {"connected[one session]", std::nullopt, Tone::good}},
        {"connected, five", State::connected(now - 10), 5, {"connected[5 sessions]", std::nullopt, Tone::good}},
        {"waiting 59 s",
         State::waiting(now + 59, TunnelFailure::hostKey),
         0,
         {"waiting[host key|soon]", "accept the key of me@box", Tone::trouble}},
        {"waiting 60 s",
         State::waiting(now + 60, TunnelFailure::hostKey),
         0,
         {"waiting[host key|in 1m]", "accept the key of me@box", Tone::trouble}},
        {"waiting, retry passed",
         State::waiting(now - 5, TunnelFailure::portBusy),
         2,
         {"waiting[port busy|soon]", "free 48151 on me@box", Tone::trouble}},
        {"waiting two hours",
         State::waiting(now + 7200, TunnelFailure::portBusy),
         0,
         {"waiting[port busy|in 2h]", "free 48151 on me@box", Tone::trouble}},
        {"ssh cannot start",
         State::waiting(now + 2, TunnelFailure::launch, "/opt/ssh", "No such file"),
         0,
         {"waiting[cannot start /opt/ssh|soon]", "start /opt/ssh (No such file) for me@box", Tone::trouble}},
    };
    for (const auto& c : cases) {
        // The case name is printed on a mismatch, since the loop shares one line among the cases.
        EXPECT_EQ(status(c.state, c.sessions, now, catalog(), "en", "me@box"), c.expected) << c.name;
    }
}

// Every tunnel failure has a text and an advice in English; the port's advice names the port
// and says that another user may hold it.
TEST(RemoteMachinesRules, EveryFailureHasEnglishTextAndAdvice) {
    const auto& en = pirok::testing::englishCatalog();
    // Runs over the enum's own list of cases, so a failure added to that list is tested here
    // without editing this test.
    for (const auto failure : allCases<TunnelFailure>()) {
        const auto s = status(State::waiting(now + 600, failure), 0, now, en, "en", "me@box");
        // Stops the test here, because the lines below dereference the advice.
        ASSERT_TRUE(s.advice) << rawValue(failure);
        EXPECT_NE(s.advice->find("me@box"), std::string::npos) << *s.advice;
        // The catalog keys begin with "remote.", so finding that in the text would mean a bare key
        // is shown in place of its wording.
        EXPECT_EQ(s.text.find("remote."), std::string::npos) << s.text;
        EXPECT_EQ(s.advice->find("remote."), std::string::npos) << *s.advice;
    }
    // The retry time does not matter here, as only the advice is taken.
    const auto busy = status(State::waiting(now, TunnelFailure::portBusy), 0, now, en, "en", "box").advice;
    EXPECT_NE(busy->find("48151"), std::string::npos);
    EXPECT_NE(busy->find("another user"), std::string::npos);
}

TEST(RemoteMachinesRules, RowsFollowTheMachinesWithTheirCounts) {
    const std::vector<RemoteMachine> machines{machine("A", "me@alpha"), machine("B", "beta")};
    // States are looked up by machine id through the callback and session counts through the map.
    // B has 4 sessions counted but no tunnel, so its row says "stopped" without them. Rows keep
    // the order of the machines.
    const auto made = rows(
        machines,
        [](const std::string& id) -> std::optional<State> {
            if (id == "A") return State::connected(now);
            return std::nullopt;
        },
        {{"A", 2}, {"B", 4}}, now, catalog(), "en");
    const std::vector<Row> expected{
        {"A", "alpha", "me@alpha", "connected[2 sessions]", std::nullopt, Tone::good},
        {"B", "beta", "beta", "stopped", std::nullopt, Tone::neutral},
    };
    EXPECT_EQ(made, expected);
}

TEST(RemoteMachinesRules, SelectionAndConfirmationAreRepaired) {
    // Repairing looks for the id among the rows, so the texts and tones here are fillers.
    const std::vector<Row> two{{"A", "a", "a", "", {}, Tone::neutral}, {"B", "b", "b", "", {}, Tone::neutral}};
    const std::vector<Row> none;
    EXPECT_EQ(repairedSelection(two, std::string("B")), "B");            // kept
    EXPECT_EQ(repairedSelection(two, std::string("gone")), "A");         // removed: the first row
    EXPECT_EQ(repairedSelection(two, std::nullopt), "A");                // none: the first row
    EXPECT_EQ(repairedSelection(none, std::string("A")), std::nullopt);  // no rows left
    EXPECT_EQ(repairedConfirmation(two, std::string("B")), "B");
    // Unlike a selection, a confirmation never moves to the first row: a question about a machine
    // that is gone must not turn into one about another machine.
    EXPECT_EQ(repairedConfirmation(two, std::string("gone")), std::nullopt);
    EXPECT_EQ(repairedConfirmation(none, std::nullopt), std::nullopt);
}

TEST(RemoteMachinesRules, AddingATypedTarget) {
    const std::vector<RemoteMachine> machines{machine("A", "me@alpha")};
    struct Case {
        std::string draft;
        // Holds the trimmed target, then the problem if there is one, then the machine that
        // already has this target.
        AddDecision expected;
    };
    // The draft is trimmed at both ends before it is judged, so "  me@beta \n" is accepted as
    // "me@beta". Whitespace alone becomes empty, and the space inside "me @beta" stays and is
    // refused. A known target is no problem: the existing machine comes back with it.
    const std::vector<Case> cases{
        {"  me@beta \n", {"me@beta", std::nullopt, std::nullopt}},
        {"\t\n", {"", Problem::empty, std::nullopt}},
        {"  -oProxyCommand=x", {"-oProxyCommand=x", Problem::option, std::nullopt}},
        {"me @beta", {"me @beta", Problem::invalidCharacter, std::nullopt}},
        {" me@alpha\n", {"me@alpha", std::nullopt, machine("A", "me@alpha")}},
        {"alpha", {"alpha", std::nullopt, std::nullopt}},  // the same host under another target is another machine
    };
    for (const auto& c : cases) EXPECT_EQ(decideAdd(c.draft, machines), c.expected) << c.draft;

    EXPECT_EQ(problemKey(Problem::empty), "remote.add.empty");
    EXPECT_EQ(problemKey(Problem::option), "remote.add.option");
    EXPECT_EQ(problemKey(Problem::invalidCharacter), "remote.add.invalidCharacter");
    // This problem has a key of its own although no draft above leads to it.
    EXPECT_EQ(problemKey(Problem::unavailable), "remote.add.unavailable");
}

TEST(RemoteMachinesRules, JobsAndTheirChanges) {
    // The order of the changes counts in the comparison: Claude comes before Codex, as in the
    // joined result texts of the next test.
    EXPECT_EQ(plan(Job::installHooks), (JobPlan{{claude, codex}, Action::install}));
    EXPECT_EQ(plan(Job::removeHooks), (JobPlan{{claude, codex}, Action::remove}));
    EXPECT_EQ(plan(Job::installUsage), (JobPlan{{usage}, Action::install}));
    EXPECT_EQ(plan(Job::removeUsage), (JobPlan{{usage}, Action::remove}));
}

TEST(RemoteMachinesRules, OutcomeOfAJob) {
    struct Case {
        const char* name;
        Results results;
        Action action;
        // The expected value holds the text, whether there was trouble, and the hints to show.
        Outcome expected;
    };
    // When no change got through for the same connection reason, that reason is given once,
    // without change names. Otherwise each change gets its part, joined by a middle dot. A missing
    // folder is no trouble, as that agent was never used, but a malformed file or a lost
    // connection is. Hints follow changes that were written: installing hooks gives one for each
    // agent, removing them gives one shared by both, and removing the relay gives none.
    const std::vector<Case> cases{
        {"nothing", {}, Action::install, {"", false, {}}},
        {"all unreachable",
         {{claude, unreachable()}, {codex, unreachable()}},
         Action::install,
         {"unreachable", true, {}}},
        {"ssh cannot start",
         {{claude, unstartable()}, {codex, unstartable()}},
         Action::install,
         {"cannot start /opt/ssh (No such file)", true, {}}},
        {"ssh gone after a success",
         {{claude, written()}, {codex, unstartable()}},
         Action::install,
         {"Claude=installed \u00B7 Codex=cannot start /opt/ssh (No such file)", true, {"hint-claude"}}},
        {"codex never used",
         {{claude, written()}, {codex, failed(FileFailure::noDirectory)}},
         Action::install,
         {"Claude=installed \u00B7 Codex=noDirectory", false, {"hint-claude"}}},
        {"both installed",
         {{claude, written()}, {codex, written()}},
         Action::install,
         {"Claude=installed \u00B7 Codex=installed", false, {"hint-claude", "hint-codex"}}},
        {"already current",
         {{claude, unchanged()}, {codex, unchanged()}},
         Action::install,
         {"Claude=current \u00B7 Codex=current", false, {}}},
        {"removed",
         {{claude, written()}, {codex, written()}},
         Action::remove,
         {"Claude=removed \u00B7 Codex=removed", false, {"hint-remove"}}},
        {"nothing to remove",
         {{claude, unchanged()}, {codex, unchanged()}},
         Action::remove,
         {"Claude=absent \u00B7 Codex=absent", false, {}}},
        {"a malformed file",
         {{claude, failed(FileFailure::malformed)}, {codex, written()}},
         Action::install,
         {"Claude=malformed \u00B7 Codex=installed", true, {"hint-codex"}}},
        {"unreachable after a success",
         {{claude, written()}, {codex, unreachable()}},
         Action::install,
         {"Claude=installed \u00B7 Codex=unreachable", true, {"hint-claude"}}},
        {"relay installed", {{usage, written()}}, Action::install, {"Usage=installed", false, {"hint-usage"}}},
        {"relay removed", {{usage, written()}}, Action::remove, {"Usage=removed", false, {}}},
    };
    // The catalog's action words depend on the action: a written change reads "installed" or
    // "removed", an unchanged one "current" or "absent".
    for (const auto& c : cases) EXPECT_EQ(outcome(c.results, c.action, catalog(), "en"), c.expected) << c.name;
}

TEST(RemoteMachinesRules, ManualBlocks) {
    const auto& b = blocks();
    // Stops the test on a wrong count, because the lines below index up to b[3].
    ASSERT_EQ(b.size(), 4u);
    const auto manual = RemoteSettings::manual();
    // Each block has an id, a caption key and the text to copy. The first three texts must be
    // exactly what RemoteSettings::manual() gives, so the two cannot drift apart.
    EXPECT_EQ(b[0], (Block{"claude", "remote.manual.claude", manual.claudeHooks}));
    EXPECT_EQ(b[1], (Block{"codex", "remote.manual.codex", manual.codexHooks}));
    EXPECT_EQ(b[2], (Block{"statusLine", "remote.manual.statusLine", manual.statusLine}));
    EXPECT_EQ(b[3].id, "wrapping");
    EXPECT_EQ(b[3].captionKey, "remote.manual.wrapping");
    // The relay command as a JSON string: quoted, its quotes escaped, its slashes not.
    ASSERT_TRUE(b[3].text.starts_with("\"sh -c '")) << b[3].text;
    EXPECT_TRUE(b[3].text.ends_with("'YOUR-STATUSLINE-COMMAND'\"")) << b[3].text;
    // The searched text is \"$i\" with its backslashes, which is how the quotes around a shell
    // variable look inside a JSON string.
    EXPECT_NE(b[3].text.find("\\\"$i\\\""), std::string::npos) << b[3].text;
    EXPECT_EQ(b[3].text.find("\\/"), std::string::npos);
    // Parsing undoes the quoting, which proves that the block is one complete JSON string and that
    // the command in it is unchanged.
    EXPECT_EQ(nlohmann::json::parse(b[3].text).get<std::string>(), manual.wrapping);
}
