// The chat balloon's motion against an animator with a clock of the test's own, frames ticked by
// hand: attachment chips and history rows come, go and move with the balloon's critically damped
// spring and arrive without overshooting; the small controls' hover looks settle; with animations
// off everything is at its end at once; once at rest nothing keeps a timer. And the balloon's
// shadow, drawn only where windows are blended.
#include "app/widgets/Animator.h"
#include "app/chatwindow/ChatModel.h"
#include "app/chatwindow/ChatParts.h"
#include "app/chatwindow/ChatStyle.h"
#include "app/chatwindow/ChatView.h"
#include "app/widgets/MotionBox.h"
#include "app/widgets/TextView.h"
#include "support/ChatViewTesting.h"
#include "support/Picture.h"

#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QGraphicsEffect>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

namespace pirok {
namespace {

constexpr double frame = 1.0 / 60;
constexpr double slack = 1e-9;

using Item = ChatFolder::Item;
using HistoryItem = ChatModelState::HistoryItem;

struct ChatMotion : ::testing::Test {
    double time = 5000;
    Animator animator{[this] { return time; }, true};
    ChatModel model;
    ChatView view{model, [] { return Date(1767607200); }, nullptr, animator};

    void SetUp() override {
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
        view.resize(354, 468);
        view.show();
        QCoreApplication::processEvents();
    }

    // Ticks frame by frame, `each` after every frame, until nothing moves; the frames it took.
    int runToRest(const std::function<void()>& each = {}, int limit = 600) {
        int frames = 0;
        while (animator.isRunning() && frames < limit) {
            time += frame;
            animator.tick();
            QCoreApplication::processEvents();
            if (each) each();
            ++frames;
        }
        return frames;
    }

