#include "core/usage/UsageBlock.h"

#include "core/bar/SessionIndicator.h"
#include "support/EnglishCatalog.h"
#include "support/FixedTextMeasure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pirok;
using pirok::testing::englishCatalog;
using pirok::testing::fixedTextMeasure;

namespace {

const Date now(1'000'020);

UsageWindow window(std::int64_t percent, std::int64_t minutes = 300, Date observedAt = Date(1'000'020),
                   Date resetsAt = Date(1'000'020 + 9'000), Signal::Fidelity fidelity = Signal::Fidelity::official) {
    return {"w" + std::to_string(minutes), "Claude", minutes, percent, resetsAt, fidelity, observedAt};
}

UsageBlock::Row row(const UsageWindow& w, Date at = now) { return UsageBlock::row(w, at, englishCatalog(), "en"); }

double minWidth(const std::vector<UsageLine>& lines) {
    return UsageBlock::minWidth(lines, englishCatalog(), "en", fixedTextMeasure());
}

}  // namespace

TEST(UsageBlock, RowsFreshHotAndStale) {
    const auto fresh = row(window(42));
    EXPECT_EQ(fresh.tone, UsageBlock::Tone::fresh);
    EXPECT_EQ(fresh.label, "5h");
    EXPECT_EQ(fresh.percent, "42%");
    EXPECT_EQ(fresh.tail, "in 2h 30m");
    // Observed ten minutes ago, the same window still resets 2 h 30 m from now.
    EXPECT_EQ(row(window(42, 300, now - 600)).tail, "in 2h 30m");
    EXPECT_DOUBLE_EQ(fresh.fraction, 0.42);
    EXPECT_EQ(fresh.meterFill, UsageBlock::fill);
    EXPECT_EQ(fresh.percentColour, UsageBlock::percentColour);
    EXPECT_EQ(fresh.tailColour, UsageBlock::tailColour);

    // Hot from 80 % on, in meter and percentage.
    const auto hot = row(window(80, 10'080));
    EXPECT_EQ(hot.tone, UsageBlock::Tone::hot);
    EXPECT_EQ(hot.label, "7d");
    EXPECT_EQ(hot.meterFill, SessionIndicator::amber);
    EXPECT_EQ(hot.percentColour, SessionIndicator::amber);
    EXPECT_EQ(hot.tailColour, UsageBlock::tailColour);
    EXPECT_EQ(row(window(79)).tone, UsageBlock::Tone::fresh);
    EXPECT_EQ(row(window(130)).tone, UsageBlock::Tone::hot);

    // Observed 3601 seconds ago: stale, dimmed, "… ago"; 3600 seconds: still fresh.
    const auto stale = row(window(95, 300, now - 3'601));
    EXPECT_EQ(stale.tone, UsageBlock::Tone::stale);  // never hot
    EXPECT_EQ(stale.tail, "1h ago");
    EXPECT_EQ(stale.meterFill, UsageBlock::staleFill);
    EXPECT_EQ(stale.percentColour, UsageBlock::staleText);
    EXPECT_EQ(stale.tailColour, UsageBlock::staleText);
    EXPECT_EQ(row(window(95, 300, now - 3'600)).tone, UsageBlock::Tone::hot);

    // A reset time passed since the last update: stale until the next refresh drops it.
    const auto passed = row(window(50, 300, now - 60, now - 1));
    EXPECT_EQ(passed.tone, UsageBlock::Tone::stale);
    EXPECT_EQ(passed.tail, "1m ago");
    EXPECT_EQ(row(window(50, 300, now - 60, now)).tone, UsageBlock::Tone::stale);

    // Anything but official is approximate.
    EXPECT_EQ(row(window(7, 300, now, now + 60, Signal::Fidelity::manual)).percent, "~7%");
}

TEST(UsageBlock, MeterFill) {
    EXPECT_EQ(UsageBlock::meterFillWidth(0, 30), 0);  // only the track
    EXPECT_EQ(UsageBlock::meterFillWidth(-0.2, 30), 0);
    EXPECT_EQ(UsageBlock::meterFillWidth(0.01, 30), 3);  // at least 3
    EXPECT_EQ(UsageBlock::meterFillWidth(0.5, 30), 15);
    EXPECT_EQ(UsageBlock::meterFillWidth(1, 30), 30);
    EXPECT_EQ(UsageBlock::meterFillWidth(1.3, 30), 30);  // full, not beyond
    const UsageBlock::Columns c{10, 20, 30};
    EXPECT_EQ(UsageBlock::meterWidth(c, 150), 150 - 60 - 18);
    EXPECT_EQ(UsageBlock::meterWidth(c, 90), 24);
}

TEST(UsageBlock, PaddingTowardsTheScreenEdgeIs17) {
    EXPECT_EQ(UsageBlock::padding(BarEdge::left), (UsageBlock::Padding{17, 14}));
    EXPECT_EQ(UsageBlock::padding(BarEdge::right), (UsageBlock::Padding{14, 17}));
    EXPECT_EQ(UsageBlock::padding(BarEdge::top), (UsageBlock::Padding{14, 17}));
}

// The line font is 5 points a character, the header font 5 and 0.8 of kerning.
TEST(UsageBlock, ColumnsAndMinimumWidth) {
    const std::vector<UsageLine> lines{UsageLine::header("Claude"), UsageLine::window(window(10, 300)),
                                       UsageLine::window(window(10, 10'080 + 60))};
    const auto columns = UsageBlock::columns(lines, englishCatalog(), "en", fixedTextMeasure());
    // "7d 1h" is the widest label; "~100%"; the widest tail is "in 00d 00h".
    EXPECT_EQ(columns, (UsageBlock::Columns{25, 25, 50}));
    EXPECT_EQ(minWidth(lines), 25 + 25 + 50 + 24 + 18 + 31);
    EXPECT_EQ(minWidth({}), 0);
    // Without windows the label column is 0.
    EXPECT_EQ(UsageBlock::columns({UsageLine::header("X")}, englishCatalog(), "en", fixedTextMeasure()).label, 0);
    // A header wider than a row: its width (in capitals, kerned, rounded up) and 31.
    const std::string wide(30, 'm');
    EXPECT_EQ(minWidth({UsageLine::header(wide), UsageLine::window(window(1))}), std::ceil(30 * 5.8) + 31);
    EXPECT_EQ(UsageBlock::headerText({"Claude on box"}), "CLAUDE ON BOX");
}
