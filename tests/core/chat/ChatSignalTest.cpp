/*
 * Checks how a chat turns into a row of the bar at a given moment, and how ChatsProvider collects
 * the rows of several chats. signal(now) returns nothing for a chat that has no phase, has been
 * seen, or finished at least 43200 seconds ago; a running chat has no age limit. The provider asks
 * a clock callback for the time at each reading, so the tests move time by assigning a variable.
 * Session ids are reported separately, also for chats without a row.
 */
#include "core/chat/ChatSession.h"
#include "core/chat/ChatsProvider.h"

#include "ChatTestSupport.h"

#include <gtest/gtest.h>

using namespace pirok;
using namespace pirok::chattest;
using Tool = Signal::Activity::Tool;

namespace {

// A turn that starts, gets its result and ends at the same instant, so that a row's age in the
// tests is simply the asked time minus this one.
ChatSession finished(double at) {
    ChatSession s = running(at);
    s.apply(result("success", false, "All good.\n\nDetails."), Date(at));
    s.ended(0, "", Date(at));
    return s;
}

}  // namespace

TEST(ChatSignal, ARunningChatAsARowOfTheBar) {
    ChatSession s = running(100);
    s.apply(assistant(std::nullopt, {{"t1", "Read", "/a"}, {"t2", "Bash", "make"}}), Date(101));
    const auto signal = s.signal(Date(100 + 2 * 86400));  // a running chat is shown however old
    ASSERT_TRUE(signal);
    EXPECT_EQ(signal->provider, "pirok");
    EXPECT_EQ(signal->entity, std::string("pirok:") + chatID);
    EXPECT_EQ(signal->kind, Signal::Kind::job);
    EXPECT_EQ(signal->phase, Phase::working);
    EXPECT_EQ(signal->progress, std::nullopt);
    // The chat has no title, so the label falls back to its prompt.
    EXPECT_EQ(signal->label, "do it");
    EXPECT_EQ(signal->detail, "/home/u/app");
    EXPECT_EQ(signal->source, std::nullopt);
    EXPECT_EQ(signal->fidelity, Signal::Fidelity::official);
    EXPECT_EQ(signal->rawStatus, "send");
    // This is the time the phase began, not that of the tool calls at 101.
    EXPECT_EQ(signal->updatedAt, Date(100));
    EXPECT_FALSE(signal->usage || signal->machine);
    Signal::Activity activity;
    // Both calls come from one assistant message: the last one in it is shown, and each adds to
    // the count.
    activity.lastTool = Tool{"Bash", "make"};
    activity.toolCount = 2;
    EXPECT_EQ(signal->activity, activity);
    EXPECT_EQ(signal->activity->countIsPartial, false);
    EXPECT_EQ(signal->activity->pid, std::nullopt);
}

TEST(ChatSignal, WaitingShowsTheOldestOpenCard) {
    ChatSession s = running(1);
    ASSERT_TRUE(s.ask(request("r1", "Bash", "rm -rf build"), Date(2)));
    ASSERT_TRUE(s.ask(request("r2", "Edit", "/f"), Date(3)));
    // The activity is copied out because the signal it belongs to is a temporary that ends with
    // this statement.
    auto activity = *s.signal(Date(4))->activity;
    EXPECT_EQ(activity.blockingTool, (Tool{"Bash", "rm -rf build"}));
    EXPECT_EQ(activity.waitKind, Signal::Activity::WaitKind::approval);
    EXPECT_EQ(activity.toolCount, std::nullopt);  // no tool call yet: none, not 0
    ASSERT_TRUE(s.answer("r1", Action::Decision::allow, Date(5)));
    EXPECT_EQ(s.signal(Date(6))->activity->blockingTool, (Tool{"Edit", "/f"}));
    ASSERT_TRUE(s.answer("r2", Action::Decision::allow, Date(7)));
    activity = *s.signal(Date(8))->activity;
    EXPECT_FALSE(activity.blockingTool || activity.waitKind);
    // A result while a card is still open: the chat no longer waits, nothing blocks.
    ChatSession answered = running(1);
    ASSERT_TRUE(answered.ask(request("r1"), Date(2)));
    answered.apply(result("success"), Date(3));
    // The card is still open, yet the row shows no blocking tool: that field follows the waiting
    // phase and not the mere presence of open cards.
    EXPECT_EQ(answered.openRequests(), std::vector<std::string>{"r1"});
    EXPECT_EQ(answered.signal(Date(4))->phase, Phase::review);
    EXPECT_FALSE(answered.signal(Date(4))->activity->blockingTool);
    // A stop while waiting: working again, nothing blocks.
    ChatSession stopped = running(1);
    ASSERT_TRUE(stopped.ask(request("r1"), Date(2)));
    (void)stopped.requestStop(Date(3));
    EXPECT_FALSE(stopped.signal(Date(4))->activity->blockingTool);
}

