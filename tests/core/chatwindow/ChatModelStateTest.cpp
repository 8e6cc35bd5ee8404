/*
 * Checks the state behind the chat window and the change bits it reports. Methods that alter the
 * state return a set of field bits, or fill one in, and zero means that nothing differs from
 * before. Most values arrive through setters, while messages, running flag and failure are copied
 * from a ChatSession by update. The tests apply events to a session, call update, and compare both
 * sides. lastReplyGrewFrom describes the latest update alone, so it has to be read before the next
 * one.
 */
#include "core/chatwindow/ChatModelState.h"

#include "core/chat/ChatTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace pirok {
namespace {

using Item = ChatFolder::Item;
using S = ChatModelState;

// The flag marks a folder. It is part of an item's identity, so file("/x") and dir("/x") are
// different items.
Item file(const std::string& path) { return Item(path, false); }
Item dir(const std::string& path) { return Item(path, true); }

TEST(ChatModelStateTest, SubmitSendsTheTrimmedTextOnlyWhenItMay) {
    struct Case {
        const char* name;
        std::string text;
        bool running, missing, canSend;
        std::optional<std::string> sent;
    };
    // The em space U+2003 counts as blank too, so trimming goes beyond ASCII. Line breaks inside
    // the text are kept.
    const Case cases[] = {
        {"plain", "  hello \n", false, false, true, "hello"},
        {"inner breaks stay", "\n a\nb \t", false, false, true, "a\nb"},
        {"only blanks", " \n\t \u2003\n", false, false, true, std::nullopt},
        {"empty", "", false, false, true, std::nullopt},
        {"running", "hi", true, false, true, std::nullopt},
        {"claude missing", "hi", false, true, true, std::nullopt},
        {"no sender yet", "hi", false, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        S state;
        // The draft differs from the submitted text, which shows that submit sends its argument
        // and empties the draft whatever it holds.
        state.draft = "the draft";
        state.isRunning = c.running;
        state.claudeMissing = c.missing;
        const S::Submission out = state.submit(c.text, c.canSend);
        EXPECT_EQ(out.text, c.sent) << c.name;
        // The draft empties exactly when something is sent.
        EXPECT_EQ(state.draft, c.sent ? "" : "the draft") << c.name;
        EXPECT_EQ(out.changes, c.sent ? S::draftField : 0u) << c.name;
    }
    S empty;  // an already empty draft announces nothing
    EXPECT_EQ(empty.submit("x", true).changes, 0u);
}

TEST(ChatModelStateTest, AddAttachesEachNewItemOnceInOrder) {
    S state;
    EXPECT_EQ(state.add({}), 0u);
    // Four items go in and three are kept, in the order in which they first appear.
    EXPECT_EQ(state.add({file("/a/x.pdf"), dir("/a"), file("/a/x.pdf"), file("/a")}), S::attachmentsField);
    // The same path as a folder and as a file are two attachments; the repeat is dropped.
    EXPECT_EQ(state.attachments, (std::vector<Item>{file("/a/x.pdf"), dir("/a"), file("/a")}));
    // "/a//x.pdf" counts as the same path as "/a/x.pdf", so the doubled slash makes no new
    // attachment.
    EXPECT_EQ(state.add({dir("/a"), file("/a//x.pdf")}), 0u);  // nothing new: nothing announced
    // One new item among known ones is enough for the change bit, and it alone is appended, which
    // makes four.
    EXPECT_EQ(state.add({file("/b"), dir("/a")}), S::attachmentsField);
    EXPECT_EQ(state.attachments.back(), file("/b"));
    EXPECT_EQ(state.attachments.size(), 4u);
}

TEST(ChatModelStateTest, RemoveAndTakeChangeOnlyWhatIsThere) {
    S state;
    state.attachments = {file("/x"), dir("/x"), file("/y")};
    EXPECT_EQ(state.remove(file("/z")), 0u);
    EXPECT_EQ(state.remove(dir("/x")), S::attachmentsField);
    EXPECT_EQ(state.attachments, (std::vector<Item>{file("/x"), file("/y")}));
    // takeAttachments returns the items, so its change bits come back through this reference.
    S::Changes changes = 0;
    EXPECT_EQ(state.takeAttachments(changes), (std::vector<Item>{file("/x"), file("/y")}));
    EXPECT_EQ(changes, S::attachmentsField);
    EXPECT_TRUE(state.attachments.empty());
    // Zeroed again, so that the check below sees what this call reports and not what the last one
    // left.
    changes = 0;
    EXPECT_TRUE(state.takeAttachments(changes).empty());
    EXPECT_EQ(changes, 0u);
}

TEST(ChatModelStateTest, UpdateCopiesTheChatAndReportsOnlyRealChanges) {
    S state;
    EXPECT_EQ(state.update(nullptr), 0u);  // no chat: empty, idle, no failure, as it was
    ChatSession session = chattest::running(100);
    EXPECT_EQ(state.update(&session), S::messagesField | S::isRunningField);
    EXPECT_EQ(state.messages, session.messages());
    EXPECT_TRUE(state.isRunning);
    // The same session without new events differs in nothing, so the second update is silent.
    EXPECT_EQ(state.update(&session), 0u);
    session.fail(ChatSession::Failure::noBinary(), Date(101));
    const S::Changes changes = state.update(&session);
    // The test is for the failure bit alone; other bits may come with it.
    EXPECT_TRUE(changes & S::failureField);
    EXPECT_EQ(state.failure, session.failure());
    // Losing the chat is a change as well: whatever was copied is cleared and announced.
    EXPECT_EQ(state.update(nullptr) & (S::messagesField | S::failureField), S::messagesField | S::failureField);
    EXPECT_TRUE(state.messages.empty());
    EXPECT_FALSE(state.isRunning);
    EXPECT_FALSE(state.failure);
}

// The chat's messages follow the session's through every kind of change; a reply that goes on
// gets only what came, into room it keeps: its text stays where it is while that room lasts.
TEST(ChatModelStateTest, UpdateFollowsTheMessagesAndAReplyThatGoesOnGrowsInItsRoom) {
    using chattest::delta;
    S state;
    ChatSession session = chattest::running(100);
    session.apply(delta(std::string(1000, 'a')), Date(101));
    ASSERT_EQ(state.update(&session), S::messagesField | S::isRunningField);
    ASSERT_EQ(state.messages, session.messages());
    // The text is looked up afresh on each call because an update may move the messages. std::get
    // throws if the last message is not a reply.
    const auto reply = [&]() -> const std::string& {
        return std::get<ChatSession::Message::Reply>(state.messages.back().value).text;
    };
    EXPECT_FALSE(state.lastReplyGrewFrom);  // the reply came: more than a longer last one
    session.apply(delta(std::string(900, 'b')), Date(102));
    EXPECT_EQ(state.update(&session), S::messagesField);
    EXPECT_EQ(state.messages, session.messages());
    EXPECT_EQ(state.lastReplyGrewFrom, 1000u);  // only the last reply went on, from its 1000 bytes
    // The reply now has 1000 + 900 = 1900 bytes, and room for twice that, 3800, must be kept. The
    // next 1500 bytes bring it to 3400, which still fits.
    ASSERT_GE(reply().capacity(), 2 * 1900u);
    const char* const place = reply().data();
    session.apply(delta(std::string(1500, 'c')), Date(102));
    EXPECT_EQ(state.update(&session), S::messagesField);
    EXPECT_EQ(state.messages, session.messages());
    EXPECT_EQ(state.lastReplyGrewFrom, 1900u);
    // Both sides are const char*, which EXPECT_EQ compares as addresses, not as text. Equal
    // addresses mean that the text was not moved to a new buffer.
    EXPECT_EQ(reply().data(), place);
    EXPECT_EQ(state.update(&session), 0u);
    // An update that finds nothing new also clears the mark left by the one before.
    EXPECT_FALSE(state.lastReplyGrewFrom);
    // A tool call after it, then another chat whose reply is another text, then one with fewer.
    session.apply(chattest::assistant(std::nullopt, {{"t1", "Bash", "ls"}}), Date(103));
    // The reply is no longer the last message, so the change is not growth of the last reply.
    EXPECT_EQ(state.update(&session), S::messagesField);
    EXPECT_EQ(state.messages, session.messages());
    EXPECT_FALSE(state.lastReplyGrewFrom);
    ChatSession other = chattest::running(100);
    other.apply(delta(std::string(5000, 'c')), Date(101));  // longer, and no continuation
    other.apply(delta("d"), Date(101));
    EXPECT_TRUE(state.update(&other) & S::messagesField);
    EXPECT_EQ(state.messages, other.messages());
    EXPECT_FALSE(state.lastReplyGrewFrom);
    // This session has no reply yet, so messages left over from the longer chat must go.
    ChatSession begun = chattest::running(100);
    EXPECT_TRUE(state.update(&begun) & S::messagesField);
    EXPECT_EQ(state.messages, begun.messages());
    EXPECT_FALSE(state.lastReplyGrewFrom);
}

// A reply that went on in an update that also brought a tool call after it, or that changed the
// tool line before it, is more than the last reply growing.
TEST(ChatModelStateTest, AReplyThatGoesOnAmongOtherChangesIsNoGrowthOfTheLastReplyAlone) {
    using chattest::delta;
    using Event = ChatStream::Event;
    // The events in first are shown by one update. Those in then are all applied before the next,
    // so that a single update meets the longer reply and the other change together.
    const struct {
        const char* what;
        std::vector<Event> first, then;
    } cases[] = {
        {"a tool call comes after it",
         {delta("Looking")},
         {delta(" at it."), chattest::assistant(std::nullopt, {{"t1", "Bash", "ls"}})}},
        {"the tool line before it ends",
         {chattest::assistant(std::nullopt, {{"t1", "Bash", "ls"}}), delta("Looking")},
         {chattest::toolResult("t1", false, "a.txt"), delta(" at it.")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        S state;
        ChatSession session = chattest::running(100);
        for (const Event& e : c.first) session.apply(e, Date(101));
        state.update(&session);
        const std::size_t count = state.messages.size();
        for (const Event& e : c.then) session.apply(e, Date(102));
        EXPECT_EQ(state.update(&session), S::messagesField);
        EXPECT_EQ(state.messages, session.messages());
        // A tool call adds a message, while a tool result alters a line that is already there, so
        // the count may stay the same.
        EXPECT_GE(state.messages.size(), count);
        // A reader that trusted this mark would append text to the reply and miss the other
        // change, so it must be empty here.
        EXPECT_FALSE(state.lastReplyGrewFrom);
    }
}

// While the chat's messages change only by text at the end of its last reply, an update reads
// only that text; any other change, and another session (a copy that went on otherwise among
// them), is read whole and shown as it is.
TEST(ChatModelStateTest, AnUpdateReadsTheMessagesWholeOnlyWhenMoreThanTheLastReplyGrew) {
    using chattest::delta;
    // This leaves a tool line followed by a reply, "Looking", that can still grow. It is a named
    // std::function because the table, other set-up lambdas and the end of the test all use it.
    const std::function<void(ChatSession&)> toolThenReply = [](ChatSession& s) {
        s.apply(chattest::assistant(std::nullopt, {{"t1", "Bash", "ls"}}), Date(101));
        s.apply(delta("Looking"), Date(101));
    };
    // first builds the chat that is shown, then makes one change to it, and whole says whether
    // that change calls for a full read. Appending to the last reply is the one case that does
    // not.
    const struct {
        const char* what;
        std::function<void(ChatSession&)> first, then;
        bool whole;
    } cases[] = {
        {"more text at the reply's end", toolThenReply, [](ChatSession& s) { s.apply(delta(" at it."), Date(102)); },
         false},
        {"the reply replaced by the whole message", toolThenReply,
         [](ChatSession& s) { s.apply(chattest::assistant("Looked at it all."), Date(102)); }, true},
        {"the tool line before it ends", toolThenReply,
         [](ChatSession& s) { s.apply(chattest::toolResult("t1", false, "a.txt"), Date(102)); }, true},
        {"a tool line after it", toolThenReply,
         [](ChatSession& s) {
             s.apply(chattest::assistant(std::nullopt, {{"t2", "Read", "b"}}), Date(102));
         },
         true},
        {"its card answered",
         [&](ChatSession& s) {
             toolThenReply(s);
             // ASSERT_TRUE returns from this lambda only, so the loop goes on even if the question
             // is refused.
             ASSERT_TRUE(s.ask(chattest::request("r1"), Date(101)));
         },
         [](ChatSession& s) { ASSERT_TRUE(s.answer("r1", Action::Decision::allow, Date(102))); }, true},
        {"its card expired",
         [&](ChatSession& s) {
             toolThenReply(s);
             ASSERT_TRUE(s.ask(chattest::request("r1"), Date(101)));
         },
         [](ChatSession& s) { s.expire("r1", Date(102)); }, true},
        {"the turn stopped over an open card",
         [&](ChatSession& s) {
             toolThenReply(s);
             ASSERT_TRUE(s.ask(chattest::request("r1"), Date(101)));
         },
         [](ChatSession& s) { ASSERT_TRUE(s.requestStop(Date(102))); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        S state;
        ChatSession session = chattest::running(100);
        c.first(session);
        ASSERT_TRUE(state.update(&session) & S::messagesField);
        // The size is taken before the change, since growth is reported from the old end: 7 for
        // "Looking". Index 2 is the reply, after the opening message and the tool line.
        const std::size_t size = std::get<ChatSession::Message::Reply>(state.messages[2].value).text.size();
        // The counter is not tied to one state and keeps its value from case to case, so the test
        // compares the difference.
        const std::uint64_t reads = S::wholeMessageReads();
        c.then(session);
        EXPECT_TRUE(state.update(&session) & S::messagesField);
        EXPECT_EQ(state.messages, session.messages());
        // A correct result is not enough here: reading everything would show the same messages,
        // and only the count tells the short way from the long one.
        EXPECT_EQ(S::wholeMessageReads() - reads, c.whole ? 1u : 0u);
        if (!c.whole) {
            EXPECT_EQ(state.lastReplyGrewFrom, size);
        }
        // After either way of reading, the state must be level with the session, so a repeated
        // update finds nothing.
        EXPECT_EQ(state.update(&session), 0u);
    }
    // Two copies of one chat whose replies went on otherwise: each is shown as it is.
    S state;
    ChatSession session = chattest::running(100);
    toolThenReply(session);
    // The copy starts with the same messages, so the two sessions can be told apart only by what
    // follows.
    ChatSession copy = session;
    session.apply(delta(" at it."), Date(102));
    // The copy's reply is longer than "Looking at it." and shares its first 7 bytes. Going by
    // length alone, an update would keep those 14 bytes and append the rest of the other text,
    // showing a mixture of both.
    copy.apply(delta(" elsewhere, at more of it."), Date(102));
    state.update(&session);
    EXPECT_EQ(state.messages, session.messages());
    state.update(&copy);
    EXPECT_EQ(state.messages, copy.messages());
    EXPECT_FALSE(state.lastReplyGrewFrom);
    // Going back makes the reply shorter, which appending could never do.
    state.update(&session);
    EXPECT_EQ(state.messages, session.messages());
}

TEST(ChatModelStateTest, SettersAssignOnlyValuesThatDiffer) {
    S state;
    // The first call of several setters passes the value that a new state already has, so this
    // test also fixes the start values: right edge, auto mode, no folder, no history.
    EXPECT_EQ(state.setEdge(BarEdge::right), 0u);
    EXPECT_EQ(state.setEdge(BarEdge::left), S::edgeField);
    EXPECT_EQ(state.setMode(PermissionMode::auto_), 0u);
    EXPECT_EQ(state.setMode(PermissionMode::ask), S::modeField);
    EXPECT_EQ(state.setFolder(std::nullopt, false), 0u);
    EXPECT_EQ(state.setFolder("/p", false), S::folderField);
    // One setter covers two fields but reports them apart: here the path stays and the lock alone
    // changes. The next call changes both.
    EXPECT_EQ(state.setFolder("/p", true), S::folderLockedField);
    EXPECT_EQ(state.setFolder(std::nullopt, false), S::folderField | S::folderLockedField);
    EXPECT_EQ(state.setHistory({}), 0u);
    EXPECT_EQ(state.setHistory({{"a", "A", std::nullopt, Date(1), false}}), S::historyField);
    // The list is built anew, so it is equal by value, not the same object.
    EXPECT_EQ(state.setHistory({{"a", "A", std::nullopt, Date(1), false}}), 0u);
    EXPECT_EQ(state.setFiles({"/f"}), S::filesField);
    EXPECT_EQ(state.setDropTargeted(false), 0u);
    EXPECT_EQ(state.setHasChat(true), S::hasChatField);
    EXPECT_EQ(state.setClaudeMissing(false), 0u);
    // The openings count always rises: its change is the signal.
    EXPECT_EQ(state.raiseOpenings(), S::openingsField);
    EXPECT_EQ(state.raiseOpenings(), S::openingsField);
    // Two raises give 2, so the count starts at zero.
    EXPECT_EQ(state.openings, 2);
}

TEST(ChatModelStateTest, RetryAndClearingAreOfferedOnlyWhenTheyCanWork) {
    S state;
    // Three things must hold: the argument is true, the mode is not ask, and nothing is running.
    // The lines below break them one at a time.
    EXPECT_TRUE(state.canRetry(true));
    EXPECT_FALSE(state.canRetry(false));
    state.mode = PermissionMode::acceptEdits;
    EXPECT_TRUE(state.canRetry(true));
    state.mode = PermissionMode::ask;  // ask mode: never, even when nothing runs
    EXPECT_FALSE(state.canRetry(true));
    state.mode = PermissionMode::auto_;
    state.isRunning = true;
    EXPECT_FALSE(state.canRetry(true));

    EXPECT_FALSE(state.canClearHistory());
    // Both entries have true in their last field, which leaves nothing to clear. A single false is
    // enough to allow it, whether it comes last or first in the two lists below.
    state.history = {{"a", "A", std::nullopt, Date(1), true}, {"b", "B", "/x", Date(2), true}};
    EXPECT_FALSE(state.canClearHistory());
    state.history = {{"a", "A", std::nullopt, Date(1), true}, {"b", "B", "/x", Date(2), false}};
    EXPECT_TRUE(state.canClearHistory());
    state.history = {{"b", "B", "/x", Date(2), false}, {"a", "A", std::nullopt, Date(1), true}};
    EXPECT_TRUE(state.canClearHistory());
}

TEST(ChatModelStateTest, SuggestionKeysFitTheAttachments) {
    struct Case {
        const char* name;
        std::vector<Item> attachments;
        std::vector<std::string_view> keys;
    };
    // One kind of attachment throughout picks the keys for PDFs or images, whatever the case of
    // the extension. Mixed kinds, several folders and other files get the general pair. Exactly
    // two items add compareTwo and three add compare. A folder on its own has keys of its own, but
    // two folders fall into the general group.
    const Case cases[] = {
        {"none", {}, {"chat.suggestion.capabilities", "chat.suggestion.memory", "chat.suggestion.disk"}},
        {"one folder", {dir("/p")}, {"chat.suggestion.organize", "chat.suggestion.contents"}},
        {"one PDF", {file("/a.PDF")}, {"chat.suggestion.summarize", "chat.suggestion.tables"}},
        {"two PDFs",
         {file("/a.pdf"), file("/b.pdf")},
         {"chat.suggestion.summarize", "chat.suggestion.tables", "chat.suggestion.compareTwo"}},
        {"one image", {file("/a.heic")}, {"chat.suggestion.explain", "chat.suggestion.text"}},
        {"three images",
         {file("/a.png"), file("/b.JPG"), file("/c.webp")},
         {"chat.suggestion.explain", "chat.suggestion.text", "chat.suggestion.compare"}},
        {"two folders",
         {dir("/p"), dir("/q")},
         {"chat.suggestion.summarize", "chat.suggestion.explain", "chat.suggestion.compareTwo"}},
        {"a PDF and an image",
         {file("/a.pdf"), file("/b.png")},
         {"chat.suggestion.summarize", "chat.suggestion.explain", "chat.suggestion.compareTwo"}},
        {"one other file", {file("/notes.txt")}, {"chat.suggestion.summarize", "chat.suggestion.explain"}},
        {"a folder and a file",
         {dir("/p"), file("/a.pdf"), file("/b")},
         {"chat.suggestion.summarize", "chat.suggestion.explain", "chat.suggestion.compare"}},
    };
    for (const Case& c : cases) EXPECT_EQ(S::suggestionKeys(c.attachments), c.keys) << c.name;
}

TEST(ChatModelStateTest, OpensOnlyLinksOfTheAllowedSchemes) {
    struct Case {
        const char* link;
        bool opens;
    };
    // The scheme is the text before the first colon, and all of it must match, in any case. So
    // "httpx" and "x-http" fail although they contain an allowed name, and "https" fails for want
    // of a colon. What follows the colon does not matter: "HTTP:" alone passes.
    const Case cases[] = {
        {"http://example.com", true},
        {"HTTPS://example.com/x", true},
        {"MailTo:me@example.com", true},
        {"HTTP:", true},
        {"file:///etc/passwd", false},
        {"ftp://example.com", false},
        {"javascript:alert(1)", false},
        {"example.com", false},
        {"/relative/path", false},
        {"#anchor", false},
        {"", false},
        {":http", false},
        {"ht tp://x", false},
        {"1http://x", false},
        {"https", false},
        {"x-http://y", false},
        {"httpx://y", false},
    };
    for (const Case& c : cases) EXPECT_EQ(S::opensLink(c.link), c.opens) << c.link;
}

}  // namespace
}  // namespace pirok
