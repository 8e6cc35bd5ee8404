/*
 * Checks which writes to the bar's state take effect and which are announced. Each setter is
 * judged twice where it returns a bool: by that result and by the values recorded through
 * onPublish, in order. Edge installs and open writes publish even when nothing changes, geometry
 * needs a move of more than half a point, and selection, hover and slot need a different value.
 */
#include "core/bar/BarState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace pirok;
using V = BarState::Value;

namespace {

// The callback captures this, so a Watched must stay where it was built: a copy's callback would
// still fill the first object's list.
struct Watched {
    BarState state;
    std::vector<V> published;
    Watched() {
        state.onPublish = [this](V v) { published.push_back(v); };
    }
    // Empties the list as it returns it, so each check sees only what was published since the last
    // one.
    std::vector<V> take() { return std::exchange(published, {}); }
};

}  // namespace

// 102 and 78 are what BarGeometry gives for no rows and no usage lines.
TEST(BarState, StartsClosedOnTheRightWithTheEmptyBar) {
    const BarState s;
    EXPECT_EQ(s.edge(), BarEdge::right);
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(s.openWidth(), 110);
    EXPECT_EQ(s.length(), 102);
    EXPECT_EQ(s.openLength(), 102);
    EXPECT_EQ(s.usageTop(), 78);
    EXPECT_EQ(s.drawnLength(), 102);
    EXPECT_EQ(s.selected(), std::nullopt);
    EXPECT_EQ(s.hovered(), std::nullopt);
    EXPECT_EQ(s.selectedSlot(), std::nullopt);
}

TEST(BarState, DrawnLengthFollowsIsOpen) {
    Watched w;
    // Both lengths are written while closed, so opening and closing only switches which one is
    // read. They are BarGeometry's lengths for one row.
    w.state.setLength(140);
    w.state.setOpenLength(165);
    EXPECT_EQ(w.state.drawnLength(), 140);
    w.state.setOpen(true);
    EXPECT_EQ(w.state.drawnLength(), 165);
    w.state.setOpen(false);
    EXPECT_EQ(w.state.drawnLength(), 140);
}

TEST(BarState, EdgeAndOpenArePublishedOnEveryWrite) {
    Watched w;
    w.state.installEdge(BarEdge::right);
    w.state.installEdge(BarEdge::right);
    w.state.setOpen(false);
    w.state.setOpen(false);
    EXPECT_EQ(w.take(), (std::vector{V::edge, V::edge, V::isOpen, V::isOpen}));
    // Docking publishes only a new edge.
    EXPECT_FALSE(w.state.dockEdge(BarEdge::right));
    EXPECT_TRUE(w.state.dockEdge(BarEdge::left));
    EXPECT_FALSE(w.state.dockEdge(BarEdge::left));
    EXPECT_EQ(w.take(), std::vector{V::edge});
    EXPECT_EQ(w.state.edge(), BarEdge::left);
}

TEST(BarState, GeometryMovesOnlyByMoreThanHalfAPoint) {
    struct Case {
        const char* name;
        // Member pointers let one loop put the four setters through the same steps.
        bool (BarState::*write)(double);
        double (BarState::*read)() const;
        V value;
        double start;
    };
    const Case cases[] = {
        {"openWidth", &BarState::setOpenWidth, &BarState::openWidth, V::openWidth, 110},
        {"length", &BarState::setLength, &BarState::length, V::length, 102},
        {"openLength", &BarState::setOpenLength, &BarState::openLength, V::openLength, 102},
        {"usageTop", &BarState::setUsageTop, &BarState::usageTop, V::usageTop, 78},
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& c : cases) {
        Watched w;
        auto write = [&](double v) { return (w.state.*c.write)(v); };
        // The limit itself is refused: openWidth at 110 rejects 110.5 and takes 110.51.
        EXPECT_FALSE(write(c.start + 0.5)) << c.name;
        EXPECT_FALSE(write(c.start - 0.5)) << c.name;
        EXPECT_FALSE(write(std::nan(""))) << c.name;
        // Infinity is more than half a point away, so distance alone would let it in; it is
        // refused for not being finite.
        EXPECT_FALSE(write(inf)) << c.name;
        EXPECT_EQ((w.state.*c.read)(), c.start) << c.name;
        EXPECT_TRUE(write(c.start + 0.51)) << c.name;
        EXPECT_EQ((w.state.*c.read)(), c.start + 0.51) << c.name;
        // Compared with the value written last, not the first one.
        EXPECT_FALSE(write(c.start + 0.9)) << c.name;
        // For openWidth, 109.9 is 0.61 from the stored 110.51 and is taken, while 110.9 was only
        // 0.39 away.
        EXPECT_TRUE(write(c.start - 0.1)) << c.name;
        EXPECT_EQ(w.take(), (std::vector{c.value, c.value})) << c.name;
    }
}

TEST(BarState, SelectionHoverAndSlotOnlyWhenDifferent) {
    Watched w;
    EXPECT_FALSE(w.state.setSelected(std::nullopt));  // deselecting what is not selected
    EXPECT_TRUE(w.state.setSelected("claude:a"));
    EXPECT_FALSE(w.state.setSelected("claude:a"));
    EXPECT_TRUE(w.state.setSelected("claude:b"));
    EXPECT_TRUE(w.state.setHovered("claude:a"));
    EXPECT_FALSE(w.state.setHovered("claude:a"));
    // Slot 0 differs from no slot, so it counts as a change.
    EXPECT_TRUE(w.state.setSelectedSlot(0));
    EXPECT_FALSE(w.state.setSelectedSlot(0));
    EXPECT_TRUE(w.state.setSelectedSlot(std::nullopt));
    EXPECT_FALSE(w.state.setSelectedSlot(std::nullopt));
    EXPECT_TRUE(w.state.setHovered(std::nullopt));
    EXPECT_TRUE(w.state.setSelected(std::nullopt));
    EXPECT_EQ(w.take(), (std::vector{V::selected, V::selected, V::hovered, V::selectedSlot, V::selectedSlot, V::hovered,
                                     V::selected}));
    // An empty entity is a value, not the absence of one.
    EXPECT_TRUE(w.state.setSelected(""));
}
