// The chat view from the keyboard under the offscreen platform: the order Tab and Shift+Tab go
// through, Space and Return pressing the focused control, the focus ring drawn only while a
// control has the focus, and the message field keeping the keys that the pointer's clicks leave it.
#include "app/base/L10n.h"
#include "app/chatwindow/ChatModel.h"
#include "app/chatwindow/ChatParts.h"
#include "app/chatwindow/ChatStyle.h"
#include "app/chatwindow/ChatView.h"
#include "app/chatwindow/PermissionCards.h"
#include "app/chatwindow/TranscriptLines.h"
#include "core/chat/ChatSession.h"
#include "core/chat/ChatTestSupport.h"
#include "core/chat/ChatStream.h"
#include "support/ChatViewTesting.h"
#include "support/EventLoop.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace pirok;

namespace {

using pirok::testing::ChatViewTest;
using pirok::testing::runUntil;

class ChatKeyboardTest : public ChatViewTest {};

// A running turn that called Bash and waits on its permission card (with an "always" answer).
struct CardChat {
    ChatSession session = chattest::started();
    ChatModel model;
    CardChat() {
        EXPECT_TRUE(session.begin("clean up", {}, Date(1767607000), {}, {}));
        session.apply({ChatStream::Event::Assistant{std::nullopt, {{"b1", "Bash", "rm -rf build"}}}}, Date(1767607001));
        PermissionHook::Request request;
        request.id = "r1";
        request.tool = "Bash";
        request.command = "rm -rf build";
        request.rules = {{"Bash", "rm -rf build"}};
        EXPECT_TRUE(session.ask(request, Date(1767607002)));
        model.update(&session);
        model.setHasChat(true);
        model.setFolder(std::string("/home/ann/api"), false);
    }
};

// The view shown at the panel's size in an active window, the caret in the field.
void open(ChatView& view) {
    view.resize(354, 468);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() == view.field(); }));
}

void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, k, modifiers);
    QApplication::sendEvent(QApplication::focusWidget(), &press);
    QKeyEvent release(QEvent::KeyRelease, k, modifiers);
    QApplication::sendEvent(QApplication::focusWidget(), &release);
}

template <class T>
std::vector<QWidget*> widgets(const std::vector<T*>& list) {
    return {list.begin(), list.end()};
}

PermissionCardView* cardOf(const ChatView& view) { return view.findChild<PermissionCardView*>(); }

// The chat with its card in an open view; made after the animations are switched off.
class CardKeyboardTest : public ChatKeyboardTest {
protected:
    void SetUp() override {
        ChatKeyboardTest::SetUp();
        chat = std::make_unique<CardChat>();
        shown = std::make_unique<ChatView>(chat->model);
        open(*shown);
        card = cardOf(*shown);
        ASSERT_TRUE(card);
    }
    std::unique_ptr<CardChat> chat;
    std::unique_ptr<ChatView> shown;
    PermissionCardView* card = nullptr;
};

// With a card waiting: the tool's row and the card's buttons above, then the field and its stop
// button, then the footer's controls; Tab goes forward through them and round, Shift+Tab back.
TEST_F(CardKeyboardTest, TabGoesThroughTheControlsInReadingOrderWithACardShowing) {
    ChatView& view = *shown;
    ASSERT_EQ(card->buttons().size(), 3u);
    auto* tool = view.findChild<ToolRow*>();
    ASSERT_TRUE(tool);
    std::vector<QWidget*> expected{tool};
    for (CardButton* b : card->buttons()) expected.push_back(b);
    expected.insert(expected.end(),
                    {view.field(), view.stopButton(), view.footerLead(), view.folderLabel(), view.modeLabel()});
    ASSERT_EQ(view.focusChain(), expected);

    // Forward from the field, round the end to the transcript's top, and back again.
    const auto fieldAt = static_cast<std::size_t>(std::find(expected.begin(), expected.end(), view.field()) -
                                                  expected.begin());
    for (std::size_t step = 1; step <= expected.size(); ++step) {
        key(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), expected[(fieldAt + step) % expected.size()]) << "Tab " << step;
    }
    for (std::size_t step = 1; step <= expected.size(); ++step) {
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_EQ(QApplication::focusWidget(), expected[(fieldAt + expected.size() - step) % expected.size()])
            << "Shift+Tab " << step;
    }
    EXPECT_EQ(QApplication::focusWidget(), view.field());
}

