/*
 * Checks how signals that describe the same entity become one, in what order a registry hands
 * signals out, and how a snapshot sorts them and sums them up. The merge tests mostly skip the
 * registry: they build a derived and an official signal with make(), change single fields, and
 * pass both to merge(), which calls Registry::reconcile directly. Tests where registration order
 * or identity matters use small stub providers and read signals(). Snapshot tests pass a plain
 * vector to the constructor and inspect the ordered list, the usage list and the aggregate.
 */
#include "core/model/Registry.h"

#include <gtest/gtest.h>

using namespace pirok;

namespace {

using Fidelity = Signal::Fidelity;
using Tool = Signal::Activity::Tool;

// The label is built from the fidelity, so a manual signal carries "label-manual" and a merged
// result shows which side its label came from. Optional fields start empty, apart from source and
// possibly rawStatus, so a test sets just the ones it is about.
Signal make(std::string provider, std::string entity, Fidelity fidelity, Phase phase, double at,
            std::optional<std::string> rawStatus = {}) {
    return Signal{.provider = std::move(provider),
                  .entity = std::move(entity),
                  .kind = Signal::Kind::session,
                  .phase = phase,
                  .progress = {},
                  .label = "label-" + std::string(rawValue(fidelity)),
                  .detail = {},
                  .source = AgentSource::claude,
                  .fidelity = fidelity,
                  .rawStatus = std::move(rawStatus),
                  .updatedAt = Date(at),
                  .activity = {},
                  .usage = {},
                  .machine = {}};
}

// Builds a usage signal with a fixed time of 1 and a reset time of 100, so only entity, group,
// window and place can decide the sorting. A remote one gets a machine without a dim: it counts as
// remote but still reachable.
Signal usage(std::string entity, std::string group, std::int64_t minutes, bool remote = false) {
    Signal s = make("u", std::move(entity), Fidelity::official, Phase::idle, 1);
    s.kind = Signal::Kind::usage;
    s.source.reset();
    s.usage = Signal::Usage{std::move(group), minutes, Date(100)};
    if (remote) s.machine = Signal::Machine{"m", {}};
    return s;
}

class ListProvider final : public Provider {
public:
    // The stub hands out a copy of the same list on each call, so a test can read signals() again
    // after unregistering and compare.
    ListProvider(std::string id, std::vector<Signal> list) : id_(std::move(id)), list_(std::move(list)) {}
    std::string id() const override { return id_; }
    std::vector<Signal> currentSignals() override { return list_; }

private:
    std::string id_;
    std::vector<Signal> list_;
};

// Being both a Provider and a Reloadable makes this stub reachable by Registry::reload; the public
// counter shows how often that happened.
class Counting final : public Provider, public Reloadable {
public:
    std::string id() const override { return "counting"; }
    std::vector<Signal> currentSignals() override { return {}; }
    void reload() override { ++reloads; }
    int reloads = 0;
};

// The group is taken by value, so the pointers refer to local copies and hold only until the
// return; the result must therefore own its data. The vector is not resized after the pointers are
// taken, which keeps them valid. Pointer order follows list order.
std::optional<Signal> merge(std::vector<Signal> group) {
    std::vector<Signal*> pointers;
    for (auto& s : group) pointers.push_back(&s);
    return Registry::reconcile(pointers);
}

}  // namespace

