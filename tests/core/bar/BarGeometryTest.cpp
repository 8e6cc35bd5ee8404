#include "core/bar/BarGeometry.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace pirok;
using G = BarGeometry;

TEST(BarGeometry, ConstantsAndTheRelationsBetweenThem) {
    EXPECT_EQ(G::barWidth, 54);
    EXPECT_EQ(G::expandedBarWidth, 199);
    EXPECT_EQ(G::barCorner, 18);
    EXPECT_EQ(G::barFlare, 20);
    EXPECT_EQ(G::rowPitch, 30);
    EXPECT_EQ(G::visibleRows, 7.5);
    EXPECT_EQ(G::listTop, 81);
    EXPECT_EQ(G::lineScroll, 10);
    EXPECT_EQ(G::detailCardWidth, 260);
    EXPECT_EQ(G::detailCardMaxHeight, 200);
    EXPECT_EQ(G::envelopeSize, (Size{485, 520}));
    EXPECT_EQ(G::refreshCoalescing, 0.1);
    EXPECT_EQ(G::shadowGutter, 18);
    // The first slot, and the first open row's indicator, start at 86.
    EXPECT_EQ(G::slotTop(0), 86);
    EXPECT_EQ(G::listTop + (G::rowPitch - G::indicatorSize) / 2, 86);
    // Four slots fill the anchor length.
    EXPECT_EQ(G::barLength(4), G::anchorLength);
}

// Every function over the counts a bar meets: 0–12 slots or rows, 0–9 usage lines.
TEST(BarGeometry, ValueTable) {
    const std::array<double, 13> barLength{102, 140, 170, 200, 230, 260, 290, 320, 350, 380, 410, 440, 470};
    const std::array<double, 13> listHeight{0, 30, 60, 90, 120, 150, 180, 210, 225, 225, 225, 225, 225};
    const std::array<double, 13> summaryTop{89, 119, 149, 179, 209, 239, 269, 299, 314, 314, 314, 314, 314};
    const std::array<double, 13> usageTop{78, 141, 171, 201, 231, 261, 291, 321, 336, 336, 336, 336, 336};
    const std::array<double, 13> maxScroll{0, 0, 0, 0, 0, 0, 0, 0, 15, 45, 75, 105, 135};
    const std::array<double, 10> usageHeight{0, 20, 34, 48, 62, 76, 90, 104, 118, 132};
    const double openLength[13][10] = {
        {102, 132, 146, 160, 174, 188, 202, 216, 230, 244},  // 0 rows
        {165, 195, 209, 223, 237, 251, 265, 279, 293, 307},  // 1 row
        {195, 225, 239, 253, 267, 281, 295, 309, 323, 337},
        {225, 255, 269, 283, 297, 311, 325, 339, 353, 367},
        {255, 285, 299, 313, 327, 341, 355, 369, 383, 397},
        {285, 315, 329, 343, 357, 371, 385, 399, 413, 427},
        {315, 345, 359, 373, 387, 401, 415, 429, 443, 457},
        {345, 375, 389, 403, 417, 431, 445, 459, 473, 487},  // 7 rows: the last without scrolling
        {360, 390, 404, 418, 432, 446, 460, 474, 488, 502},  // 8 rows and more: 7.5 rows shown
        {360, 390, 404, 418, 432, 446, 460, 474, 488, 502},
        {360, 390, 404, 418, 432, 446, 460, 474, 488, 502},
        {360, 390, 404, 418, 432, 446, 460, 474, 488, 502},
        {360, 390, 404, 418, 432, 446, 460, 474, 488, 502},
    };
    for (std::int64_t n = 0; n <= 12; ++n) {
        const auto i = static_cast<std::size_t>(n);
        EXPECT_EQ(G::barLength(n), barLength[i]) << n;
        EXPECT_EQ(G::slotTop(n), 86 + 30 * n) << n;
        EXPECT_EQ(G::listHeight(n), listHeight[i]) << n;
        EXPECT_EQ(G::summaryTop(n), summaryTop[i]) << n;
        EXPECT_EQ(G::usageTop(n), usageTop[i]) << n;
        EXPECT_EQ(G::maxScrollOffset(n), maxScroll[i]) << n;
        for (std::int64_t k = 0; k <= 9; ++k) {
            EXPECT_EQ(G::openLength(n, k), openLength[i][k]) << n << " rows, " << k << " lines";
        }
    }
    for (std::int64_t k = 0; k <= 9; ++k) EXPECT_EQ(G::usageHeight(k), usageHeight[static_cast<std::size_t>(k)]) << k;
    // Every open bar fits the panel.
    EXPECT_LE(G::openLength(12, 9), G::envelopeSize.height);
}

