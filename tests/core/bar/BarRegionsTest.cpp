#include "core/bar/BarRegions.h"
#include "core/bar/PointerRelay.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace pirok {
inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << " x " << r.size.height << ")";
}
}  // namespace pirok

using namespace pirok;

namespace {

constexpr Rect bounds{{0, 0}, {485, 520}};

BarRegionLayout layout(BarEdge edge, std::optional<double> width = std::nullopt,
                       std::optional<double> length = std::nullopt, double inset = 18) {
    BarRegionLayout l;
    l.edge = edge;
    l.trackingInset = inset;
    l.visibleWidth = width;
    l.visibleLength = length;
    return l;
}

// What the handler heard, as short words.
struct Heard {
    std::vector<std::string> events;
    void attach(PointerRelay& relay) {
        relay.handler = [this](const BarPointer::Event& e) {
            if (const auto* m = std::get_if<BarPointer::Moved>(&e)) {
                events.push_back("moved " + std::to_string(int(m->location.x)) + "," +
                                 std::to_string(int(m->location.y)));
            } else if (std::holds_alternative<BarPointer::Entered>(e)) {
                events.push_back("entered");
            } else {
                events.push_back("exited");
            }
        };
    }
    std::vector<std::string> take() { return std::exchange(events, {}); }
};

using Words = std::vector<std::string>;

}  // namespace

TEST(BarRegions, BodyRectangle) {
    const std::tuple<const char*, BarRegionLayout, Rect, Rect> cases[] = {
        // No visible width: the view without the inset strip away from the screen edge.
        {"right", layout(BarEdge::right), bounds, {{18, 0}, {467, 520}}},
        {"left", layout(BarEdge::left), bounds, {{0, 0}, {467, 520}}},
        {"top", layout(BarEdge::top), bounds, {{0, 0}, {485, 502}}},
        {"bottom", layout(BarEdge::bottom), bounds, {{0, 18}, {485, 502}}},
        {"inset wider than the view", layout(BarEdge::right, {}, {}, 600), bounds, {{600, 0}, {0, 520}}},
        {"inset taller than the view", layout(BarEdge::bottom, {}, {}, 600), bounds, {{0, 600}, {485, 0}}},
        // A visible width: a strip that wide against the screen edge, the whole height.
        {"closed right", layout(BarEdge::right, 54), bounds, {{431, 0}, {54, 520}}},
        {"closed left", layout(BarEdge::left, 54), bounds, {{0, 0}, {54, 520}}},
        // A visible length: the strip hangs from the view's top.
        {"closed right, 102 long", layout(BarEdge::right, 54, 102), bounds, {{431, 0}, {54, 102}}},
        {"open left", layout(BarEdge::left, 110, 165), bounds, {{0, 0}, {110, 165}}},
        {"length only", layout(BarEdge::right, {}, 102), bounds, {{18, 0}, {467, 102}}},
        {"too long", layout(BarEdge::right, 54, 900), bounds, {{431, 0}, {54, 520}}},
        {"negative length", layout(BarEdge::left, 54, -5), bounds, {{0, 0}, {54, 0}}},
        // Top and bottom bars ignore the visible width and length.
        {"top with sizes", layout(BarEdge::top, 54, 102), bounds, {{0, 0}, {485, 502}}},
        {"bottom with sizes", layout(BarEdge::bottom, 54, 102), bounds, {{0, 18}, {485, 502}}},
        // Bounds away from the origin keep their place.
        {"moved bounds", layout(BarEdge::right, 54, 102), {{10, 20}, {485, 520}}, {{441, 20}, {54, 102}}},
    };
    for (const auto& [name, l, b, expected] : cases) EXPECT_EQ(l.bodyRect(b), expected) << name;
}

