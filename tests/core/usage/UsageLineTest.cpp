/*
 * Checks how usage signals become the lines of a usage block: a header for each run of
 * neighbouring windows of one group, then the windows themselves. Most tests pass hand-built
 * signals and a fixed time to the static `UsageBlockModel::lines` and compare the resulting ids,
 * counts or windows. The last test keeps one model through successive `update` calls, so its steps
 * depend on their order: each return value tells whether the lines differ from those the previous
 * call left.
 */
#include "core/usage/UsageLine.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace pirok;

namespace {

// Lies 40 seconds into a minute (999'960 + 40), so offsets below 20 seconds stay in the same whole
// minute. The change test relies on this.
const Date now(1'000'000);

// The defaults give a window that survives: its reset lies an hour after `now`, so a test
// overrides only what it examines.
Signal usage(std::string entity, std::string group, std::optional<double> progress, Date resetsAt = now + 3'600,
             Date updatedAt = now, Signal::Fidelity fidelity = Signal::Fidelity::official) {
    Signal s;
    s.provider = "test";
    s.entity = std::move(entity);
    s.kind = Signal::Kind::usage;
    s.progress = progress;
    s.fidelity = fidelity;
    s.updatedAt = updatedAt;
    s.usage = Signal::Usage{std::move(group), 300, resetsAt};
    return s;
}

// Groups of the given sizes, in order, named g0, g1, …
std::vector<Signal> groups(const std::vector<int>& sizes) {
    // Windows of one group are pushed one after another, so a group of n takes n + 1 lines, header
    // included.
    std::vector<Signal> out;
    for (std::size_t g = 0; g < sizes.size(); ++g) {
        for (int w = 0; w < sizes[g]; ++w) {
            out.push_back(usage("u" + std::to_string(g) + "-" + std::to_string(w), "g" + std::to_string(g), 0.1));
        }
    }
    return out;
}

std::vector<std::string> ids(const std::vector<UsageLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.id());
    return out;
}

}  // namespace