// Without a chat: the field, the suggestions, each history row followed by its buttons (shown
// while the row holds the focus), Clear, then the footer. A click on a control leaves the keys
// in the field.
TEST_F(ChatKeyboardTest, TheHistoryRowsTheirButtonsAndClearAreInTheChainAndAClickLeavesTheKeysInTheField) {
    ChatModel model;
    model.setHistory({{"a", "Fix the flaky test", "/home/ann/api", Date(1767600000), false},
                      {"b", "Sort the downloads", std::nullopt, Date(1767500000), false}});
    ChatView view(model, [] { return Date(1767607200); });
    open(view);
    const std::vector<HistoryRow*> rows = view.historyRows();
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_FALSE(view.suggestionChips().empty());
    std::vector<QWidget*> expected{view.field()};
    for (SuggestionChip* chip : view.suggestionChips()) expected.push_back(chip);
    EXPECT_TRUE(rows[0]->pinButton()->isHidden()) << "the buttons show with the pointer or the focus";
    const std::vector<QWidget*> before = view.focusChain();
    EXPECT_TRUE(std::find(before.begin(), before.end(), rows[0]->pinButton()) == before.end());

    // The focus on a row shows its buttons, and they come next.
    rows[0]->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(rows[0]->pinButton()->isHidden());
    EXPECT_FALSE(rows[0]->removeButton()->isHidden());
    // Without a chat the footer leads with its hint, which is no control.
    expected.insert(expected.end(), {rows[0], rows[0]->pinButton(), rows[0]->removeButton(), rows[1],
                                     view.clearButton(), view.folderLabel(), view.modeLabel()});
    ASSERT_EQ(view.focusChain(), expected);
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), rows[0]->pinButton());
    EXPECT_FALSE(rows[0]->pinButton()->isHidden()) << "the row keeps its buttons while one of them has the focus";
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), rows[1]);
    EXPECT_TRUE(runUntil([&] { return rows[0]->pinButton()->isHidden(); })) << "gone with the focus";

    // The pointer's click runs a control without taking the keys.
    view.field()->setFocus(Qt::OtherFocusReason);
    int folders = 0;
    model.onFolder = [&] { ++folders; };
    QWidget* label = view.folderLabel();
    const QPointF at = label->mapTo(&view, QPointF(label->width() / 2.0, label->height() / 2.0));
    QMouseEvent press(QEvent::MouseButtonPress, at, view.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(view.windowHandle(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, view.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(view.windowHandle(), &release);
    QApplication::processEvents();
    EXPECT_EQ(folders, 1);
    EXPECT_EQ(QApplication::focusWidget(), view.field());
}

// Shift+Tab from the field to the last control of a transcript that scrolls, far below what
// shows, brings it into sight; Tab round from the footer to the first, far above then, too.
TEST_F(ChatKeyboardTest, TheFocusedControlIsScrolledIntoSight) {
    ChatSession session = chattest::started();
    ASSERT_TRUE(session.begin("look around", {}, Date(1767607000), {}, {}));
    for (int i = 0; i < 30; ++i) {
        const std::string id = "b" + std::to_string(i);
        session.apply({ChatStream::Event::Assistant{std::nullopt, {{id, "Bash", "ls " + id}}}}, Date(1767607001));
    }
    session.apply(ChatStream::Event{ChatStream::Result{"success", false, std::string("Looked.")}}, Date(1767607002));
    session.ended(0, "", Date(1767607003));
    ChatModel model;
    model.update(&session);
    model.setHasChat(true);
    ChatView view(model);
    open(view);
    const QList<ToolRow*> tools = view.findChildren<ToolRow*>();
    ASSERT_GE(tools.size(), 30);
    QScrollArea* scroll = view.transcriptScroll();
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the transcript scrolls";
    const auto inSight = [&](QWidget* w) {
        return scroll->viewport()->rect().contains(QRect(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size()));
    };
    const std::vector<QWidget*> chain = view.focusChain();
    ASSERT_EQ(chain.front(), tools.front());
    ASSERT_EQ(chain.back(), view.modeLabel());
    // From the field back to the transcript's last control, far below what shows.
    const auto field = std::find(chain.begin(), chain.end(), view.field());
    ASSERT_NE(field, chain.begin());
    QWidget* last = *(field - 1);
    ASSERT_FALSE(inSight(last));
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), last);
    EXPECT_TRUE(inSight(last));
    // From the footer's end round to the first, now far above.
    ASSERT_FALSE(inSight(chain.front()));
    view.modeLabel()->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), chain.front());
    EXPECT_TRUE(inSight(chain.front()));
}