    static HistoryItem chat(const std::string& id, bool pinned = false) {
        return {id, "Chat " + id, "/home/ann/" + id, Date(1767607200 - 3600), pinned};
    }
};

// A value that moves towards its end on each frame and never beyond it: no overshoot.
struct Approach {
    double from, to;
    double last;
    int steps = 0;
    bool backwards = false, beyond = false;
    Approach(double from_, double to_) : from(from_), to(to_), last(from_) {}
    void see(double v) {
        const double sign = to >= from ? 1 : -1;
        if ((v - last) * sign < -slack) backwards = true;
        if ((v - to) * sign > slack) beyond = true;
        if (v != last) ++steps;
        last = v;
    }
    ::testing::AssertionResult arrived() const {
        if (backwards) return ::testing::AssertionFailure() << "turned back";
        if (beyond) return ::testing::AssertionFailure() << "went beyond " << to;
        if (steps < 3) return ::testing::AssertionFailure() << "moved in " << steps << " steps";
        if (std::abs(last - to) > slack) return ::testing::AssertionFailure() << "ended at " << last << ", not " << to;
        return ::testing::AssertionSuccess();
    }
};

TEST_F(ChatMotion, AChipComesInGrowingFromItsMiddleAndArrivesWithoutOvershoot) {
    model.add({Item("/home/ann/report.pdf", false)});
    ASSERT_EQ(view.fileChips().size(), 1u);
    FileChip* chip = view.fileChips()[0];
    const TransitionLook start = *view.chips()->look(chip);
    EXPECT_EQ(start.opacity, 0);
    EXPECT_DOUBLE_EQ(start.scale, 0.92);
    EXPECT_NE(chip->graphicsEffect(), nullptr) << "drawn in its look while it comes";
    EXPECT_TRUE(animator.isRunning());

    Approach opacity(0, 1), scale(0.92, 1);
    int seen = 0;
    const auto keep = [&](const std::string& name) {
        testing::Picture picture(QSizeF(354, 200), chatStyle::colour(ChatPalette::ground), 2);
        view.render(&picture.image, QPoint(), QRegion(0, 0, 354, 200), QWidget::DrawChildren);
        picture.keep("chat-motion", name);
    };
    const int frames = runToRest([&] {
        opacity.see(view.chips()->look(chip)->opacity);
        scale.see(view.chips()->look(chip)->scale);
        if (++seen == 4) keep("chip-coming-in.png");
    });
    keep("chip-in.png");
    EXPECT_TRUE(opacity.arrived());
    EXPECT_TRUE(scale.arrived());
    // Response 0.2, critically damped: at rest well within half a second.
    EXPECT_GT(frames, 8);
    EXPECT_LT(frames, 30);
    EXPECT_EQ(chip->graphicsEffect(), nullptr) << "at rest it is drawn as it is";
    EXPECT_FALSE(view.chips()->isBusy());
    EXPECT_FALSE(animator.isRunning()) << "no timer once everything is at rest";
}

TEST_F(ChatMotion, ARemovedChipFadesWhereItStoodWhileTheNextSlidesIntoItsPlace) {
    model.add({Item("/home/ann/report.pdf", false), Item("/home/ann/photo.heic", false)});
    runToRest();
    auto chips = view.fileChips();
    ASSERT_EQ(chips.size(), 2u);
    FileChip* first = chips[0];
    FileChip* second = chips[1];
    const QPoint firstAt = first->pos();
    const QPoint secondAt = second->pos();
    ASSERT_GT(secondAt.x(), firstAt.x());

    model.remove(first->item());
    ASSERT_EQ(view.fileChips(), std::vector<FileChip*>{second});
    EXPECT_EQ(view.chips()->leavingCount(), 1u);
    EXPECT_EQ(first->pos(), firstAt) << "it leaves where it stood";
    EXPECT_TRUE(first->testAttribute(Qt::WA_TransparentForMouseEvents)) << "a leaving chip takes no clicks";
    EXPECT_EQ(*view.chips()->targetOf(second), firstAt);

    QPointer<FileChip> leaving(first);
    Approach fade(1, 0), slide(secondAt.x(), firstAt.x());
    runToRest([&] {
        // Once it has faded out it is gone.
        if (leaving) fade.see(view.chips()->look(leaving)->opacity);
        else if (fade.last != 0) fade.see(0);
        slide.see(second->pos().x());
    });
    EXPECT_TRUE(fade.arrived());
    EXPECT_TRUE(slide.arrived());
    EXPECT_TRUE(leaving.isNull()) << "gone once it has faded out";
    EXPECT_EQ(view.chips()->leavingCount(), 0u);
    EXPECT_FALSE(animator.isRunning());

    // The last one: the chips keep their room while it goes, then shrink away.
    const int tall = view.chips()->height();
    model.remove(second->item());
    EXPECT_FALSE(view.chips()->isHidden());
    Approach shrink(tall, 0);
    runToRest([&] {
        if (!view.chips()->isHidden()) shrink.see(view.chips()->height());
        else if (shrink.last != 0) shrink.see(0);  // hidden once it has shrunk away
    });
    EXPECT_TRUE(shrink.arrived());
    EXPECT_TRUE(view.chips()->isHidden());
}

TEST_F(ChatMotion, HistoryRowsKeepTheirWidgetsAndSlideToTheirNewPlaces) {
    model.setHistory({chat("a"), chat("b"), chat("c")});
    runToRest();
    const auto rows = view.historyRows();
    ASSERT_EQ(rows.size(), 3u);
    const int pitch = rows[1]->y() - rows[0]->y();
    EXPECT_EQ(pitch, 34);

    // c is pinned and goes to the top; a new chat d comes in under it.
    model.setHistory({chat("c", true), chat("d"), chat("a"), chat("b")});
    const auto moved = view.historyRows();
    ASSERT_EQ(moved.size(), 4u);
    EXPECT_EQ(moved[0], rows[2]) << "a chat keeps its row";
    EXPECT_EQ(moved[2], rows[0]);
    EXPECT_EQ(moved[3], rows[1]);
    EXPECT_TRUE(moved[0]->item().pinned);
    HistoryRow* fresh = moved[1];
    EXPECT_EQ(view.historyBox()->look(fresh)->opacity, 0);

    Approach up(2 * pitch, 0), down(0, 2 * pitch), lowest(pitch, 3 * pitch), in(0, 1);
    Approach list(3 * pitch, 4 * pitch);
    runToRest([&] {
        up.see(moved[0]->y());
        down.see(moved[2]->y());
        lowest.see(moved[3]->y());
        in.see(view.historyBox()->look(fresh)->opacity);
        list.see(view.historyBox()->shownHeight());
    });
    EXPECT_TRUE(up.arrived());
    EXPECT_TRUE(down.arrived());
    EXPECT_TRUE(lowest.arrived());
    EXPECT_TRUE(in.arrived());
    EXPECT_TRUE(list.arrived()) << "the list grows by the new row";
    EXPECT_EQ(fresh->y(), pitch);
    EXPECT_FALSE(animator.isRunning());

    // A row taken away while it comes in turns back from where it is; one brought back while it
    // goes turns back too, and keeps its widget.
    model.setHistory({chat("c", true), chat("a"), chat("b")});
    for (int i = 0; i < 5; ++i) {
        time += frame;
        animator.tick();
    }
    const double halfGone = view.historyBox()->look(fresh)->opacity;
    EXPECT_GT(halfGone, 0);
    EXPECT_LT(halfGone, 1);
    model.setHistory({chat("c", true), chat("d"), chat("a"), chat("b")});
    EXPECT_EQ(view.historyRows()[1], fresh);
    Approach back(halfGone, 1);
    runToRest([&] { back.see(view.historyBox()->look(fresh)->opacity); });
    EXPECT_TRUE(back.arrived());
    EXPECT_FALSE(fresh->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// The list springs in under a pointer that does not move: the row that slid away from it loses
// its hover look, the one that came under it takes it.
TEST_F(ChatMotion, RowsThatCameToRestUnderAStillPointerTakeTheLookItGives) {
    model.setHistory({chat("a"), chat("b"), chat("c")});
    runToRest();
    HistoryRow* a = view.historyRows()[0];
    QCursor::setPos(a->mapToGlobal(a->rect().center()));
    a->setHovered(true);  // the pointer came onto it
    runToRest();

    model.setHistory({chat("d"), chat("a"), chat("b"), chat("c")});
    HistoryRow* d = view.historyRows()[0];
    ASSERT_NE(d, a);
    runToRest();
    ASSERT_EQ(d->y(), 0);
    EXPECT_FALSE(a->isHovered()) << "the row slid from under the pointer";
    EXPECT_TRUE(d->isHovered()) << "the row came under the pointer";
    EXPECT_EQ(a->hover(), 0);
    QCursor::setPos(-10000, -10000);  // away from the views of the tests after this one
}

TEST_F(ChatMotion, HoverLooksSettleAndTheRowsButtonsFadeInAndOut) {
    model.setHistory({chat("a"), chat("b", true)});
    runToRest();
    HistoryRow* row = view.historyRows()[0];
    EXPECT_TRUE(row->removeButton()->isHidden());
    EXPECT_TRUE(row->pinButton()->isHidden()) << "an unpinned chat at rest shows no buttons";

    row->setHovered(true);
    EXPECT_FALSE(row->removeButton()->isHidden());
    const QColor rest = chatStyle::colour(ChatPalette::reply), hovered = chatStyle::colour(ChatPalette::text);
    Approach fill(0, 1), button(0, 1), title(rest.redF(), hovered.redF());
    const int frames = runToRest([&] {
        fill.see(row->hover());
        button.see(row->removeButton()->opacity());
        title.see(row->title()->style().colour.redF());
    });
    EXPECT_TRUE(fill.arrived());
    EXPECT_TRUE(button.arrived());
    EXPECT_TRUE(title.arrived());
    EXPECT_LE(frames, 8) << "an ease-out of 0.1 seconds";
    EXPECT_EQ(row->title()->style().colour, hovered);

    row->setHovered(false);
    EXPECT_FALSE(row->removeButton()->isHidden()) << "it keeps its room while it fades out";
    runToRest();
    EXPECT_TRUE(row->removeButton()->isHidden());
    EXPECT_EQ(row->title()->style().colour, rest);

    // A pinned chat at rest: the dim filled pin, fully there, turning to the plain colour on hover.
    HistoryRow* pinned = view.historyRows()[1];
    EXPECT_FALSE(pinned->pinButton()->isHidden());
    EXPECT_EQ(pinned->pinButton()->opacity(), 1);
    EXPECT_EQ(pinned->pinButton()->symbolColour(), chatStyle::colour(ChatPalette::placeholder));
    pinned->setHovered(true);
    runToRest();
    EXPECT_EQ(pinned->pinButton()->symbolColour(), chatStyle::colour(ChatPalette::faint));
    EXPECT_FALSE(animator.isRunning());
}

// The field's border as it takes and loses the keyboard, and the balloon's while files hover:
// ease-outs of 0.12 seconds.
TEST_F(ChatMotion, TheBordersTurnWithAShortEaseOut) {
    QFocusEvent in(QEvent::FocusIn);
    QCoreApplication::sendEvent(view.field(), &in);
    Approach field(0, 1);
    int frames = runToRest([&] { field.see(view.fieldHighlight()); });
    EXPECT_TRUE(field.arrived());
    EXPECT_LE(frames, 9);
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(view.field(), &out);
    runToRest();
    EXPECT_EQ(view.fieldHighlight(), 0);

    model.setDropTargeted(true);
    Approach drop(0, 1);
    frames = runToRest([&] { drop.see(view.dropHighlight()); });
    EXPECT_TRUE(drop.arrived());
    EXPECT_LE(frames, 9);
}

// A long history has rows only around what its scroll view shows, as tall as all of it: each
// place of the view shows its chat's title, whatever the scroll position, and a click there opens
// that chat, also on a row that showed another chat before.
TEST_F(ChatMotion, ALongHistoryHasRowsOnlyAroundWhatItShows) {
    constexpr std::size_t count = 2000;
    std::vector<HistoryItem> items;
    for (std::size_t i = 0; i < count; ++i) items.push_back(chat("c" + std::to_string(i)));
    model.setHistory(items);
    runToRest();
    std::vector<std::string> opened;
    model.onOpen = [&](const std::string& id) { opened.push_back(id); };
    QScrollArea* scroll = view.historyScroll();
    EXPECT_EQ(view.historyBox()->height(), static_cast<int>(count) * 34);
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), static_cast<int>(count) * 34 - 136);
    const auto first = view.historyRows();
    const std::set<HistoryRow*> made(first.begin(), first.end());

    struct Case {
        std::string name;
        int top;
    };
    const std::vector<Case> cases = {{"the top", 0},
                                     {"a row and a half down", 51},
                                     {"the middle", 34 * 1000 + 7},
                                     {"back up a little", 34 * 996},
                                     {"the end", static_cast<int>(count) * 34 - 136}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scroll->verticalScrollBar()->setValue(c.top);
        QCoreApplication::processEvents();
        const auto rows = view.historyRows();
        EXPECT_LE(rows.size(), 4u + 1 + 2 * ChatView::historyReach) << "only the rows around the view";
        for (HistoryRow* row : rows) EXPECT_TRUE(made.contains(row)) << "scrolling uses the rows it has";
        QWidget* viewport = scroll->viewport();
        for (int y = 5; y < viewport->height(); y += 17) {
            const std::size_t index = static_cast<std::size_t>((c.top + y) / 34);
            QWidget* hit = viewport->childAt(QPoint(40, y));
            while (hit && !qobject_cast<HistoryRow*>(hit)) hit = hit->parentWidget();
            auto* row = qobject_cast<HistoryRow*>(hit);
            ASSERT_TRUE(row) << y;
            EXPECT_EQ(row->item().id, items[index].id) << y;
            EXPECT_EQ(row->title()->fullText().toStdString(), items[index].title) << y;
            if (y == 5 + 17 * 3) {
                opened.clear();
                testing::click(row, QPointF(40, row->mapFrom(viewport, QPoint(40, y)).y()));
                EXPECT_EQ(opened, std::vector<std::string>{items[index].id});
            }
        }
    }
}

TEST_F(ChatMotion, NothingMovesWhileThePanelIsClosed) {
    view.hide();
    runToRest();  // the field's border, focused as the panel showed
    model.add({Item("/home/ann/a.txt", false)});
    model.setHistory({chat("a")});
    EXPECT_FALSE(animator.isRunning());
    ASSERT_EQ(view.fileChips().size(), 1u);
    EXPECT_EQ(*view.chips()->look(view.fileChips()[0]), TransitionLook::present);
    EXPECT_EQ(view.fileChips()[0]->graphicsEffect(), nullptr);
}

TEST_F(ChatMotion, AnEmptiedHistoryShowsUntilItsLastRowHasShrunkAway) {
    model.setHistory({chat("a")});
    runToRest();
    QWidget* list = view.historyList();
    ASSERT_FALSE(list->isHidden());
    const int tall = view.historyBox()->height();
    ASSERT_EQ(tall, 34);

    model.setHistory({});
    EXPECT_FALSE(list->isHidden()) << "it shows while its last row goes";
    EXPECT_EQ(view.historyBox()->leavingCount(), 1u);
    Approach shrink(tall, 0);
    runToRest([&] {
        if (!list->isHidden()) shrink.see(view.historyBox()->height());
        else if (shrink.last != 0) shrink.see(0);
    });
    EXPECT_TRUE(shrink.arrived());
    EXPECT_TRUE(list->isHidden()) << "hidden once the row has gone";
    EXPECT_EQ(view.historyBox()->leavingCount(), 0u);
}

// Tab goes through the rows in the list's order, a row that came in on top first, and never to a
// row on its way out.
TEST_F(ChatMotion, TheFocusChainFollowsTheRowsAsTheyAreNotAsTheyCameOrGo) {
    model.setHistory({chat("a"), chat("b")});
    runToRest();
    const HistoryRow* a = view.historyRows()[0];
    model.setHistory({chat("c"), chat("b")});
    ASSERT_EQ(view.historyBox()->leavingCount(), 1u);
    const std::vector<HistoryRow*> rows = view.historyRows();
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[0]->item().id, "c");
    std::vector<QWidget*> inChain;
    for (QWidget* w : view.focusChain())
        if (qobject_cast<HistoryRow*>(w)) inChain.push_back(w);
    EXPECT_EQ(inChain, (std::vector<QWidget*>{rows[0], rows[1]}));
    EXPECT_TRUE(std::find(inChain.begin(), inChain.end(), a) == inChain.end());
    runToRest();
}

TEST_F(ChatMotion, TheHistoryHasItsRowsUnderItsHeaderAndTheClearButtonUnderTheLastRow) {
    QWidget* list = view.historyList();
    const auto place = [&](const QWidget* w) { return QRect(w->mapTo(list, QPoint()), w->size()); };
    QWidget* header = nullptr;
    for (TextView* t : list->findChildren<TextView*>(Qt::FindDirectChildrenOnly)) {
        if (!header) header = t;  // the first; the note line under it is hidden without a note
    }
    const auto check = [&](std::size_t count, bool clearable) {
        std::vector<HistoryItem> items;
        for (std::size_t i = 0; i < count; ++i) items.push_back(chat(std::string(1, char('a' + i)), !clearable));
        model.setHistory(items);
        runToRest();
        ASSERT_TRUE(header);
        const auto rows = view.historyRows();
        ASSERT_EQ(rows.size(), count);
        const QRect first = place(rows.front());
        EXPECT_EQ(first.top(), place(header).bottom() + 1 + 4) << count;
        // The rows show up to 136 high, then scroll.
        const int shown = std::min(static_cast<int>(count) * 34, 136);
        EXPECT_EQ(view.historyBox()->height(), static_cast<int>(count) * 34) << count;
        EXPECT_EQ(place(rows.back()).bottom() + 1 - first.top(), static_cast<int>(count) * 34) << count;
        const int listBottom = first.top() + shown;
        QWidget* clear = view.clearButton();
        EXPECT_EQ(clear->isVisibleTo(list), clearable) << count;
        if (clearable) {
            EXPECT_EQ(place(clear).top(), listBottom + 4) << count;
            EXPECT_EQ(place(clear).bottom() + 1, list->height()) << count;
        } else {
            EXPECT_EQ(listBottom, list->height()) << "pinned chats alone: nothing to clear";
        }
    };
    check(2, true);
    check(5, true);
    check(1, false);
}

// A column box: its children `spacing` apart and none after the last; while its height moves,
// it is as tall as it is at that moment at its own width, and at any other width as tall as it
// will be there.
TEST_F(ChatMotion, AColumnIsAsTallAsItsMovingHeightOnlyAtItsOwnWidth) {
    QWidget host;
    host.resize(300, 400);
    host.show();
    auto* box = new MotionBox(MotionBox::Arrangement::column, 5, Transition::fade(), animator, &host);
    const TextView::Style style{chatStyle::font(12.5), QColor(230, 230, 230), 0, true, 0, Qt::ElideNone, false};
    const QString words = QStringLiteral("words that wrap at a narrow width and not at a wide one");
    const auto make = [&](std::size_t) -> QWidget* { return new TextView(words, style); };
    box->resize(300, 10);
    box->show({"a"}, make, {}, std::nullopt);
    box->QWidget::show();
    QCoreApplication::processEvents();
    TextView alone(words, style);
    const int wide = alone.heightForWidth(300), narrow = alone.heightForWidth(100);
    ASSERT_GT(narrow, wide);
    EXPECT_EQ(box->heightForWidth(300), wide);

    box->show({"a", "b"}, make, {}, chatStyle::listMotion);
    for (int i = 0; i < 4; ++i) {
        time += frame;
        animator.tick();
    }
    ASSERT_TRUE(box->isBusy());
    const double moving = box->shownHeight();
    EXPECT_GT(moving, wide);
    EXPECT_LT(moving, 2 * wide + 5);
    EXPECT_EQ(box->heightForWidth(300), static_cast<int>(std::ceil(moving - 1e-9)));
    EXPECT_EQ(box->heightForWidth(100), 2 * narrow + 5);
    runToRest();
    EXPECT_EQ(box->items()[1]->y(), wide + 5);
    EXPECT_EQ(box->heightForWidth(300), 2 * wide + 5);
    EXPECT_EQ(box->shownHeight(), 2 * wide + 5);
}

// With PIROK_ANIMATIONS=0 every change is at its end at once: no leaving children, no effects,
// no timer.
TEST(ChatMotionOff, EveryChangeIsAtItsEndAtOnce) {
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
    Animator off(Environment{{"PIROK_ANIMATIONS", "0"}});
    ChatModel model;
    ChatView view(
        model, [] { return Date(1767607200); }, nullptr, off);
    view.resize(354, 468);
    view.show();
    QCoreApplication::processEvents();

    model.add({Item("/home/ann/report.pdf", false), Item("/home/ann/notes", true)});
    auto chips = view.fileChips();
    ASSERT_EQ(chips.size(), 2u);
    EXPECT_EQ(*view.chips()->look(chips[1]), TransitionLook::present);
    EXPECT_EQ(chips[1]->graphicsEffect(), nullptr);
    model.remove(chips[0]->item());
    EXPECT_EQ(view.chips()->leavingCount(), 0u);
    EXPECT_EQ(view.fileChips()[0]->pos(), QPoint(0, 0));
    model.remove(view.fileChips()[0]->item());
    EXPECT_TRUE(view.chips()->isHidden());

    model.setHistory(
        {{"a", "A", std::nullopt, Date(1767607200), false}, {"b", "B", std::nullopt, Date(1767607200), false}});
    HistoryRow* b = view.historyRows()[1];
    model.setHistory(
        {{"b", "B", std::nullopt, Date(1767607200), true}, {"a", "A", std::nullopt, Date(1767607200), false}});
    EXPECT_EQ(view.historyRows()[0], b);
    EXPECT_EQ(b->y(), 0);
    b->setHovered(true);
    EXPECT_EQ(b->hover(), 1);
    EXPECT_EQ(b->removeButton()->opacity(), 1);
    EXPECT_FALSE(off.isRunning());
    EXPECT_EQ(off.movingCount(), 0u);
}

// The shadow: black at 0.35 blurred by 16 and dropped by 8 under the balloon where windows are
// blended; nothing outside the balloon where the panel is opaque and cut to it.
TEST(ChatShadow, OnlyABlendedPanelDrawsTheBalloonsShadow) {
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
    Animator off(Environment{{"PIROK_ANIMATIONS", "0"}});
    for (const BarEdge edge : {BarEdge::right, BarEdge::left}) {
        ChatModel model;
        model.setEdge(edge);
        ChatView view(
            model, [] { return Date(1767607200); }, nullptr, off);
        view.resize(354, 468);
        view.show();
        QCoreApplication::processEvents();
        const QRect balloon = view.balloonRect();
        ASSERT_LT(balloon.bottom(), 400) << "room under the balloon";
        const auto draw = [&](bool shadowed, const std::string& name) {
            view.setShadowed(shadowed);
            testing::Picture picture(QSizeF(354, 468), QColor(255, 255, 255), 1);
            view.render(&picture.image, QPoint(), QRegion(), QWidget::DrawChildren);
            picture.keep("chat-shadow", name);
            return picture;
        };
        const std::string side = edge == BarEdge::left ? "left" : "right";
        const testing::Picture plain = draw(false, side + "-opaque.png");
        const testing::Picture shadowed = draw(true, side + "-blended.png");
        const double middle = balloon.center().x();
        const auto darkness = [](const QColor& c) { return 1 - c.redF(); };
        // Under the balloon's middle, just below it: darkest near the balloon, fading away.
        const double near = darkness(shadowed.at(middle, balloon.bottom() + 3));
        const double far = darkness(shadowed.at(middle, balloon.bottom() + 14));
        const double gone = darkness(shadowed.at(middle, balloon.bottom() + 44));
        EXPECT_GT(near, 0.12) << side;
        EXPECT_LT(near, 0.35) << side;
        EXPECT_GT(near, far) << side;
        EXPECT_GT(far, gone) << side;
        EXPECT_LT(gone, 0.01) << side;
        // Dropped, not spread: less above the balloon than below it.
        EXPECT_LT(darkness(shadowed.at(middle, balloon.top() - 3)), near / 2) << side;
        // Without blending, nothing outside the balloon.
        EXPECT_EQ(plain.count(QRectF(0, balloon.bottom() + 1, 354, 468 - balloon.bottom() - 1),
                              [](const QColor& c) { return c != QColor(255, 255, 255); }),
                  0)
            << side;
        EXPECT_EQ(shadowed.at(middle, balloon.center().y()), plain.at(middle, balloon.center().y()))
            << "the balloon itself is unchanged";
    }
}

}  // namespace
}  // namespace pirok
