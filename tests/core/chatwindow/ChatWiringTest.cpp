/*
 * Checks the rules that place the chat panel on the screen, shorten paths for display, and decide
 * what the chat window opens, lists, scrolls to and says. The functions under test are called
 * without an object and take plain values, so each test builds its own input and compares the
 * answer; no state passes from one test to the next. Most rules are written as a table of cases
 * run by one loop, with the row's name or input printed on failure. Small helpers build the chats,
 * permission cards and sessions that the tables need.
 */
#include "core/chatwindow/ChatPaths.h"
#include "core/chatwindow/ChatPlacement.h"
#include "core/chatwindow/ChatWiring.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pirok {
namespace {

using Item = ChatFolder::Item;
using Message = ChatSession::Message;

// The expected values follow from a panel 354 wide and 468 high. Its left side is kept between the
// visible area's left side and the right side minus 354. Its top is kept between the visible top
// minus 24 and the visible bottom minus 468, so the window may start up to 24 above the visible
// area.
TEST(ChatPlacementTest, StandsBesideTheBarAndStaysOnTheScreen) {
    struct Case {
        const char* name;
        Rect bar;
        BarEdge edge;
        Rect visible;
        Point origin;
    };
    const Rect screen{{0, 0}, {1920, 1080}};
    const Rect underPanel{{0, 30}, {1920, 1050}};  // a top panel of 30
    // Just the left bar measures from its left side; the others measure from the right. For the
    // top edge, 700 + 500 = 1200 and 1200 − 56 − 354 = 790; the top would be 0 + 27 − 24 = 3,
    // which is raised to 30 − 24 = 6. On the tiny screen the bounds cross: the bottom allows at
    // most 420 − 468 = −48 and the top at least 20 − 24 = −4. The answer −4 shows that the top
    // bound has the last word, as the left bound has with 0 against 300 − 354 = −54.
    const Case cases[] = {
        // The side toward the bar 56 inside the bar window's outer side; the top 27 − 24 below the bar's.
        {"right edge", {{1520, 300}, {400, 200}}, BarEdge::right, screen, {1920 - 56 - 354, 303}},
        {"left edge", {{0, 300}, {400, 200}}, BarEdge::left, screen, {56, 303}},
        {"top edge", {{700, 0}, {500, 120}}, BarEdge::top, underPanel, {1200 - 56 - 354, 30 - 24}},
        {"bottom edge keeps to the bottom", {{700, 960}, {500, 120}}, BarEdge::bottom, screen, {790, 1080 - 468}},
        // A bar reaching above the visible top: the balloon's top stays at the visible top.
        {"high bar", {{1520, 0}, {400, 200}}, BarEdge::right, underPanel, {1510, 30 - 24}},
        {"bar just below the top", {{1520, 10}, {400, 200}}, BarEdge::right, underPanel, {1510, 13}},
        // A bar on the bottom of a small screen: the panel is pushed up and kept inside.
        {"bottom bar, 800×600", {{150, 480}, {500, 120}}, BarEdge::bottom, {{0, 0}, {800, 600}}, {240, 600 - 468}},
        {"left bar near the right side",
         {{700, 100}, {400, 200}},
         BarEdge::left,
         {{0, 0}, {800, 600}},
         {800 - 354, 103}},
        {"right bar off the left side", {{-300, 100}, {400, 200}}, BarEdge::right, {{0, 0}, {800, 600}}, {0, 103}},
        // Too small for the panel: the top and the left side win.
        {"tiny screen", {{0, 0}, {300, 200}}, BarEdge::right, {{0, 20}, {300, 400}}, {0, -4}},
        {"second screen", {{2800, 500}, {400, 200}}, BarEdge::right, {{1920, 0}, {1280, 1024}}, {2790, 503}},
    };
    for (const Case& c : cases) {
        const Point p = ChatPlacement::origin(c.bar, c.edge, c.visible);
        EXPECT_EQ(p, c.origin) << c.name << ": " << p.x << "," << p.y;
    }
}

// Trailing slashes do not count, so "/a/b//" gives "b". A path of nothing but slashes still gives
// "/", and an empty path stays empty.
TEST(ChatPathsTest, LastComponentAndHomeFollowThePathRules) {
    struct Case {
        std::string path, last;
    };
    const Case lasts[] = {
        {"/a/b/", "b"},
        {"/a/b", "b"},
        {"/a/b//", "b"},
        {"/", "/"},
        {"//", "/"},
        {"name", "name"},
        {"", ""},
        {"/home/ann/.bashrc", ".bashrc"},
        {"/a/b c.txt", "b c.txt"},
    };
    for (const Case& c : lasts) EXPECT_EQ(ChatPaths::lastComponent(c.path), c.last) << c.path;

    struct Home {
        std::string path, home, shown;
    };
    // A trailing slash on either the path or the home makes no difference. A home of "/" or ""
    // must shorten nothing, otherwise "/srv/x" would turn into "~/srv/x" or similar and point to
    // the wrong place.
    const Home homes[] = {
        {"/home/ann/code/api", "/home/ann", "~/code/api"},
        {"/home/ann", "/home/ann", "~"},
        {"/home/ann/", "/home/ann", "~"},
        {"/home/ann/x", "/home/ann/", "~/x"},
        {"/home/ann2/x", "/home/ann", "/home/ann2/x"},  // only whole components
        {"/srv/x", "/home/ann", "/srv/x"},
        {"/srv/x", "/", "/srv/x"},
        {"/srv/x", "", "/srv/x"},
    };
    for (const Home& h : homes) EXPECT_EQ(ChatPaths::abbreviatingHome(h.path, h.home), h.shown) << h.path;
}

// Takes the time as plain seconds so that the case rows stay short. Naming the optional type gives
// both branches of the conditional one type; no value means a chat without a start time.
ChatWiring::Showing showing(std::string id, bool running, std::optional<double> since) {
    return {std::move(id), running, since ? std::optional<Date>(Date(*since)) : std::nullopt};
}

TEST(ChatWiringTest, OpeningChatKeepsTheCurrentOneElseRunningThenLatest) {
    struct Case {
        const char* name;
        std::optional<std::string> current;
        std::vector<ChatWiring::Showing> showing;
        std::optional<std::string> chosen;
    };
    // The rules apply in order: the current chat if it is still in the list, then a running chat
    // before one that is not, then the later time, then the earlier position. That is why a
    // running chat at 1 beats a finished one at 99, and why "a" at 10 stays chosen over a running
    // "b" at 90 when "a" is current.
    const Case cases[] = {
        {"nothing shows", std::nullopt, {}, std::nullopt},
        {"nothing shows, current gone", "a", {}, std::nullopt},
        {"current still shows", "a", {showing("b", true, 90), showing("a", false, 10)}, "a"},
        {"current gone: running wins", "x", {showing("a", false, 90), showing("b", true, 10)}, "b"},
        {"two running: the later since", std::nullopt, {showing("a", true, 10), showing("b", true, 20)}, "b"},
        {"two running: earlier second", std::nullopt, {showing("a", true, 20), showing("b", true, 10)}, "a"},
        {"no since is the distant past",
         std::nullopt,
         {showing("a", false, std::nullopt), showing("b", false, -1e9)},
         "b"},
        {"since beats none", std::nullopt, {showing("a", true, 5), showing("b", true, std::nullopt)}, "a"},
        {"tie: first met", std::nullopt, {showing("a", false, 5), showing("b", false, 5)}, "a"},
        {"running beats a later finished one", std::nullopt, {showing("a", false, 99), showing("b", true, 1)}, "b"},
    };
    for (const Case& c : cases) EXPECT_EQ(ChatWiring::openingChat(c.current, c.showing), c.chosen) << c.name;
}

TEST(ChatWiringTest, NewChatFolderAndAttachmentPaths) {
    const std::vector<Item> inProject{Item("/home/ann/p/a.txt", false), Item("/home/ann/p/src/b.c", false)};
    EXPECT_EQ(ChatWiring::newChatFolder("/chosen", inProject, "/home/ann"), "/chosen");
    EXPECT_EQ(ChatWiring::newChatFolder(std::nullopt, inProject, "/home/ann"), "/home/ann/p");
    EXPECT_EQ(ChatWiring::newChatFolder(std::nullopt, {}, "/home/ann"), std::nullopt);  // the common workspace

    // One item for each outcome: the chat's folder itself becomes "./", a path below it loses the
    // folder's prefix, and a path outside it stays absolute. The order of the items is kept.
    const std::vector<Item> items{Item("/home/ann/p", true), Item("/home/ann/p/src/b.c", false),
                                  Item("/etc/hosts", false)};
    EXPECT_EQ(ChatWiring::attachmentPaths(items, std::string("/home/ann/p")),
              (std::vector<std::string>{"./", "src/b.c", "/etc/hosts"}));
    // A chat without state has no folder: nothing is made relative to an empty one.
    EXPECT_EQ(ChatWiring::attachmentPaths(items, std::nullopt),
              (std::vector<std::string>{"/home/ann/p", "/home/ann/p/src/b.c", "/etc/hosts"}));
}

TEST(ChatWiringTest, RetryNamesTheSubjectElseTheTool) {
    ChatSession::NotDone refused;
    refused.tool = "Bash";
    EXPECT_EQ(ChatWiring::retryCommand(refused), "Bash");
    // The tool stays set while the subject is added, so this second answer shows that the subject
    // takes precedence and is not just a fallback.
    refused.subject = "rm -rf build";
    EXPECT_EQ(ChatWiring::retryCommand(refused), "rm -rf build");
}

// All four combinations are listed because two bare bools are easy to swap: the first says
// isolated, the second says defaults are present. With the two exchanged, the first and the last
// line would fail.
TEST(ChatWiringTest, ModeIsStoredOnlyWithDefaultsAndNotIsolated) {
    EXPECT_TRUE(ChatWiring::storesMode(false, true));
    EXPECT_FALSE(ChatWiring::storesMode(true, true));
    EXPECT_FALSE(ChatWiring::storesMode(false, false));
    EXPECT_FALSE(ChatWiring::storesMode(true, false));
}

TEST(ChatWiringTest, HistoryLeavesOutTheCurrentChat) {
    ChatIndex::Entry a;
    a.id = "a";
    a.title = "Fix the build";
    a.folder = "/home/ann/api";
    a.lastActivity = Date(100);
    a.pinned = true;
    ChatIndex::Entry b;
    b.id = "b";
    b.folder = "/data/chats/b";
    b.isWorkspace = true;
    b.lastActivity = Date(50);
    // The entries go in as b, a and are expected back as a, b. Here a is both pinned and the more
    // recent one, so either property would explain the order.
    const ChatHistory history({b, a});
    const auto items = ChatWiring::historyItems(history, {}, "Workspace");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (ChatModelState::HistoryItem{"a", "Fix the build", "/home/ann/api", Date(100), true}));
    // An entry marked as a workspace shows the label passed in as its title and gives no folder,
    // so /data/chats/b does not reach the list.
    EXPECT_EQ(items[1], (ChatModelState::HistoryItem{"b", "Workspace", std::nullopt, Date(50), false}));
    const auto without = ChatWiring::historyItems(history, {*ChatHistory::rowOf(a)}, "Workspace");
    ASSERT_EQ(without.size(), 1u);
    EXPECT_EQ(without[0].id, "b");
    EXPECT_TRUE(without.anyUnpinned());
    // A row that is not in the history (a running chat's) leaves nothing out.
    ChatIndex::Entry c = b;
    // The copy differs from b in its id alone, so b staying in the list shows that rows are not
    // matched by folder or time.
    c.id = "c";
    EXPECT_EQ(ChatWiring::historyItems(history, {*ChatHistory::rowOf(c)}, "Workspace").size(), 2u);
}