TEST(BarGeometry, NegativeAndHugeCountsAreAccepted) {
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    for (std::int64_t n : {std::int64_t{-1}, std::int64_t{-1000}, lowest}) {
        EXPECT_EQ(G::barLength(n), 102) << n;
        EXPECT_EQ(G::listHeight(n), 0) << n;
        EXPECT_EQ(G::summaryTop(n), 89) << n;
        EXPECT_EQ(G::usageTop(n), 78) << n;
        EXPECT_EQ(G::usageHeight(n), 0) << n;
        EXPECT_EQ(G::openLength(n, 0), 102) << n;
        EXPECT_EQ(G::openLength(n, n), 102) << n;
        EXPECT_EQ(G::openLength(0, n), 102) << n;
        EXPECT_EQ(G::maxScrollOffset(n), 0) << n;
        EXPECT_FALSE(G::isRowVisible(0, n, 0)) << n;
    }
    // With no rows the usage block starts right under the mascot, not below an empty list.
    EXPECT_EQ(G::openLength(0, 2), 146);
    EXPECT_EQ(G::openLength(-3, 2), 146);
    // No overflow: the results stay finite and ordered.
    EXPECT_TRUE(std::isfinite(G::barLength(highest)));
    EXPECT_EQ(G::listHeight(highest), 225);
    EXPECT_GT(G::maxScrollOffset(highest), 0);
    EXPECT_TRUE(std::isfinite(G::openLength(highest, highest)));
}

TEST(BarGeometry, RevealingARow) {
    struct Case {
        std::int64_t row, rows;
        double from, expected;
    };
    const Case cases[] = {
        {7, 8, 0, 15},   // the half-shown eighth row scrolls into view
        {0, 8, 15, 0},   // a row above the view scrolls up to the top
        {3, 8, 15, 15},  // already in view: the offset stays
        {9, 10, 0, 75},  // the last row: the greatest offset
        {5, 10, 75, 75},
        {2, 10, 75, 60},  // above the view
        {6, 7, 0, 0},     // 7 rows never scroll
        {20, 10, 0, 75},  // beyond the list: no further than the greatest offset
        {-4, 10, 40, 0},  // before the list: not below 0
        {3, -1, 10, 0},   // no list at all
        {0, 8, -30, 0},   // a negative offset is brought back to 0
        {0, 8, 1e9, 0},
        {7, 8, std::numeric_limits<double>::quiet_NaN(), 15},
        {0, 8, std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(G::offset(c.row, c.rows, c.from), c.expected) << c.row << " of " << c.rows << " from " << c.from;
    }
}

TEST(BarGeometry, RowVisibilityHasHalfAPointOfTolerance) {
    EXPECT_FALSE(G::isRowVisible(7, 8, 0));
    EXPECT_TRUE(G::isRowVisible(7, 8, 15));
    EXPECT_TRUE(G::isRowVisible(0, 8, 0));
    EXPECT_TRUE(G::isRowVisible(7, 8, 9.5));  // at the bottom, half a point beyond
    EXPECT_FALSE(G::isRowVisible(7, 8, 9.4));
    EXPECT_TRUE(G::isRowVisible(0, 8, 5.5));  // at the top, half a point beyond
    EXPECT_FALSE(G::isRowVisible(0, 8, 5.6));
    EXPECT_FALSE(G::isRowVisible(-1, 8, 0));
    EXPECT_FALSE(G::isRowVisible(8, 8, 15));
    // A row beyond the list is never visible, even where the offset would show its place.
    EXPECT_FALSE(G::isRowVisible(3, 3, 30));
    EXPECT_TRUE(G::isRowVisible(2, 3, 30));
    for (std::int64_t r = 0; r <= 7; ++r) {
        for (std::int64_t i = 0; i < r; ++i) EXPECT_TRUE(G::isRowVisible(i, r, 0)) << i << " of " << r;
    }
    // Whatever row is revealed becomes visible.
    for (std::int64_t rows = 1; rows <= 12; ++rows) {
        for (std::int64_t i = 0; i < rows; ++i) {
            for (double from : {0.0, 15.0, 75.0, 135.0}) {
                EXPECT_TRUE(G::isRowVisible(i, rows, G::offset(i, rows, from)))
                    << i << " of " << rows << " from " << from;
            }
        }
    }
}
