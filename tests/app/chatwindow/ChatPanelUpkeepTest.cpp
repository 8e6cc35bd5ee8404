// What the chat panel spares while it works: closed it keeps nothing running (no timer of its
// widgets, no history tick, no animation) and its history's ages catch up when it shows again;
// a transcript update passes over the lines that show their message already, yet a line whose
// retry became possible is drawn again; a box remembers two measured heights and forgets both
// when its content changes.
#include "app/widgets/Animator.h"
#include "app/chatwindow/ChatModel.h"
#include "app/chatwindow/ChatPanel.h"
#include "app/chatwindow/ChatParts.h"
#include "app/chatwindow/ChatView.h"
#include "app/widgets/TextView.h"
#include "app/chatwindow/TranscriptLines.h"

#include "support/ChatViewTesting.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <gtest/gtest.h>

using namespace pirok;

namespace {

// The timers registered for the objects of a tree.
qsizetype timersIn(QObject* root) {
    qsizetype count = QAbstractEventDispatcher::instance()->registeredTimers(root).size();
    for (QObject* child : root->findChildren<QObject*>()) {
        count += QAbstractEventDispatcher::instance()->registeredTimers(child).size();
    }
    return count;
}

using ChatPanelClosed = pirok::testing::ChatViewTest;

TEST_F(ChatPanelClosed, KeepsNoTimerAndItsHistoryAgesCatchUpWhenShownAgain) {
    Date now(1767607200);
    ChatModel model;
    const ChatModel::HistoryItem item{"a", "Fix the build", "/home/ann/api", Date(1767607200 - 30), false};
    model.setHistory({item});
    auto* view = new ChatView(model, [&] { return now; });
    ChatPanel panel(view);
    panel.show();
    QApplication::processEvents();
    ASSERT_EQ(view->historyRows().size(), 1u);
    ASSERT_TRUE(view->timeline().isWaiting()) << "the ages tick while the list shows";
    const QString shownAt = view->historyRows()[0]->line()->fullText();

    int changes = 0;
    QObject::connect(&model, &ChatModel::changed, [&] { ++changes; });
    panel.hide();
    QApplication::processEvents();
    EXPECT_FALSE(view->timeline().isWaiting()) << "no minute tick while closed";
    EXPECT_EQ(timersIn(&panel), 0);
    EXPECT_EQ(timersIn(&model), 0);
    EXPECT_FALSE(Animator::shared().isRunning());

    // Two hours later it opens again, the model as it was: the row tells the new age at once.
    now = Date(1767607200 + 2 * 3600);
    panel.show();
    QApplication::processEvents();
    EXPECT_TRUE(view->timeline().isWaiting());
    ASSERT_EQ(view->historyRows().size(), 1u);
    const HistoryRow fresh(item, now);
    EXPECT_EQ(view->historyRows()[0]->line()->fullText(), fresh.line()->fullText());
    EXPECT_NE(view->historyRows()[0]->line()->fullText(), shownAt);
    EXPECT_EQ(changes, 0);
}

using TranscriptUpdate = pirok::testing::ChatViewTest;

TEST_F(TranscriptUpdate, ALineIsDrawnAgainWhenItsRetryBecomesPossible) {
    using Message = ChatSession::Message;
    const ChatSession::NotDone refused{"t1", "Bash", "rm -rf build", PermissionMode::auto_, "classifier"};
    const std::vector<Message> messages{Message::user("clean up"), Message::notDone(refused)};
    MessageColumn column;
    column.setMessages(messages, std::nullopt, {});  // a turn runs: no retry yet
    pirok::testing::layOut(column, 296);
    QWidget* user = column.line(0)->view();
    ASSERT_FALSE(column.line(1)->viewAs<NotDoneLine>()->retryLink());

    int retried = 0;
    LineActions actions;
    actions.retry = [&](const ChatSession::NotDone&) { ++retried; };
    column.setMessages(messages, std::nullopt, actions);  // the turn ended
    EXPECT_EQ(column.line(0)->view(), user) << "the unchanged line is kept";
    auto* link = column.line(1)->viewAs<NotDoneLine>()->retryLink();
    ASSERT_TRUE(link);
    pirok::testing::layOut(column, 296);
    pirok::testing::click(link);
    EXPECT_EQ(retried, 1);

    column.setMessages(messages, std::nullopt, {});
    EXPECT_FALSE(column.line(1)->viewAs<NotDoneLine>()->retryLink());
}

TEST_F(TranscriptUpdate, ABoxForgetsBothMeasuredHeightsWhenItsContentChanges) {
    const TextView::Style style{chatStyle::font(12.5), QColor(230, 230, 230), 0, true, 0, Qt::ElideNone, false};
    TextView text(QStringLiteral("short"), style);
    const int narrow = text.heightForWidth(60), wide = text.heightForWidth(300);
    ASSERT_EQ(text.heightForWidth(60), narrow);
    const QString longer = QStringLiteral("a longer text that wraps onto several lines at either width, ").repeated(4);
    text.setText(longer, style);
    TextView fresh(longer, style);
    // The width asked before the last first: each of the two remembered heights is asked for.
    EXPECT_EQ(text.heightForWidth(300), fresh.heightForWidth(300));
    EXPECT_GT(text.heightForWidth(300), wide);
    EXPECT_EQ(text.heightForWidth(60), fresh.heightForWidth(60));
    EXPECT_GT(text.heightForWidth(60), narrow);
}

}  // namespace