// The outcome is left at its default, which stands for a card still waiting for an answer;
// answeredCard() differs in that one field.
Message openCard() {
    ChatSession::PermissionCard card;
    card.tool = "Bash";
    return Message{card};
}
Message answeredCard() {
    ChatSession::PermissionCard card;
    card.tool = "Bash";
    card.outcome = ChatSession::PermissionCard::Outcome::allowed;
    return Message{card};
}

// The working line shows while a turn runs, unless the last message is a reply or some card is
// still open. Stopping overrides both exceptions, but not the end of the turn. The scroll target
// follows the same decision: the working line when it shows, otherwise the last message.
TEST(ChatWiringTest, WorkingLineAndScrollTarget) {
    const Message user = Message::user("hi", {});
    const Message reply = Message::reply("hello");
    const Message tool = Message::tool("t1", "Read");
    struct Case {
        const char* name;
        std::vector<Message> messages;
        bool running;
        bool working;
        std::optional<std::size_t> line;  // the scroll target when not the working line
        bool stopping = false;
    };
    // An open card counts wherever it stands: in {user, card, tool} it hides the working line
    // although a tool is last, and the target is index 2, the last message, not the card at 1.
    // Once the card is answered, the same list shows the line again.
    const Case cases[] = {
        {"user's own last", {user}, true, true, std::nullopt},
        {"reply last", {user, reply}, true, false, 1},
        {"tool last", {user, reply, tool}, true, true, std::nullopt},
        {"open card, not last", {user, openCard(), tool}, true, false, 2},
        {"answered card", {user, answeredCard(), tool}, true, true, std::nullopt},
        {"not running", {user, tool}, false, false, 1},
        {"empty, running", {}, true, true, std::nullopt},
        // A turn being stopped says so under whatever it last showed.
        {"stopping, reply streaming", {user, reply}, true, true, std::nullopt, true},
        {"stopping, card waits", {user, openCard()}, true, true, std::nullopt, true},
        {"stopping, turn over", {user, reply}, false, false, 1, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChatWiring::showsWorkingLine(c.messages, c.running, c.stopping), c.working) << c.name;
        const auto target = ChatWiring::scrollTarget(c.messages, c.running, c.stopping);
        // Each row either has messages or is running, so a target must exist. The test has to stop
        // here if it does not, because the next checks read through it.
        ASSERT_TRUE(target) << c.name;
        EXPECT_EQ(target->workingLine, c.working) << c.name;
        if (c.line) {
            EXPECT_EQ(target->line, *c.line) << c.name;
        }
    }
    // With no messages and no running turn there is nothing to scroll to, so the result is empty
    // and not index 0.
    EXPECT_FALSE(ChatWiring::scrollTarget({}, false));
}

