/*
 * Drives one chat through its turns by hand: the tests pass in stream events, permission requests,
 * exit statuses and times, then check the phase, its word, the messages and the failure. A turn
 * opens with begin(), takes events through apply() and ask(), and closes with ended();
 * requestStop() and fail() can cut in between. A result settles the phase, but the turn counts as
 * running until ended() or fail(). Times are arguments rather than clock readings, so since() can
 * be compared exactly. The later tests rebuild a chat from its stored index entry and derive a
 * label from its prompts.
 */
#include "core/chat/ChatSession.h"

#include "ChatTestSupport.h"

#include <gtest/gtest.h>

using namespace pirok;
using namespace pirok::chattest;
using Message = ChatSession::Message;
using Failure = ChatSession::Failure;
using Outcome = ChatSession::PermissionCard::Outcome;

TEST(ChatSession, ANewChatHasNothingToShow) {
    // The session may have started before this object existed, so hasStarted() is true while there
    // is still no phase, message or signal: those come from turns run or restored here.
    const ChatSession s(chatID, sessionID, "/w", true, "T", true, PermissionMode::acceptEdits);
    EXPECT_EQ(s.id(), chatID);
    EXPECT_EQ(s.sessionID(), sessionID);
    EXPECT_EQ(s.folder, "/w");
    EXPECT_TRUE(s.isWorkspace);
    EXPECT_EQ(s.title, "T");
    EXPECT_EQ(s.mode, PermissionMode::acceptEdits);
    EXPECT_TRUE(s.hasStarted());
    EXPECT_TRUE(s.messages().empty());
    // The optionals are tested for presence, not content: a lastReply() holding an empty string
    // would already fail this line.
    EXPECT_FALSE(s.phase() || s.word() || s.since() || s.failure() || s.lastTool() || s.lastReply());
    EXPECT_FALSE(s.isRunning() || s.stopRequested() || s.seen());
    EXPECT_EQ(s.toolCount(), 0);
    EXPECT_FALSE(s.signal(Date(0)));
}

TEST(ChatSession, BeginStartsATurnAndGivesItsInvocation) {
    ChatSession s = fresh(PermissionMode::acceptEdits);
    // The paths in the second argument go into both the user message and the invocation. The last
    // two lists show up in the invocation alone, so the message check below does not mention them.
    const auto invocation = s.begin("Fix it", {"src/main.cpp", "./"}, Date(50), {"/extra"}, {"Read"});
    ASSERT_TRUE(invocation);
    EXPECT_EQ(*invocation, *ClaudeInvocation::turn(chatID, sessionID, false, "Fix it", {"src/main.cpp", "./"},
                                                   "/home/u/app", {"/extra"}, {"Read"}, PermissionMode::acceptEdits));
    EXPECT_EQ(s.messages(), (std::vector<Message>{Message::user("Fix it", {"src/main.cpp", "./"})}));
    EXPECT_TRUE(s.isRunning());
    EXPECT_EQ(s.phase(), Phase::working);
    EXPECT_EQ(s.word(), "send");
    EXPECT_EQ(s.since(), Date(50));

    // A second begin while the turn runs changes nothing.
    const ChatSession before = s;
    const auto second = s.begin("again", {}, Date(60), {}, {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), ChatSession::NotBegun::running);
    // Comparing whole objects catches a refused prompt that was appended anyway, or a since()
    // moved from 50 to 60.
    EXPECT_EQ(s, before);

    // A started session is resumed by the next turn.
    s.apply({ChatStream::Event::Started{"whatever"}}, Date(61));
    s.apply(result("success"), Date(62));
    // The result alone leaves the turn running; without this call the next begin() would be
    // refused with NotBegun::running.
    s.ended(0, "", Date(63));
    const auto next = s.begin("more", {}, Date(70), {}, {});
    ASSERT_TRUE(next);
    EXPECT_NE(std::find(next->arguments.begin(), next->arguments.end(), "--resume"), next->arguments.end());
    EXPECT_EQ(s.sessionID(), sessionID);  // the reported session id is not taken over
}

