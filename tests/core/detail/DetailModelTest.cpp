/*
 * Feeds a DetailModel with rows and signals, the way refreshes would, and checks what it
 * publishes, which processes it looks up and which application it activates. The fixture stands in
 * for the model's three callbacks: one returns the host the test has set, one records activations,
 * one counts publications. The tests lean on the host key, an entity with an optional pid:
 * update() asks for the host again when the key differs or has been forgotten, while go() asks
 * every time it has a local session to act on. CardBody::pick, which chooses what a card shows
 * from an activity, is tested by itself from a table.
 */
#include "core/detail/DetailModel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace pirok;
using Tool = Signal::Activity::Tool;

namespace {

// With no machine set and the kind session, the row is one whose host gets looked up. Tests make
// it remote by setting machine, or a chat by setting kind to job.
SessionRow localRow(const std::string& entity, Phase phase = Phase::working) {
    return SessionRow(entity, "api", phase, AgentSource::claude, 0, Date(1000), std::nullopt, std::nullopt,
                      std::nullopt, Signal::Kind::session);
}

// The pid given here is what update() hands to resolveHost and stores in the host key, so tests
// change it to imitate another process under the same entity.
Signal signalWith(const std::string& entity, std::optional<std::int32_t> pid) {
    Signal s;
    s.provider = "sessions";
    s.entity = entity;
    s.label = "api";
    Signal::Activity a;
    a.pid = pid;
    a.lastTool = Tool{"Bash", "make test"};
    s.activity = a;
    return s;
}

const SessionHost terminal = SessionHost::App{"xterm.desktop", "XTerm", 400};
const SessionHost closedTerminal = SessionHost::Closed{"XTerm"};

// A model whose look-ups and activations are counted, and whose host answer the test sets.
struct DetailModelFlow : ::testing::Test {
    DetailModel model;
    std::vector<std::optional<std::int32_t>> lookUps;
    std::vector<SessionHost::App> activations;
    // Read at the time of each look-up, so a test changes what the next one finds by assigning
    // here, without setting the callback again.
    SessionHost answer = terminal;
    bool activationWorks = true;
    int publications = 0;

    void SetUp() override {
        model.resolveHost = [this](std::optional<std::int32_t> pid) {
            lookUps.push_back(pid);
            return answer;
        };
        // Records the attempt before answering, so a refused activation still counts in
        // activations.
        model.activate = [this](const SessionHost::App& app) {
            activations.push_back(app);
            return activationWorks;
        };
        model.onPublish = [this] { ++publications; };
    }
};

}  // namespace

// The order of choice is blocking tool, reply, last tool, none. Only a reply of zero length is
// passed over: with reply "" and last tool Read the card shows Read, while the reply " " is shown
// as it is.
TEST(CardBody, PicksTheBlockingToolThenAReplyThenTheLastTool) {
    const Tool bash{"Bash", "rm -rf build"};
    const Tool read{"Read", "/etc/hosts"};
    struct Case {
        const char* what;
        std::optional<Signal::Activity> activity;
        CardBody expected;
    };
    auto activity = [](std::optional<Tool> blocking, std::optional<std::string> reply, std::optional<Tool> last) {
        Signal::Activity a;
        a.blockingTool = std::move(blocking);
        a.lastReply = std::move(reply);
        a.lastTool = std::move(last);
        return a;
    };
    const std::vector<Case> cases = {
        {"no activity", std::nullopt, CardBody::None{}},
        {"blocking tool over a reply", activity(bash, "done", read), bash},
        {"reply over the last tool", activity(std::nullopt, "done", read), CardBody::Reply{"done"}},
        {"an empty reply falls through", activity(std::nullopt, "", read), read},
        {"a blank reply is a reply", activity(std::nullopt, " ", std::nullopt), CardBody::Reply{" "}},
        {"nothing at all", activity(std::nullopt, std::nullopt, std::nullopt), CardBody::None{}},
    };
    // The case's description is printed on failure, since the compared values alone would not tell
    // which row of the table failed.
    for (const auto& c : cases) EXPECT_EQ(CardBody::pick(c.activity), c.expected) << c.what;
}

