/*
 * Pins down the behaviour of the model's plain value types: exact parsing of raw text, the ranking
 * of phases, liveness, equality, and how a platform answers questions about processes. Most
 * equality tests start from a valid value, often one built by session(), then change a single part
 * and expect a different value. The platform tests replace the function members of a Platform to
 * steer its answers, so they need no real processes beyond the test's own.
 */
#include "core/model/Action.h"
#include "core/model/PermissionMode.h"
#include "core/model/Platform.h"
#include "core/model/Signal.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace pirok;

namespace {

// Every optional field except source is empty, so a test that needs activity, usage or a machine
// has to set it before reaching into it.
Signal session(std::string entity, Phase phase) {
    return Signal{.provider = "p",
                  .entity = std::move(entity),
                  .kind = Signal::Kind::session,
                  .phase = phase,
                  .progress = {},
                  .label = "l",
                  .detail = {},
                  .source = AgentSource::claude,
                  .fidelity = Signal::Fidelity::official,
                  .rawStatus = {},
                  .updatedAt = Date(1),
                  .activity = {},
                  .usage = {},
                  .machine = {}};
}

}  // namespace

TEST(RawValues, ParseExactlyAndCaseSensitively) {
    EXPECT_EQ(fromRaw<Phase>("review"), Phase::review);
    EXPECT_EQ(fromRaw<Signal::Kind>("job"), Signal::Kind::job);
    EXPECT_EQ(fromRaw<Signal::Fidelity>("manual"), Signal::Fidelity::manual);
    EXPECT_EQ(fromRaw<Signal::Activity::WaitKind>("answer"), Signal::Activity::WaitKind::answer);
    EXPECT_EQ(fromRaw<Signal::Machine::Reason>("quiet"), Signal::Machine::Reason::quiet);
    EXPECT_EQ(fromRaw<AgentSource>("codex"), AgentSource::codex);
    EXPECT_EQ(fromRaw<Action::Decision>("allowAlways"), Action::Decision::allowAlways);
    // Parsing neither trims nor folds case, and empty text is no phase. Unknown text yields an
    // empty result, so callers have to handle that case.
    for (const char* bad : {"Idle", " idle", "idle ", "", "IDLE"}) EXPECT_FALSE(fromRaw<Phase>(bad)) << bad;
    EXPECT_FALSE(fromRaw<AgentSource>("Claude"));
    // The accepted text is "allowAlways"; a spelling with an underscore is not treated as the same
    // decision.
    EXPECT_FALSE(fromRaw<Action::Decision>("allow_always"));
    EXPECT_FALSE(fromRaw<Action::Decision>("Allow"));
    // Going through allCases makes the round trip cover a phase added there later without changing
    // this test.
    for (auto p : allCases<Phase>()) EXPECT_EQ(fromRaw<Phase>(rawValue(p)), p);
}

TEST(Phase, PriorityIsNotDeclarationOrder) {
    const auto cases = allCases<Phase>();
    // Declared order puts review after waiting, while by priority review ranks just above idle.
    // The full ranking checked below is idle, review, working, waiting, failed, so code must call
    // priority() and not compare positions.
    const std::array<Phase, 5> declared{Phase::idle, Phase::working, Phase::waiting, Phase::review, Phase::failed};
    EXPECT_EQ(cases, declared);
    EXPECT_LT(priority(Phase::idle), priority(Phase::review));
    EXPECT_LT(priority(Phase::review), priority(Phase::working));
    EXPECT_LT(priority(Phase::working), priority(Phase::waiting));
    EXPECT_LT(priority(Phase::waiting), priority(Phase::failed));
}

TEST(Signal, LivenessFollowsTheMachinesDim) {
    auto s = session("a", Phase::idle);
    EXPECT_TRUE(s.isLive());
    // Being on another machine does not by itself end liveness; only a dim does.
    s.machine = Signal::Machine{.name = "m", .dim = {}};
    EXPECT_TRUE(s.isLive());
    // Each reason counts the same. Looping over all of them means a newly listed reason is checked
    // too.
    for (auto reason : allCases<Signal::Machine::Reason>()) {
        s.machine->dim = Signal::Machine::Dim{reason, Date(5)};
        EXPECT_FALSE(s.isLive());
        EXPECT_FALSE(s.machine->reachable());
    }
}