TEST(ChatSession, ATurnAfterAFailedOneClearsItsStateButKeepsTheConversation) {
    ChatSession s = running(10);
    s.apply(assistant("answer", {{"t1", "Bash", "ls"}}), Date(11));
    s.apply(result("error_during_execution", true, "boom"), Date(12));
    s.ended(1, "", Date(13));
    ASSERT_TRUE(s.failure());
    // The mark has to be set here, or the check below that begin() clears seen() would prove
    // nothing.
    ASSERT_TRUE(s.markSeen());
    ASSERT_TRUE(s.begin("next", {}, Date(20), {}, {}));
    EXPECT_FALSE(s.failure());
    EXPECT_FALSE(s.seen() || s.lastTool() || s.lastReply() || s.stopRequested());
    EXPECT_EQ(s.toolCount(), 0);
    // The four are the prompt from running(), the reply "answer", the Bash call and "next". The
    // failed result adds no message of its own.
    EXPECT_EQ(s.messages().size(), 4u);
    EXPECT_EQ(s.messages().back(), Message::user("next"));
}

TEST(ChatSession, ASessionIDThatIsNotAUUIDFailsTheTurnAtOnce) {
    // The first value has the form of a command-line option, which is why an id must have the
    // shape of a UUID before it can become an argument.
    for (const char* bad : {"--dangerously-skip-permissions", "", "not-a-uuid"}) {
        ChatSession s(chatID, bad, "/w", false, std::nullopt, true, PermissionMode::auto_);
        // The prompt is recorded before the id is refused, so the chat shows the question together
        // with its failure. No turn is left open, so no ended() is needed to make the failure
        // visible.
        const auto invocation = s.begin("hello", {"a"}, Date(5), {}, {});
        ASSERT_FALSE(invocation) << bad;
        EXPECT_EQ(invocation.error(), ChatSession::NotBegun::failed);
        EXPECT_EQ(s.messages(), (std::vector<Message>{Message::user("hello", {"a"})}));
        EXPECT_FALSE(s.isRunning());
        EXPECT_EQ(s.phase(), Phase::failed);
        EXPECT_EQ(s.word(), "pirok/launch");
        EXPECT_EQ(s.failure(), Failure::launch("the chat's claude session id is not a UUID"));
        EXPECT_EQ(s.unseenPhase(), Phase::failed);
        EXPECT_TRUE(s.signal(Date(6)));
    }
}

TEST(ChatSession, EndOfTheProcess) {
    // One way for a turn to finish. The two flags choose what happens before the process ends: a
    // success result at 11, then a stop request at 12. The exit itself comes at 20 with the given
    // status and standard error; the last three fields are what the chat must then show.
    struct Case {
        const char* name;
        bool result;
        bool stop;
        std::int32_t status;
        std::string stderrText;
        Phase phase;
        std::string word;
        std::optional<Failure> failure;
    };
    // A result outranks a stop, and a stop outranks the exit status: status 1 after a result is
    // still review, as is 130 after a stop. With neither, even status 0 is a failure. The failure
    // text is the last non-blank line of standard error, trimmed and without colour codes. In the
    // coloured row the final line holds nothing but a reset code, so it counts as blank and the
    // line above it is taken.
    const Case cases[] = {
        {"after a result", true, false, 1, "noise", Phase::review, "result/success", std::nullopt},
        {"stopped, no result", false, true, 130, "x", Phase::review, "stopped", std::nullopt},
        {"stop after a result", true, true, 0, "", Phase::review, "result/success", std::nullopt},
        {"status 0 without a result", false, false, 0, "", Phase::failed, "exit/0", Failure::exited(0, {})},
        {"blank standard error", false, false, 2, " \n\t\n\n", Phase::failed, "exit/2", Failure::exited(2, {})},
        {"last non-blank line", false, false, 1, "first\n  Error: no auth \t\n\n  \n", Phase::failed, "exit/1",
         Failure::exited(1, "Error: no auth")},
        {"negative status", false, false, -9, "killed\r\n", Phase::failed, "exit/-9", Failure::exited(-9, "killed")},
        {"coloured", false, false, 1, "Error: \033[31mInvalid API key\033[0m\n\033[0m\n", Phase::failed, "exit/1",
         Failure::exited(1, "Error: Invalid API key")},
    };
    for (const auto& c : cases) {
        ChatSession s = running(10);
        if (c.result) s.apply(result("success"), Date(11));
        if (c.stop) (void)s.requestStop(Date(12));
        s.ended(c.status, c.stderrText, Date(20));
        EXPECT_FALSE(s.isRunning()) << c.name;
        EXPECT_EQ(s.phase(), c.phase) << c.name;
        EXPECT_EQ(s.word(), c.word) << c.name;
        EXPECT_EQ(s.failure(), c.failure) << c.name;
        // ended() does not restart the time of a phase that a result already settled, so since()
        // stays at 11. Otherwise the phase changes at the exit, at 20; the stop at 12 does not
        // move it, because the chat was working and not waiting.
        EXPECT_EQ(s.since(), Date(c.result ? 11 : 20)) << c.name;
    }
    // Not running: ignored.
    ChatSession idle = fresh();
    idle.ended(1, "x", Date(1));
    EXPECT_EQ(idle, fresh());
}

