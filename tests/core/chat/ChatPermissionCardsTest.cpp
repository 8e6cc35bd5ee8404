/*
 * Follows a permission request through a chat session: ask puts a card into the message list and
 * sets the chat to waiting, and answer or expire closes it. The chat returns to work only when its
 * last open card closes. Requests are found by id, and the dates passed in rise with each step, so
 * since() shows which step last changed the phase. Sessions come from running or fresh, and both
 * leave the first card at index 1 once a turn has begun, unless a reply comes before it.
 */
#include "core/chat/ChatSession.h"

#include "ChatTestSupport.h"

#include <gtest/gtest.h>

using namespace pirok;
using namespace pirok::chattest;
using Card = ChatSession::PermissionCard;
using Outcome = Card::Outcome;
using Decision = PermissionHook::Decision;
using Rule = PermissionHook::Rule;

namespace {

// A wrong index or a message that is not a card throws here, so the test fails instead of
// comparing something else.
const Card& cardAt(const ChatSession& s, std::size_t index) { return std::get<Card>(s.messages().at(index).value); }

}  // namespace

TEST(ChatPermissionCards, ARequestBecomesAnOpenCard) {
    ChatSession s = running(1);
    s.apply(delta("Let me"), Date(2));
    auto r = request("r1", "Bash", "git push", {{"Bash", "git status:*"}}, {"/elsewhere"});
    // The command is kept apart from the short text "git push" and keeps its line break.
    r.command = "git push\n  --force";
    ASSERT_TRUE(s.ask(r, Date(3)));
    // Index 2, because the reply from the delta stands between the first message and the card. The
    // empty last field is the outcome, which is what makes the card open.
    EXPECT_EQ(cardAt(s, 2), (Card{"r1",
                                  "Bash",
                                  "git push",
                                  "git push\n  --force",
                                  {{"Bash", "git status:*"}},
                                  {"/elsewhere"},
                                  std::nullopt}));
    EXPECT_TRUE(cardAt(s, 2).isOpen());
    EXPECT_TRUE(cardAt(s, 2).offersAlways());
    EXPECT_EQ(s.phase(), Phase::waiting);
    EXPECT_EQ(s.word(), "permission");
    EXPECT_EQ(s.since(), Date(3));
    EXPECT_EQ(s.openRequests(), std::vector<std::string>{"r1"});
    // Text after the card starts a new reply below it.
    s.apply(delta(" see"), Date(4));
    EXPECT_EQ(s.messages().back(), ChatSession::Message::reply(" see"));

    // A second card while waiting keeps phase, word and time.
    ASSERT_TRUE(s.ask(request("r2", "Edit", "/a"), Date(5)));
    // The time tells how long the chat has been waiting, so it stays at the first request and does
    // not restart with the second.
    EXPECT_EQ(s.since(), Date(3));
    EXPECT_EQ(s.openRequests(), (std::vector<std::string>{"r1", "r2"}));
    // The second card is at 4, behind the new reply at 3. It brought neither rules nor
    // directories, so there is nothing to allow for good.
    EXPECT_FALSE(cardAt(s, 4).offersAlways());
}

TEST(ChatPermissionCards, RequestsTheChatCannotTake) {
    ChatSession idle = fresh();
    EXPECT_FALSE(idle.ask(request("r1"), Date(1)));
    // A refused request must leave no trace, so the whole session is compared and not just the
    // message list.
    EXPECT_EQ(idle, fresh());

    ChatSession stopping = running(1);
    (void)stopping.requestStop(Date(2));
    const ChatSession before = stopping;
    EXPECT_FALSE(stopping.ask(request("r1"), Date(3)));
    EXPECT_EQ(stopping, before);

    ChatSession twice = running(1);
    ASSERT_TRUE(twice.ask(request("r1"), Date(2)));
    // The id alone decides: another tool under the same id is still refused, since answers could
    // not tell the two cards apart.
    EXPECT_FALSE(twice.ask(request("r1", "Other"), Date(3)));
    ASSERT_TRUE(twice.answer("r1", Action::Decision::allow, Date(4)));
    EXPECT_FALSE(twice.ask(request("r1"), Date(5)));  // also once the card is closed
    EXPECT_EQ(twice.messages().size(), 2u);
}

// Paths are resolved by their text before they are compared, so "/p/app/../app/lib" is inside
// "/p/app" and "/p/app/../other" is not. Whole path parts are compared, which keeps "/p/apple"
// outside. What is kept stays as it was written and is not merged, so two spellings of "/p/other"
// both remain. With "/" as the folder everything is inside.
TEST(ChatPermissionCards, OnlyDirectoriesOutsideTheFolderAreKept) {
    const std::vector<std::string> asked{
        "/p/app",   "/p/app/",         "/p/app/src", "/p/app/../app/lib", "/p/app/./x/../y", "/p/other",
        "/p/apple", "/p/app/../other", "/p",         "//p//app/z"};
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"/p/app", {"/p/other", "/p/apple", "/p/app/../other", "/p"}},
        {"/p/app/", {"/p/other", "/p/apple", "/p/app/../other", "/p"}},
        {"/p/./app", {"/p/other", "/p/apple", "/p/app/../other", "/p"}},
        {"/", {}},
    };
    for (const auto& [folder, kept] : cases) {
        ChatSession s = fresh(PermissionMode::ask, folder);
        // A turn has to begin first, because an idle chat refuses requests.
        ASSERT_TRUE(s.begin("x", {}, Date(1), {}, {}));
        ASSERT_TRUE(s.ask(request("r", "Read", "/p", {}, asked), Date(2)));
        EXPECT_EQ(cardAt(s, 1).directories, kept) << folder;
    }
}