// A failure becomes a text key and an optional detail. Empty error output counts as none, so
// exited(2, "") equals exited(2, nullopt) and no blank detail is shown. The exit code 2 and the
// "error_max_turns" subtype do not appear in the result.
TEST(ChatWiringTest, FailureTextsAndBadges) {
    using F = ChatSession::Failure;
    using T = ChatWiring::FailureText;
    EXPECT_EQ(ChatWiring::failureText(F::launch("no such file")), (T{"chat.failure.launch", "no such file"}));
    EXPECT_EQ(ChatWiring::failureText(F::exited(2, std::nullopt)), (T{"chat.failure.exited", std::nullopt}));
    EXPECT_EQ(ChatWiring::failureText(F::exited(2, "")), (T{"chat.failure.exited", std::nullopt}));
    EXPECT_EQ(ChatWiring::failureText(F::exited(2, "boom")), (T{"chat.failure.exited", "boom"}));
    EXPECT_EQ(ChatWiring::failureText(F{F::Result{"error_max_turns", "too long"}}),
              (T{"chat.failure.result", "too long"}));
    EXPECT_EQ(ChatWiring::failureText(F{F::NoListener{"port busy"}}), (T{"chat.failure.noListener", "port busy"}));
    EXPECT_EQ(ChatWiring::failureText(F{F::NoBinary{}}), (T{"chat.failure.noBinary", std::nullopt}));
    EXPECT_EQ(ChatWiring::failureText(F{F::Interrupted{}}), (T{"chat.failure.interrupted", std::nullopt}));

    // The badge is the extension in capitals, cut to four letters: "markdown" gives "MARK". A name
    // without a dot, or whose sole dot comes first as in .bashrc, has no extension, and the item
    // made with true gets no badge in spite of ".app".
    EXPECT_EQ(ChatWiring::badge(Item("/r/report.pdf", false)), "PDF");
    EXPECT_EQ(ChatWiring::badge(Item("/r/notes.markdown", false)), "MARK");
    EXPECT_EQ(ChatWiring::badge(Item("/r/Makefile", false)), std::nullopt);
    EXPECT_EQ(ChatWiring::badge(Item("/r/.bashrc", false)), std::nullopt);
    EXPECT_EQ(ChatWiring::badge(Item("/r/Project.app", true)), std::nullopt);
}

