/*
 * Drives HoverIntent with a hand-moved clock and records when it reports open or closed. want asks
 * for a state after a delay, 0.08 to open and 0.25 to close, while force switches at once. Asking
 * for the current state drops a pending change. Each test moves the clock itself, since no delayed
 * work runs until then.
 */
#include "core/bar/HoverIntent.h"

#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using namespace pirok;
using pirok::testing::ManualScheduler;

namespace {

// The clock is declared before the intent that is built on it, so it exists first and is destroyed
// last.
struct Hover : ::testing::Test {
    ManualScheduler clock;
    HoverIntent intent{clock};
    std::vector<std::pair<double, bool>> changes;  // when, and to what

    void SetUp() override {
        intent.onChange = [this](bool open) { changes.emplace_back(clock.now(), open); };
    }
};

}  // namespace

TEST_F(Hover, OpensAfterEightyAndClosesAfterTwoHundredFiftyMilliseconds) {
    intent.want(true);
    EXPECT_EQ(intent.pendingTarget(), true);
    clock.advance(0.079);
    EXPECT_TRUE(changes.empty());
    EXPECT_FALSE(intent.isOpen());
    clock.advance(0.002);
    ASSERT_EQ(changes.size(), 1u);
    // The clock has moved to 0.081, but the work sees the time it was due, 0.08.
    EXPECT_DOUBLE_EQ(changes[0].first, 0.08);
    EXPECT_TRUE(intent.isOpen());
    EXPECT_EQ(intent.pendingTarget(), std::nullopt);

    intent.want(false);
    clock.advance(0.249);
    EXPECT_TRUE(intent.isOpen());
    clock.advance(0.002);
    ASSERT_EQ(changes.size(), 2u);
    // The close was requested at 0.081, where the last advance stopped, so it is due at 0.331.
    EXPECT_DOUBLE_EQ(changes[1].first, 0.081 + 0.25);
    EXPECT_FALSE(changes[1].second);
    EXPECT_FALSE(intent.isOpen());
}

TEST_F(Hover, LeavingBeforeTheOpeningKeepsTheBarClosed) {
    intent.want(true);
    clock.advance(0.05);
    intent.want(false);  // closed is the current state: the opening is dropped, nothing scheduled
    EXPECT_EQ(intent.pendingTarget(), std::nullopt);
    EXPECT_EQ(clock.pending(), 0u);
    clock.advance(1);
    EXPECT_TRUE(changes.empty());
    EXPECT_FALSE(intent.isOpen());
}

TEST_F(Hover, AQuickReturnCancelsTheClose) {
    intent.force(true);
    // force reported the opening itself; clearing leaves room for later changes only.
    changes.clear();
    intent.want(false);
    clock.advance(0.2);
    // At 0.2 the close is still pending. Open is already the current state, so this drops the
    // close and schedules no opening.
    intent.want(true);
    clock.advance(1);
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(intent.isOpen());
}

TEST_F(Hover, RepeatedRequestsDoNotPostponeTheChange) {
    // Requests come every 0.02, less than the delay of 0.08. If each restarted the wait, the bar
    // would not open during the loop.
    for (int i = 0; i < 10; ++i) {
        intent.want(true);
        clock.advance(0.02);
    }
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_DOUBLE_EQ(changes[0].first, 0.08);
    EXPECT_EQ(clock.requests().size(), 1u);  // one piece of work for all ten requests
}

TEST_F(Hover, AskingTheOtherWayReplacesThePendingChange) {
    intent.force(true);
    changes.clear();
    intent.want(false);
    clock.advance(0.1);
    intent.want(true);   // back to the current state: dropped
    intent.want(false);  // a new close, timed from now
    // Now at 0.34, past the 0.25 of the first close, so silence proves that one is gone. The
    // second was requested at 0.1 and is due at 0.35.
    clock.advance(0.24);
    EXPECT_TRUE(changes.empty());
    clock.advance(0.02);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_DOUBLE_EQ(changes[0].first, 0.35);
}

TEST_F(Hover, ForceActsAtOnceAndDropsWhatIsPending) {
    intent.want(true);
    intent.force(true);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], std::make_pair(0.0, true));
    EXPECT_EQ(intent.pendingTarget(), std::nullopt);
    clock.advance(1);
    EXPECT_EQ(changes.size(), 1u);

    // Forcing the current state changes nothing, and a pending change stays pending.
    intent.want(false);
    // The bar is already open, so force leaves the pending close alone and it still fires at 1.25.
    // Keeping the bar open takes want(true) or cancelPending instead.
    intent.force(true);
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(intent.pendingTarget(), false);
    clock.advance(0.26);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_FALSE(changes[1].second);
}

TEST_F(Hover, StaleWorkFindsANewerGenerationAndDoesNothing) {
    clock.cancelTooLate = true;  // cancelled work still runs, as if already on its way
    intent.want(true);
    const auto first = intent.generation();
    intent.cancelPending();
    // Cancelling raises the number, so work started under the old one can tell that it is out of
    // date even when the scheduler runs it.
    EXPECT_GT(intent.generation(), first);
    intent.want(true);
    clock.advance(0.1);
    ASSERT_EQ(changes.size(), 1u);  // the first item ran as well, and did nothing
    EXPECT_TRUE(intent.isOpen());

    intent.want(false);
    intent.want(true);  // cancels the close
    clock.advance(1);
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_TRUE(intent.isOpen());
}

TEST(HoverIntent, WorkOfAnIntentThatIsGoneDoesNothing) {
    ManualScheduler clock;
    clock.cancelTooLate = true;
    int calls = 0;
    {
        // The intent dies at the end of this scope while its work stays with the clock. That work
        // must notice this before touching the intent.
        HoverIntent intent(clock);
        intent.onChange = [&](bool) { ++calls; };
        intent.want(true);
    }
    clock.advance(1);
    EXPECT_EQ(calls, 0);
}