TEST(ChatSession, StopWhileWaitingDeniesTheOpenCards) {
    ChatSession s = running(10);
    ASSERT_TRUE(s.ask(request("r1"), Date(11)));
    ASSERT_TRUE(s.ask(request("r2", "Edit", "/a"), Date(12)));
    // Answered before the stop, so that the stop can be shown to leave a settled card alone. Two
    // other cards keep the chat waiting.
    ASSERT_TRUE(s.answer("r1", Action::Decision::allow, Date(13)));
    ASSERT_TRUE(s.ask(request("r3", "Read", "/b"), Date(14)));
    EXPECT_EQ(s.phase(), Phase::waiting);

    // The returned ids are the cards this call denied, in the order they were asked. r1 is missing
    // because it already had an answer.
    EXPECT_EQ(s.requestStop(Date(15)), (std::vector<std::string>{"r2", "r3"}));
    EXPECT_TRUE(s.stopRequested());
    EXPECT_EQ(s.phase(), Phase::working);
    EXPECT_EQ(s.word(), "stopped");
    EXPECT_EQ(s.since(), Date(15));
    std::vector<Outcome> outcomes;
    for (const auto& m : s.messages()) {
        // Reading the outcome without a check relies on the stop having settled the open cards; a
        // card still open would hold an empty optional here.
        if (const auto* c = std::get_if<ChatSession::PermissionCard>(&m.value)) outcomes.push_back(*c->outcome);
    }
    EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::allowed, Outcome::denied, Outcome::denied}));
    // Once a stop is requested the turn takes no new cards, so nothing can put it back into
    // waiting.
    EXPECT_FALSE(s.ask(request("r4"), Date(16)));

    // Status 0 without a result would be a failure worded "exit/0"; the earlier stop turns it into
    // a review.
    s.ended(0, "", Date(17));
    EXPECT_EQ(s.phase(), Phase::review);
    EXPECT_EQ(s.word(), "stopped");

    // Stopping in another phase leaves phase and word; with no turn there is nothing to stop.
    ChatSession working = running(10);
    // An empty list and no value mean different things: here the stop is accepted with no card to
    // deny, while the idle chat below has no turn to stop.
    EXPECT_EQ(working.requestStop(Date(11)), std::vector<std::string>{});
    EXPECT_EQ(working.phase(), Phase::working);
    EXPECT_EQ(working.word(), "send");
    EXPECT_EQ(working.since(), Date(10));
    ChatSession idle = fresh();
    EXPECT_EQ(idle.requestStop(Date(1)), std::nullopt);
    EXPECT_FALSE(idle.stopRequested());
}

