/*
 * Checks how a list of signals becomes the ordered rows of the bar, and when the bar's beat runs.
 * Each update compares the phases with those of the update before, stamps the changes with a
 * number and a time, sorts, numbers look-alike sessions and reports whether the rows differ. The
 * rows and the open state then decide which rows are visible, and these decide whether the
 * repeating timer runs. Time comes from two hand-driven sources: a manual scheduler for the beat
 * and a plain date for the moment of a phase change. The order of updates within a test matters,
 * because the model remembers the last one.
 */
#include "core/bar/SessionRowsModel.h"

#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pirok;
using pirok::testing::ManualScheduler;
using WaitKind = Signal::Activity::WaitKind;

namespace {

// With the default label and source, sessions from this helper count as duplicates of each other,
// so tests that want separate groups must pass other values. The update time of 1000 differs from
// the fixture's 2000, which shows which of the two a row has taken.
Signal session(std::string entity, Phase phase, std::string label = "api",
               std::optional<AgentSource> source = AgentSource::claude) {
    Signal s;
    s.provider = "hooks";
    s.entity = std::move(entity);
    s.kind = Signal::Kind::session;
    s.phase = phase;
    s.label = std::move(label);
    s.source = source;
    s.updatedAt = Date(1000);
    return s;
}

// A machine without a dim reason counts as reachable, so its rows are live.
Signal remote(std::string entity, Phase phase, std::string machine, std::optional<Signal::Machine::Reason> dim = {}) {
    Signal s = session(std::move(entity), phase);
    s.machine = Signal::Machine{std::move(machine), std::nullopt};
    if (dim) s.machine->dim = Signal::Machine::Dim{*dim, Date(500)};
    return s;
}

std::vector<std::string> entities(const std::vector<SessionRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.entity);
    return out;
}

struct Rows : ::testing::Test {
    // Must stay above the model: members are built in order and destroyed in reverse, so the clock
    // exists before the model takes it and outlives it.
    ManualScheduler clock;
    Date now{2000};
    // The lambda reads the date at each call, so a test moves time for the model by assigning to
    // now before an update.
    SessionRowsModel model{clock, [this] { return now; }};
};

}  // namespace

TEST(SessionRow, CopiesTheSignalAndKeepsTheWaitKindOnlyWhileWaiting) {
    Signal s = remote("e1", Phase::waiting, "build-box", Signal::Machine::Reason::quiet);
    s.activity = Signal::Activity{};
    s.activity->waitKind = WaitKind::approval;
    const SessionRow row(s, 2, Date(7));
    EXPECT_EQ(row.entity, "e1");
    EXPECT_EQ(row.id(), "e1");
    EXPECT_EQ(row.label, "api");
    EXPECT_EQ(row.source, AgentSource::claude);
    EXPECT_EQ(row.duplicate, 2);
    EXPECT_EQ(row.enteredAt, Date(7));
    EXPECT_EQ(row.waitKind, WaitKind::approval);
    EXPECT_EQ(row.machine, "build-box");
    ASSERT_TRUE(row.dim);
    EXPECT_EQ(row.dim->reason, Signal::Machine::Reason::quiet);
    // The dim alone makes the row not live, although its phase is waiting.
    EXPECT_FALSE(row.isLive());
    EXPECT_FALSE(row.beats());  // dimmed rows never beat
    EXPECT_EQ(row.tag(), "build-box");

    // The signal still carries the approval kind, so it is the row that has to drop it once the
    // phase is no longer waiting.
    s.phase = Phase::working;
    EXPECT_EQ(SessionRow(s, 0, {}).waitKind, std::nullopt);
    // Building a row from single values follows the same rule as building it from a signal.
    EXPECT_EQ(SessionRow("e", "l", Phase::idle, {}, 0, {}, WaitKind::answer, {}, {}, Signal::Kind::session).waitKind,
              std::nullopt);

    Signal job = session("pirok:1", Phase::working, "chat", std::nullopt);
    job.kind = Signal::Kind::job;
    const SessionRow chat(job, 0, {});
    // A job without a machine is tagged with the app's name, while a plain local session, checked
    // below, has no tag.
    EXPECT_EQ(chat.tag(), "Pirok");
    EXPECT_TRUE(chat.beats());
    EXPECT_EQ(SessionRow(session("x", Phase::idle), 0, {}).tag(), std::nullopt);
}

