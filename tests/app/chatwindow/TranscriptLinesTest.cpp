/*
 * Checks how chat messages turn into widgets in the transcript, from a single MessageLine up to a
 * whole MessageColumn. The tests build a message, hand it to a line or column with an optional
 * folder and a set of LineActions, and use viewAs to reach the concrete view, which is null when
 * the line shows another kind. Geometry is read after layOut at a width of 296, while texts,
 * colours and open state are sometimes read without it. Clicks and hovers are driven directly on
 * the views, and callbacks record what they receive into local vectors.
 */
#include "app/chatwindow/TranscriptLines.h"

#include "app/base/L10n.h"
#include "app/chatwindow/PermissionCards.h"
#include "app/chatwindow/ReplyView.h"
#include "app/widgets/TextView.h"

#include <QResizeEvent>

#include "support/ChatViewTesting.h"

namespace pirok {
namespace {

using Message = ChatSession::Message;
using testing::layOut;

class TranscriptLinesTest : public testing::ChatViewTest {};

TEST_F(TranscriptLinesTest, TheUsersBubbleHugsTheTrailingEdge) {
    MessageLine shortLine(Message::user("hi"), std::nullopt, {});
    layOut(shortLine, 296);
    auto* block = shortLine.viewAs<UserBlock>();
    ASSERT_TRUE(block);
    EXPECT_EQ(block->bubble().right(), 295);  // flush with the trailing edge
    EXPECT_FALSE(block->attachments());
    // With no attachments the bubble alone decides the height; a margin or an empty attachments
    // row would break this equality.
    EXPECT_EQ(shortLine.height(), block->bubble().height());

    MessageLine longLine(Message::user(std::string(400, 'w') + " words that wrap"), std::nullopt, {});
    layOut(longLine, 296);
    // A left edge of exactly 40 means the long text has used up its whole allowance: 296 - 40
    // leaves 256 for the bubble.
    EXPECT_EQ(longLine.viewAs<UserBlock>()->bubble().left(), 40);  // never closer to the leading edge
    EXPECT_GT(longLine.viewAs<UserBlock>()->text()->lineCount(), 1);
    EXPECT_TRUE(longLine.viewAs<UserBlock>()->text()->style().selectable);
}

TEST_F(TranscriptLinesTest, AttachmentsAreNamedAgainstTheChatsFolder) {
    // The three paths cover three cases: "./" takes the last part of the chat's folder, so
    // /Users/u/proj gives proj, while a relative and an absolute path are both cut to their file
    // names.
    MessageLine inFolder(Message::user("compare", {"./", "notes/plan.md", "/tmp/a.png"}), std::string("/Users/u/proj"),
                         {});
    layOut(inFolder, 296);
    TextView* names = inFolder.viewAs<UserBlock>()->attachments();
    ASSERT_TRUE(names);
    EXPECT_EQ(names->fullText(), QStringLiteral("proj \u00B7 plan.md \u00B7 a.png"));
    EXPECT_EQ(names->style().font.family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(names->style().elide, Qt::ElideMiddle);
    EXPECT_EQ(names->geometry().right(), 295);
    // Without a folder there is nothing to name "./" after, so the path is shown as it was given.
    MessageLine noFolder(Message::user("this", {"./"}), std::nullopt, {});
    EXPECT_EQ(noFolder.viewAs<UserBlock>()->attachments()->fullText(), QStringLiteral("./"));
    // A long list is cut in its middle, never closer than 40 to the leading edge.
    std::vector<std::string> many(30, "/tmp/some-long-file-name.txt");
    MessageLine crowded(Message::user("all", many), std::nullopt, {});
    layOut(crowded, 296);
    TextView* cut = crowded.viewAs<UserBlock>()->attachments();
    EXPECT_GE(cut->x(), 40);
    EXPECT_TRUE(cut->shownText().contains(QStringLiteral("\u2026")));
}

TEST_F(TranscriptLinesTest, AToolLineOpensToItsDetails) {
    // Only an id, a tool and a subject are given; leaving out the failed flag is what makes this
    // call count as still running.
    MessageLine line(Message::tool("1", "Read", "src/main.cpp"), std::nullopt, {});
    layOut(line, 296);
    auto* tool = line.viewAs<ToolLine>();
    ASSERT_TRUE(tool);
    EXPECT_FALSE(tool->isOpen());
    EXPECT_EQ(tool->row()->shownSubject(), QStringLiteral("src/main.cpp"));
    // Kept to show that opening adds height and that closing gives back exactly the same height.
    const int closedHeight = line.height();
    testing::click(tool->row());
    EXPECT_TRUE(tool->isOpen());
    EXPECT_DOUBLE_EQ(tool->row()->turn(), 1);  // the mark points down
    // The click changes the open state at once, but the new height is read only after another
    // layout pass.
    layOut(line, 296);
    EXPECT_GT(line.height(), closedHeight);
    EXPECT_FALSE(tool->row()->shownSubject());  // the row loses it, the details show it in full
    ASSERT_TRUE(tool->fullSubject());
    EXPECT_EQ(tool->fullSubject()->fullText(), QStringLiteral("src/main.cpp"));
    EXPECT_EQ(tool->details()->x(), 14);
    // No result yet: running, in faint, no output.
    EXPECT_EQ(tool->status()->fullText(), L10n::text("chat.tool.running"));
    EXPECT_EQ(tool->status()->style().colour, chatStyle::colour(ChatPalette::faint));
    EXPECT_FALSE(tool->output());
    testing::click(tool->row());
    layOut(line, 296);
    EXPECT_FALSE(tool->isOpen());
    EXPECT_EQ(line.height(), closedHeight);
}

TEST_F(TranscriptLinesTest, AToolLineShowsItsStatusAndOutput) {
    // The arguments after the missing subject are the failed flag and the output, so this call has
    // finished and failed.
    MessageLine line(Message::tool("1", "Bash", std::nullopt, true, "Error: 3 tests failed"), std::nullopt, {});
    auto* tool = line.viewAs<ToolLine>();
    tool->setOpen(true);
    layOut(line, 296);
    EXPECT_FALSE(tool->fullSubject());  // without a subject: only the status line
    EXPECT_EQ(tool->details()->count(), 1u);
    EXPECT_EQ(tool->status()->fullText(), L10n::text("chat.tool.failed"));
    EXPECT_EQ(tool->status()->style().colour, chatStyle::colour(ChatPalette::failure));
    ASSERT_TRUE(tool->output());
    EXPECT_EQ(tool->output()->style().maxLines, 2);
    EXPECT_EQ(tool->output()->style().elide, Qt::ElideRight);
    // A failed tool's name is failure-coloured, hovered or not; another follows the pointer.
    EXPECT_EQ(tool->row()->nameColour(), chatStyle::colour(ChatPalette::failure));
    tool->row()->setHovered(true);
    EXPECT_EQ(tool->row()->nameColour(), chatStyle::colour(ChatPalette::failure));
    // An explicit false is a result, unlike a flag left out: this call reads as done, not as
    // running.
    MessageLine fine(Message::tool("2", "Read", std::nullopt, false, std::nullopt), std::nullopt, {});
    auto* row = fine.viewAs<ToolLine>()->row();
    EXPECT_EQ(row->nameColour(), chatStyle::colour(ChatPalette::placeholder));
    row->setHovered(true);
    EXPECT_EQ(row->nameColour(), chatStyle::colour(ChatPalette::chipText));
    fine.viewAs<ToolLine>()->setOpen(true);
    EXPECT_EQ(fine.viewAs<ToolLine>()->status()->fullText(), L10n::text("chat.tool.done"));
    EXPECT_EQ(fine.viewAs<ToolLine>()->status()->style().colour, chatStyle::colour(ChatPalette::done));
}

TEST_F(TranscriptLinesTest, ARefusedCallOffersARetryOnlyForTheAutoModesClassifier) {
    std::vector<ChatSession::NotDone> retried;
    LineActions actions;
    actions.retry = [&](const ChatSession::NotDone& n) { retried.push_back(n); };
    // Both the auto_ mode and the "classifier" reason are needed for the retry link; the loop at
    // the end of this test takes away one at a time.
    const ChatSession::NotDone automatic{"t1", "Bash", "rm -rf build", PermissionMode::auto_, "classifier"};
    MessageLine line(Message::notDone(automatic), std::nullopt, actions);
    layOut(line, 296);
    auto* notDone = line.viewAs<NotDoneLine>();
    ASSERT_TRUE(notDone);
    EXPECT_EQ(notDone->reason()->fullText(), L10n::text("chat.notDone.auto"));
    EXPECT_EQ(notDone->subject()->fullText(), QStringLiteral("rm -rf build"));
    ASSERT_TRUE(notDone->retryLink());
    EXPECT_EQ(notDone->retryLink()->colour(), chatStyle::colour(ChatPalette::amber, 0.75));
    notDone->retryLink()->setHovered(true);
    EXPECT_EQ(notDone->retryLink()->colour(), chatStyle::colour(ChatPalette::cardTitle));
    testing::click(notDone->retryLink());
    // Asserted, not expected, because the next line indexes the first element.
    ASSERT_EQ(retried.size(), 1u);
    EXPECT_EQ(retried[0], automatic);

    // Without a retry from the transcript there is no link; the closure is read anew each time.
    line.setMessage(Message::notDone(automatic), std::nullopt, {});
    // The message is the same as before and only the actions differ, so the missing link comes
    // from the empty retry. The view is fetched again because setMessage need not keep the old
    // one.
    EXPECT_FALSE(line.viewAs<NotDoneLine>()->retryLink());

    // The first has the classifier but the wrong mode, the second the right mode but no reason
    // type. Neither has a subject, which is why the tool's name is expected in its place.
    for (const ChatSession::NotDone& other :
         {ChatSession::NotDone{"t2", "Write", std::nullopt, PermissionMode::acceptEdits, "classifier"},
          ChatSession::NotDone{"t3", "Write", std::nullopt, PermissionMode::auto_, std::nullopt}}) {
        // The retry action is passed here too, so a missing link can only come from the refusal
        // itself.
        MessageLine plain(Message::notDone(other), std::nullopt, actions);
        EXPECT_EQ(plain.viewAs<NotDoneLine>()->reason()->fullText(), L10n::text("chat.notDone"));
        EXPECT_FALSE(plain.viewAs<NotDoneLine>()->retryLink());
        EXPECT_EQ(plain.viewAs<NotDoneLine>()->subject()->fullText(), QStringLiteral("Write"));  // the tool instead
    }
}

// A card answered in one turn; in the next the permission mode refuses the same tool and subject:
// the transcript shows the refusal's line under the second prompt.
TEST_F(TranscriptLinesTest, ARefusalAfterACardAnsweredInAnEarlierTurnShowsItsLine) {
    using Event = ChatStream::Event;
    ChatSession session("0F4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2F", "b7e2c1d0-1111-4222-8333-944455556666", "/home/u/app",
                        false, std::nullopt, false, PermissionMode::auto_);
    const auto callBash = [&](const std::string& id, double at) {
        session.apply({Event::Assistant{std::nullopt, {{id, "Bash", "rm -rf build"}}}}, Date(at));
    };
    ASSERT_TRUE(session.begin("clean up", {}, Date(1), {}, {}));
    callBash("b1", 2);
    // Tool and subject repeat those of call b1, but the request has its own id, and the answer
    // must use that one.
    PermissionHook::Request request;
    request.id = "r1";
    request.tool = "Bash";
    request.subject = "rm -rf build";
    ASSERT_TRUE(session.ask(request, Date(2)));
    ASSERT_TRUE(session.answer("r1", Action::Decision::allow, Date(3)));
    // The result and the end of the process close the first turn; the second begin has to come
    // after them.
    session.apply({ChatStream::Result{"success", false, std::nullopt}}, Date(4));
    session.ended(0, "", Date(5));
    ASSERT_TRUE(session.begin("once more", {}, Date(6), {}, {}));
    callBash("b2", 7);
    // The denial names call b2 but is given no subject; the one expected below comes from the call
    // itself. The allowed card of the first turn has the same tool and subject and must not
    // swallow this refusal.
    session.apply({ChatStream::Denial{"Bash", "b2", "classifier", "refused"}}, Date(8));

    MessageColumn column;
    column.setMessages(session.messages(), std::nullopt, {});
    layOut(column, 296);
    std::vector<std::size_t> refusals;
    std::optional<std::size_t> secondPrompt;
    // Lines and messages share their index, one line for each message, so an index found in one
    // can be used in the other.
    for (std::size_t i = 0; i < session.messages().size(); ++i) {
        if (column.line(i)->viewAs<NotDoneLine>()) refusals.push_back(i);
        if (const auto* user = std::get_if<Message::User>(&session.messages()[i].value);
            user && user->text == "once more") {
            secondPrompt = i;
        }
    }
    // Exactly one: the call allowed in the first turn must not leave a refusal line as well.
    ASSERT_EQ(refusals.size(), 1u);
    ASSERT_TRUE(secondPrompt);
    EXPECT_GT(refusals[0], *secondPrompt);
    const auto* line = column.line(refusals[0])->viewAs<NotDoneLine>();
    EXPECT_EQ(line->subject()->fullText(), QStringLiteral("rm -rf build"));
    EXPECT_EQ(line->reason()->fullText(), L10n::text("chat.notDone.auto"));
}

TEST_F(TranscriptLinesTest, ANarrowLinePutsTheRetryLinkOnASecondRow) {
    LineActions actions;
    actions.retry = [](const ChatSession::NotDone&) {};
    MessageLine line(Message::notDone({"t1", "Bash", std::string(200, 'x'), PermissionMode::auto_, "classifier"}),
                     std::nullopt, actions);
    layOut(line, 296);
    auto* notDone = line.viewAs<NotDoneLine>();
    // A larger y means a lower row, so the link sits below the label and not beside it.
    EXPECT_GT(notDone->retryLink()->y(), notDone->label()->y());
    EXPECT_LE(notDone->label()->width(), 296);  // the subject is cut in its middle instead
    EXPECT_TRUE(notDone->subject()->shownText().contains(QStringLiteral("\u2026")));
}

TEST_F(TranscriptLinesTest, ACardBecomesItsAnsweredLineWhenItHasAnOutcome) {
    ChatSession::PermissionCard card;
    card.id = "req-1";
    card.tool = "Bash";
    card.subject = "git push";
    card.command = "git push origin main";
    std::vector<std::pair<std::string, Action::Decision>> answers;
    LineActions actions;
    actions.answer = [&](const std::string& id, Action::Decision d) { answers.emplace_back(id, d); };
    MessageColumn column;
    column.setMessages({Message::permission(card)}, std::nullopt, actions);
    layOut(column, 296);
    auto* view = column.line(0)->viewAs<PermissionCardView>();
    ASSERT_TRUE(view);
    // The second button denies, as the recorded answer shows.
    testing::click(view->buttons()[1]);
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, Action::Decision>>{{"req-1", Action::Decision::deny}}));
    // The click only reached the recording callback and left the card as it was. The outcome is
    // set by hand, and to expired, so the line must follow the message and not the button pressed.
    card.outcome = ChatSession::PermissionCard::Outcome::expired;
    column.setMessages({Message::permission(card)}, std::nullopt, actions);
    auto* answered = column.line(0)->viewAs<AnsweredLine>();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->outcomeText(), L10n::text("chat.permission.expired"));
}

