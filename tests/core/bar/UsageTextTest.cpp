/*
 * Pins the exact English wording for durations, ages, percentages and the samples used for sizing,
 * with the English catalog and the language code "en" passed to each call. The expected strings
 * are whole, so a change of wording, rounding or spacing fails here. A negative, NaN or infinite
 * duration must read as zero minutes, while a huge finite one stops at 999999 days.
 */
#include "core/bar/UsageText.h"

#include "support/EnglishCatalog.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace pirok;
using pirok::testing::englishCatalog;

namespace {

// NaN compares false with every number, so a check such as `seconds < 0` alone does not catch it.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(UsageText, CompactDurations) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Units are cut, not rounded, and a smaller unit that comes to zero is left out. 3'659 is one
    // hour and 59 seconds, hence "1h"; 89'999 is one day and 59 minutes, but with no whole hour it
    // stays "1d".
    const Case cases[] = {
        {-1, "0m"},
        {notANumber, "0m"},
        {-0.0, "0m"},
        {inf, "0m"},
        {-inf, "0m"},
        {0, "0m"},
        {59, "0m"},
        {90, "1m"},
        {3'599, "59m"},
        {3'600, "1h"},
        {3'659, "1h"},
        {3'660, "1h 1m"},
        {5'400, "1h 30m"},
        {86'399, "23h 59m"},
        {86'400, "1d"},
        {89'999, "1d"},
        {90'000, "1d 1h"},
        {1e300, "999999d"},
        {std::numeric_limits<double>::max(), "999999d"},
    };
    for (const auto& c : cases) EXPECT_EQ(UsageText::compact(c.seconds, englishCatalog(), "en"), c.text) << c.seconds;
}

TEST(UsageText, HowLongAgoInOneUnit) {
    struct Case {
        double seconds;
        const char* text;
    };
    // The largest unit stands alone: 5'400 is 1h 30m as a duration, but "1h ago" as an age.
    const Case cases[] = {
        {5'400, "1h ago"}, {90'000, "1d ago"}, {59, "0m ago"},         {120, "2m ago"},  {notANumber, "0m ago"},
        {-30, "0m ago"},   {inf, "0m ago"},    {1e300, "999999d ago"}, {-0.0, "0m ago"},
    };
    for (const auto& c : cases) EXPECT_EQ(UsageText::ago(c.seconds, englishCatalog(), "en"), c.text) << c.seconds;
}

TEST(UsageText, Percentages) {
    const auto& en = englishCatalog();
    EXPECT_EQ(UsageText::percent(42, false, en, "en"), "42%");
    EXPECT_EQ(UsageText::percent(42, true, en, "en"), "~42%");
    EXPECT_EQ(UsageText::percent(0, false, en, "en"), "0%");
    EXPECT_EQ(UsageText::percent(-3, false, en, "en"), "-3%");
    EXPECT_EQ(UsageText::percent(123, false, en, "en"), "123%");
    // Percentages are not held to 0..100; this one is just below the largest 32-bit int.
    EXPECT_EQ(UsageText::percent(2147483646, false, en, "en"), "2147483646%");
    EXPECT_EQ(UsageText::widestPercent(en, "en"), "~100%");
}

TEST(UsageText, WidestTailsForSizing) {
    // The order of the list is compared too.
    EXPECT_EQ(UsageText::widestTails(englishCatalog(), "en"),
              (std::vector<std::string>{"in 00m", "in 00h", "in 00d", "in 00h 00m", "in 00d 00h", "00m ago", "00h ago",
                                        "00d ago"}));
}