TEST(ChatSignal, AFinishedChatStaysUntilSeenOrTwelveHoursOld) {
    const ChatSession s = finished(1000);
    const auto shown = s.signal(Date(1000 + 43199));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->phase, Phase::review);
    EXPECT_EQ(shown->rawStatus, "result/success");
    // Of the reply "All good.\n\nDetails." only the first line reaches the row.
    EXPECT_EQ(shown->activity->lastReply, "All good.");
    EXPECT_FALSE(s.signal(Date(1000 + 43200)));
    // The age is compared with its fraction: 43199.9 is still below the limit, where rounding up
    // would hide the row.
    EXPECT_TRUE(s.signal(Date(1000 + 43199.9)));
    ChatSession seen = s;
    ASSERT_TRUE(seen.markSeen());
    EXPECT_FALSE(seen.signal(Date(1001)));

    // A failed chat likewise.
    ChatSession failed = fresh();
    failed.fail(ChatSession::Failure::noBinary(), Date(0));
    EXPECT_EQ(failed.signal(Date(1))->phase, Phase::failed);
    EXPECT_EQ(failed.signal(Date(1))->rawStatus, "pirok/no-binary");
    EXPECT_FALSE(failed.signal(Date(43200)));

    // A result still running is shown regardless of age.
    ChatSession result = running(0);
    // The local variable hides the helper of the same name, so the helper needs its namespace.
    // ended() is not called, which keeps the chat running and exempt from the age limit.
    result.apply(chattest::result("success"), Date(0));
    EXPECT_TRUE(result.signal(Date(1e6)));
    // A restored unseen result counts from the entry's last activity.
    ChatIndex::Entry e;
    e.id = chatID;
    e.sessionID = sessionID;
    e.folder = "/x/project";
    e.lastActivity = Date(500);
    e.unseen = Phase::review;
    const auto restored = ChatSession::restored(e, PermissionMode::ask);
    EXPECT_EQ(restored.signal(Date(500 + 43199))->rawStatus, "pirok/restored");
    EXPECT_FALSE(restored.signal(Date(500 + 43200)));
}

TEST(ChatSignal, Labels) {
    ChatSession titled = running(1);
    titled.title = "Given title";
    EXPECT_EQ(titled.signal(Date(2))->label, "Given title");
    // An empty title counts as none.
    titled.title = "";
    EXPECT_EQ(titled.signal(Date(2))->label, "do it");

    ChatIndex::Entry e;
    e.id = chatID;
    e.sessionID = sessionID;
    e.folder = "/x/project/";
    e.unseen = Phase::failed;
    // With neither title nor prompt, the last component of the folder is used; the trailing slash
    // does not make it empty.
    EXPECT_EQ(ChatSession::restored(e, PermissionMode::ask).signal(Date(1))->label, "project");
    e.title = "From the index";
    EXPECT_EQ(ChatSession::restored(e, PermissionMode::ask).signal(Date(1))->label, "From the index");
}