TEST_F(TranscriptLinesTest, AReplyLineShowsTheRenderedReply) {
    MessageLine line(Message::reply("**bold** and `code`"), std::nullopt, {});
    auto* reply = line.viewAs<ReplyView>();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text(), "**bold** and `code`");
    // Bold and code are inline, so the whole text stays one paragraph and one block.
    ASSERT_EQ(reply->blocks().size(), 1u);
}

// A line that comes into the shown transcript is laid out at the column's width only: none of
// its texts is first laid out at the size a new widget has.
TEST_F(TranscriptLinesTest, ALineAddedToTheShownTranscriptIsLaidOutAtItsWidthOnly) {
    MessageColumn column;
    // The column gets its width while still empty, so 296 is already known when the messages
    // arrive.
    layOut(column, 296);
    // The heading is 10 characters and each round adds 72, so the loop stops after 42 rounds at
    // 3034, giving many blocks of text and list items.
    std::string reply = "## Notes\n\n";
    while (reply.size() < 3000) reply += "Some words of the reply, long enough to wrap at this width.\n\n- an item\n\n";
    struct Widths : QObject {
        std::vector<int> seen;
        // Installed on the application, the filter sees events before their receivers do. It keeps
        // only the resizes of text views, and returning false lets each event go on to its widget.
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Resize && qobject_cast<TextView*>(watched))
                seen.push_back(static_cast<QResizeEvent*>(event)->size().width());
            return false;
        }
    } widths;
    QCoreApplication::instance()->installEventFilter(&widths);
    column.setMessages({Message::user("Write it down."), Message::reply(reply)}, std::nullopt, {});
    // Delivers posted events, so layout work that was put off is recorded too before the filter is
    // removed.
    QCoreApplication::processEvents();
    QCoreApplication::instance()->removeEventFilter(&widths);
    ASSERT_EQ(column.count(), 2u);
    ASSERT_TRUE(column.line(1)->viewAs<ReplyView>());
    // With nothing recorded the loop below would pass without checking a single width.
    ASSERT_FALSE(widths.seen.empty());
    // An upper bound and not an equality, since texts inside a bubble or a list item are narrower
    // than the column. A Qt widget created without a parent starts 640 wide, which would fail
    // here.
    for (const int width : widths.seen) EXPECT_LE(width, 296);
}

}  // namespace
}  // namespace pirok