TEST(Signal, EqualityCoversEveryFieldAndComposesText) {
    const auto base = session("caf\u00e9", Phase::working);
    auto decomposed = base;
    // The letter is written here as "e" followed by a combining accent, in the base as one code
    // point. The bytes differ, but equality composes both texts first.
    decomposed.entity = "cafe\u0301";
    EXPECT_EQ(base, decomposed);

    auto later = base;
    later.updatedAt = Date(2);
    EXPECT_NE(base, later);
    auto zero = base;
    // Zero progress is a known value and must not equal progress that is absent.
    zero.progress = 0.0;
    EXPECT_NE(base, zero);

    Signal::Machine::Dim quiet{Signal::Machine::Reason::quiet, Date(3)};
    Signal::Machine::Dim gone{Signal::Machine::Reason::disconnected, Date(3)};
    EXPECT_NE(quiet, gone);
    // The extra parentheses keep the commas inside the braces from being read as separators
    // between macro arguments.
    EXPECT_NE(quiet, (Signal::Machine::Dim{Signal::Machine::Reason::quiet, Date(4)}));

    EXPECT_EQ(Signal::Activity{}, Signal::Activity{});
    // withActivity returns a changed copy. The base stays as it was, which the two checks after
    // this one rely on.
    auto withActivity = base.withActivity(Signal::Activity{.pid = 7});
    EXPECT_NE(withActivity, base);
    // Passing no activity removes the one just set, which leads back to the base.
    EXPECT_EQ(withActivity.withActivity(std::nullopt), base);
    EXPECT_EQ(base.withActivity(base.activity), base);
}

TEST(Action, EqualityIsByCaseAndOrderedPayload) {
    const Action a{Action::Send{"c", "hi", {"/a", "/b"}}};
    EXPECT_EQ(a, (Action{Action::Send{"c", "hi", {"/a", "/b"}}}));
    // The list in a Send is compared in order, so the same two entries swapped make another
    // action.
    EXPECT_NE(a, (Action{Action::Send{"c", "hi", {"/b", "/a"}}}));
    EXPECT_NE(a, (Action{Action::Send{"c", "hi", {"/a"}}}));
    // Different kinds of action are unequal even when they carry the same "c".
    EXPECT_NE((Action{Action::Stop{"c"}}), a);
    EXPECT_EQ((Action{Action::Answer{"r", Action::Decision::deny}}),
              (Action{Action::Answer{"r", Action::Decision::deny}}));
}

TEST(PermissionMode, StoredTextIsMatchedExactlyWithoutFallback) {
    EXPECT_EQ(standardPermissionMode, PermissionMode::auto_);
    // The stored text for ask is "default", not its own name, which is why "ask" is among the
    // rejected texts below.
    EXPECT_EQ(rawValue(PermissionMode::ask), "default");
    const std::array<PermissionMode, 3> order{PermissionMode::ask, PermissionMode::auto_, PermissionMode::acceptEdits};
    EXPECT_EQ(allCases<PermissionMode>(), order);
    EXPECT_EQ(permissionMode(std::string("default")), PermissionMode::ask);
    EXPECT_EQ(permissionMode(std::string("auto")), PermissionMode::auto_);
    EXPECT_EQ(permissionMode(std::string("acceptEdits")), PermissionMode::acceptEdits);
    for (const char* bad : {"", "ask", "Default", " auto"}) EXPECT_FALSE(permissionMode(std::string(bad))) << bad;
    // Missing text gives no mode, not the standard one; choosing a fallback is left to the caller.
    EXPECT_FALSE(permissionMode(std::nullopt));
}

TEST(Platform, UnknownKnowsNothingButTheClock) {
    auto p = Platform::unknown();
    // The test asks about its own process, which is certainly running, so a "no" here can only
    // mean that the platform does not know.
    EXPECT_FALSE(p.isAlive(::getpid()));
    EXPECT_FALSE(p.processStartedAt(::getpid()));
    const auto now = p.now();
    // The bound is in seconds since 1970. A clock stuck at zero or counting from system start
    // would stay below it.
    EXPECT_GT(now.secondsSince1970, 1.7e9);
    // The query is a replaceable member, which the next test uses to fake whole platforms.
    p.isAlive = [](std::int32_t pid) { return pid == 42; };
    EXPECT_TRUE(p.isAlive(42));
}

