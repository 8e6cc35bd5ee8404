#include "core/chat/ChatSession.h"

#include "ChatTestSupport.h"
#include "core/model/HookEvent.h"

#include <gtest/gtest.h>

using namespace pirok;
using namespace pirok::chattest;
using Message = ChatSession::Message;
using Failure = ChatSession::Failure;
using Messages = std::vector<Message>;

TEST(ChatTurnEvents, RepliesFromFragmentsAndWholeMessages) {
    ChatSession s = running(1);
    const Message prompt = Message::user("do it");

    s.apply(delta("Hel"), Date(2));
    s.apply(delta("lo"), Date(2));
    EXPECT_EQ(s.messages(), (Messages{prompt, Message::reply("Hello")}));
    // The whole message supersedes the fragments.
    s.apply(assistant("Hello."), Date(3));
    EXPECT_EQ(s.messages(), (Messages{prompt, Message::reply("Hello.")}));
    // Without open fragments a whole message is a reply of its own.
    s.apply(assistant("Second."), Date(3));
    EXPECT_EQ(s.messages(), (Messages{prompt, Message::reply("Hello."), Message::reply("Second.")}));
    // A message without text closes the open reply: the next fragment starts a new one.
    s.apply(delta("a"), Date(4));
    s.apply(assistant(std::nullopt), Date(4));
    s.apply(delta("b"), Date(4));
    EXPECT_EQ(s.messages().size(), 5u);
    EXPECT_EQ(s.messages()[3], Message::reply("a"));
    EXPECT_EQ(s.messages()[4], Message::reply("b"));
    // A fragment after a tool line starts a new reply even while one is open.
    ChatSession t = running(1);
    t.apply(delta("x"), Date(2));
    t.apply(assistant(std::nullopt, {{"t1", "Read", "/f"}}), Date(2));
    t.apply(delta("y"), Date(2));
    t.apply(delta("z"), Date(2));
    EXPECT_EQ(t.messages(),
              (Messages{prompt, Message::reply("x"), Message::tool("t1", "Read", "/f"), Message::reply("yz")}));
    EXPECT_EQ(t.phase(), Phase::working);
    EXPECT_EQ(t.since(), Date(1));  // only the result moves the phase
}

TEST(ChatTurnEvents, ToolCallsAndResults) {
    ChatSession s = running(1);
    s.apply(assistant("Looking.", {{"a", "Read", "/x"}, {"b", "Grep", std::nullopt}, {"c", "Bash", "make"}}), Date(2));
    EXPECT_EQ(s.lastTool(), (Signal::Activity::Tool{"Bash", "make"}));
    EXPECT_EQ(s.toolCount(), 3);
    s.apply(assistant(std::nullopt, {{"a", "Edit", "/y"}}), Date(3));
    EXPECT_EQ(s.toolCount(), 4);
    EXPECT_EQ(s.lastTool(), (Signal::Activity::Tool{"Edit", "/y"}));
    s.apply(assistant("no tools"), Date(3));
    EXPECT_EQ(s.toolCount(), 4);
    EXPECT_EQ(s.lastTool(), (Signal::Activity::Tool{"Edit", "/y"}));

    const Messages before = s.messages();
    s.apply(toolResult("zzz", true, "nothing"), Date(4));
    EXPECT_EQ(s.messages(), before);
    // Two tool lines with the id "a": only the newer gets the result.
    s.apply(toolResult("a", true, "denied"), Date(4));
    EXPECT_EQ(s.messages()[2], Message::tool("a", "Read", "/x"));
    EXPECT_EQ(s.messages()[5], Message::tool("a", "Edit", "/y", true, "denied"));
    s.apply(toolResult("b", false, std::nullopt), Date(4));
    EXPECT_EQ(s.messages()[3], Message::tool("b", "Grep", std::nullopt, false, std::nullopt));
}

TEST(ChatTurnEvents, ResultDecidesThePhase) {
    struct Case {
        const char* name;
        ChatStream::Event event;
        bool stop;
        Phase phase;
        std::string word;
        std::optional<Failure> failure;
        std::optional<std::string> title;
    };
    const Case cases[] = {
        {"success", result("success", false, "Done. Really."), false, Phase::review, "result/success", {}, "Done."},
        {"error flag with success",
         result("success", true, "Oops"),
         false,
         Phase::failed,
         "result/success",
         Failure::result("success", "Oops"),
         {}},
        {"other subtype",
         result("error_max_turns", false, {}),
         false,
         Phase::failed,
         "result/error_max_turns",
         Failure::result("error_max_turns", {}),
         {}},
        {"empty subtype", result("", false, "x"), false, Phase::failed, "result/", Failure::result("", "x"), {}},
        {"stopped", result("success", false, "Halted here."), true, Phase::review, "stopped", {}, "Halted here."},
        {"stopped with an error", result("error", true, "bad"), true, Phase::review, "stopped", {}, {}},
    };
    for (const auto& c : cases) {
        ChatSession s = running(1);
        if (c.stop) (void)s.requestStop(Date(2));
        s.apply(c.event, Date(9));
        EXPECT_TRUE(s.isRunning()) << c.name;
        EXPECT_EQ(s.phase(), c.phase) << c.name;
        EXPECT_EQ(s.word(), c.word) << c.name;
        EXPECT_EQ(s.since(), Date(9)) << c.name;
        EXPECT_EQ(s.failure(), c.failure) << c.name;
        EXPECT_EQ(s.title, c.title) << c.name;
        EXPECT_EQ(s.lastReply(), HookEvent::firstParagraph(std::get<ChatStream::Result>(c.event.value).text)) << c.name;
    }
}