TEST(BarRegions, BodyThenCard) {
    auto l = layout(BarEdge::right, 110, 165);
    ASSERT_EQ(l.regions(bounds).size(), 1u);
    l.cardRect = Rect{{107, 70}, {268, 120}};
    const auto regions = l.regions(bounds);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0], (std::pair{BarRegion::body, Rect{{375, 0}, {110, 165}}}));
    EXPECT_EQ(regions[1], (std::pair{BarRegion::card, Rect{{107, 70}, {268, 120}}}));
}

TEST(BarRegions, RegionsOfAPoint) {
    // The open right bar and its card, whose region reaches the bar.
    const std::vector<std::pair<BarRegion, Rect>> regions{{BarRegion::body, {{375, 0}, {110, 165}}},
                                                          {BarRegion::card, {{107, 70}, {268, 120}}}};
    using S = std::set<BarRegion>;
    const std::tuple<Point, S> cases[] = {
        {{400, 10}, {BarRegion::body}},
        {{375, 0}, {BarRegion::body}},        // the top-left corner belongs to the body
        {{484.9, 164.9}, {BarRegion::body}},  // the far corner too, its sides not
        {{485, 100}, {}},
        {{400, 165}, {}},
        {{374.9, 100}, {BarRegion::card}},  // where the two touch, each keeps its side
        {{375, 100}, {BarRegion::body}},
        {{107, 70}, {BarRegion::card}},
        {{200, 190}, {}},
        {{50, 100}, {}},  // the transparent envelope
    };
    for (const auto& [p, expected] : cases) EXPECT_EQ(regionsAt(regions, p), expected) << p.x << "," << p.y;
}

TEST(BarRegions, RegionTags) {
    EXPECT_EQ(regionOf("card"), BarRegion::card);
    EXPECT_EQ(regionOf("body"), BarRegion::body);
    EXPECT_EQ(regionOf("Card"), BarRegion::body);
    EXPECT_EQ(regionOf(""), BarRegion::body);
    EXPECT_EQ(regionOf(std::nullopt), BarRegion::body);
    EXPECT_EQ(fromRaw<BarRegion>("card"), BarRegion::card);
    EXPECT_EQ(fromRaw<BarRegion>("cards"), std::nullopt);
}

TEST(BarRegions, CardRegionReachesTowardsTheBar) {
    const Rect frame{{107, 70}, {260, 120}};
    EXPECT_EQ(cardRegion(frame, true, BarEdge::right), (Rect{{107, 70}, {268, 120}}));
    EXPECT_EQ(cardRegion(frame, true, BarEdge::top), (Rect{{107, 70}, {268, 120}}));
    EXPECT_EQ(cardRegion(Rect{{118, 70}, {260, 120}}, true, BarEdge::left), (Rect{{110, 70}, {268, 120}}));
    EXPECT_EQ(cardRegion(frame, false, BarEdge::right), std::nullopt);
    EXPECT_EQ(cardRegion(std::nullopt, true, BarEdge::right), std::nullopt);
}

TEST(BarRegions, CardFrameBesideTheOpenBar) {
    const Size card{260, 120};
    const std::tuple<BarEdge, int, double, Rect> cases[] = {
        // The first row's indicator at 86: the card's top 16 above it.
        {BarEdge::right, 0, 0, {{485 - 118 - 260, 70}, card}},
        {BarEdge::left, 0, 0, {{118, 70}, card}},
        {BarEdge::right, 2, 0, {{107, 130}, card}},
        // Scrolled: the indicator moves up with the list.
        {BarEdge::right, 2, 45, {{107, 85}, card}},
        // Never above the view's top, never lower than 176.
        {BarEdge::right, 0, 75, {{107, 0}, card}},
        {BarEdge::right, 4, 0, {{107, 176}, card}},  // indicator at 206
        {BarEdge::left, 7, 15, {{118, 176}, card}},
    };
    for (const auto& [edge, slot, offset, expected] : cases) {
        EXPECT_EQ(cardFrame(bounds, edge, 110, slot, offset, card), expected) << rawValue(edge) << " slot " << slot;
    }
    // The card stands the gap beyond the open bar: its region then touches the bar's.
    const auto region = cardRegion(cardFrame(bounds, BarEdge::right, 110, 0, 0, card), true, BarEdge::right);
    EXPECT_EQ(region->origin.x + region->size.width, 485 - 110);
}

