// The chat panel closed keeps nothing running: no timer of its widgets, no history tick, no
// animation; its history's ages catch up when it shows again.
#include "app/ui/Animator.h"
#include "app/ui/ChatModel.h"
#include "app/ui/ChatPanel.h"
#include "app/ui/ChatParts.h"
#include "app/ui/ChatView.h"
#include "app/ui/TextView.h"

#include "ChatViewTesting.h"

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

}  // namespace