TEST(ChatTurnEvents, LastReplyAndTitle) {
    ChatSession s = running(1);
    s.apply(delta("# Plan\n\nFirst paragraph of the reply."), Date(2));
    s.apply(result("success", false, std::nullopt), Date(3));
    EXPECT_EQ(s.lastReply(), std::nullopt);
    EXPECT_EQ(s.title, "Plan");  // from the newest reply when the result has no text
    s.ended(0, "", Date(4));

    // A title once set is kept.
    ASSERT_TRUE(s.begin("again", {}, Date(5), {}, {}));
    s.apply(result("success", false, "Another title.\n\nSecond paragraph."), Date(6));
    EXPECT_EQ(s.title, "Plan");
    EXPECT_EQ(s.lastReply(), "Another title.");

    ChatSession titled = running(1);
    titled.apply(result("success", false, "  \n\n "), Date(2));
    EXPECT_EQ(titled.title, std::nullopt);
    EXPECT_EQ(titled.lastReply(), std::nullopt);
    ChatSession none = running(1);
    none.apply(result("success"), Date(2));
    EXPECT_EQ(none.title, std::nullopt);
}

TEST(ChatTurnEvents, StartedMarksTheSessionForResuming) {
    ChatSession s = running(1);
    EXPECT_FALSE(s.hasStarted());
    s.apply({ChatStream::Event::Started{"other"}}, Date(2));
    EXPECT_TRUE(s.hasStarted());
    EXPECT_EQ(s.sessionID(), sessionID);
}

TEST(ChatTurnEvents, RefusalsOfThePermissionMode) {
    const auto refusedTurn = [] {
        ChatSession s = running(1, PermissionMode::auto_);
        s.apply(assistant(std::nullopt, {{"e1", "Edit", "/home/u/app/a.txt"}, {"b1", "Bash", "rm -rf x"}}), Date(2));
        s.mode = PermissionMode::ask;  // changed during the turn: the line keeps the turn's mode
        return s;
    };
    ChatSession s = refusedTurn();
    s.apply(denial("e1", "classifier", "ignored name"), Date(3));
    const ChatSession::NotDone expected{"e1", "Edit", "/home/u/app/a.txt", PermissionMode::auto_, "classifier"};
    ASSERT_EQ(s.messages().back(), Message::notDone(expected));
    EXPECT_TRUE(expected.isAutoModes());
    // A second refusal of the same call adds nothing.
    const auto count = s.messages().size();
    s.apply(denial("e1", "mode"), Date(3));
    EXPECT_EQ(s.messages().size(), count);

    struct Case {
        const char* name;
        ChatStream::Event event;
    };
    const Case ignored[] = {
        {"the user's own answer on a card", denial("e1", "hook")},
        {"no tool-use id", denial(std::nullopt, "mode")},
        {"no such tool line", denial("zz", "mode")},
    };
    for (const auto& c : ignored) {
        ChatSession t = refusedTurn();
        const auto before = t.messages();
        t.apply(c.event, Date(3));
        EXPECT_EQ(t.messages(), before) << c.name;
    }
    // A card for the same tool and subject in this turn already shows the refusal.
    ChatSession carded = refusedTurn();
    ASSERT_TRUE(carded.ask(request("r1", "Bash", "rm -rf x"), Date(3)));
    ASSERT_TRUE(carded.answer("r1", Action::Decision::deny, Date(3)));
    const auto before = carded.messages().size();
    carded.apply(denial("b1", "mode"), Date(4));
    EXPECT_EQ(carded.messages().size(), before);
    carded.apply(denial("e1", "mode"), Date(4));  // a card for another tool does not count
    EXPECT_EQ(carded.messages().size(), before + 1);
    // Absent subjects count as the same.
    ChatSession bare = running(1);
    bare.apply(assistant(std::nullopt, {{"g1", "Glob", std::nullopt}}), Date(2));
    ASSERT_TRUE(bare.ask(request("r1", "Glob", std::nullopt), Date(2)));
    bare.apply(denial("g1", "mode"), Date(3));
    EXPECT_EQ(bare.messages().size(), 3u);

    // A tool line of an earlier turn does not count, and a finished turn takes no refusal.
    ChatSession later = refusedTurn();
    later.apply(result("success"), Date(4));
    later.ended(0, "", Date(5));
    later.apply(denial("e1", "mode"), Date(6));
    EXPECT_EQ(later.messages().size(), 3u);
    ASSERT_TRUE(later.begin("next", {}, Date(7), {}, {}));
    later.apply(denial("e1", "mode"), Date(8));
    EXPECT_EQ(later.messages().size(), 4u);

    // The turn's mode is the one it began with, whatever the chat's mode is now.
    ChatSession asked = running(1, PermissionMode::ask);
    asked.mode = PermissionMode::auto_;
    asked.apply(assistant(std::nullopt, {{"w1", "Write", "/f"}}), Date(2));
    asked.apply(denial("w1", "mode"), Date(3));
    EXPECT_EQ(asked.messages().back(), Message::notDone({"w1", "Write", "/f", PermissionMode::ask, "mode"}));
    // A card for the same tool with another subject does not show this refusal.
    ChatSession other = refusedTurn();
    ASSERT_TRUE(other.ask(request("r1", "Bash", "rm -rf y"), Date(3)));
    other.apply(denial("b1", "mode"), Date(4));
    EXPECT_EQ(other.messages().back(), Message::notDone({"b1", "Bash", "rm -rf x", PermissionMode::auto_, "mode"}));

    EXPECT_FALSE((ChatSession::NotDone{"x", "T", {}, PermissionMode::ask, "classifier"}).isAutoModes());
    EXPECT_FALSE((ChatSession::NotDone{"x", "T", {}, PermissionMode::auto_, std::nullopt}).isAutoModes());
    EXPECT_FALSE((ChatSession::NotDone{"x", "T", {}, PermissionMode::auto_, "mode"}).isAutoModes());
}