// answer returns the decision to send back to the caller. Only allowAlways carries the rules and
// directories stored on the card; a plain allow grants nothing beyond this request.
TEST(ChatPermissionCards, Answers) {
    const std::vector<Rule> rules{{"Bash", "npm test:*"}, {"Read", std::nullopt}};
    struct Case {
        Action::Decision decision;
        Outcome outcome;
        Decision sent;
    };
    const Case cases[] = {
        {Action::Decision::allow, Outcome::allowed, Decision::allow()},
        {Action::Decision::allowAlways, Outcome::allowedAlways, Decision::allow(rules, {"/data"})},
        {Action::Decision::deny, Outcome::denied, Decision::deny(false)},
    };
    for (const auto& c : cases) {
        ChatSession s = running(1);
        ASSERT_TRUE(s.ask(request("r1", "Bash", "npm test", rules, {"/data"}), Date(2)));
        EXPECT_EQ(s.answer("r1", c.decision, Date(3)), c.sent);
        EXPECT_EQ(cardAt(s, 1).outcome, c.outcome);
        EXPECT_EQ(s.phase(), Phase::working);
        EXPECT_EQ(s.word(), "answer");
        EXPECT_EQ(s.since(), Date(3));
        // A card is answered once.
        EXPECT_EQ(s.answer("r1", Action::Decision::deny, Date(4)), std::nullopt);
        EXPECT_EQ(cardAt(s, 1).outcome, c.outcome);
        EXPECT_EQ(s.answer("unknown", c.decision, Date(4)), std::nullopt);
    }
    // Always on a card with nothing to grant still closes it as always.
    ChatSession bare = running(1);
    ASSERT_TRUE(bare.ask(request("r1"), Date(2)));
    EXPECT_EQ(bare.answer("r1", Action::Decision::allowAlways, Date(3)), Decision::allow({}, {}));
    EXPECT_EQ(cardAt(bare, 1).outcome, Outcome::allowedAlways);
}

TEST(ChatPermissionCards, TheLastCardToCloseReturnsTheChatToWork) {
    ChatSession s = running(1);
    ASSERT_TRUE(s.ask(request("r1"), Date(2)));
    ASSERT_TRUE(s.ask(request("r2", "Edit", "/f"), Date(3)));
    ASSERT_TRUE(s.answer("r1", Action::Decision::allow, Date(4)));
    EXPECT_EQ(s.phase(), Phase::waiting);
    EXPECT_EQ(s.word(), "permission");
    // One card is still open, so the waiting goes on and its time is still that of the first
    // request, not of the answer at 4.
    EXPECT_EQ(s.since(), Date(2));
    s.expire("r2", Date(5));
    EXPECT_EQ(cardAt(s, 2).outcome, Outcome::expired);
    EXPECT_EQ(s.phase(), Phase::working);
    EXPECT_EQ(s.word(), "answer");
    EXPECT_EQ(s.since(), Date(5));
    EXPECT_TRUE(s.openRequests().empty());
    // The caller of an answered request going away marks that card expired too.
    ChatSession answered = running(1);
    ASSERT_TRUE(answered.ask(request("r1"), Date(2)));
    ASSERT_TRUE(answered.answer("r1", Action::Decision::allow, Date(3)));
    answered.expire("r1", Date(4));
    EXPECT_EQ(cardAt(answered, 1).outcome, Outcome::expired);
    // The chat was already back at work since 3, so the late expiry changes the card but does not
    // restart the time.
    EXPECT_EQ(answered.since(), Date(3));
    // An expired card can no longer be answered, and expiring it again changes nothing.
    EXPECT_EQ(s.answer("r2", Action::Decision::allow, Date(6)), std::nullopt);
    const ChatSession before = s;
    s.expire("r2", Date(7));
    s.expire("nobody", Date(7));
    EXPECT_EQ(s, before);
}

// Both ways out of a turn close what is still open and leave answered cards as they are. A card
// left open would offer an answer that no process waits for.
TEST(ChatPermissionCards, EndOrFailureExpiresOpenCardsOnly) {
    for (bool failed : {false, true}) {
        ChatSession s = running(1);
        ASSERT_TRUE(s.ask(request("r1"), Date(2)));
        ASSERT_TRUE(s.answer("r1", Action::Decision::deny, Date(3)));
        ASSERT_TRUE(s.ask(request("r2"), Date(4)));
        if (failed) {
            s.fail(ChatSession::Failure::launch("x"), Date(5));
        } else {
            s.ended(1, "", Date(5));
        }
        EXPECT_EQ(cardAt(s, 1).outcome, Outcome::denied);
        EXPECT_EQ(cardAt(s, 2).outcome, Outcome::expired);
        EXPECT_EQ(s.phase(), Phase::failed);
        // Closing a card of a finished turn leaves the phase alone.
        s.expire("r2", Date(6));
        // Outside a finished turn, closing the last card sets the phase to working; here that
        // would bring a failed chat back to life.
        EXPECT_EQ(s.phase(), Phase::failed);
    }
}
