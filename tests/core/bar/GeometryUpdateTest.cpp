/*
 * Feeds row counts, usage lines and width needs to GeometryUpdate::apply, which writes the derived
 * lengths and open width to a BarState and clamps a ListScroll. The state announces writes through
 * onPublish, so the recorded list shows both what was written and in which order. Several tests
 * call apply twice on one fixture, because the second result depends on what the first left
 * behind.
 */
#include "core/bar/GeometryUpdate.h"

#include "core/bar/BarGeometry.h"

#include <gtest/gtest.h>

#include <vector>

using namespace pirok;

namespace {

// The callback captures this, so a fixture must stay where it was built: a copy would still record
// into the first one's list.
struct Fixture {
    Fixture() {
        state.onPublish = [this](BarState::Value v) { published.push_back(v); };
    }
    BarState state;
    ListScroll scroll;
    std::vector<BarState::Value> published;
};

using V = BarState::Value;

TEST(GeometryUpdate, WritesTheLengthsInOrderThenTheOpenWidth) {
    Fixture f;
    // Three rows, three closed slots, two usage lines, and width needs of 150 and 120, of which
    // the wider is stored.
    const auto outcome = GeometryUpdate::apply(f.state, f.scroll, {3, 3, 2, 150, 120});
    EXPECT_EQ(f.published, (std::vector<V>{V::usageTop, V::length, V::openLength, V::openWidth}));
    EXPECT_EQ(f.state.usageTop(), BarGeometry::usageTop(3));
    EXPECT_EQ(f.state.length(), BarGeometry::barLength(3));
    EXPECT_EQ(f.state.openLength(), BarGeometry::openLength(3, 2));
    EXPECT_EQ(f.state.openWidth(), 150);
    EXPECT_EQ(outcome, (GeometryUpdate::Outcome{true, true, false}));
}

TEST(GeometryUpdate, TheOpenWidthIsTheWiderNeedCappedAt199) {
    EXPECT_EQ(GeometryUpdate::openWidth(110, 0), 110);
    EXPECT_EQ(GeometryUpdate::openWidth(120, 164), 164);
    EXPECT_EQ(GeometryUpdate::openWidth(199, 230), 199);
    EXPECT_EQ(GeometryUpdate::openWidth(260, 0), 199);
}

TEST(GeometryUpdate, SmallMovesPublishNothing) {
    Fixture f;
    GeometryUpdate::apply(f.state, f.scroll, {3, 3, 2, 150, 0});
    f.published.clear();
    // The same content, and an open width within half a point: nothing is written.
    const auto outcome = GeometryUpdate::apply(f.state, f.scroll, {3, 3, 2, 150.5, 0});
    // A difference of exactly 0.5 still counts as small, and the stored width stays 150 instead of
    // creeping to 150.5.
    EXPECT_TRUE(f.published.empty());
    EXPECT_EQ(outcome, GeometryUpdate::Outcome{});
    EXPECT_EQ(f.state.openWidth(), 150);
    // Only the usage lines grew: the open length moves, the closed one does not.
    const auto grown = GeometryUpdate::apply(f.state, f.scroll, {3, 3, 4, 150, 0});
    EXPECT_EQ(f.published, (std::vector<V>{V::openLength}));
    // The flag covers both lengths, so the open length alone is enough to set it.
    EXPECT_TRUE(grown.lengthWritten);
    EXPECT_FALSE(grown.openWidthWritten);
}

TEST(GeometryUpdate, WidthsNotMeasuredLeaveTheOpenWidth) {
    Fixture f;
    GeometryUpdate::apply(f.state, f.scroll, {3, 3, 0, 150, 0});
    f.published.clear();
    GeometryUpdate::Content content{5, 4, 1, 0, 0};
    // Both widths are 0 here; the flag keeps them from being taken as a real need that replaces
    // the 150.
    content.widthsMeasured = false;
    const auto outcome = GeometryUpdate::apply(f.state, f.scroll, content);
    EXPECT_EQ(f.published, (std::vector<V>{V::usageTop, V::length, V::openLength}));
    EXPECT_EQ(f.state.openWidth(), 150);
    EXPECT_EQ(outcome, (GeometryUpdate::Outcome{true, false, false}));
}

TEST(GeometryUpdate, TheScrollOffsetIsClampedToTheShorterList) {
    Fixture f;
    GeometryUpdate::apply(f.state, f.scroll, {20, 4, 0, 110, 0});
    // Scrolls to the end of twenty rows. set returns true only for a change, so this also proves
    // there is an offset for the shorter list to cut.
    ASSERT_TRUE(f.scroll.set(BarGeometry::maxScrollOffset(20), BarGeometry::maxScrollOffset(20)));
    const auto outcome = GeometryUpdate::apply(f.state, f.scroll, {10, 4, 0, 110, 0});
    EXPECT_TRUE(outcome.scrollChanged);
    EXPECT_EQ(f.scroll.offset(), BarGeometry::maxScrollOffset(10));
    // The closed bar keeps its four slots: only the open length moved.
    EXPECT_EQ(f.state.length(), BarGeometry::barLength(4));
    // Three rows need no scrolling, so the offset left from ten rows drops to 0, and that is
    // reported as a change.
    const auto none = GeometryUpdate::apply(f.state, f.scroll, {3, 3, 0, 110, 0});
    EXPECT_EQ(f.scroll.offset(), 0);
    EXPECT_TRUE(none.scrollChanged);
}

}  // namespace
