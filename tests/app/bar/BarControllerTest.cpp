// The bar's control against a fake panel and a fake chat: opening and closing through the hover
// intent, selecting, keeping the selection in step, scrolling, docking, the card's regions, the
// go button, clicks, the wheel, the menu, file drags and the refresh's rows and geometry. Time
// moves only by hand.
#include "app/bar/BarController.h"

#include "app/bar/BarPanel.h"
#include "core/bar/BarGeometry.h"
#include "core/bar/SessionColumn.h"
#include "core/chat/ChatSession.h"
#include "support/EnglishCatalog.h"
#include "support/ManualScheduler.h"

#include <QMenu>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pirok::testing {
namespace {

// The control's clock and each update use this same instant, so ages stay fixed. Delays run on the
// scheduler instead, which tests advance separately.
constexpr Date now{1'780'000'000};

// Stands in for the window: it stores the geometry the control sets, keeps its handlers so that
// tests can call them like real events, and turns bar distances into points for either edge.
class FakePanel : public BarPanelInterface {
public:
    explicit FakePanel(Edge edge) : edge_(edge) {}
    Edge edge() const override { return edge_; }
    void setEdge(Edge edge) override {
        edge_ = edge;
        ++edgeChanges;
        ++repositions;
    }
    void reposition(QScreen*) override { ++repositions; }
    void orderFront() override {}
    // The exchange stores the new value and yields the old one, so the result is true only when
    // the state really changed.
    bool setExpanded(bool expanded) override { return std::exchange(expanded_, expanded) != expanded; }
    bool isExpanded() const override { return expanded_; }
    // The right-edge panel of a 1280 × 800 screen, its top at 140; on the left, at x 0.
    Rect frame() const override { return {{edge_ == Edge::left ? 0.0 : 1280.0 - 485, 140}, {485, 520}}; }
    Rect contentBounds() const override { return {{0, 0}, {485, 520}}; }
    bool setVisibleWidth(std::optional<double> width) override { return change(visibleWidth, width); }
    bool setVisibleLength(std::optional<double> length) override { return change(visibleLength, length); }
    bool setCardRect(std::optional<Rect> rect) override { return change(cardRect, rect); }
    void setOnPointer(PointerHandler handler) override { onPointer = std::move(handler); }
    void setOnClick(BarHostingView::ClickHandler handler) override { onClick = std::move(handler); }
    void setOnScroll(BarHostingView::ScrollHandler handler) override { onScroll = std::move(handler); }
    void setOnMenu(BarHostingView::MenuHandler handler) override { onMenu = std::move(handler); }
    void setOnDrag(BarHostingView::DragHandler handler) override { onDrag = std::move(handler); }

    // A point `x` in from the screen edge and `y` down from the bar's top, in the view and on
    // the screen.
    Point view(double x, double y) const { return {edge_ == Edge::left ? x : 485 - x, y}; }
    // On the right edge x counts leftwards from the screen's border: 30 gives 795 + 485 - 30 =
    // 1250. On the left edge the same 30 is simply 30, so one test can serve both sides.
    Point screen(double x, double y) const {
        const Rect f = frame();
        return {edge_ == Edge::left ? f.origin.x + x : f.origin.x + 485 - x, f.origin.y + y};
    }

    std::optional<double> visibleWidth, visibleLength;
    std::optional<Rect> cardRect;
    int rebuilds = 0, edgeChanges = 0, repositions = 0;
    PointerHandler onPointer;
    BarHostingView::ClickHandler onClick;
    BarHostingView::ScrollHandler onScroll;
    BarHostingView::MenuHandler onMenu;
    BarHostingView::DragHandler onDrag;

private:
    template <class T>
    bool change(std::optional<T>& field, const std::optional<T>& value) {
        // An equal value returns false and counts no rebuild. The three setters share this, which
        // lets the control tell a real change from a repeated one.
        if (field == value) return false;
        field = value;
        ++rebuilds;
        return true;
    }
    Edge edge_ = Edge::right;
    bool expanded_ = false;
};

// Opening and hiding also switch the flag that isChatOpen reports, so a second click on the mascot
// sees the result of the first. Tests may set the flag directly to start with a chat already
// shown.
class FakeChat : public ChatEntry {
public:
    bool isChatOpen() const override { return open; }
    void openChat(const std::optional<std::string>& chat, bool fresh) override {
        opened.push_back({chat, fresh});
        open = true;
    }
    void hideChat() override {
        ++hidden;
        open = false;
    }
    void attach(const std::vector<ChatFolder::Item>& items) override { attached.push_back(items); }

    struct Opening {
        std::optional<std::string> chat;
        bool fresh;
        bool operator==(const Opening&) const = default;
    };
    bool open = false;
    std::vector<Opening> opened;
    int hidden = 0;
    std::vector<std::vector<ChatFolder::Item>> attached;
};

class Sessions : public Provider, public Reloadable {
public:
    std::string id() const override { return "test"; }
    // Hands out a copy of the list, so a test can edit the signals freely; the bar notices only at
    // the next snapshot.
    std::vector<Signal> currentSignals() override { return signals; }
    void reload() override { ++reloads; }
    std::vector<Signal> signals;
    int reloads = 0;
};

Signal session(const std::string& entity, Phase phase = Phase::idle, Signal::Kind kind = Signal::Kind::session) {
    Signal s;
    s.provider = "test";
    s.entity = entity;
    s.kind = kind;
    s.phase = phase;
    s.label = entity;
    s.source = AgentSource::claude;
    // The sessions share one time, so age cannot decide their order. The process id below gives
    // the host look-up something to work with.
    s.updatedAt = now;
    s.activity = Signal::Activity{};
    s.activity->pid = 4242;
    return s;
}

std::vector<Signal> sessions(int n) {
    std::vector<Signal> out;
    for (int i = 0; i < n; ++i) {
        char name[16];
        // Two digits keep the order of the names and of the numbers the same: s02 sorts before
        // s10.
        std::snprintf(name, sizeof name, "s%02d", i);
        out.push_back(session(name));
    }
    return out;
}

// Joins a real control, registry and state to the fake panel and chat. Input goes in through the
// control or the panel's stored handlers, and the results are read from the state, the panel's
// geometry and the counters.
struct Bar {
    explicit Bar(int rows = 3, BarEdge edge = BarEdge::right) : panel(edge) {
        provider->signals = sessions(rows);
        registry.registerProvider(provider);
        control.chat = &chat;
        // The control asks for fresh rows through this callback, and the answer comes back as an
        // update with a new snapshot. Counting here shows how often the control asked, while the
        // fixture's own refresh method is not counted.
        control.refresh = [this] {
            ++refreshes;
            control.update(registry.snapshot(), now);
        };
        control.mouseLocation = [this] { return pointerAt; };
        control.gazeFollows = [this](Point p) { gaze.push_back(p); };
        control.log = [this](const std::string& line) { logged.push_back(line); };
        control.makeMenu = [] {
            auto menu = std::make_unique<QMenu>();
            menu->addAction("Quit Pirok");
            return menu;
        };
        control.detail().model().activate = [this](const SessionHost::App&) {
            ++activations;
            return activates;
        };
        control.detail().model().resolveHost = [](std::optional<std::int32_t>) {
            return SessionHost{SessionHost::App{"org.example.Terminal", "Terminal", 4242}};
        };
        control.installPanel(panel, edge);
        control.update(registry.snapshot(), now);
        // Setting up may already have asked for a refresh or logged a line. Clearing both lets a
        // test count only what it causes itself.
        refreshes = 0;
        logged.clear();
    }
    void refresh() { control.update(registry.snapshot(), now); }
    // The pointer rests on the row `index` places down in the list as it is scrolled now.
    Point onRow(int index) const { return panel.screen(30, BarGeometry::listTop + 30 * index + 15); }
    // Entering only starts the opening delay of 0.08 s. Advancing by 0.1 s passes it and leaves
    // the bar open for 0.02 s already, which matters to tests that time the next step.
    void open() {
        control.pointer(BarPointer::Entered{});
        scheduler.advance(0.1);
    }

    ManualScheduler scheduler;
    BarStateModel state;
    MascotModel mascot;
    Registry registry;
    std::shared_ptr<Sessions> provider = std::make_shared<Sessions>();
    // The control is built from the state, mascot, registry and scheduler, so those have to be
    // declared above it: members are constructed in the order of their declaration.
    BarController control{state, mascot, registry, scheduler, [] { return now; }};
    FakePanel panel;
    FakeChat chat;
    Point pointerAt{0, 0};
    std::vector<Point> gaze;
    std::vector<std::string> logged;
    int refreshes = 0;
    int activations = 0;
    bool activates = true;
};

TEST(BarControl, InstallingShowsTheClosedBarAndReachesTheControl) {
    Bar bar(3, BarEdge::left);
    EXPECT_EQ(bar.state.state().edge(), BarEdge::left);
    EXPECT_EQ(bar.panel.visibleWidth, BarGeometry::barWidth);
    EXPECT_EQ(bar.panel.visibleLength, BarGeometry::barLength(3));
    EXPECT_TRUE(bar.panel.onClick && bar.panel.onScroll && bar.panel.onMenu && bar.panel.onDrag && bar.panel.onPointer);
    // The edge at installation is published even when it does not change.
    int edges = 0;
    QObject::connect(&bar.state, &BarStateModel::published,
                     [&](BarState::Value v) { edges += v == BarState::Value::edge; });
    // A second installation at the same edge is used because the first ran in the fixture's
    // constructor, before anything could listen for the signal.
    bar.control.installPanel(bar.panel, BarEdge::left);
    EXPECT_EQ(edges, 1);
}

TEST(BarControl, TheHoverIntentOpensReloadsAndClosesTheBar) {
    Bar bar(3);
    bar.control.pointer(BarPointer::Entered{});
    // The two steps enclose the opening delay: still closed at 0.07 s, open at 0.09 s.
    bar.scheduler.advance(0.07);
    EXPECT_FALSE(bar.state.state().isOpen());
    bar.scheduler.advance(0.02);
    EXPECT_TRUE(bar.state.state().isOpen());
    // Opening reloads the providers and then asks once for rows, so the list that appears is not
    // an old one.
    EXPECT_EQ(bar.provider->reloads, 1);
    EXPECT_EQ(bar.refreshes, 1);
    EXPECT_TRUE(bar.control.rows().isOpen());
    EXPECT_EQ(bar.panel.visibleWidth, bar.state.state().openWidth());
    EXPECT_EQ(bar.panel.visibleLength, BarGeometry::openLength(3, 0));

    bar.control.pointer(BarPointer::Exited{});
    // Closing has its own, longer delay: still open 0.24 s after the pointer left, closed at 0.26
    // s. A short slip off the bar therefore does not close it.
    bar.scheduler.advance(0.24);
    EXPECT_TRUE(bar.state.state().isOpen());
    bar.scheduler.advance(0.02);
    EXPECT_FALSE(bar.state.state().isOpen());
    EXPECT_FALSE(bar.control.rows().isOpen());
    EXPECT_EQ(bar.panel.visibleWidth, BarGeometry::barWidth);
    EXPECT_EQ(bar.panel.visibleLength, BarGeometry::barLength(3));
}

TEST(BarControl, RestingOnARowSelectsItAndShowsItsCard) {
    Bar bar(5);
    bar.pointerAt = bar.onRow(2);
    bar.open();
    EXPECT_EQ(bar.state.state().hovered(), "s02");  // hovered at once when the bar opened
    // The bar opened at 0.08 s; the row is selected 0.15 s later, moving on the row or not.
    bar.control.pointer(BarPointer::Moved{bar.onRow(2)});
    // The open helper ended at 0.1 s, so this reaches 0.22 s and the next step 0.24 s. The
    // selection is due at 0.08 + 0.15 = 0.23 s. Had the move on the same row restarted the wait,
    // it would be due at 0.25 s and the check at 0.24 s would fail.
    bar.scheduler.advance(0.12);
    EXPECT_EQ(bar.state.state().selected(), std::nullopt);
    bar.scheduler.advance(0.02);
    EXPECT_EQ(bar.state.state().selected(), "s02");
    EXPECT_EQ(bar.state.state().selectedSlot(), 2);
    ASSERT_TRUE(bar.control.detail().detail());
    EXPECT_EQ(bar.control.detail().detail()->entity, "s02");
    EXPECT_EQ(bar.gaze.back(), bar.onRow(2));
    // With a row selected, another row switches after 0.12 s.
    bar.control.pointer(BarPointer::Moved{bar.onRow(4)});
    bar.scheduler.advance(0.13);
    EXPECT_EQ(bar.state.state().selected(), "s04");
}

TEST(BarControl, SelectingWhileClosedOpensOnceAndRevealsTheRow) {
    Bar bar(20);
    bar.control.select("s15");
    EXPECT_TRUE(bar.state.state().isOpen());
    EXPECT_TRUE(bar.control.hover().isOpen());
    // Selecting opens the bar directly and also tells the hover intent that it is open. If the two
    // were out of step, the bar could open twice and ask for rows twice.
    EXPECT_EQ(bar.refreshes, 1) << "the bar opened once";
    EXPECT_EQ(bar.provider->reloads, 1);
    EXPECT_EQ(bar.control.scroll().offset(), BarGeometry::offset(15, 20, 0));
    // Guards the comparison above: were the expected offset 0, a bar that never scrolled would
    // pass as well.
    EXPECT_GT(bar.control.scroll().offset(), 0);
    EXPECT_EQ(bar.state.state().selected(), "s15");
    // A slot is the row's place in the whole list. It stays 15 although the list has been
    // scrolled.
    EXPECT_EQ(bar.control.visibleSlot("s15"), 15u);
    EXPECT_EQ(bar.state.state().selectedSlot(), 15);
}

TEST(BarControl, SelectingAnUnknownEntityChangesNothing) {
    Bar bar(3);
    bar.control.pointer(BarPointer::Entered{});
    // An opening is already pending, so this also shows that a failed selection leaves the hover
    // intent alone.
    bar.control.select("gone");
    EXPECT_FALSE(bar.state.state().isOpen());
    EXPECT_EQ(bar.refreshes, 0);
    // The pending opening was not touched.
    EXPECT_EQ(bar.control.hover().pendingTarget(), true);
}

TEST(BarControl, ScrollingTheSelectionOutOfViewDeselects) {
    Bar bar(20);
    bar.open();
    bar.control.select("s01");
    // Both regions are reported first, so that their disappearance after the deselection can be
    // seen.
    bar.control.goButtonFrameChanged(Rect{{100, 100}, {50, 28}});
    bar.control.cardFrameChanged(Rect{{100, 70}, {260, 120}});
    ASSERT_TRUE(bar.panel.cardRect);
    bar.control.scrolled(-30);  // the content moves up: s01 still in view
    EXPECT_EQ(bar.state.state().selected(), "s01");
    EXPECT_EQ(bar.state.state().selectedSlot(), 1);
    // Rows are 30 high, so s01 covers 30 to 60 in the list. At offset 30 it is the top row; at
    // offset 60 it lies wholly above the view and loses the selection.
    bar.control.scrolled(-30);
    EXPECT_EQ(bar.state.state().selected(), std::nullopt);
    EXPECT_EQ(bar.state.state().selectedSlot(), std::nullopt);
    EXPECT_EQ(bar.panel.cardRect, std::nullopt);
    EXPECT_EQ(bar.control.goButtonRect(), std::nullopt);
    bar.control.scrolled(60);
    EXPECT_EQ(bar.control.scroll().offset(), 0);
    EXPECT_EQ(bar.state.state().selected(), std::nullopt) << "scrolling back does not reselect";
    // At the limit nothing moves and the hovered row is not tested again.
    bar.pointerAt = bar.onRow(0);
    // The pointer is now over the first row, but the list already stands at its top. With no
    // movement the hover is not worked out again, so it stays empty.
    bar.control.scrolled(10);
    EXPECT_EQ(bar.state.state().hovered(), std::nullopt);
}

TEST(BarControl, ScrollingFollowsThePointersRowAndNeedsTheOpenBar) {
    Bar bar(20);
    bar.control.scrolled(-30);
    EXPECT_EQ(bar.control.scroll().offset(), 0) << "the closed bar does not scroll";
    bar.pointerAt = bar.onRow(0);
    bar.open();
    EXPECT_EQ(bar.state.state().hovered(), "s00");
    // The pointer has not moved; the list has gone up by one row of 30 beneath it. The hover must
    // follow what now lies under the pointer.
    bar.control.scrolled(-30);
    EXPECT_EQ(bar.state.state().hovered(), "s01");
    bar.control.closeBar();
    EXPECT_EQ(bar.control.scroll().offset(), 0) << "the bar opens at the top of its list";
    EXPECT_EQ(bar.state.state().hovered(), std::nullopt);
}

TEST(BarControl, SyncingDropsASelectionWhoseRowWent) {
    Bar bar(4);
    bar.control.select("s03");
    ASSERT_EQ(bar.state.state().selectedSlot(), 3);
    bar.control.cardFrameChanged(Rect{{100, 70}, {260, 120}});
    // A row above it goes: the same row moves to slot 2.
    bar.provider->signals.erase(bar.provider->signals.begin());
    bar.refresh();
    EXPECT_EQ(bar.state.state().selected(), "s03");
    EXPECT_EQ(bar.state.state().selectedSlot(), 2);
    // Its phase changes: the card follows.
    bar.provider->signals.back().phase = Phase::waiting;
    // The last signal in the provider's list is still s03, wherever its row now stands, so the
    // open card has to take on the new phase without another selection.
    bar.refresh();
    EXPECT_EQ(bar.control.detail().detail()->phase, Phase::waiting);
    // It goes itself: the selection and the card's region go.
    bar.provider->signals.pop_back();
    // Losing the row clears the selection and the region that takes clicks. Otherwise an invisible
    // card would go on catching the pointer.
    bar.refresh();
    EXPECT_EQ(bar.state.state().selected(), std::nullopt);
    EXPECT_EQ(bar.panel.cardRect, std::nullopt);
    // The detail stays, but its host is looked up afresh next time.
    EXPECT_TRUE(bar.control.detail().detail());
    EXPECT_EQ(bar.control.detail().model().hostKey(), std::nullopt);
}

TEST(BarControl, DockingClosesTheBarAndPublishesOnlyANewEdge) {
    Bar bar(3);
    std::vector<BarState::Value> published;
    bar.control.select("s00");
    bar.chat.open = true;
    // Connected after the selection, so the values published while the bar opened are not counted.
    QObject::connect(&bar.state, &BarStateModel::published, [&](BarState::Value v) { published.push_back(v); });
    // Docking at the present edge still closes the bar, hides the chat and places the panel again.
    // Only the edge itself is not published, since it has not changed.
    bar.control.dock(BarEdge::right);
    EXPECT_FALSE(bar.state.state().isOpen());
    EXPECT_FALSE(bar.control.hover().isOpen());
    EXPECT_EQ(bar.chat.hidden, 1);
    EXPECT_EQ(bar.panel.repositions, 1);
    EXPECT_EQ(std::count(published.begin(), published.end(), BarState::Value::edge), 0);

    bar.control.dock(BarEdge::left);
    EXPECT_EQ(bar.panel.edge(), BarEdge::left);
    EXPECT_EQ(bar.state.state().edge(), BarEdge::left);
    EXPECT_EQ(bar.chat.hidden, 1) << "a hidden chat is not hidden again";
    EXPECT_EQ(std::count(published.begin(), published.end(), BarState::Value::edge), 1);
    // The hit tests follow the new edge.
    bar.pointerAt = bar.panel.screen(30, 81 + 15);
    // The point was worked out with the panel already at the left. A control that still measured
    // from the right edge would find no row there.
    bar.open();
    EXPECT_EQ(bar.state.state().hovered(), "s00");
}

TEST(BarControl, TheCardsRegionWidensTowardsTheBar) {
    for (const BarEdge edge : {BarEdge::right, BarEdge::left}) {
        Bar bar(3, edge);
        const Rect frame{{200, 70}, {260, 120}};
        bar.control.cardFrameChanged(frame);
        EXPECT_EQ(bar.panel.cardRect, std::nullopt) << "nothing selected";
        bar.control.select("s00");
        bar.control.cardFrameChanged(frame);
        // The region grows by 8 on the side facing the bar, so the pointer can cross the gap. At
        // the left edge the origin moves from 200 to 192; at the right edge the origin stays and
        // the far side moves from 460 to 468.
        const Rect expected = edge == BarEdge::left ? Rect{{192, 70}, {268, 120}} : Rect{{200, 70}, {268, 120}};
        EXPECT_EQ(bar.panel.cardRect, expected) << rawValue(edge);
        bar.control.cardFrameChanged(std::nullopt);
        EXPECT_EQ(bar.panel.cardRect, std::nullopt);
    }
}

TEST(BarControl, TheGoButtonOpensAJobsChatOrBringsTheHostForward) {
    Bar bar(2);
    const std::string chatID = "5D1B2F9C-0000-4000-8000-000000000001";
    // A job whose entity is made from a chat id is what leads the button to a chat. Ordinary
    // sessions lead to their host application.
    bar.provider->signals.push_back(session(ChatSession::entity(chatID), Phase::working, Signal::Kind::job));
    bar.refresh();
    const Rect button{{300, 150}, {80, 28}};
    // No row selected: a reported frame is dropped, and a click there is not the button's.
    bar.control.goButtonFrameChanged(button);
    EXPECT_EQ(bar.control.goButtonRect(), std::nullopt);

    bar.control.select(ChatSession::entity(chatID));
    bar.control.goButtonFrameChanged(button);
    // The point lies inside the reported button, which spans 300 to 380 across and 150 to 178
    // down. The handler returns true when it has used the click.
    EXPECT_TRUE(bar.panel.onClick({320, 160}));
    ASSERT_EQ(bar.chat.opened.size(), 1u);
    EXPECT_EQ(bar.chat.opened[0], (FakeChat::Opening{chatID, false}));
    EXPECT_EQ(bar.activations, 0);

    // A session's host is activated, and then the bar closes.
    bar.control.select("s01");
    // The frame is reported again after each selection, as a newly drawn card would do.
    bar.control.goButtonFrameChanged(button);
    EXPECT_TRUE(bar.panel.onClick({320, 160}));
    EXPECT_EQ(bar.activations, 1);
    EXPECT_FALSE(bar.state.state().isOpen());
    EXPECT_FALSE(bar.control.hover().isOpen());

    // An activation that fails keeps the bar open.
    bar.activates = false;
    bar.control.select("s01");
    bar.control.goButtonFrameChanged(button);
    EXPECT_TRUE(bar.panel.onClick({320, 160}));
    // The failed attempt is counted and the click is still used up, but the bar closes only when
    // the activation succeeds.
    EXPECT_EQ(bar.activations, 2);
    EXPECT_TRUE(bar.state.state().isOpen());
}

TEST(BarControl, TheMascotsClicksShowAndHideTheChat) {
    for (const BarEdge edge : {BarEdge::right, BarEdge::left}) {
        Bar bar(3, edge);
        // These three points lie just outside the mascot. Its area takes clicks from 30 to 72 down
        // and at least 54 in from the edge, while 29, 73 and 60 miss it.
        EXPECT_FALSE(bar.panel.onClick(bar.panel.view(20, 29)));
        EXPECT_FALSE(bar.panel.onClick(bar.panel.view(20, 73)));
        EXPECT_FALSE(bar.panel.onClick(bar.panel.view(60, 50)));
        EXPECT_TRUE(bar.chat.opened.empty());
        EXPECT_TRUE(bar.panel.onClick(bar.panel.view(20, 30)));
        ASSERT_EQ(bar.chat.opened.size(), 1u);
        EXPECT_EQ(bar.chat.opened[0], (FakeChat::Opening{std::nullopt, false}));
        EXPECT_TRUE(bar.panel.onClick(bar.panel.view(20, 72)));
        EXPECT_EQ(bar.chat.hidden, 1);
        EXPECT_EQ(bar.chat.opened.size(), 1u) << "hiding does not open it anew";
        // The third click opens the chat again, because the second one hid it: each click acts on
        // whether the chat is shown at that moment.
        EXPECT_TRUE(bar.panel.onClick(bar.panel.view(54, 50)));
        EXPECT_EQ(bar.chat.opened.size(), 2u);
    }
}

TEST(BarControl, WhileTheChatIsShownRestingDoesNotOpenButLeavingCloses) {
    Bar bar(3);
    bar.open();
    bar.chat.open = true;
    // Leaving has to work with the chat shown, or a bar that was open when the chat appeared would
    // stay open.
    bar.control.pointer(BarPointer::Exited{});
    bar.scheduler.advance(0.3);
    EXPECT_FALSE(bar.state.state().isOpen());
    bar.control.pointer(BarPointer::Entered{});
    bar.control.pointer(BarPointer::Moved{bar.onRow(0)});
    bar.scheduler.advance(0.3);
    EXPECT_FALSE(bar.state.state().isOpen());
    // Only the one move passes a point on to the eyes; entering and leaving do not. The gaze goes
    // on although opening is held back.
    EXPECT_EQ(bar.gaze.size(), 1u) << "the eyes still follow";
}

TEST(BarControl, TheWheelScrollsTheOpenList) {
    Bar bar(20);
    const Point list = bar.panel.view(30, 150);
    EXPECT_FALSE(bar.panel.onScroll(list, -1, false)) << "closed";
    bar.open();
    // A wheel step counts as 10, so three steps move the list by 30. With the last argument true
    // the amount is taken as it is, so the next call adds exactly 7.5.
    EXPECT_TRUE(bar.panel.onScroll(list, -3, false));
    EXPECT_EQ(bar.control.scroll().offset(), 30);
    EXPECT_TRUE(bar.panel.onScroll(list, -7.5, true));
    EXPECT_EQ(bar.control.scroll().offset(), 37.5);
    EXPECT_FALSE(bar.panel.onScroll(bar.panel.view(20, 50), -1, false)) << "over the mascot";
    EXPECT_FALSE(bar.panel.onScroll(bar.panel.view(30, 81 + 225 + 40), -1, false)) << "over the usage block";
    // One unit past the open width is already outside the drawn bar. Refused events return false
    // and leave the offset at 37.5, as the last line checks.
    EXPECT_FALSE(bar.panel.onScroll(bar.panel.view(bar.state.state().openWidth() + 1, 150), -1, false));
    EXPECT_EQ(bar.control.scroll().offset(), 37.5);
}

TEST(BarControl, OnlyTheMascotHasAMenu) {
    for (const BarEdge edge : {BarEdge::right, BarEdge::left}) {
        Bar bar(3, edge);
        const auto menu = bar.panel.onMenu(bar.panel.view(27, 50));
        ASSERT_TRUE(menu);
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions()[0]->text(), "Quit Pirok");
        // Over the list or beyond the mascot the handler returns an empty result, so no menu is
        // shown there.
        EXPECT_FALSE(bar.panel.onMenu(bar.panel.view(27, 100)));
        EXPECT_FALSE(bar.panel.onMenu(bar.panel.view(60, 50)));
    }
}

TEST(BarControl, FilesDraggedOverTheDrawnBarAreCaught) {
    using Drag = BarHostingView::Drag;
    Bar bar(3);
    const std::vector<ChatFolder::Item> items{{"/tmp/a.txt", false}, {"/tmp/folder", true}};
    // The event carries the same place twice: in the view, which decides whether the bar is hit,
    // and on the screen, which is where the eyes look.
    EXPECT_TRUE(bar.panel.onDrag(Drag::Over{bar.panel.view(20, 50), {1270, 190}}));
    EXPECT_TRUE(bar.mascot.catching());
    EXPECT_EQ(bar.gaze.back(), (Point{1270, 190}));
    // Beyond the closed strip is the window's transparent rest.
    EXPECT_FALSE(bar.panel.onDrag(Drag::Over{bar.panel.view(80, 50), {1200, 190}}));
    EXPECT_FALSE(bar.mascot.catching());
    EXPECT_FALSE(bar.panel.onDrag(Drag::Drop{bar.panel.view(80, 50), items}));
    // The place is good but there are no files, so the drop is refused and the chat stays
    // untouched.
    EXPECT_FALSE(bar.panel.onDrag(Drag::Drop{bar.panel.view(20, 50), {}}));
    EXPECT_TRUE(bar.chat.opened.empty());
    EXPECT_TRUE(bar.chat.attached.empty());

    bar.panel.onDrag(Drag::Over{bar.panel.view(20, 50), {1270, 190}});
    // A drop with the chat hidden both attaches the files and opens a fresh chat. It also ends the
    // catching pose, since no separate leave event follows here.
    EXPECT_TRUE(bar.panel.onDrag(Drag::Drop{bar.panel.view(20, 50), items}));
    EXPECT_FALSE(bar.mascot.catching());
    ASSERT_EQ(bar.chat.attached.size(), 1u);
    EXPECT_EQ(bar.chat.attached[0], items);
    ASSERT_EQ(bar.chat.opened.size(), 1u);
    EXPECT_EQ(bar.chat.opened[0], (FakeChat::Opening{std::nullopt, true}));
    // With the chat shown, a drop only adds.
    EXPECT_TRUE(bar.panel.onDrag(Drag::Drop{bar.panel.view(10, 90), items}));
    // This drop was at 90 down, below the mascot's click area, so the whole drawn strip takes
    // files. The first drop left the fake chat open, hence no second opening.
    EXPECT_EQ(bar.chat.attached.size(), 2u);
    EXPECT_EQ(bar.chat.opened.size(), 1u);
    bar.panel.onDrag(Drag::Over{bar.panel.view(20, 50), {1270, 190}});
    EXPECT_FALSE(bar.panel.onDrag(Drag::Left{}));
    EXPECT_FALSE(bar.mascot.catching());
}

TEST(BarControl, TheRefreshLogsTheRowsAndFitsTheGeometryOnlyOnAChange) {
    Bar bar(3);
    // The fixture already sent these same three rows once, so an identical refresh must stay
    // silent.
    bar.refresh();
    EXPECT_TRUE(bar.logged.empty()) << "nothing changed";
    bar.provider->signals = sessions(6);
    bar.provider->signals[1].phase = Phase::working;
    bar.refresh();
    ASSERT_EQ(bar.logged.size(), 1u);
    // The working row moves to the front although it is second in the provider's list. The closed
    // length stops at four places for six rows, while the open length below counts all six.
    EXPECT_EQ(bar.logged[0], "Pirok: rows [working:s01, idle:s00, idle:s02, idle:s03, idle:s04, idle:s05] closed +3");
    EXPECT_EQ(bar.state.state().length(), BarGeometry::barLength(4));
    EXPECT_EQ(bar.panel.visibleLength, BarGeometry::barLength(4));
    EXPECT_EQ(bar.state.state().openLength(), BarGeometry::openLength(6, 0));

    Signal remote = session("abcdefghijkl");
    remote.machine = Signal::Machine{"mini", Signal::Machine::Dim{Signal::Machine::Reason::quiet, now}};
    bar.provider->signals = {remote};
    bar.refresh();
    // The entity is cut to its first eight characters, and a dimmed machine adds the mark after
    // it.
    EXPECT_EQ(bar.logged.back(), "Pirok: rows [idle:abcdefgh(dim)] closed +0");
}

// While the open width waits (from the start until the bar's first picture), refreshes fit the
// closed bar and leave the open width as it was; measured afterwards, or by an opening that comes
// first, it is the width of a bar that measures at once.
TEST(BarControl, AWaitingOpenWidthIsMeasuredLaterOrWhenTheBarOpens) {
    const auto longNames = [] {
        auto signals = sessions(4);
        for (auto& s : signals) s.label = "a-rather-long-project-name-" + s.entity;
        return signals;
    };
    auto prepare = [&](Bar& bar, bool waits) {
        bar.control.catalog = &englishCatalog();
        // Replaces real font measuring with 6 units for each byte, so the result does not depend
        // on installed fonts. A label such as a-rather-long-project-name-s00 has 30 bytes and
        // measures 180.
        bar.control.measure = [](FontRole, std::string_view text, double) {
            return 6.0 * static_cast<double>(text.size());
        };
        // Waiting has to be switched on before the refresh, because a refresh otherwise measures
        // at once, as it does for the eager bar.
        if (waits) bar.control.measureOpenWidthLater();
        bar.provider->signals = longNames();
        bar.refresh();
    };
    Bar eager(3), later(3), opened(3);
    prepare(eager, false);
    prepare(later, true);
    prepare(opened, true);
    const double width = eager.state.state().openWidth();
    // Were the names too short to pass the minimum, all three bars would have the same width and
    // the comparisons below would prove nothing.
    ASSERT_GT(width, SessionColumn::minOpenWidth);
    for (Bar* bar : {&later, &opened}) {
        EXPECT_EQ(bar->state.state().openWidth(), SessionColumn::minOpenWidth);
        EXPECT_EQ(bar->state.state().length(), BarGeometry::barLength(4)) << "the closed bar follows the rows";
        EXPECT_EQ(bar->panel.visibleLength, BarGeometry::barLength(4));
    }

    later.control.measureOpenWidth();
    EXPECT_EQ(later.state.state().openWidth(), width);
    EXPECT_EQ(later.panel.visibleWidth, BarGeometry::barWidth) << "still closed";
    // From then on every refresh measures again.
    later.provider->signals = sessions(2);
    // The labels are now only three characters long, so the width must shrink. That shows that
    // measuring continues after the first time.
    later.refresh();
    EXPECT_LT(later.state.state().openWidth(), width);

    // Nobody called measureOpenWidth on this bar. Opening has to measure first, or the panel would
    // appear at the minimum width and then jump.
    opened.open();
    ASSERT_TRUE(opened.state.state().isOpen());
    EXPECT_EQ(opened.state.state().openWidth(), width);
    EXPECT_EQ(opened.panel.visibleWidth, width);
}

TEST(BarControl, AFreshRowUnderAStillPointerIsHovered) {
    Bar bar(1);
    bar.pointerAt = bar.onRow(1);
    bar.open();
    // The pointer rests where a second row would be, and the bar has only one.
    EXPECT_EQ(bar.state.state().hovered(), std::nullopt);
    bar.provider->signals = sessions(2);
    // No pointer event is sent, so the hover can only come from the refresh testing the resting
    // pointer against the new rows.
    bar.refresh();
    EXPECT_EQ(bar.state.state().hovered(), "s01");
    EXPECT_EQ(bar.panel.visibleLength, BarGeometry::openLength(2, 0));
}

TEST(BarControl, TheRowsLineNamesEachRowsPhaseAndEntity) {
    std::vector<SessionRow> rows;
    SessionRow a;
    a.entity = "0123456789";
    a.phase = Phase::waiting;
    rows.push_back(a);
    // The ten-character entity is cut to eight. The second argument is printed after the plus
    // sign, and an empty list still gives a complete line.
    EXPECT_EQ(BarController::rowsLine(rows, 0), "Pirok: rows [waiting:01234567] closed +0");
    EXPECT_EQ(BarController::rowsLine({}, 0), "Pirok: rows [] closed +0");
}

}  // namespace
}  // namespace pirok::testing