// Which phase wins when a session file's signal (derived) meets a hook signal (official).
TEST(RegistryMerge, OfficialPhaseOverridesOnlyWhereAdmitted) {
    struct Case {
        // Absent means the session file gave no status of its own. In such rows the official phase
        // wins whatever the derived phase is.
        std::optional<std::string> rawStatus;
        Phase derived;
        Phase official;
        bool officialWins;
        // The default puts the hook's word after the file's change, so rows without a fifth value
        // test the phases alone.
        double officialAt = 20;  // the derived signal changed at 10
    };
    // Read the rows by raw status. "idle" admits official review and failed, "busy" admits waiting
    // and failed, and "waiting" or the unknown text "x" admit none of the phases tried. The time
    // matters for "busy" against waiting: at 10 against 10 the question still stands, at 9.999 it
    // has been overtaken.
    const Case cases[] = {
        {std::nullopt, Phase::idle, Phase::idle, true},
        {std::nullopt, Phase::waiting, Phase::working, true},
        {std::nullopt, Phase::failed, Phase::idle, true},
        {"idle", Phase::idle, Phase::review, true},
        {"idle", Phase::idle, Phase::failed, true},
        {"idle", Phase::idle, Phase::working, false},
        {"idle", Phase::idle, Phase::waiting, false},
        {"idle", Phase::idle, Phase::idle, false},
        {"busy", Phase::working, Phase::waiting, true},
        {"busy", Phase::working, Phase::failed, true},
        {"busy", Phase::working, Phase::review, false},
        {"busy", Phase::working, Phase::idle, false},
        {"busy", Phase::working, Phase::working, false},
        {"waiting", Phase::waiting, Phase::failed, false},
        {"waiting", Phase::waiting, Phase::idle, false},
        {"x", Phase::review, Phase::failed, false},
        {"x", Phase::failed, Phase::waiting, false},
        // The file changed after the hook's word: a question it answers no longer stands; every
        // other official phase is admitted or refused whatever the times.
        {"busy", Phase::working, Phase::waiting, true, 10},
        {"busy", Phase::working, Phase::waiting, false, 9.999},
        {"busy", Phase::working, Phase::failed, true, 5},
        {"busy", Phase::working, Phase::review, false, 30},
        {"idle", Phase::idle, Phase::review, true, 5},
        {std::nullopt, Phase::working, Phase::waiting, true, 5},
    };
    for (const auto& c : cases) {
        // The failure message below prints status and phases but not the time, and the three rows
        // of busy against waiting differ in nothing else but time and result.
        SCOPED_TRACE(c.officialAt);
        auto d = make("claude-sessions", "s", Fidelity::derived, c.derived, 10, c.rawStatus);
        // "Stop" appears in no row as a derived status, so the rawStatus check below can tell the
        // two sides apart.
        auto o = make("hooks", "s", Fidelity::official, c.official, c.officialAt, std::string("Stop"));
        const auto result = merge({d, o});
        ASSERT_TRUE(result);
        // Phase, provider, time and raw status must all come from the same side. A result that
        // shows the hook's phase with the file's time would fail here.
        const auto& expectedWinner = c.officialWins ? o : d;
        EXPECT_EQ(result->phase, expectedWinner.phase)
            << c.rawStatus.value_or("-") << " " << rawValue(c.derived) << " vs " << rawValue(c.official);
        EXPECT_EQ(result->provider, expectedWinner.provider);
        EXPECT_EQ(result->updatedAt, expectedWinner.updatedAt);
        EXPECT_EQ(result->rawStatus, expectedWinner.rawStatus);
        EXPECT_EQ(result->label, d.label);  // the session file's name is always kept
    }
}

TEST(RegistryMerge, ActivityIsBorrowedAndClearedOffWaiting) {
    // The official activity has no pid while the file's has nothing else, so each value in the
    // merged activity can be traced to one side.
    Signal::Activity official{.pid = {},
                              .lastTool = Tool{"Bash", "ls"},
                              .blockingTool = Tool{"Bash", "rm"},
                              .waitKind = Signal::Activity::WaitKind::approval,
                              .lastReply = "done",
                              .toolCount = 3,
                              .countIsPartial = true};
    Signal::Activity fromFile{.pid = 4242};

    // Official working does not override a busy file: file wins, borrows official activity minus the block.
    auto d = make("claude-sessions", "s", Fidelity::derived, Phase::idle, 10, std::string("idle"));
    d.activity = fromFile;
    auto o = make("hooks", "s", Fidelity::official, Phase::working, 20);
    o.activity = official;
    auto r = merge({d, o});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->phase, Phase::idle);
    EXPECT_EQ(r->updatedAt, Date(10));
    ASSERT_TRUE(r->activity);
    // The file's pid fills the gap in the borrowed activity; the other fields are not mixed in
    // from the file.
    EXPECT_EQ(r->activity->pid, 4242);
    EXPECT_EQ(r->activity->lastTool, official.lastTool);
    // An idle result must not claim to be blocked, so the blocking tool and the wait kind are
    // dropped, while the last tool and the count remain.
    EXPECT_FALSE(r->activity->blockingTool);
    EXPECT_FALSE(r->activity->waitKind);
    EXPECT_EQ(r->activity->toolCount, 3);

    // A waiting result keeps the block, also when the derived side's phase is the one shown.
    d.phase = Phase::waiting;
    // With raw status "waiting" the official working phase is refused again, but the phase shown
    // is now waiting, so the official block has a meaning and survives.
    d.rawStatus = "waiting";
    r = merge({d, o});
    EXPECT_EQ(r->phase, Phase::waiting);
    EXPECT_EQ(r->activity->blockingTool, official.blockingTool);
    EXPECT_EQ(r->activity->waitKind, Signal::Activity::WaitKind::approval);

    // No official activity: the derived one is used, cleared unless waiting.
    d.phase = Phase::idle;
    // Without a raw status the official review is admitted. The official signal has no activity
    // now, so the derived one with pid 9 is used, and its block goes because review is not
    // waiting.
    d.rawStatus.reset();
    d.activity = official;
    d.activity->pid = 9;
    o.activity.reset();
    o.phase = Phase::review;
    r = merge({d, o});
    EXPECT_EQ(r->phase, Phase::review);
    EXPECT_EQ(r->activity->pid, 9);
    EXPECT_FALSE(r->activity->blockingTool);

    // An official pid is never replaced.
    o.activity = Signal::Activity{.pid = 77};
    // The derived side still offers pid 9, which may only fill an empty pid, not overwrite 77.
    r = merge({d, o});
    EXPECT_EQ(r->activity->pid, 77);
}

