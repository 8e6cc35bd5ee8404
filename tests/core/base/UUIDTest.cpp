/*
 * Draws 2000 random UUIDs and checks their form, their fixed digits, that none repeats and that
 * the other digits vary.
 */
#include "core/base/UUID.h"

#include <gtest/gtest.h>

#include <set>

using namespace pirok;

TEST(UUID, FreshOnesAreCanonicalRandomAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const auto made = uuid::random();
        ASSERT_TRUE(made);
        EXPECT_EQ(uuid::canonical(*made), *made);
        EXPECT_EQ((*made)[14], '4') << *made;                                                    // version 4
        EXPECT_NE(std::string_view("89AB").find((*made)[19]), std::string_view::npos) << *made;  // variant
        seen.insert(*made);
    }
    EXPECT_EQ(seen.size(), 2000u);
    // Every digit position that is random takes more than one value.
    for (std::size_t i = 0; i < 36; ++i) {
        // Skips the four hyphens and the version digit. Position 19 stays in: its four possible
        // variant digits just satisfy "more than 3".
        if (i == 8 || i == 13 || i == 18 || i == 23 || i == 14) continue;
        std::set<char> digits;
        for (const auto& u : seen) digits.insert(u[i]);
        EXPECT_GT(digits.size(), 3u) << "position " << i;
    }
}