// ---- planted-fault checks: the seen rule, a root home, the placement's clamps ----

TEST(ChatWiringSeenTest, OnlyAFinishedUnseenChatInTheOpenPanelCountsAsSeen) {
    // Builds a session in the state a row asks for. The steps run in the order of a real turn:
    // begin, end, then seen. The turn is ended by a failure, so a failed turn counts as finished
    // here too.
    const auto session = [](bool run, bool finish, bool seen) {
        ChatSession s("0F4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2F", "b7e2c1d0-1111-4222-8333-944455556666", "/w", false,
                      std::nullopt, false, PermissionMode::auto_);
        if (run) (void)s.begin("go", {}, Date(100), {}, {});
        if (finish) s.fail(ChatSession::Failure::noBinary(), Date(110));
        if (seen) (void)s.markSeen();
        return s;
    };
    struct Case {
        const char* name;
        bool open, run, finish, seen, marks;
    };
    // The first row is the one that marks; each later row breaks a condition: the panel is closed,
    // the turn has not ended, no turn was begun, or the chat was seen before.
    const Case cases[] = {
        {"finished, unseen, panel open", true, true, true, false, true},
        {"finished, unseen, panel closed", false, true, true, false, false},
        {"running", true, true, false, false, false},
        {"never run", true, false, false, false, false},
        {"finished and already seen", true, true, true, true, false},
    };
    for (const Case& c : cases) {
        const ChatSession s = session(c.run, c.finish, c.seen);
        EXPECT_EQ(ChatWiring::marksSeen(c.open, &s), c.marks) << c.name;
    }
    // An open panel may have no chat to show; a null session has to give false and must not be
    // read.
    EXPECT_FALSE(ChatWiring::marksSeen(true, nullptr));
}