TEST_F(Rows, OrderAfterLivenessPriorityAndEntity) {
    const std::vector<Signal> signals{
        session("i", Phase::idle),
        remote("f-dim", Phase::failed, "box", Signal::Machine::Reason::disconnected),
        session("r", Phase::review),
        session("w2", Phase::working),
        session("q", Phase::waiting),
        session("f", Phase::failed),
        remote("w1", Phase::working, "box"),  // a reachable machine is live
        remote("i-quiet", Phase::idle, "box", Signal::Machine::Reason::quiet),
    };
    EXPECT_TRUE(model.update(signals));
    // Live rows come first, ranked failed, waiting, working, review, idle. Equal ranks fall back
    // to the entity, so w1 precedes w2 although it came later in the input. The dimmed rows follow
    // in the same ranking, which puts even a dimmed failure below a live idle row.
    EXPECT_EQ(entities(model.rows()), (std::vector<std::string>{"f", "q", "w1", "w2", "r", "i", "f-dim", "i-quiet"}));
}

TEST_F(Rows, TheMostRecentPhaseChangeRisesAmongEquals) {
    model.update({session("a", Phase::working), session("b", Phase::working), session("c", Phase::waiting)});
    // Number 0 and an empty time mean that no change has been seen. A first sighting is not a
    // change, since the model can't know when the phase began.
    EXPECT_EQ(model.enteredNumber("a"), 0u);
    EXPECT_EQ(model.enteredAt("a"), std::nullopt);
    for (const auto& r : model.rows()) EXPECT_EQ(r.enteredAt, std::nullopt) << r.entity;

    now = Date(2100);
    model.update({session("a", Phase::working), session("b", Phase::waiting), session("c", Phase::waiting)});
    // Phase rank still comes before recency: a stays last because working ranks below waiting.
    EXPECT_EQ(entities(model.rows()), (std::vector<std::string>{"b", "c", "a"}));  // b changed, c did not
    EXPECT_EQ(model.rows()[0].enteredAt, Date(2100));
    EXPECT_EQ(model.rows()[1].enteredAt, std::nullopt);

    now = Date(2200);
    model.update({session("a", Phase::waiting), session("b", Phase::waiting), session("c", Phase::waiting)});
    // All three wait now, so the numbers decide: a has 2, b has 1 and c, which never changed, has
    // 0. The highest number goes first.
    EXPECT_EQ(entities(model.rows()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(model.enteredNumber("a"), 2u);
    EXPECT_EQ(model.enteredNumber("b"), 1u);

    // The same phases again change nothing: no numbers, no times, nothing published.
    now = Date(2300);
    EXPECT_FALSE(
        model.update({session("a", Phase::waiting), session("b", Phase::waiting), session("c", Phase::waiting)}));
    EXPECT_EQ(model.enteredNumber("a"), 2u);
    // The date has moved to 2300, so an update that stamped unchanged phases again would show up
    // here.
    EXPECT_EQ(model.enteredAt("a"), Date(2200));
}

TEST_F(Rows, AnEntityThatWasGoneIsNewAgain) {
    model.update({session("a", Phase::idle)});
    now = Date(2100);
    model.update({session("a", Phase::working)});
    EXPECT_EQ(model.enteredAt("a"), Date(2100));
    // Leaving a out of one update is enough to forget its phase, number and time.
    model.update({session("b", Phase::idle)});
    EXPECT_EQ(model.remembered(), 1u);  // only what the last update held
    // The phase differs from the working seen earlier, but with the record gone this is a first
    // sighting and not a change.
    model.update({session("a", Phase::review), session("b", Phase::idle)});
    EXPECT_EQ(model.enteredNumber("a"), 0u);
    EXPECT_EQ(model.enteredAt("a"), std::nullopt);
    EXPECT_EQ(model.rows()[0].enteredAt, std::nullopt);
}

TEST_F(Rows, AJobSeenForTheFirstTimeTakesItsUpdateTime) {
    Signal job = session("pirok:1", Phase::working, "chat", std::nullopt);
    job.kind = Signal::Kind::job;
    job.updatedAt = Date(1234);
    model.update({job, session("s", Phase::working)});
    // The job takes 1234 from its own signal and not 2000 from the clock; the session that is new
    // in the same update gets no time.
    EXPECT_EQ(model.rows()[0].enteredAt, Date(1234));
    EXPECT_EQ(model.rows()[1].enteredAt, std::nullopt);
    now = Date(3000);
    job.phase = Phase::review;
    model.update({job});
    EXPECT_EQ(model.rows()[0].enteredAt, Date(3000));  // an observed change wins
}

TEST_F(Rows, DuplicateNumbers) {
    // Three like sessions in the input order c, a, b.
    const auto numbers = SessionRowsModel::duplicateNumbers({
        session("c", Phase::idle),
        session("a", Phase::idle),
        session("b", Phase::idle),
        session("x", Phase::idle, "api", AgentSource::codex),  // another agent: its own group
        remote("y", Phase::idle, "box"),                       // another machine: its own group
        remote("z", Phase::idle, "box"),
        session("n", Phase::idle, "api", std::nullopt),
        session("o", Phase::idle, "other"),
    });
    EXPECT_EQ(numbers, (std::unordered_map<std::string, int>{{"b", 2}, {"c", 3}, {"z", 2}}));

    // Labels compare by meaning: é composed and decomposed are one label.
    EXPECT_EQ(SessionRowsModel::duplicateNumbers(
                  {session("1", Phase::idle, "caf\u00e9"), session("2", Phase::idle, "cafe\u0301")}),
              (std::unordered_map<std::string, int>{{"2", 2}}));
    // Parts never run into each other: a machine named "m/claude" is not machine "m".
    Signal a = remote("p", Phase::idle, "m/claude");
    // Both signals would give the same text if the parts were joined with slashes and "-" stood
    // for no source: "m/claude" + "-" + "api" and "m" + "claude" + "-/api" both read
    // "m/claude/-/api". The group must therefore keep its parts separate.
    a.source = std::nullopt;
    a.label = "api";
    Signal b = remote("q", Phase::idle, "m");
    b.label = "-/api";
    EXPECT_TRUE(SessionRowsModel::duplicateNumbers({a, b}).empty());

    // The phase is not part of the group: a works and moves to the top, yet still counts as the
    // first, so b and c keep 2 and 3. A row without an entry shows 0.
    model.update({session("c", Phase::idle), session("a", Phase::working), session("b", Phase::idle)});
    EXPECT_EQ(model.rows()[0].entity, "a");
    EXPECT_EQ(model.rows()[0].duplicate, 0);
    EXPECT_EQ(model.rows()[1].duplicate, 2);
    EXPECT_EQ(model.rows()[2].duplicate, 3);
}

TEST_F(Rows, ClosedSlotsShowFourOrThreeAndTheOverflow) {
    for (std::size_t n = 0; n <= 9; ++n) {
        std::vector<Signal> signals;
        for (std::size_t i = 0; i < n; ++i) signals.push_back(session("e" + std::to_string(i), Phase::idle));
        model.update(signals);
        // There are four slots. Up to four rows fill them; from five on, the last slot is given to
        // the overflow. Five rows show three and +2, so an overflow of 1 can't occur.
        const std::size_t shown = n <= 4 ? n : 3;
        EXPECT_EQ(model.closedRows().size(), shown) << n;
        EXPECT_EQ(model.overflow(), n <= 4 ? 0 : n - 3) << n;
        EXPECT_EQ(model.slotsInUse(), std::min<std::size_t>(n, 4)) << n;
        const auto slots = SessionRowsModel::slots(model.rows());
        EXPECT_EQ(slots.rows, model.closedRows()) << n;
        EXPECT_EQ(slots.overflow, model.overflow()) << n;
        // Without rows, back() would be undefined and shown - 1 would wrap around.
        if (shown > 0) {
            EXPECT_EQ(model.closedRows().back(), model.rows()[shown - 1]) << n;
        }
    }
}

TEST_F(Rows, PublishesOnlyAChange) {
    const std::vector<Signal> signals{session("a", Phase::working), session("b", Phase::idle)};
    EXPECT_TRUE(model.update(signals));
    EXPECT_FALSE(model.update(signals));
    auto renamed = signals;
    renamed[1].label = "web";
    EXPECT_TRUE(model.update(renamed));
    // Fields a row does not carry change nothing.
    auto touched = renamed;
    // The signal differs from the last one but the row built from it does not, and the result of
    // update is about rows.
    touched[0].updatedAt = Date(9999);
    touched[0].rawStatus = "busy";
    EXPECT_FALSE(model.update(touched));
    EXPECT_FALSE(model.update(touched));
    // Going from some rows to none is a change as well.
    EXPECT_TRUE(model.update({}));
    EXPECT_TRUE(model.rows().empty());
}

TEST_F(Rows, TheBeatRunsOnlyWhileAVisibleLiveRowWorksOrWaits) {
    std::vector<int> beats;
    model.onBeat = [&](int beat) { beats.push_back(beat); };

    model.update({session("a", Phase::working)});
    EXPECT_TRUE(model.isBeating());
    EXPECT_EQ(model.clockStarts(), 1);
    ASSERT_EQ(clock.requests().size(), 1u);
    EXPECT_TRUE(clock.requests()[0].repeating);
    EXPECT_EQ(clock.requests()[0].delay, 3.0);
    EXPECT_DOUBLE_EQ(clock.requests()[0].tolerance, 0.3);
    // The ticks fall at 3, 6 and 9 s; the extra 0.1 s keeps the third one clear of rounding.
    clock.advance(9.1);
    EXPECT_EQ(beats, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(model.beat(), 3);

    // Unchanged rows leave the running timer running.
    EXPECT_FALSE(model.update({session("a", Phase::working)}));
    EXPECT_EQ(model.clockStarts(), 1);

    // Dimmed, idle or review rows do not beat; no rows stop it.
    model.update({remote("a", Phase::working, "box", Signal::Machine::Reason::quiet), session("b", Phase::review)});
    EXPECT_FALSE(model.isBeating());
    clock.advance(10);
    // Stopping keeps the count, so a later start goes on from 3.
    EXPECT_EQ(model.beat(), 3);
    model.update({session("w", Phase::waiting)});
    EXPECT_TRUE(model.isBeating());
    EXPECT_EQ(model.clockStarts(), 2);
    model.update({});
    EXPECT_FALSE(model.isBeating());
    // The timer has to be cancelled, not just ignored when it fires.
    EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(Rows, OnlyVisibleRowsCount) {
    // Five rows, closed: the fourth (hidden behind +2) is the only one working.
    model.update({session("f1", Phase::failed), session("f2", Phase::failed), session("f3", Phase::failed),
                  session("w", Phase::working), session("i", Phase::idle)});
    ASSERT_EQ(model.rows()[3].entity, "w");
    EXPECT_FALSE(model.isBeating());
    // Opening makes every row visible, so the beat has to be decided again here and not only in
    // update.
    model.setOpen(true);
    EXPECT_TRUE(model.isOpen());
    EXPECT_TRUE(model.isBeating());
    EXPECT_EQ(model.clockStarts(), 1);
    model.setOpen(true);  // no second start
    EXPECT_EQ(model.clockStarts(), 1);
    EXPECT_EQ(clock.pending(), 1u);
    // Closing hides w again and must cancel the timer without waiting for the next update.
    model.setOpen(false);
    EXPECT_FALSE(model.isBeating());
    EXPECT_EQ(clock.pending(), 0u);

    // Four rows: all of them are shown closed.
    model.update({session("f1", Phase::failed), session("f2", Phase::failed), session("f3", Phase::failed),
                  session("w", Phase::working)});
    // Four rows fit without an overflow, so w is now visible while the bar is closed.
    EXPECT_TRUE(model.isBeating());
}

TEST(SessionRowsModel, AModelThatIsGoneStopsItsBeat) {
    ManualScheduler clock;
    clock.cancelTooLate = true;  // even a tick already on its way does nothing
    int beats = 0;
    {
        // The inner scope destroys the model while its beat is running. The clock and the counter
        // live outside, so both can still be used afterwards.
        SessionRowsModel model(clock, [] { return Date(0); });
        model.onBeat = [&](int) { ++beats; };
        model.update({session("a", Phase::working)});
    }
    // Goes past the first tick, which is due at 3 s.
    clock.advance(3.5);
    EXPECT_EQ(beats, 0);
}

TEST_F(Rows, AnEntityListedTwiceIsKnownByItsLastListing) {
    model.update({session("a", Phase::idle)});
    now = Date(2500);
    // The second listing changes the phase: both rows show the change.
    model.update({session("a", Phase::idle), session("a", Phase::working)});
    ASSERT_EQ(model.rows().size(), 2u);
    EXPECT_EQ(model.rows()[0].phase, Phase::working);
    for (const auto& r : model.rows()) EXPECT_EQ(r.enteredAt, Date(2500));
    EXPECT_EQ(model.remembered(), 1u);
}