TEST(ChatSession, FailWordsAndState) {
    // The word depends on the kind of failure and not on its text. An exit reported through fail()
    // reads "pirok/exited", whereas ended() builds the word from the status, as in "exit/2".
    const std::pair<Failure, std::string> cases[] = {
        {Failure::launch("no such file"), "pirok/launch"}, {Failure::exited(3, "x"), "pirok/exited"},
        {Failure::result("error", {}), "pirok/result"},    {Failure::noListener("not started"), "pirok/no-listener"},
        {Failure::noBinary(), "pirok/no-binary"},          {Failure::interrupted(), "pirok/interrupted"},
    };
    for (const auto& [failure, word] : cases) {
        ChatSession idle = fresh();
        // fail() needs no running turn: an idle chat goes straight to failed.
        idle.fail(failure, Date(7));
        EXPECT_EQ(idle.phase(), Phase::failed);
        EXPECT_EQ(idle.word(), word);
        EXPECT_EQ(idle.since(), Date(7));
        EXPECT_EQ(idle.failure(), failure);
        EXPECT_FALSE(idle.isRunning());
    }
    ChatSession s = running(10);
    ASSERT_TRUE(s.ask(request("r1"), Date(11)));
    s.apply(delta("par"), Date(12));
    s.fail(Failure::noListener("port 48151 unavailable"), Date(13));
    EXPECT_FALSE(s.isRunning());
    // Index 0 is the prompt, 1 the card and 2 the partial reply "par". A card left open by a
    // failure becomes expired, which keeps it apart from one denied by a stop.
    EXPECT_EQ(std::get<ChatSession::PermissionCard>(s.messages()[1].value).outcome, Outcome::expired);
    // The open reply is closed: a later fragment starts a reply of its own.
    s.apply(delta("x"), Date(14));
    // Had the reply stayed open, the last message would be "parx".
    EXPECT_EQ(s.messages().back(), Message::reply("x"));
}

TEST(ChatSession, SeenMarkAndUnseenPhase) {
    // markSeen() returns whether it changed anything. It needs a phase, an ended process and a
    // mark not yet set, so it succeeds once per finished turn; unseenPhase() has a value during
    // that same window.
    ChatSession s = running(10);
    EXPECT_FALSE(s.markSeen());  // running
    EXPECT_FALSE(s.isFinished());
    EXPECT_FALSE(s.unseenPhase());
    s.apply(result("success"), Date(11));
    EXPECT_FALSE(s.markSeen());  // still running until the process ends
    EXPECT_FALSE(s.unseenPhase());
    s.ended(0, "", Date(12));
    EXPECT_TRUE(s.isFinished());
    EXPECT_EQ(s.unseenPhase(), Phase::review);
    EXPECT_TRUE(s.markSeen());
    EXPECT_TRUE(s.seen());
    EXPECT_FALSE(s.unseenPhase());
    EXPECT_FALSE(s.markSeen());

    ChatSession idle = fresh();
    EXPECT_FALSE(idle.markSeen());  // no phase
    ChatSession failed = fresh();
    failed.fail(Failure::noBinary(), Date(1));
    EXPECT_EQ(failed.unseenPhase(), Phase::failed);
    EXPECT_TRUE(failed.markSeen());
}