// Without a derived and official pair there is nothing to combine: one signal is picked and comes
// back whole.
TEST(RegistryMerge, SingleFidelityGroupsAreReturnedUnchanged) {
    auto a = make("hooks", "s", Fidelity::official, Phase::idle, 5);
    // This signal is idle and still carries a block. Getting it back equal shows that the clearing
    // seen in mixed groups does not touch a group of one fidelity.
    a.activity = Signal::Activity{.blockingTool = Tool{"Bash", {}}, .waitKind = Signal::Activity::WaitKind::answer};
    auto b = make("hooks", "s", Fidelity::official, Phase::working, 4);
    // Time 5 beats time 4 in both list orders, so position does not decide when the times differ.
    EXPECT_EQ(merge({a, b}), a);
    EXPECT_EQ(merge({b, a}), a);

    auto m = make("manual", "s", Fidelity::manual, Phase::failed, 99);
    // Fidelity is weighed before time: the manual signal is much newer, 99 against 4, and still
    // loses to the official one.
    EXPECT_EQ(merge({m, b}), b);
    EXPECT_EQ(merge({m}), m);
    auto d = make("claude-sessions", "s", Fidelity::derived, Phase::working, 1, std::string("busy"));
    // Derived also outranks manual, here at time 1 against 99. Manual is used only when it stands
    // alone, as in the check before.
    EXPECT_EQ(merge({m, d}), d);
}

// Both signals change at 5, and the later provider reports failed, the phase of highest priority.
// The idle one still wins, so a tie is settled by registration order and not by phase.
TEST(RegistryMerge, EqualTimesGoToTheEarlierRegisteredProvider) {
    Registry registry;
    registry.registerProvider(
        std::make_shared<ListProvider>("first", std::vector{make("first", "s", Fidelity::official, Phase::idle, 5)}));
    registry.registerProvider(std::make_shared<ListProvider>(
        "second", std::vector{make("second", "s", Fidelity::official, Phase::failed, 5)}));
    const auto out = registry.signals();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].provider, "first");
}

TEST(Registry, OrderOfFirstAppearanceAndIdentityUnregister) {
    Registry registry;
    EXPECT_TRUE(registry.signals().empty());
    auto p = std::make_shared<ListProvider>("p", std::vector{make("p", "b", Fidelity::official, Phase::idle, 1),
                                                             make("p", "a", Fidelity::official, Phase::idle, 1)});
    // This is a different object with the same provider id, which is what makes the unregister
    // check below meaningful. Its signal names "q" as provider.
    auto q = std::make_shared<ListProvider>("p", std::vector{make("q", "c", Fidelity::official, Phase::idle, 1)});
    registry.registerProvider(p);
    registry.registerProvider(q);
    // Registering the same provider twice is allowed. Its signals are then seen twice, but they
    // share their entities and merge, so three signals come out and not five.
    registry.registerProvider(p);
    auto out = registry.signals();
    ASSERT_EQ(out.size(), 3u);
    // "b" precedes "a" because it appears first in the provider's list; the registry does not sort
    // by name.
    EXPECT_EQ(out[0].entity, "b");
    EXPECT_EQ(out[1].entity, "a");
    EXPECT_EQ(out[2].entity, "c");
    registry.unregister(p.get());  // both entries go, the other provider with the same id stays
    out = registry.signals();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].entity, "c");
}

TEST(Registry, ReloadReachesOnlyReloadableProviders) {
    Registry registry;
    // Reloading with no providers must do nothing and not fail.
    registry.reload();
    auto counting = std::make_shared<Counting>();
    registry.registerProvider(std::make_shared<ListProvider>("p", std::vector<Signal>{}));
    registry.registerProvider(counting);
    registry.reload();
    // The count is one because the first reload ran before this provider was registered. The plain
    // list provider is passed over.
    EXPECT_EQ(counting->reloads, 1);
}

