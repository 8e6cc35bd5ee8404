/*
 * Checks reading and writing of internet date-times as seconds since 1970, held in a double.
 * Reading is strict and gives nothing for text that departs from the format or names an impossible
 * date. Writing takes a style with the number of fraction digits and an offset in minutes, and
 * returns text for any value, even an infinite one. Whether a date fits the four-digit years is a
 * separate question that a caller asks through writable().
 */
#include "core/text/ISO8601.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace pirok;
using iso8601::Fraction;

// The offset is subtracted to reach UTC: 23:06:40+02:00 and 20:36:40-00:30 both mean 21:06:40Z.
// Days are checked against the month and the leap year, so 29 February passes in 2024 and fails in
// 2023.
TEST(ISO8601, ReadsInternetDateTimes) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T00:01:00Z", 60},
        {"2025-12-10T21:06:40Z", 1765400800},
        {"2025-12-10T21:06:40.250Z", 1765400800.25},
        {"2025-12-10t21:06:40z", 1765400800},
        {"2025-12-10T23:06:40+02:00", 1765400800},
        {"2025-12-10T20:36:40.5-00:30", 1765400800.5},
        {"2024-02-29T12:00:00Z", 1709208000},
        {"1969-12-31T23:59:59.75Z", -0.25},
        {"2016-12-31T23:59:60Z", 1483228800},  // a leap second counts as the next second
        {"2000-01-01T00:00:00.123456789Z", 946684800.123456789},
        // Not internet date-times.
        {"2025-12-10T21:06:40", std::nullopt},
        {"2025-12-10 21:06:40Z", std::nullopt},
        {"2025-12-10", std::nullopt},
        {"2025-12-10T21:06Z", std::nullopt},
        {"2025-12-10T21:06:40.Z", std::nullopt},
        {"2025-12-10T21:06:40+0200", std::nullopt},
        {"2025-12-10T21:06:40+02", std::nullopt},
        {"2025-12-10T21:06:40Z ", std::nullopt},
        {" 2025-12-10T21:06:40Z", std::nullopt},
        {"2025-13-10T21:06:40Z", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2025-04-31T00:00:00Z", std::nullopt},
        {"2025-12-10T24:00:00Z", std::nullopt},
        {"2025-12-10T21:60:00Z", std::nullopt},
        {"2025-12-10T21:06:61Z", std::nullopt},
        {"2025-12-10T21:06:40+24:00", std::nullopt},
        {"+2025-12-10T21:06:40Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto read = iso8601::read(c.text);
        // An assertion rather than an expectation, because the line below dereferences the
        // expected value and must not be reached when only one side has a value.
        ASSERT_EQ(read.has_value(), c.seconds.has_value()) << c.text;
        if (read) {
            // Near 1.77e9 neighbouring doubles lie about 2.4e-7 apart, so an exact comparison of
            // fractions would be too strict.
            EXPECT_NEAR(read->secondsSince1970, *c.seconds, 1e-6) << c.text;
        }
    }
}

TEST(ISO8601, FractionsCanBeRequiredOrForbidden) {
    EXPECT_TRUE(iso8601::read("2025-01-01T00:00:00.1Z", Fraction::required));
    EXPECT_FALSE(iso8601::read("2025-01-01T00:00:00Z", Fraction::required));
    EXPECT_TRUE(iso8601::read("2025-01-01T00:00:00Z", Fraction::forbidden));
    EXPECT_FALSE(iso8601::read("2025-01-01T00:00:00.1Z", Fraction::forbidden));
}

TEST(ISO8601, Writes) {
    struct Case {
        double seconds;
        iso8601::Style style;
        const char* text;
    };
    // Surplus digits are cut off, yet the double nearest to 1765400800.123 lies slightly below it,
    // at about .1229999, and must still be written as .123. Before 1970 the second is rounded
    // down, not toward zero: -0.25 is second -1 plus .75, hence 23:59:59.75.
    const Case cases[] = {
        {0, {}, "1970-01-01T00:00:00Z"},
        {1765400800.999, {}, "2025-12-10T21:06:40Z"},  // whole seconds are not rounded up
        {1765400800.123, {3, 0}, "2025-12-10T21:06:40.123Z"},
        {1765400800.5, {6, 0}, "2025-12-10T21:06:40.500000Z"},
        {1765400800, {0, 120}, "2025-12-10T23:06:40+02:00"},
        {1765400800, {0, -330}, "2025-12-10T15:36:40-05:30"},
        {-0.25, {2, 0}, "1969-12-31T23:59:59.75Z"},
        {951782400, {}, "2000-02-29T00:00:00Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iso8601::write(Date(c.seconds), c.style), c.text) << c.seconds;
        // What is written reads back to the written precision.
        const auto back = iso8601::read(c.text).value();
        // One second is the most that a style without fraction digits can lose; the first .999
        // case loses nearly all of it.
        EXPECT_LT(std::abs(back.secondsSince1970 - c.seconds), 1.0) << c.text;
    }
}

// The writer writes four-digit years; what lies beyond them is not writable, and readers of
// outside dates refuse it. The writer itself stays defined for any value.
TEST(ISO8601, WritableDatesAreTheFourDigitYears) {
    struct Case {
        double seconds;
        bool writable;
    };
    const Case cases[] = {
        {-62167219200.0, true},  // 0000-01-01T00:00:00Z
        {-62167219200.001, false},
        {253402300799.999, true},  // 9999-12-31T23:59:59.999Z
        {253402300800.0, false},   // 10000-01-01
        {1e300, false},
        {-1e300, false},
        {std::numeric_limits<double>::infinity(), false},
        {std::nan(""), false},
        {0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iso8601::writable(Date(c.seconds)), c.writable) << c.seconds;
        // Called for the unwritable values too, since infinity and NaN must also return normally.
        // Their text is not compared here.
        const std::string text = iso8601::write(Date(c.seconds));
        if (c.writable) {
            EXPECT_LT(std::abs(iso8601::read(text)->secondsSince1970 - c.seconds), 1.0) << text;
        }
    }
    EXPECT_EQ(iso8601::write(Date(-62167219200.0)), "0000-01-01T00:00:00Z");
    // Values out of range are held at the nearest end of the four-digit years.
    EXPECT_EQ(iso8601::write(Date(1e300)), "9999-12-31T23:59:59Z");
    EXPECT_EQ(iso8601::write(Date(-1e300)), "0000-01-01T00:00:00Z");
    // The offset would carry the local time to 01:59:59 in year 10000, so the limit has to apply
    // after the offset is added, not only to the UTC value.
    EXPECT_EQ(iso8601::write(Date(253402300799.0), {0, 120}), "9999-12-31T23:59:59+02:00");
}
