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
#include "app/base/L10n.h"
#include "app/chatwindow/TranscriptLines.h"

#include "support/ChatViewTesting.h"
#include "core/chat/ChatSession.h"
#include "core/chat/ChatTestSupport.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <algorithm>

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

using MadeFiles = pirok::testing::ChatViewTest;

// The made-files box shows every row with its buttons, and the buttons answer, whether its files
// come with the first turn, with a later one or while the panel is closed (a chat reopened from
// the history).
TEST_F(MadeFiles, EveryRowAndItsButtonsShowAfterEachChangeOfTheFiles) {
    struct Case {
        const char* name;
        std::vector<std::string> before;
        bool hiddenWhileChanged;
    };
    const std::vector<Case> cases{
        {"the first turn", {}, false},
        {"a later turn", {"/w/notes.md"}, false},
        {"reopened", {"/w/notes.md"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatModel model;
        model.setHasChat(true);
        model.setFiles(c.before);
        std::vector<std::string> saved;
        model.onSaveFile = [&](const std::string& path) { saved.push_back(path); };
        auto* view = new ChatView(model);
        ChatPanel panel(view);
        panel.show();
        QApplication::processEvents();
        if (c.hiddenWhileChanged) panel.hide();
        const std::vector<std::string> files{"/w/notes.md", "/w/report.pdf", "/w/plot.png"};
        model.setFiles(files);
        if (c.hiddenWhileChanged) panel.show();
        QApplication::processEvents();

        QWidget* box = view->madeFiles();
        ASSERT_TRUE(box->isVisible());
        std::vector<QuietButton*> buttons;
        for (auto* b : box->findChildren<QuietButton*>()) {
            if (b->title() == L10n::text("chat.file.save")) buttons.push_back(b);
        }
        ASSERT_EQ(buttons.size(), files.size());
        std::sort(buttons.begin(), buttons.end(),
                  [&](QWidget* a, QWidget* b) { return a->mapTo(box, QPoint()).y() < b->mapTo(box, QPoint()).y(); });
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            QuietButton* save = buttons[i];
            const QRect inBox(save->mapTo(box, QPoint()), save->size());
            EXPECT_TRUE(save->isVisible());
            EXPECT_FALSE(save->size().isEmpty());
            EXPECT_TRUE(box->rect().contains(inBox)) << "row " << i << " lies outside its box";
            pirok::testing::click(save, QRectF(save->rect()).center());
        }
        EXPECT_EQ(saved, files);
    }
}

// A long transcript and made files more than the balloon can hold: the balloon keeps to its
// height, the message field and the footer show whole inside it, the transcript gave room first
// and the files box scrolls only once the transcript is down to a few lines.
TEST_F(MadeFiles, TheFieldAndTheFooterAlwaysShowWhole) {
    for (const std::size_t count : {2u, 8u, 30u}) {
        SCOPED_TRACE(count);
        ChatModel model;
        ChatSession session = chattest::started();
        (void)session.begin("Write the report", {}, Date(1767607000), {}, {});
        std::string reply;
        for (int i = 0; i < 40; ++i) reply += "A line of the reply that takes room in the transcript.\n\n";
        session.apply(ChatStream::Event{ChatStream::Event::Assistant{reply, {}}}, Date(1767607001));
        session.apply(ChatStream::Event{ChatStream::Result{"success", false, std::string("done")}}, Date(1767607002));
        session.ended(0, "", Date(1767607003));
        model.update(&session);
        model.setHasChat(true);
        std::vector<std::string> files;
        for (std::size_t i = 0; i < count; ++i) files.push_back("/w/file-" + std::to_string(i) + ".md");
        model.setFiles(files);
        auto* view = new ChatView(model);
        ChatPanel panel(view);
        panel.show();
        QApplication::processEvents();
        QApplication::processEvents();

        const QRect balloon = view->balloonRect();
        EXPECT_LE(balloon.height(), ChatView::balloonMaxHeight);
        const QRect inside = balloon.adjusted(0, 0, 0, -12);  // above the bottom padding
        for (QWidget* part : std::initializer_list<QWidget*>{view->field()->parentWidget()->parentWidget(),
                                                             view->footer(), view->madeFiles()}) {
            const QRect at(part->mapTo(view, QPoint()), part->size());
            EXPECT_TRUE(part->isVisible());
            EXPECT_TRUE(inside.contains(at)) << part->metaObject()->className() << " is cut off";
        }
        const int transcript = view->transcript()->height();
        EXPECT_GE(transcript, ChatView::transcriptFloor);
        if (count == 8) {
            EXPECT_LT(transcript, ChatView::transcriptHeight) << "the transcript gives room first";
        }
        if (count == 30) {
            EXPECT_EQ(transcript, ChatView::transcriptFloor) << "the files scroll only after that";
        }
    }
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

// The footer's mode label shows the mode's text lower-cased; its help names the mode as written.
TEST(ChatLabels, TheModeShowsLowerCasedAndItsHelpNamesItAsWritten) {
    ModeLabel label;
    const std::pair<PermissionMode, const char*> cases[] = {
        {PermissionMode::ask, "ask"}, {PermissionMode::auto_, "auto"}, {PermissionMode::acceptEdits, "accept edits"}};
    for (const auto& [mode, shown] : cases) {
        label.set(mode);
        EXPECT_EQ(label.shownText(), QString::fromLatin1(shown));
        EXPECT_NE(label.title(), label.shownText());
        EXPECT_TRUE(label.toolTip().contains(label.title())) << label.toolTip().toStdString();
    }
}

}  // namespace