// A home made of slashes alone counts as the root, so "//" behaves like "/". Even a path equal to
// the home, "/", stays as it is and does not become "~".
TEST(ChatPathsRootTest, ARootHomeShortensNothing) {
    EXPECT_EQ(ChatPaths::abbreviatingHome("/", "/"), "/");
    EXPECT_EQ(ChatPaths::abbreviatingHome("//x", "/"), "//x");
    EXPECT_EQ(ChatPaths::abbreviatingHome("/x", "//"), "/x");
    EXPECT_EQ(ChatPaths::lastComponent("a/"), "a");
    EXPECT_EQ(ChatPaths::lastComponent("/.bashrc/"), ".bashrc");
}

TEST(ChatPlacementClampTest, EachSideOfTheVisibleAreaHoldsTheBalloon) {
    // A visible area that does not start at the origin, so that every bound counts from its own side.
    const Rect visible{{100, 50}, {1000, 800}};
    struct Case {
        const char* name;
        Rect bar;
        BarEdge edge;
        Point origin;
    };
    // The visible area ends at 100 + 1000 = 1100 and 50 + 800 = 850. The left bar asks for 900 +
    // 56 = 956 and is held at 746; the right bar asks for 300 − 410 = −110 and is held at 100. The
    // low bar asks for a top of 803 and gets 382, the high one asks for −297 and gets 26. A bound
    // taken from the size alone, such as 1000 − 354, would fail here though it passes on a screen
    // starting at 0.
    const Case cases[] = {
        {"left bar beyond the right side", {{900, 200}, {400, 200}}, BarEdge::left, {1100 - 354, 203}},
        {"right bar beyond the left side", {{0, 200}, {300, 200}}, BarEdge::right, {100, 203}},
        {"bar below the bottom", {{500, 800}, {300, 200}}, BarEdge::right, {800 - 56 - 354, 850 - 468}},
        {"bar above the top", {{500, -300}, {300, 200}}, BarEdge::right, {800 - 56 - 354, 50 - 24}},
    };
    for (const Case& c : cases) {
        const Point p = ChatPlacement::origin(c.bar, c.edge, visible);
        EXPECT_EQ(p, c.origin) << c.name << ": " << p.x << "," << p.y;
    }
}

}  // namespace
}  // namespace pirok
