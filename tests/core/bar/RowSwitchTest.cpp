/*
 * Moves a pointer over rows by calling RowSwitch::hover with the row under it and the row now
 * selected, then records what onSelect reports and when. The wait is 0.15 with no selection and
 * 0.12 with one. The caller passes the selection on each call, and a newer target replaces the
 * pending one.
 */
#include "core/bar/RowSwitch.h"

#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace pirok;
using pirok::testing::ManualScheduler;

namespace {

struct Switch : ::testing::Test {
    ManualScheduler clock;
    RowSwitch rows{clock};
    std::vector<std::pair<double, std::string>> selected;

    void SetUp() override {
        rows.onSelect = [this](const std::string& entity) { selected.emplace_back(clock.now(), entity); };
    }
};

}  // namespace

TEST_F(Switch, WaitsLongerWhenNothingIsSelected) {
    rows.hover("a", std::nullopt);
    clock.advance(0.149);
    EXPECT_TRUE(selected.empty());
    clock.advance(0.002);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_DOUBLE_EQ(selected[0].first, 0.15);
    EXPECT_EQ(selected[0].second, "a");
    EXPECT_EQ(rows.pendingTarget(), std::nullopt);

    // Row a is now passed as selected, so the shorter wait applies: requested at 0.151, due at
    // 0.271.
    rows.hover("b", "a");
    clock.advance(0.119);
    EXPECT_EQ(selected.size(), 1u);
    clock.advance(0.002);
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_DOUBLE_EQ(selected[1].first, 0.151 + 0.12);
    EXPECT_EQ(selected[1].second, "b");
}

TEST_F(Switch, SweepingAcrossRowsSelectsOnlyTheLast) {
    rows.hover("a", std::nullopt);
    clock.advance(0.1);
    // Row a was due at 0.15. Moving on at 0.1 drops it and gives b a full wait of its own.
    rows.hover("b", std::nullopt);
    clock.advance(1);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].second, "b");
    EXPECT_DOUBLE_EQ(selected[0].first, 0.25);  // 0.15 after the pointer reached b
}

TEST_F(Switch, TheSameRowKeepsItsTime) {
    rows.hover("a", "x");
    clock.advance(0.1);
    // If this restarted the wait, a would be due at 0.22, and nothing would be selected by 0.13.
    rows.hover("a", "x");
    clock.advance(0.03);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_DOUBLE_EQ(selected[0].first, 0.12);
}

TEST_F(Switch, TheSelectedRowNoRowOrCancelDropTheSwitch) {
    rows.hover("b", "a");
    rows.hover("a", "a");  // back on the selected row
    EXPECT_EQ(rows.pendingTarget(), std::nullopt);
    rows.hover("b", "a");
    rows.hover(std::nullopt, "a");  // off every row
    EXPECT_EQ(rows.pendingTarget(), std::nullopt);
    rows.hover("c", std::nullopt);
    rows.cancel();
    clock.advance(1);
    EXPECT_TRUE(selected.empty());
    // The work is withdrawn from the scheduler, not merely ignored when it runs.
    EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(Switch, StaleWorkIsDropped) {
    clock.cancelTooLate = true;
    rows.hover("a", std::nullopt);
    rows.hover("b", std::nullopt);  // a's work still runs, under an older generation
    rows.hover(std::nullopt, std::nullopt);
    rows.hover("c", std::nullopt);
    // The cancelled work for a and b runs as well, but c alone holds the current generation.
    clock.advance(1);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].second, "c");
}