TEST(Snapshot, OrdersLiveFirstThenPriorityThenComposedEntity) {
    // Waiting outranks idle, so only the dim set on the next line can push this signal behind "b".
    auto remote = make("hooks", "remote:m:x", Fidelity::official, Phase::waiting, 1);
    remote.machine = Signal::Machine{"m", Signal::Machine::Dim{Signal::Machine::Reason::disconnected, Date(1)}};
    const auto b = make("hooks", "b", Fidelity::official, Phase::idle, 1);
    const auto z = make("hooks", "z", Fidelity::official, Phase::failed, 1);
    const auto a = make("hooks", "a", Fidelity::official, Phase::failed, 1);
    const auto u = usage("usage:u:300", "Claude", 300);
    const Registry::Snapshot snap({remote, b, u, z, a});
    // Five signals go in and four are ordered, because the usage signal is kept in its own list.
    ASSERT_EQ(snap.ordered.size(), 4u);
    // "a" and "z" are both failed, so the entity breaks the tie although "z" was passed in first.
    // The idle "b" follows, and the dimmed remote comes last.
    EXPECT_EQ(snap.ordered[0].entity, "a");
    EXPECT_EQ(snap.ordered[1].entity, "z");
    EXPECT_EQ(snap.ordered[2].entity, "b");
    EXPECT_EQ(snap.ordered[3].entity, "remote:m:x");
    EXPECT_EQ(snap.aggregate, Phase::failed);
    EXPECT_TRUE(snap.hasLive);
    EXPECT_EQ(snap.usage.size(), 1u);

    // Entities compare after composition: decomposed "é" sorts like U+00E9, after "z".
    const auto accent = make("hooks", "e\u0301", Fidelity::official, Phase::idle, 1);
    const Registry::Snapshot composed({accent, b, make("hooks", "zz", Fidelity::official, Phase::idle, 1)});
    EXPECT_EQ(composed.ordered[0].entity, "b");
    EXPECT_EQ(composed.ordered[1].entity, "zz");
    EXPECT_EQ(composed.ordered[2].entity, "e\u0301");

    // Equal keys keep input order.
    auto b2 = b;
    // Only the provider differs, and "other" sorts after "hooks". Were the provider part of the
    // key, this signal would not stay first.
    b2.provider = "other";
    const Registry::Snapshot stable({b2, b});
    EXPECT_EQ(stable.ordered[0].provider, "other");
}

TEST(Snapshot, DimmedAndUsageSignalsNeverRaiseTheAggregate) {
    auto remote = make("hooks", "r", Fidelity::official, Phase::failed, 1);
    remote.machine = Signal::Machine{"m", Signal::Machine::Dim{Signal::Machine::Reason::quiet, Date(1)}};
    auto busyUsage = usage("usage:x:300", "Claude", 300);
    // The usage signal has no machine, so it is not dimmed. Its failed phase shows that being
    // usage is enough to keep it out of both hasLive and the aggregate.
    busyUsage.phase = Phase::failed;
    const Registry::Snapshot snap({remote, busyUsage});
    // The dimmed session is still listed; it just has no say in the aggregate, which falls back to
    // idle when nothing live is left.
    EXPECT_EQ(snap.ordered.size(), 1u);
    EXPECT_FALSE(snap.hasLive);
    EXPECT_EQ(snap.aggregate, Phase::idle);

    // The braces matter: with empty parentheses after the vector type this line would declare a
    // function instead of a snapshot.
    const Registry::Snapshot empty(std::vector<Signal>{});
    EXPECT_TRUE(empty.ordered.empty());
    EXPECT_FALSE(empty.hasLive);
    EXPECT_EQ(empty.aggregate, Phase::idle);
}

TEST(Snapshot, UsageOrdersLocalFirstByGroupAndWindow) {
    auto bare = usage("usage:bare:1", "A", 1);
    // A usage signal without usage data has no group or window to sort by. It must go to the very
    // end, even after remote ones, although its entity would come first alphabetically.
    bare.usage.reset();
    // Windows compare as numbers: 300 comes before 10080, whereas the entity text would put
    // "10080" first. The group ranks above the window, so Claude's 10080 still precedes Codex's
    // 300.
    const Registry::Snapshot snap({bare, usage("usage:codex-usage:300", "Codex", 300),
                                   usage("usage:claude-usage:10080", "Claude", 10080),
                                   usage("usage:claude-usage@m:300", "Claude \u00b7 m", 300, true),
                                   usage("usage:claude-usage:300", "Claude", 300)});
    std::vector<std::string> order;
    for (const auto& s : snap.usage) order.push_back(s.entity);
    const std::vector<std::string> expected{"usage:claude-usage:300", "usage:claude-usage:10080",
                                            "usage:codex-usage:300", "usage:claude-usage@m:300", "usage:bare:1"};
    EXPECT_EQ(order, expected);
}

