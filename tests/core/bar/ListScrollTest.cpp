/*
 * Checks that ListScroll::set clamps an offset to 0…max and returns whether the stored offset
 * changed.
 */
#include "core/bar/ListScroll.h"

#include <gtest/gtest.h>

#include <limits>

using namespace pirok;

TEST(ListScroll, KeepsTheOffsetWithinTheList) {
    constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value, max, expected;
    };
    // A negative maximum counts as 0, and not-a-number on either side gives 0, since it would slip
    // through plain comparisons.
    const Case cases[] = {
        {-5, 100, 0},         {120, 100, 100},     {30, -10, 0},    {30, 100, 30},  {100, 100, 100},
        {notANumber, 100, 0}, {30, notANumber, 0}, {inf, 100, 100}, {-inf, 100, 0},
    };
    for (const auto& c : cases) {
        ListScroll scroll;
        // Starting from 50 means an expected 0 must come from the second call, not from the
        // initial value.
        scroll.set(50, 50);
        scroll.set(c.value, c.max);
        EXPECT_EQ(scroll.offset(), c.expected) << c.value << " within " << c.max;
    }
}

TEST(ListScroll, ReportsOnlyARealChange) {
    ListScroll scroll;
    EXPECT_EQ(scroll.offset(), 0);
    EXPECT_FALSE(scroll.set(-5, 100));  // clamps to the 0 it already has
    EXPECT_TRUE(scroll.set(30, 100));
    EXPECT_FALSE(scroll.set(30, 100));
    // The maximum fell from 100 to 45, but 30 still fits; a new maximum alone is no change.
    EXPECT_FALSE(scroll.set(30, 45));
    EXPECT_TRUE(scroll.set(30, 15));  // the list got shorter
    EXPECT_EQ(scroll.offset(), 15);
    EXPECT_FALSE(scroll.set(200, 15));
}