TEST(PointerRelay, EnterCrossLeaveAndComeBack) {
    PointerRelay relay;
    Heard heard;
    heard.attach(relay);

    relay.track({BarRegion::body});
    relay.moved({1260, 300});
    EXPECT_EQ(heard.take(), (Words{"entered", "moved 1260,300"}));
    relay.track({BarRegion::body});
    EXPECT_EQ(heard.take(), Words{});

    // Onto the card and back: neither leaves nor comes again.
    relay.track({BarRegion::card});
    relay.moved({1100, 320});
    relay.track({BarRegion::body});
    EXPECT_EQ(heard.take(), Words{"moved 1100,320"});

    relay.track({});
    EXPECT_EQ(heard.take(), Words{"exited"});
    relay.track({});
    EXPECT_EQ(heard.take(), Words{});

    relay.track({BarRegion::card});
    EXPECT_EQ(heard.take(), Words{"entered"});
    EXPECT_EQ(relay.inside(), std::set{BarRegion::card});
}

TEST(PointerRelay, AreaEventsCountRegions) {
    PointerRelay relay;
    Heard heard;
    heard.attach(relay);
    relay.entered(BarRegion::body);
    relay.entered(BarRegion::card);
    relay.exited(BarRegion::body);
    EXPECT_EQ(heard.take(), Words{"entered"});
    relay.exited(BarRegion::card);
    EXPECT_EQ(heard.take(), Words{"exited"});
    // Leaving a region once more, or one never entered, is not a second exit.
    relay.exited(BarRegion::card);
    relay.exited(BarRegion::body);
    EXPECT_EQ(heard.take(), Words{});
    // Without a handler nothing is reported, but the regions are still counted.
    relay.handler = nullptr;
    relay.entered(BarRegion::body);
    relay.moved({1, 2});
    EXPECT_EQ(relay.inside(), std::set{BarRegion::body});
}

TEST(PointerRelay, RebuildsReportOnlyExits) {
    PointerRelay relay;
    Heard heard;
    heard.attach(relay);
    auto right = layout(BarEdge::right, 110, 165);
    right.cardRect = Rect{{107, 70}, {268, 120}};

    // A rebuild never reports entered, even with the pointer inside a new region.
    relay.rebuilt(right.regions(bounds), Point{400, 10});
    EXPECT_EQ(heard.take(), Words{});
    EXPECT_TRUE(relay.inside().empty());

    // Inside the open bar, over the open area outside the closed strip: closing it leaves.
    relay.track({BarRegion::body});
    heard.take();
    relay.rebuilt(layout(BarEdge::right, 54, 102).regions(bounds), Point{400, 10});
    EXPECT_EQ(heard.take(), Words{"exited"});

    // On the card when the card goes.
    relay.track({BarRegion::card});
    heard.take();
    right.cardRect.reset();
    relay.rebuilt(right.regions(bounds), Point{200, 100});
    EXPECT_EQ(heard.take(), Words{"exited"});

    // On the body while the card goes: still inside.
    relay.track({BarRegion::body, BarRegion::card});
    heard.take();
    relay.rebuilt(right.regions(bounds), Point{400, 100});
    EXPECT_EQ(heard.take(), Words{});
    EXPECT_EQ(relay.inside(), std::set{BarRegion::body});

    // Without a window every new region counts as holding the pointer.
    relay.rebuilt(right.regions(bounds), std::nullopt);
    EXPECT_EQ(relay.inside(), std::set{BarRegion::body});
    relay.rebuilt({}, std::nullopt);
    EXPECT_EQ(heard.take(), Words{"exited"});
}