// Follows the key through (claude:a, 321), (claude:a, 322), none, (claude:a, 322) and (claude:b,
// 322). Each step looks the host up once, apart from the repeated refresh, which makes four
// look-ups in all.
TEST_F(DetailModelFlow, LooksTheHostUpOncePerEntityAndProcess) {
    const auto row = localRow("claude:a");
    // update() returns true when the detail changed, and onPublish runs in just those cases, so
    // the result and the publication count move together.
    EXPECT_TRUE(model.update(row, signalWith("claude:a", 321)));
    ASSERT_TRUE(model.detail());
    EXPECT_EQ(model.detail()->host, terminal);
    EXPECT_EQ(lookUps, (std::vector<std::optional<std::int32_t>>{321}));
    EXPECT_EQ(publications, 1);

    // The next refresh of the same row and process: no look-up, nothing published.
    EXPECT_FALSE(model.update(row, signalWith("claude:a", 321)));
    EXPECT_EQ(lookUps.size(), 1u);
    EXPECT_EQ(publications, 1);

    // The agent restarted in the same session: a new process is looked up.
    answer = closedTerminal;
    EXPECT_TRUE(model.update(row, signalWith("claude:a", 322)));
    EXPECT_EQ(lookUps.back(), 322);
    EXPECT_EQ(model.detail()->host, closedTerminal);
    EXPECT_EQ(publications, 2);

    // Deselected and selected again: looked up again, though nothing else changed.
    model.forgetHost();
    EXPECT_FALSE(model.hostKey());
    EXPECT_EQ(publications, 2);  // the detail stays
    // False although a look-up ran: it gave closedTerminal again, so the new detail equals the
    // published one and there is nothing to publish.
    EXPECT_FALSE(model.update(row, signalWith("claude:a", 322)));
    EXPECT_EQ(lookUps.size(), 3u);

    // Another row is another entity.
    EXPECT_TRUE(model.update(localRow("claude:b"), signalWith("claude:b", 322)));
    // The pid is still 322, so the entity alone is enough to make the key differ.
    EXPECT_EQ(lookUps.size(), 4u);
    EXPECT_EQ(model.hostKey(), (DetailModel::HostKey{"claude:b", 322}));
}

// Without a signal there is no pid, yet the resolver is still asked, with an empty pid, and its
// answer becomes the host.
TEST_F(DetailModelFlow, ASignalMissingFromTheRefreshGivesNoActivityAndAnEmptyLookUp) {
    answer = SessionHost::NotFound{};
    model.update(localRow("claude:a"), std::nullopt);
    ASSERT_TRUE(model.detail());
    EXPECT_EQ(model.detail()->activity, std::nullopt);
    EXPECT_TRUE(model.detail()->host.isNotFound());
    EXPECT_EQ(lookUps, (std::vector<std::optional<std::int32_t>>{std::nullopt}));
    // A key with an empty pid is not the same as no key. If the two were mixed up, a row without a
    // signal would be looked up at every refresh.
    EXPECT_EQ(model.hostKey(), (DetailModel::HostKey{"claude:a", std::nullopt}));
    // Remembered as (entity, none): the next refresh without a signal looks nothing up.
    model.update(localRow("claude:a"), std::nullopt);
    EXPECT_EQ(lookUps.size(), 1u);
}

// For these rows the host is not found without asking the resolver, even though their signals
// carry a pid. The key is cleared as well, so an answer from the earlier local row cannot be
// reused later.
TEST_F(DetailModelFlow, RemoteAndChatRowsHaveNoHostAndForgetTheLastLookUp) {
    const auto local = localRow("claude:a");
    model.update(local, signalWith("claude:a", 321));
    ASSERT_EQ(lookUps.size(), 1u);

    SessionRow remote = local;
    remote.entity = "remote:box:a";
    remote.machine = "box";
    model.update(remote, signalWith("remote:box:a", 321));
    EXPECT_TRUE(model.detail()->host.isNotFound());
    EXPECT_EQ(model.detail()->machine, "box");
    EXPECT_FALSE(model.hostKey());
    EXPECT_EQ(lookUps.size(), 1u);

    // Back to the local row it was on before: looked up again.
    model.update(local, signalWith("claude:a", 321));
    // Entity and pid are the same as in the first look-up. It is the key cleared by the remote row
    // that forces the second one.
    EXPECT_EQ(lookUps.size(), 2u);

    SessionRow chat = local;
    chat.entity = "pirok:C1";
    chat.kind = Signal::Kind::job;
    Signal chatSignal = signalWith("pirok:C1", 99);
    chatSignal.kind = Signal::Kind::job;
    // For a job the signal's detail becomes the folder. The last part of this test gives a session
    // row such a detail and expects no folder.
    chatSignal.detail = "/home/u/project";
    model.update(chat, chatSignal);
    EXPECT_EQ(model.detail()->folder, "/home/u/project");
    EXPECT_TRUE(model.detail()->host.isNotFound());
    EXPECT_EQ(lookUps.size(), 2u);
    EXPECT_FALSE(model.hostKey());

    // A session row never carries its signal's detail as a folder.
    Signal withDetail = signalWith("claude:a", 321);
    withDetail.detail = "/somewhere";
    model.forgetHost();
    model.update(local, withDetail);
    EXPECT_EQ(model.detail()->folder, std::nullopt);
}