// A platform without its own one-look answer asks whether the process is alive, then its start;
// one with it is asked that alone.
TEST(Platform, RunningProcessTakesTheOneLookWhenThereIsOne) {
    Platform p;
    // The three pids cover the three cases: 42 is alive with a known start, 43 is alive without
    // one, and 44 is not alive.
    p.isAlive = [](std::int32_t pid) { return pid == 42 || pid == 43; };
    p.processStartedAt = [](std::int32_t pid) -> std::optional<Date> {
        if (pid == 42) return Date(1000);
        return std::nullopt;
    };
    EXPECT_EQ(p.runningProcess(42), Platform::Running{Date(1000)});
    // A living process whose start is unknown still yields a Running value, just without a time.
    // Only a process that is not alive yields nothing.
    EXPECT_EQ(p.runningProcess(43), Platform::Running{});
    EXPECT_FALSE(p.runningProcess(44));

    // This function contradicts isAlive on purpose: it knows 44 and denies 42. The checks below
    // therefore show that its answer is final, and that an empty one does not lead back to the two
    // separate questions.
    p.running = [](std::int32_t pid) -> std::optional<Platform::Running> {
        if (pid == 44) return Platform::Running{Date(2000)};
        return std::nullopt;
    };
    EXPECT_EQ(p.runningProcess(44), Platform::Running{Date(2000)});
    EXPECT_FALSE(p.runningProcess(42));
}