TEST(ChatSession, RestoredFromItsIndexEntry) {
    ChatIndex::Entry e;
    e.id = chatID;
    e.sessionID = sessionID;
    e.title = "Title";
    e.folder = "/data/chats/X";
    e.isWorkspace = true;
    e.lastActivity = Date(1234);
    e.started = true;
    e.lastReply = "Last words.";
    e.unseen = Phase::review;
    e.permissionMode = "acceptEdits";
    // The second argument is a fallback mode. The entry's own "acceptEdits" wins over it, as the
    // mode check below shows.
    const ChatSession s = ChatSession::restored(e, PermissionMode::ask);
    EXPECT_EQ(s.id(), chatID);
    EXPECT_EQ(s.sessionID(), sessionID);
    EXPECT_EQ(s.title, "Title");
    EXPECT_EQ(s.folder, "/data/chats/X");
    EXPECT_TRUE(s.isWorkspace);
    EXPECT_TRUE(s.hasStarted());
    EXPECT_EQ(s.mode, PermissionMode::acceptEdits);
    EXPECT_EQ(s.lastReply(), "Last words.");
    // The stored reply is the one message a restored chat starts with; the earlier conversation is
    // not in the entry.
    EXPECT_EQ(s.messages(), (std::vector<Message>{Message::reply("Last words.")}));
    EXPECT_EQ(s.phase(), Phase::review);
    EXPECT_EQ(s.word(), "pirok/restored");
    EXPECT_EQ(s.since(), Date(1234));
    EXPECT_FALSE(s.isRunning() || s.seen() || s.failure());

    // Stored names match exactly, including case: "default" means ask, while "Default", the
    // unlisted "plan" and a missing value take the fallback, acceptEdits in this loop.
    const std::pair<std::optional<std::string>, PermissionMode> modes[] = {
        {"default", PermissionMode::ask},
        {"auto", PermissionMode::auto_},
        {"acceptEdits", PermissionMode::acceptEdits},
        {"plan", PermissionMode::acceptEdits},
        {"Default", PermissionMode::acceptEdits},
        {{}, PermissionMode::acceptEdits},
    };
    for (const auto& [stored, expected] : modes) {
        e.permissionMode = stored;
        EXPECT_EQ(ChatSession::restored(e, PermissionMode::acceptEdits).mode, expected) << stored.value_or("none");
    }

    e.unseen = Phase::failed;
    EXPECT_EQ(ChatSession::restored(e, PermissionMode::ask).phase(), Phase::failed);
    // Of the stored phases, review and failed are restored. A chat that was working or waiting has
    // no process behind it any more, so it comes back with no phase.
    for (auto other : {std::optional<Phase>(Phase::working), std::optional<Phase>(Phase::waiting),
                       std::optional<Phase>(Phase::idle), std::optional<Phase>()}) {
        e.unseen = other;
        const auto r = ChatSession::restored(e, PermissionMode::ask);
        EXPECT_FALSE(r.phase() || r.word() || r.since());
        // One second after the last activity the row cannot be too old, so it is the absent phase
        // that hides it.
        EXPECT_FALSE(r.signal(Date(1235)));
    }
    e.lastReply = "";
    EXPECT_TRUE(ChatSession::restored(e, PermissionMode::ask).messages().empty());
    // An empty stored reply stays an empty string here, though it yields no message.
    EXPECT_EQ(ChatSession::restored(e, PermissionMode::ask).lastReply(), "");
    e.lastReply.reset();
    EXPECT_TRUE(ChatSession::restored(e, PermissionMode::ask).messages().empty());
}

TEST(ChatSession, PromptLabel) {
    const std::string l60(60, 'a');
    // The label is the first non-blank line of the first prompt that has one, trimmed and cut to
    // 60 characters plus an ellipsis. With 59 letters and " bc" the cut falls after the space, and
    // that space is kept. Exactly 60 characters stay whole.
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{}, std::nullopt},
        {{"  \n\t\n"}, std::nullopt},
        {{"  \n\t\n", "  second prompt \n"}, "second prompt"},
        {{"\n  " + l60 + "b\nmore"}, l60 + "\u2026"},
        {{l60}, l60},
        {{"\u2028\u0085\r\n\x0b\x0c first \t"}, "first"},
        {{std::string(59, 'a') + " bc"}, std::string(59, 'a') + " \u2026"},
        {{std::string(61, 'e') + "\u0301"}, std::string(60, 'e') + "\u2026"},
        {{"\U0001F469\u200D\U0001F4BB code"}, "\U0001F469\u200D\U0001F4BB code"},
    };
    for (const auto& [prompts, expected] : cases) {
        ChatSession s = fresh();
        for (const auto& p : prompts) {
            ASSERT_TRUE(s.begin(p, {}, Date(1), {}, {}));
            // Each turn must end before the next prompt, or begin() would refuse it. Ending
            // without a result marks the chat failed, which does not affect the label.
            s.ended(0, "", Date(2));
        }
        // front() is undefined on an empty vector, and the first case has no prompts, hence the
        // check.
        EXPECT_EQ(s.promptLabel(), expected) << (prompts.empty() ? "" : prompts.front());
    }
}