// Which signal each field of a merged signal comes from, when both sides carry a value and
// when only one does.
TEST(RegistryMerge, EachFieldComesFromItsSide) {
    const Signal::Machine officialMachine{"official-box", {}};
    const Signal::Machine derivedMachine{"derived-box", {}};
    // Gives both sides a different value in every field it sets, so a field taken from the wrong
    // side makes the whole-signal comparison fail.
    auto full = [](Signal s, const std::string& side, Signal::Machine machine) {
        s.progress = side == "o" ? 0.75 : 0.25;
        s.label = "label-" + side;
        s.detail = "/" + side;
        s.source = side == "o" ? AgentSource::codex : AgentSource::claude;
        s.usage = Signal::Usage{"group-" + side, side == "o" ? 300 : 10080, Date(side == "o" ? 1 : 2)};
        s.machine = std::move(machine);
        s.activity = Signal::Activity{.pid = side == "o" ? 1000 : 2000, .toolCount = side == "o" ? 1 : 2};
        return s;
    };
    // Leaves the raw status and the label in place, because the raw status decides whether the
    // official phase is admitted and so which branch is tested.
    auto bare = [](Signal s) {
        s.progress.reset();
        s.detail.reset();
        s.source.reset();
        s.usage.reset();
        s.machine.reset();
        s.activity.reset();
        return s;
    };
    const auto d = full(make("claude-sessions", "s", Fidelity::derived, Phase::idle, 10, std::string("idle")), "d",
                        derivedMachine);
    const auto o = full(make("hooks", "s", Fidelity::official, Phase::review, 20, std::string("Stop")), "o",
                        officialMachine);

    // Whole-signal comparisons: `with` is a copy of the first signal with fields of the second.
    auto with = [](Signal s, const Signal& from, auto... fields) {
        ((s.*fields = from.*fields), ...);
        return s;
    };
    // The official phase is admitted: everything but the label comes from the official side,
    // and what the official side lacks from the derived one (its progress stays absent).
    EXPECT_EQ(merge({d, o}), with(o, d, &Signal::label));
    EXPECT_EQ(merge({d, bare(o)}), with(bare(o), d, &Signal::label, &Signal::detail, &Signal::source, &Signal::usage,
                                        &Signal::machine, &Signal::activity));

    // Not admitted: the derived signal, with the official machine and activity when there are.
    auto working = o;
    // The file says "idle", so changing review to working is all it takes to move from the
    // admitted case to the refused one.
    working.phase = Phase::working;
    // The activity is the official one whole, pid 1000 and count 1, since it already has a pid and
    // carries no block to clear.
    EXPECT_EQ(merge({d, working}), with(d, working, &Signal::machine, &Signal::activity));
    EXPECT_EQ(merge({d, bare(working)}), d);
    // When neither side has a value the field stays absent; merging adds no defaults.
    EXPECT_EQ(merge({bare(d), bare(working)}), bare(d));
}

TEST(Snapshot, UsageWindowsEqualInAllElseOrderByEntity) {
    // Both remote signals share group and window, so only the entity can order them. Their group
    // Claude sorts before Codex, yet they must follow the local ones: local or remote is compared
    // before the group.
    auto remoteA = usage("usage:claude-usage@a:300", "Claude", 300, true);
    auto remoteB = usage("usage:claude-usage@b:300", "Claude", 300, true);
    const Registry::Snapshot snap({usage("usage:z:300", "Codex", 300), remoteB, usage("usage:b:300", "Codex", 300),
                                   remoteA, usage("usage:e\u0301:300", "Codex", 300),
                                   usage("usage:f:300", "Codex", 300)});
    std::vector<std::string> order;
    for (const auto& s : snap.usage) order.push_back(s.entity);
    // Entities compare after composition: "é" (U+00E9) sorts after "z".
    const std::vector<std::string> expected{"usage:b:300",
                                            "usage:f:300",
                                            "usage:z:300",
                                            "usage:e\u0301:300",
                                            "usage:claude-usage@a:300",
                                            "usage:claude-usage@b:300"};
    EXPECT_EQ(order, expected);
}