// Changing any one field, or any one field of a part, makes a different value.
TEST(Signal, EveryFieldTakesPartInEquality) {
    using Tool = Signal::Activity::Tool;
    // Every field is set, so that each row below can change or clear exactly one of them.
    const Signal::Activity activity{.pid = 4242,
                                    .lastTool = Tool{"Bash", "ls"},
                                    .blockingTool = Tool{"Edit", "/a"},
                                    .waitKind = Signal::Activity::WaitKind::approval,
                                    .lastReply = "done",
                                    .toolCount = 3,
                                    .countIsPartial = true};
    // The optional parts must all be present here, because many changes reach through them with an
    // arrow, which is undefined on an empty optional.
    Signal base = session("s", Phase::waiting);
    base.progress = 0.5;
    base.detail = "/work";
    base.rawStatus = "PermissionRequest";
    base.activity = activity;
    base.usage = Signal::Usage{"Claude", 300, Date(100)};
    base.machine = Signal::Machine{"box", Signal::Machine::Dim{Signal::Machine::Reason::quiet, Date(7)}};

    using Change = void (*)(Signal&);
    // A field added to Signal or to one of its parts needs a row here, since nothing else in this
    // test would notice that equality leaves it out.
    const std::pair<const char*, Change> changes[] = {
        {"provider", [](Signal& s) { s.provider = "q"; }},
        {"entity", [](Signal& s) { s.entity = "t"; }},
        {"kind", [](Signal& s) { s.kind = Signal::Kind::job; }},
        {"phase", [](Signal& s) { s.phase = Phase::failed; }},
        {"progress", [](Signal& s) { s.progress = 0.25; }},
        {"progress absent", [](Signal& s) { s.progress.reset(); }},
        {"label", [](Signal& s) { s.label = "other"; }},
        {"detail", [](Signal& s) { s.detail = "/else"; }},
        {"detail absent", [](Signal& s) { s.detail.reset(); }},
        {"source", [](Signal& s) { s.source = AgentSource::codex; }},
        {"source absent", [](Signal& s) { s.source.reset(); }},
        {"fidelity", [](Signal& s) { s.fidelity = Signal::Fidelity::derived; }},
        {"rawStatus", [](Signal& s) { s.rawStatus = "Stop"; }},
        {"rawStatus absent", [](Signal& s) { s.rawStatus.reset(); }},
        {"updatedAt", [](Signal& s) { s.updatedAt = Date(1.5); }},
        {"activity absent", [](Signal& s) { s.activity.reset(); }},
        {"activity.pid", [](Signal& s) { s.activity->pid = 4243; }},
        {"activity.lastTool",
         [](Signal& s) {
             // Only the second part of the tool differs from the base; the row after this one
             // changes only the name, so both are proved to count.
             s.activity->lastTool = Tool{"Bash", "pwd"};
         }},
        {"activity.lastTool name",
         [](Signal& s) {
             s.activity->lastTool = Tool{"Grep", "ls"};
         }},
        {"activity.blockingTool", [](Signal& s) { s.activity->blockingTool.reset(); }},
        {"activity.blockingTool subject",
         [](Signal& s) {
             // An absent subject must differ from a present one, not just one subject from
             // another.
             s.activity->blockingTool = Tool{"Edit", std::nullopt};
         }},
        {"activity.waitKind", [](Signal& s) { s.activity->waitKind = Signal::Activity::WaitKind::answer; }},
        {"activity.lastReply", [](Signal& s) { s.activity->lastReply = "not yet"; }},
        {"activity.toolCount", [](Signal& s) { s.activity->toolCount = 4; }},
        {"activity.countIsPartial", [](Signal& s) { s.activity->countIsPartial = false; }},
        {"usage absent", [](Signal& s) { s.usage.reset(); }},
        {"usage.group", [](Signal& s) { s.usage->group = "Codex"; }},
        {"usage.windowMinutes", [](Signal& s) { s.usage->windowMinutes = 10080; }},
        {"usage.resetsAt", [](Signal& s) { s.usage->resetsAt = Date(101); }},
        {"machine absent", [](Signal& s) { s.machine.reset(); }},
        {"machine.name", [](Signal& s) { s.machine->name = "other"; }},
        {"machine.dim absent", [](Signal& s) { s.machine->dim.reset(); }},
        {"machine.dim.reason", [](Signal& s) { s.machine->dim->reason = Signal::Machine::Reason::disconnected; }},
        {"machine.dim.since", [](Signal& s) { s.machine->dim->since = Date(8); }},
    };
    // Without this check, an equality that is always false would pass the whole loop.
    EXPECT_EQ(base, base);
    for (const auto& [what, change] : changes) {
        // Each row starts from a fresh copy, so changes do not pile up and a failure points to one
        // field.
        Signal changed = base;
        change(changed);
        EXPECT_NE(base, changed) << what;
        // Comparing the other way round catches an equality that depends on which side has the
        // value.
        EXPECT_NE(changed, base) << what;
    }
    // The machine in the base holds no such value, so its two fields are checked separately here.
    const Signal::Machine::Identity identity{"m1", "box"};
    EXPECT_NE(identity, (Signal::Machine::Identity{"m2", "box"}));
    EXPECT_NE(identity, (Signal::Machine::Identity{"m1", "other"}));
    EXPECT_EQ(identity, (Signal::Machine::Identity{"m1", "box"}));
}

TEST(Action, AnswersDifferInTheirDecision) {
    using D = Action::Decision;
    // All nine pairs are compared, and exactly the three with the same decision may be equal.
    for (auto a : {D::allow, D::deny, D::allowAlways}) {
        for (auto b : {D::allow, D::deny, D::allowAlways}) {
            const bool equal = Action{Action::Answer{"r", a}} == Action{Action::Answer{"r", b}};
            EXPECT_EQ(equal, a == b) << rawValue(a) << " vs " << rawValue(b);
        }
    }
    // The remaining checks keep the kind of action fixed and change one text at a time, so each of
    // them is shown to count.
    EXPECT_NE((Action{Action::Answer{"r1", D::allow}}), (Action{Action::Answer{"r2", D::allow}}));
    EXPECT_NE((Action{Action::Stop{"c1"}}), (Action{Action::Stop{"c2"}}));
    EXPECT_NE((Action{Action::Send{"c", "hi", {}}}), (Action{Action::Send{"c", "ho", {}}}));
    EXPECT_NE((Action{Action::Send{"c", "hi", {}}}), (Action{Action::Send{"d", "hi", {}}}));
}