// Space, Return and Enter press the focused control, once per press and not with a modifier;
// Escape and other keys go on to the panel.
TEST_F(CardKeyboardTest, SpaceAndReturnPressTheFocusedControl) {
    ChatView& view = *shown;
    CardChat& c = *chat;
    std::vector<std::string> pressed;
    c.model.onStop = [&] { pressed.push_back("stop"); };
    c.model.onFolder = [&] { pressed.push_back("folder"); };
    c.model.onMode = [&] { pressed.push_back("mode"); };
    c.model.onNew = [&] { pressed.push_back("new"); };
    c.model.onAnswer = [&](const std::string& request, Action::Decision decision) {
        pressed.push_back(request + (decision == Action::Decision::allow ? " allow" : " other"));
    };
    CardButton* allow = nullptr;
    for (CardButton* b : card->buttons())
        if (b->title() == L10n::text("chat.permission.allow")) allow = b;
    ASSERT_TRUE(allow);

    struct Case {
        QWidget* control;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {view.stopButton(), Qt::Key_Space, Qt::NoModifier, {"stop"}},
        {view.folderLabel(), Qt::Key_Return, Qt::NoModifier, {"folder"}},
        {view.modeLabel(), Qt::Key_Enter, Qt::KeypadModifier, {"mode"}},
        {view.footerLead(), Qt::Key_Space, Qt::NoModifier, {"new"}},
        {view.folderLabel(), Qt::Key_Space, Qt::ControlModifier, {}},
        {view.folderLabel(), Qt::Key_A, Qt::NoModifier, {}},
        {allow, Qt::Key_Return, Qt::NoModifier, {"r1 allow"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.control->metaObject()->className());
        pressed.clear();
        k.control->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), k.control);
        QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers, k.key == Qt::Key_A ? QStringLiteral("a") : QString());
        QApplication::sendEvent(k.control, &press);
        EXPECT_EQ(pressed, k.after);
        EXPECT_EQ(press.isAccepted(), !k.after.empty()) << "a key the control does not take goes on";
    }
    // Held down, the key presses once.
    pressed.clear();
    view.folderLabel()->setFocus(Qt::TabFocusReason);
    QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(view.folderLabel(), &repeated);
    EXPECT_TRUE(pressed.empty());

    // The answered card goes, and the keys come back to the field.
    allow->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(c.session.answer("r1", Action::Decision::allow, Date(1767607003)));
    c.model.update(&c.session);
    EXPECT_TRUE(runUntil([&] { return !cardOf(view) && QApplication::focusWidget() == view.field(); }));
}

// The ring in the focus ring's colour is drawn while a control has the focus and only then: a
// control's picture with the focus differs from its picture without, by pixels of that colour,
// and goes back to the same picture when the focus leaves.
TEST_F(CardKeyboardTest, TheFocusRingIsDrawnOnlyWhileAControlHasTheFocus) {
    ChatView& view = *shown;
    const QColor ring = chatStyle::colour(chatStyle::focusRing::colour);
    const auto ringPixels = [&](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                if (std::abs(p.red() - ring.red()) < 24 && std::abs(p.green() - ring.green()) < 24 &&
                    std::abs(p.blue() - ring.blue()) < 24)
                    ++count;
            }
        return count;
    };
    std::vector<QWidget*> controls{view.stopButton(), view.folderLabel(), view.modeLabel(), view.footerLead()};
    for (CardButton* b : card->buttons()) controls.push_back(b);
    for (QWidget* control : controls) {
        SCOPED_TRACE(control->metaObject()->className());
        view.field()->setFocus(Qt::OtherFocusReason);
        const QImage without = control->grab().toImage();
        control->setFocus(Qt::TabFocusReason);
        const QImage with = control->grab().toImage();
        EXPECT_NE(with, without);
        EXPECT_EQ(ringPixels(without), 0);
        EXPECT_GE(ringPixels(with), control->width()) << "a ring all round, not a dot";
        view.field()->setFocus(Qt::OtherFocusReason);
        EXPECT_EQ(control->grab().toImage(), without) << "the ring goes with the focus";
    }
}

}  // namespace