// A card answered in one turn tells only of that turn: in the next, the permission mode's refusal
// of the same tool and subject is a line of its own.
TEST(ChatTurnEvents, ACardOfAnEarlierTurnDoesNotHideARefusalInTheNext) {
    for (const auto decision : {Action::Decision::allow, Action::Decision::deny}) {
        ChatSession s = running(1, PermissionMode::auto_);
        s.apply(assistant(std::nullopt, {{"b1", "Bash", "rm -rf x"}}), Date(2));
        ASSERT_TRUE(s.ask(request("r1", "Bash", "rm -rf x"), Date(2)));
        ASSERT_TRUE(s.answer("r1", decision, Date(3)));
        s.apply(result("success"), Date(4));
        s.ended(0, "", Date(5));
        ASSERT_TRUE(s.begin("again", {}, Date(6), {}, {}));
        s.apply(assistant(std::nullopt, {{"b2", "Bash", "rm -rf x"}}), Date(7));
        s.apply(denial("b2", "classifier"), Date(8));
        EXPECT_EQ(s.messages().back(),
                  Message::notDone({"b2", "Bash", "rm -rf x", PermissionMode::auto_, "classifier"}));
    }
}

TEST(ChatTurnEvents, TitleFromReply) {
    const std::string s60(59, 'a');
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"## Fixed the parser. Then more.", "Fixed the parser."},
        {"**Summary:** the build works", "Summary"},
        {"Version 1.2 is out now", "Version 1.2 is out now"},
        {"Is it done? Yes.", "Is it done?"},
        {"Great!", "Great!"},
        {"Note: later", "Note"},
        {"---\n\n> Quoted start. Rest", "Quoted start."},
        {"- `code` item", "code item"},
        {"  * **bold** and `x`  ", "bold and x"},
        {"a.b.c. end", "a.b.c."},
        {"ratio 3:4 holds", "ratio 3:4 holds"},
        {"#\n__\n``\nreal line", "real line"},
        {"\t\t", std::nullopt},
        {"**:**", std::nullopt},
        {s60 + "b", s60 + "b"},
        {s60 + "bb", s60 + "b\u2026"},
        {s60 + ". More", s60 + "."},
        {s60 + "b. More", s60 + "b\u2026"},
        {"  \t## Title ##  ", "Title"},
        // Emphasis inside the line is markup, not text; a lone star or an underscore in a word is text.
        {"The parse function and *emphasis*", "The parse function and emphasis"},
        {"_Done_, and ~~broken~~ fixed.", "Done, and broken fixed."},
        {"2 * 3 is 6", "2 * 3 is 6"},
        {"snake_case names stay", "snake_case names stay"},
        {"a *b* c", "a b c"},
    };
    for (const auto& [reply, expected] : cases) {
        EXPECT_EQ(ChatSession::titleFromReply(reply), expected) << reply.value_or("(none)");
    }
}