TEST(ChatSignal, EntitiesAndChatIDs) {
    EXPECT_EQ(ChatSession::entity("ABC"), "pirok:ABC");
    EXPECT_EQ(ChatSession::chatID(ChatSession::entity(chatID)), chatID);
    // The prefix must stand at the very start, match in case and be followed by at least one
    // character.
    for (const char* other : {"pirok:", "pirok", "", "b7e2c1d0-1111-4222-8333-944455556666", "remote:m:pirok:x",
                              "usage:pirok:300", "Pirok:ABC"}) {
        EXPECT_EQ(ChatSession::chatID(other), std::nullopt) << other;
    }
    // Only the first colon separates; later ones belong to the id.
    EXPECT_EQ(ChatSession::chatID("pirok:x:y"), "x:y");
}

TEST(ChatsProvider, SignalsInEntityOrderAndTheSessionIDs) {
    double clock = 10;
    ChatsProvider provider([&] { return Date(clock); });
    EXPECT_EQ(provider.id(), "pirok");
    EXPECT_TRUE(provider.currentSignals().empty());
    EXPECT_TRUE(provider.sessionIDs().empty());

    // These session ids are not UUIDs, so begin() fails at once and leaves the chat failed since
    // 1. That gives it a row without a running turn, and one that can grow too old.
    const auto chat = [](const char* id, const char* session) {
        ChatSession s(id, session, "/w", false, std::nullopt, false, PermissionMode::ask);
        (void)s.begin("x", {}, Date(1), {}, {});
        return s;
    };
    provider.set("C", chat("C", "sc"));
    provider.set("A", chat("A", "sa"));
    provider.set("B", chat("B", "sb"));
    std::vector<std::string> entities;
    for (const auto& s : provider.currentSignals()) entities.push_back(s.entity);
    EXPECT_EQ(entities, (std::vector<std::string>{"pirok:A", "pirok:B", "pirok:C"}));
    EXPECT_EQ(provider.sessionIDs(), (std::set<std::string>{"sa", "sb", "sc"}));

    // A chat with nothing to show keeps its session id excluded.
    auto seen = finished(0);
    ASSERT_TRUE(seen.markSeen());
    provider.set("D", seen);
    auto old = finished(0);
    provider.set("E", old);
    provider.set("F", fresh());
    clock = 43200;
    // At 43200, A, B and C are 43199 seconds old and still shown. D has been seen, E is exactly
    // 43200 old and F has no phase.
    EXPECT_EQ(provider.currentSignals().size(), 3u);
    // D, E and F share one session id, so six chats give four ids.
    EXPECT_EQ(provider.sessionIDs(), (std::set<std::string>{"sa", "sb", "sc", sessionID}));
    clock = 43199;  // the clock is read at each call
    entities.clear();
    for (const auto& s : provider.currentSignals()) entities.push_back(s.entity);
    // At 43199 chat E is young enough again. Its row comes first although its key is "E", because
    // rows are ordered by the entity made from the chat's own id and not by the provider's key.
    EXPECT_EQ(entities, (std::vector<std::string>{std::string("pirok:") + chatID, "pirok:A", "pirok:B", "pirok:C"}));

    // Reading and replacing through the subscript; writing none removes the chat.
    ASSERT_TRUE(provider["A"]);
    EXPECT_EQ(provider["A"]->sessionID(), "sa");
    EXPECT_FALSE(provider["Z"]);
    auto a = *provider["A"];
    a.title = "renamed";
    provider.set("A", a);
    EXPECT_EQ(provider["A"]->title, "renamed");
    provider.set("A", std::nullopt);
    // Removing a key that is not there does nothing.
    provider.set("Z", std::nullopt);
    EXPECT_FALSE(provider["A"]);
    EXPECT_FALSE(provider.sessionIDs().contains("sa"));
    clock = 43200;
    EXPECT_EQ(provider.currentSignals().front().entity, "pirok:B");
    // B, C, D, E and F remain, with or without a row.
    EXPECT_EQ(provider.chats().size(), 5u);
}