// go() does not rely on the cached host, because the application may have closed or restarted
// since the last refresh. It publishes only if the fresh answer differs from the shown host, and
// activates only if that answer is a running application.
TEST_F(DetailModelFlow, GoLooksUpAfreshAndActivates) {
    EXPECT_FALSE(model.go());  // nothing published yet
    EXPECT_TRUE(lookUps.empty());

    model.update(localRow("claude:a"), signalWith("claude:a", 321));
    const auto key = model.hostKey();

    // Unchanged app: activated, nothing published, the cache untouched.
    EXPECT_TRUE(model.go());
    EXPECT_EQ(lookUps.size(), 2u);
    EXPECT_EQ(activations.size(), 1u);
    EXPECT_EQ(activations.back(), *terminal.app());
    EXPECT_EQ(publications, 1);
    EXPECT_EQ(model.hostKey(), key);

    // A refused activation is false.
    activationWorks = false;
    EXPECT_FALSE(model.go());
    activationWorks = true;

    // The application closed: the new host is published, nothing activated.
    answer = closedTerminal;
    EXPECT_FALSE(model.go());
    EXPECT_EQ(model.detail()->host, closedTerminal);
    EXPECT_EQ(publications, 2);
    // Two by now: the successful activation and the refused one. The closed host added none.
    const auto activated = activations.size();

    // Unchanged closed and not found: false, nothing published or activated.
    EXPECT_FALSE(model.go());
    EXPECT_EQ(publications, 2);
    EXPECT_EQ(activations.size(), activated);

    // It runs again: published and activated.
    answer = SessionHost::App{"xterm.desktop", "XTerm", 500};
    EXPECT_TRUE(model.go());
    EXPECT_EQ(publications, 3);
    // The pid comes from the fresh look-up, not from the 400 that the first detail held.
    EXPECT_EQ(activations.back().pid, 500);
    EXPECT_EQ(model.detail()->host, answer);
}

// go() returns false before any look-up on such rows, so neither the resolver nor the activation
// callback is reached.
TEST_F(DetailModelFlow, GoOnARemoteOrChatRowDoesNothing) {
    SessionRow remote = localRow("remote:box:a");
    remote.machine = "box";
    model.update(remote, signalWith("remote:box:a", 321));
    EXPECT_FALSE(model.go());
    SessionRow chat = localRow("pirok:C1");
    chat.kind = Signal::Kind::job;
    model.update(chat, std::nullopt);
    EXPECT_FALSE(model.go());
    EXPECT_TRUE(lookUps.empty());
    EXPECT_TRUE(activations.empty());
}

// A field that update() failed to copy would leave the card stale without any error, so each one
// gets a value that can be told apart from what localRow() gives, or is compared with its source.
TEST_F(DetailModelFlow, EveryFieldOfTheRowReachesTheDetail) {
    SessionRow row = localRow("claude:a", Phase::waiting);
    row.label = "payments";
    row.source = AgentSource::codex;
    row.enteredAt = Date(42);
    row.machine = "box";
    row.dim = Signal::Machine::Dim{Signal::Machine::Reason::quiet, Date(40)};
    const Signal signal = signalWith("claude:a", 321);
    model.update(row, signal);
    // Refers into the model's current detail, so it is read before the second update() below
    // replaces that detail.
    const auto& d = *model.detail();
    EXPECT_EQ(d.entity, "claude:a");
    EXPECT_EQ(d.label, "payments");
    EXPECT_EQ(d.source, AgentSource::codex);
    EXPECT_EQ(d.phase, Phase::waiting);
    EXPECT_EQ(d.enteredAt, Date(42));
    EXPECT_EQ(d.activity, signal.activity);
    EXPECT_EQ(d.machine, "box");
    EXPECT_EQ(d.dim, row.dim);
    EXPECT_EQ(d.kind, Signal::Kind::session);
    // Any change is published once.
    row.phase = Phase::review;
    EXPECT_TRUE(model.update(row, signal));
    // One publication for the first update and one for the changed phase.
    EXPECT_EQ(publications, 2);
}