TEST(UsageLines, WindowsOfOneSignal) {
    // The update time is 999'996, which is cut to the minute 999'960, while the reset time passes
    // through unrounded.
    const auto lines = UsageBlockModel::lines(
        {usage("claude:5h", "Claude", 0.5, now + 600, Date(1'000'056 - 60), Signal::Fidelity::derived)}, now);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], UsageLine::header("Claude"));
    EXPECT_EQ(lines[0].id(), "group:Claude");
    const UsageWindow* w = lines[1].asWindow();
    ASSERT_TRUE(w);
    EXPECT_EQ(*w, (UsageWindow{"claude:5h", "Claude", 300, 50, now + 600, Signal::Fidelity::derived, Date(999'960)}));
    EXPECT_EQ(lines[1].id(), "claude:5h");
    EXPECT_TRUE(w->isApproximate());
}

TEST(UsageLines, PercentRoundingAndWhatIsSkipped) {
    struct Case {
        std::optional<double> progress;
        std::optional<std::int64_t> percent;  // none: skipped
    };
    // Halves round away from zero: 0.005 is 0.5 % and gives 1, -0.005 gives -1, and 0.125 is 12.5
    // % and gives 13.
    const Case cases[] = {
        {0.5, 50},
        {1.234, 123},
        {0.005, 1},
        {0.00499, 0},
        {-0.005, -1},
        {0.125, 13},
        {std::nullopt, std::nullopt},
        {21'474'836.46, 2'147'483'646},
        {21'474'836.47, std::nullopt},  // 2147483647 and beyond
        {-21'474'836.47, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto lines = UsageBlockModel::lines({usage("u", "Claude", c.progress)}, now);
        // A skipped signal must leave no header either, hence no lines at all.
        if (!c.percent) {
            EXPECT_TRUE(lines.empty()) << c.progress.value_or(-1);
            continue;
        }
        // Stops before `lines[1]` could be read out of range. Dereferencing the progress is fine
        // here, as each case with a percentage has one.
        ASSERT_EQ(lines.size(), 2u) << *c.progress;
        EXPECT_EQ(lines[1].asWindow()->percent, *c.percent) << *c.progress;
    }
    // A signal without a usage part is not a window.
    Signal bare = usage("u", "Claude", 0.5);
    bare.usage.reset();
    EXPECT_TRUE(UsageBlockModel::lines({bare}, now).empty());
}

TEST(UsageLines, ObservedAtIsTheWholeMinute) {
    // 12:34:56 gives 12:34:00.
    const Date at(45'296);
    // The reset at 90'000 lies well past the given time, so only the rounding of the update time
    // is tested.
    const auto lines = UsageBlockModel::lines({usage("u", "Claude", 0.5, Date(90'000), at)}, Date(45'300));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].asWindow()->observedAt, Date(45'240));
}

TEST(UsageLines, ResetWindowsAreDroppedWithTheirHeaders) {
    // A window whose reset time is now is gone; a group left empty has no header.
    EXPECT_TRUE(UsageBlockModel::lines({usage("u", "Claude", 0.5, now)}, now).empty());
    // The boundary is exact: a reset at `now` is dropped, one a second later is kept.
    EXPECT_EQ(ids(UsageBlockModel::lines({usage("a", "Claude", 0.5, now), usage("b", "Codex", 0.5, now + 1)}, now)),
              (std::vector<std::string>{"group:Codex", "b"}));
}

TEST(UsageLines, OnlyNeighboursShareAHeader) {
    const auto lines = UsageBlockModel::lines(
        {usage("a", "Claude", 0.1), usage("b", "Claude", 0.2), usage("c", "Codex", 0.3), usage("d", "Claude", 0.4)},
        now);
    EXPECT_EQ(ids(lines),
              (std::vector<std::string>{"group:Claude", "a", "b", "group:Codex", "c", "group:Claude", "d"}));
}

TEST(UsageLines, WholeGroupsWithinNineLines) {
    struct Case {
        std::vector<int> sizes;
        std::size_t lines;
    };
    // In the third case the groups need 4, 3, 3 and 2 lines. After 4 + 3 = 7 the third would make
    // 10; the last would still fit at 9, but is not tried.
    const Case cases[] = {
        {{2, 2, 2}, 9},     // 3 + 3 + 3
        {{3, 2, 2}, 7},     // the third would make 10
        {{3, 2, 2, 1}, 7},  // the first group that does not fit ends the list
        {{9}, 0},           // 10 lines: nothing at all
        {{8}, 9},          {{}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UsageBlockModel::lines(groups(c.sizes), now).size(), c.lines) << ::testing::PrintToString(c.sizes);
    }
}

TEST(UsageLines, TheModelReportsOnlyChanges) {
    UsageBlockModel model;
    EXPECT_TRUE(model.lines().empty());
    EXPECT_FALSE(model.update({}, now));
    const std::vector<Signal> signals{usage("a", "Claude", 0.5, now + 7'200, now + 5)};
    EXPECT_TRUE(model.update(signals, now + 10));
    EXPECT_EQ(model.lines().size(), 2u);
    // The same signals with a time stamp refreshed within the minute: nothing to publish.
    auto later = signals;
    // Offsets 5 and 15 are both cut to 999'960, so the window compares equal although the clock
    // passed to `update` has entered the next minute.
    later[0].updatedAt = now + 15;
    EXPECT_FALSE(model.update(later, now + 55));
    later[0].progress = 0.6;
    EXPECT_TRUE(model.update(later, now + 55));
    EXPECT_EQ(model.lines()[1].asWindow()->percent, 60);
    // Past the reset the window goes at the next update.
    EXPECT_TRUE(model.update(later, now + 7'200));
    EXPECT_TRUE(model.lines().empty());
}
