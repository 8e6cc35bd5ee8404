/*
 * Drives the ssh tunnel's state machine with a fake clock, fake timers and recorded launches, so
 * that minutes of waiting pass at once and no process starts. A test starts the tunnel, moves the
 * clock with advance and reports exits by generation, then compares the state, the launches and
 * the changes told to onChange. The first group checks pure values: arguments, failure classes,
 * delays and texts. The second follows the shared rules through whole sequences: one generation
 * runs at a time, late reports are ignored, and the failure count sets the next wait.
 */
#include "core/remote/RemoteTunnel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace pirok;
using Failure = RemoteTunnel::Failure;
using State = RemoteTunnel::State;

namespace {

// A fake clock and timer queue, and a record of what the tunnel asked of ssh.
struct World {
    // Shared between the queue and the cancel function handed to the tunnel. A timer is never
    // taken off the list; the two flags say whether it still counts.
    struct Timer {
        Date due;
        std::function<void()> action;
        bool cancelled = false;
        bool fired = false;
    };

    Date clock{1'700'000'000};
    std::vector<std::shared_ptr<Timer>> timers;
    // Keeps cancelled delays too, so a test can prove that a timer was never asked for, which
    // pending alone cannot show.
    std::vector<TimeInterval> delays;  // every delay asked for, in order
    std::vector<RemoteTunnel::Generation> launches;
    int terminations = 0;
    std::function<void(RemoteTunnel::Generation)> onLaunch;

    // The functions are given by position: launch, terminate, clock, schedule. They capture this,
    // so the World must stay in place and outlive any use the tunnel makes of them.
    RemoteTunnel::Effects effects() {
        return {
            [this](RemoteTunnel::Generation g) {
                launches.push_back(g);
                // Runs inside the launch call, before the tunnel gets control back, which lets a
                // test report a failure at that awkward moment.
                if (onLaunch) onLaunch(g);
            },
            [this] { ++terminations; },
            [this] { return clock; },
            [this](TimeInterval delay, std::function<void()> action) -> RemoteTunnel::Cancel {
                delays.push_back(delay);
                auto timer = std::make_shared<Timer>(Timer{clock + delay, std::move(action)});
                timers.push_back(timer);
                // Holds the timer itself rather than its place in the list, so cancelling still
                // works after the list has grown, and does no harm once the timer has fired.
                return [timer] { timer->cancelled = true; };
            },
        };
    }

    // Moves the clock on, firing every due action in the order of its time.
    void advance(TimeInterval by) {
        const Date end = clock + by;
        // Searches the whole list again for each timer, because an action may schedule or cancel
        // others. A retry due after 2 s that arms a confirmation of 15 s has both fire within a
        // single advance of 20.
        for (;;) {
            std::shared_ptr<Timer> next;
            for (const auto& t : timers) {
                if (t->cancelled || t->fired || t->due > end) continue;
                // The strict comparison lets the timer scheduled first go first when two are due
                // at the same time.
                if (!next || t->due < next->due) next = t;
            }
            if (!next) break;
            // The action must see its own due time as now, since the tunnel derives dates such as
            // the start of a connection from the clock. The maximum keeps time from running
            // backwards.
            clock = std::max(clock, next->due);
            // Marked before the call, so that the timer no longer counts as pending while its
            // action runs and cannot be chosen twice.
            next->fired = true;
            next->action();
        }
        clock = end;
    }

    std::size_t pending() const {
        return static_cast<std::size_t>(
            std::count_if(timers.begin(), timers.end(), [](const auto& t) { return !t->cancelled && !t->fired; }));
    }
};

// The order of the members matters: world is built before the tunnel that takes its effects, and
// is destroyed after it.
struct TunnelTest : ::testing::Test {
    World world;
    std::shared_ptr<RemoteTunnel> tunnel = RemoteTunnel::make(world.effects(), RemoteTunnel::defaultConfirmAfter);
    std::vector<State> changes;

    void SetUp() override {
        // Set after construction, so the initial stopped state is not recorded and the list begins
        // with the first real change.
        tunnel->onChange = [this](const State& s) { changes.push_back(s); };
    }

    // Needs at least one launch; back() on an empty list is undefined.
    RemoteTunnel::Generation current() const { return world.launches.back(); }
    // The running ssh ends after `after` seconds with this standard error.
    void exitAfter(TimeInterval after,
                   std::string_view errors = "ssh: connect to host box port 22: Connection refused") {
        // Time moves first, so a timer due in the meantime fires before the exit. With 15 s or
        // more after a launch, the tunnel is confirmed as connected and only then exits.
        world.advance(after);
        tunnel->exited(current(), errors);
    }
    // Gives the seconds left until the retry, or -1 in any other state, a value no real wait here
    // can equal.
    TimeInterval waitingFor() const {
        const auto* waiting = std::get_if<State::Waiting>(&tunnel->state().value);
        return waiting ? waiting->retryAt - world.clock : -1;
    }
};

}  // namespace

// ExitOnForwardFailure=yes makes ssh end when the remote port is taken, instead of staying up with
// no forwarding; without it the confirmation by time would report a useless connection. `cat
// >/dev/null` keeps the session open for as long as its standard input is, hence StdinNull=no.
TEST(RemoteTunnelValues, Arguments) {
    const std::vector<std::string> expected{
        "-T",
        "-o",
        "BatchMode=yes",
        "-o",
        "ExitOnForwardFailure=yes",
        "-o",
        "ServerAliveInterval=15",
        "-o",
        "ServerAliveCountMax=3",
        "-o",
        "ConnectTimeout=10",
        "-o",
        "ControlMaster=no",
        "-o",
        "ControlPath=none",
        "-o",
        "RemoteCommand=none",
        "-o",
        "StdinNull=no",
        "-o",
        "ForkAfterAuthentication=no",
        "-R",
        "127.0.0.1:48151:127.0.0.1:50123",
        "--",
        "me@box",
        "cat >/dev/null",
    };
    EXPECT_EQ(RemoteTunnel::arguments("me@box", 50123), expected);
    EXPECT_EQ(RemoteTunnel::arguments("me@box", 50123).size(), 26u);
    // Index 22 follows -T, ten -o pairs and -R: 1 + 20 + 1. The remote port is fixed, and only the
    // local one comes from the argument.
    EXPECT_EQ(RemoteTunnel::arguments("b", 1)[22], "127.0.0.1:48151:127.0.0.1:1");
}

TEST(RemoteTunnelValues, Classification) {
    // Matching looks for a phrase anywhere in the text, so a trailing \r\n does no harm, but case
    // must agree: "permission denied" in lower case falls through to other.
    const std::pair<std::string_view, Failure> cases[] = {
        {"Host key verification failed.\r\n", Failure::hostKey},
        {"ssh: Could not resolve hostname box: Name or service not known", Failure::hostName},
        {"Error: remote port forwarding failed for listen port 48151", Failure::portBusy},
        {"me@box: Permission denied (publickey).", Failure::authentication},
        {"ssh: connect to host box port 22: Connection refused", Failure::unreachable},
        {"ssh: connect to host box port 22: Connection timed out", Failure::unreachable},
        {"ssh: connect to host box port 22: Network is unreachable", Failure::unreachable},
        {"ssh: connect to host box port 22: No route to host", Failure::unreachable},
        // The table's order decides, not the order in the text.
        {"Permission denied (publickey).\nHost key verification failed.", Failure::hostKey},
        {"Connection refused\nremote port forwarding failed", Failure::portBusy},
        {"permission denied", Failure::other},
        {"HOST KEY VERIFICATION FAILED", Failure::other},
        {"Connection closed by remote host", Failure::other},
        {"", Failure::other},
    };
    for (const auto& [text, failure] : cases) EXPECT_EQ(RemoteTunnel::classify(text), failure) << text;
}

TEST(RemoteTunnelValues, BackoffDelays) {
    // The wait is 2 to the power of n seconds, at most 300: n = 8 gives 256, and n = 9 would give
    // 512 and is cut. Zero and below give no wait. The largest n checks that the cap holds where
    // the power itself would overflow.
    const std::pair<int, TimeInterval> cases[] = {{-1, 0},  {0, 0},    {1, 2},    {2, 4},     {3, 8},
                                                  {4, 16},  {5, 32},   {6, 64},   {7, 128},   {8, 256},
                                                  {9, 300}, {10, 300}, {17, 300}, {100, 300}, {1 << 30, 300}};
    for (const auto& [n, seconds] : cases) EXPECT_EQ(RemoteTunnel::delay(n), seconds) << n;
}

TEST(RemoteTunnelValues, StateTexts) {
    const Date date(1'700'000'000.75);  // 2023-11-14T22:13:20.75Z, written in whole seconds
    EXPECT_EQ(State::connected(date).text(), "connected since 2023-11-14T22:13:20Z");
    EXPECT_EQ(State::waiting(date, Failure::portBusy).text(), "waiting (portBusy) until 2023-11-14T22:13:20Z");
    EXPECT_EQ(State::waiting(date, Failure::hostKey).text(), "waiting (hostKey) until 2023-11-14T22:13:20Z");
    EXPECT_EQ(State::stopped().text(), "stopped");
    EXPECT_EQ(State::connecting().text(), "connecting");
    EXPECT_TRUE(State::connected(date).isConnected());
    EXPECT_FALSE(State::connecting().isConnected());
    EXPECT_FALSE(State::waiting(date, Failure::other).isConnected());
    // Equality uses the full date although the text drops the fraction, so two states can read the
    // same and still differ.
    EXPECT_NE(State::connected(date), State::connected(date + 0.001));
    EXPECT_NE(State::waiting(date, Failure::other), State::waiting(date, Failure::hostKey));
    EXPECT_EQ(State::waiting(date, Failure::launch, "/opt/ssh", "Permission denied").text(),
              "waiting (launch: /opt/ssh cannot be started: Permission denied) until 2023-11-14T22:13:20Z");
    EXPECT_NE(State::waiting(date, Failure::launch, "/opt/ssh", "a"),
              State::waiting(date, Failure::launch, "/opt/ssh", "b"));
    // Lists the names in the order of the enum. The size is asserted before the loop, so a newly
    // added case fails there instead of reading past this array.
    const std::string raw[] = {"authentication", "portBusy", "hostKey", "hostName", "unreachable", "launch", "other"};
    ASSERT_EQ(std::size(raw), allCases<Failure>().size());
    for (std::size_t i = 0; i < allCases<Failure>().size(); ++i) EXPECT_EQ(rawValue(allCases<Failure>()[i]), raw[i]);
}

TEST_F(TunnelTest, StartConfirmsAfterFifteenSecondsWithoutAnExit) {
    EXPECT_EQ(tunnel->state(), State::stopped());
    tunnel->start();
    EXPECT_EQ(world.launches, (std::vector<RemoteTunnel::Generation>{1}));
    EXPECT_EQ(tunnel->state(), State::connecting());
    // ssh gives no sign of success, so surviving 15 s counts as one. Stopping half a second short
    // shows that the state does not change early.
    world.advance(14.5);
    EXPECT_EQ(tunnel->state(), State::connecting());
    world.advance(0.5);
    EXPECT_EQ(tunnel->state(), State::connected(Date(1'700'000'015)));
    EXPECT_EQ(changes, (std::vector<State>{State::connecting(), State::connected(Date(1'700'000'015))}));
    tunnel->start();  // already running: nothing
    EXPECT_EQ(world.launches.size(), 1u);
    EXPECT_EQ(changes.size(), 2u);
}

TEST_F(TunnelTest, HeardConnectsAtOnceAndTheConfirmationNeverFires) {
    tunnel->start();
    world.advance(3);
    tunnel->heard();
    const auto connected = State::connected(Date(1'700'000'003));
    EXPECT_EQ(tunnel->state(), connected);
    // Hearing from the other side must cancel the confirmation. Had it stayed queued, it could
    // fire at 15 s and move the start of the connection from second 3.
    EXPECT_EQ(world.pending(), 0u);
    world.advance(60);
    tunnel->heard();  // heard while connected keeps `since`
    EXPECT_EQ(tunnel->state(), connected);
    EXPECT_EQ(changes, (std::vector<State>{State::connecting(), connected}));

    tunnel->stop();
    tunnel->heard();  // nothing runs: nothing to connect
    EXPECT_EQ(tunnel->state(), State::stopped());
}

TEST_F(TunnelTest, ALaunchThatExitsInsideLaunchWaitsTwoSecondsWithoutAConfirmation) {
    // The exit arrives while start is still inside launch. Once launch returns, start has to
    // notice that this generation is already over, or it would arm a confirmation for an ssh that
    // is gone.
    world.onLaunch = [this](RemoteTunnel::Generation g) {
        if (g == 1) tunnel->exited(g, "The operation couldn't be completed. No such file or directory");
    };
    tunnel->start();
    EXPECT_EQ(tunnel->state(), State::waiting(world.clock + 2, Failure::other));
    // Only the retry was asked for. A confirmation would show up here as 15, even if it had been
    // cancelled later.
    EXPECT_EQ(world.delays, (std::vector<TimeInterval>{2}));
    EXPECT_EQ(world.pending(), 1u);
    world.advance(2);
    EXPECT_EQ(world.launches, (std::vector<RemoteTunnel::Generation>{1, 2}));
    EXPECT_EQ(tunnel->state(), State::connecting());
    // The second launch survives its call, so this time the confirmation follows the retry.
    EXPECT_EQ(world.delays, (std::vector<TimeInterval>{2, 15}));
    EXPECT_EQ(changes.size(), 3u);  // connecting, waiting, connecting
}

// A launch the system refused waits and retries as an exit does, naming the program and the
// reason; a stale generation's refusal changes nothing.
TEST_F(TunnelTest, ALaunchTheSystemRefusedWaitsWithTheProgramAndTheReason) {
    world.onLaunch = [this](RemoteTunnel::Generation g) {
        if (g == 1) tunnel->failedToLaunch(g, "/opt/ssh", "No such file or directory");
    };
    tunnel->start();
    EXPECT_EQ(tunnel->state(),
              State::waiting(world.clock + 2, Failure::launch, "/opt/ssh", "No such file or directory"));
    world.advance(2);
    EXPECT_EQ(tunnel->state(), State::connecting());
    // Generation 2 is running by now, so a refusal that names generation 1 must not end it.
    tunnel->failedToLaunch(1, "/opt/ssh", "stale");
    EXPECT_EQ(tunnel->state(), State::connecting());
}

TEST_F(TunnelTest, QuickExitsBackOffTwoFourEight) {
    tunnel->start();
    // Each ssh ends after 1 s, well before the confirmation, so the failures add up and the waits
    // are 2, 4 and 8. Checking half a second before the end catches a retry that comes too soon.
    for (TimeInterval expected : {2.0, 4.0, 8.0}) {
        exitAfter(1);
        EXPECT_EQ(waitingFor(), expected);
        EXPECT_EQ(std::get<State::Waiting>(tunnel->state().value).failure, Failure::unreachable);
        world.advance(expected - 0.5);
        EXPECT_FALSE(tunnel->state() == State::connecting());
        world.advance(0.5);
        EXPECT_EQ(tunnel->state(), State::connecting());
    }
    EXPECT_EQ(world.launches.size(), 4u);
}

TEST_F(TunnelTest, AConnectionOfSixtySecondsStartsTheCountAfresh) {
    tunnel->start();
    exitAfter(1);  // failures 1
    world.advance(2);
    exitAfter(1);  // failures 2
    world.advance(4);
    world.advance(15);  // confirmed
    ASSERT_TRUE(tunnel->state().isConnected());
    // The third failure in a row, hence 8 s. Time counts from the confirmation, not from the
    // launch: this ssh ran for 15 + 59 = 74 s and still does not clear the count.
    exitAfter(59);  // 59 s connected: counts on
    EXPECT_EQ(waitingFor(), 8);
    world.advance(8);
    world.advance(15);
    // Sixty seconds is enough, the limit included. The count is cleared first and this exit then
    // counted as the first failure, so the wait is 2 s and not 0.
    exitAfter(60);  // 60 s connected: afresh
    EXPECT_EQ(waitingFor(), 2);
}

TEST_F(TunnelTest, TheNinthFailureAndEveryLaterOneWaitFiveMinutes) {
    tunnel->start();
    std::vector<TimeInterval> waits;
    // Advancing by exactly the wait fires the retry, since a timer due at the end of the step is
    // included. Even a host key failure, which waiting alone will not cure, is retried for as long
    // as the tunnel is enabled.
    for (int i = 0; i < 12; ++i) {
        exitAfter(0.5, "Host key verification failed.");
        waits.push_back(waitingFor());
        world.advance(waits.back());
    }
    EXPECT_EQ(waits, (std::vector<TimeInterval>{2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300, 300}));
}

TEST_F(TunnelTest, StaleAndRepeatedExitsChangeNothing) {
    tunnel->start();
    exitAfter(1);
    const State waiting = tunnel->state();
    const auto seen = changes.size();
    tunnel->exited(1, "again");  // the same exit twice
    EXPECT_EQ(tunnel->state(), waiting);
    world.advance(2);  // generation 2 runs
    // From here, exits for generations 1 and 7 must be told apart from the one that runs. A mere
    // check that something is running would let them end generation 2.
    ASSERT_EQ(current(), 2);
    tunnel->exited(1, "late");  // an older generation
    tunnel->exited(7, "unknown");
    EXPECT_EQ(tunnel->state(), State::connecting());
    // The one new change is the move from waiting to connecting; the ignored exits told nobody.
    EXPECT_EQ(changes.size(), seen + 1);
    world.advance(15);  // its confirmation still fires
    EXPECT_TRUE(tunnel->state().isConnected());
}

TEST_F(TunnelTest, SleepWhileWaitingStopsAndWakeRetriesAtOnceWithAFreshCount) {
    tunnel->start();
    exitAfter(1);
    world.advance(2);
    exitAfter(1);
    world.advance(4);
    exitAfter(1);  // three failures: waiting 8 s
    ASSERT_EQ(waitingFor(), 8);
    const auto terminations = world.terminations;
    tunnel->sleep();
    EXPECT_EQ(tunnel->state(), State::stopped());
    EXPECT_EQ(world.terminations, terminations);  // nothing was running
    EXPECT_EQ(world.pending(), 0u);
    world.advance(600);
    EXPECT_EQ(world.launches.size(), 3u);  // the retry was cancelled
    tunnel->sleep();                       // already stopped: nobody told
    const auto seen = changes.size();
    tunnel->wake();
    EXPECT_EQ(tunnel->state(), State::connecting());
    EXPECT_EQ(world.launches.size(), 4u);
    EXPECT_EQ(changes.size(), seen + 1);
    exitAfter(1);
    // Waking clears the count. Had the three earlier failures been kept, this fourth one would
    // wait 16 s.
    EXPECT_EQ(waitingFor(), 2);
}

TEST_F(TunnelTest, SleepWhileConnectedTerminatesAndWakeStartsAgain) {
    tunnel->start();
    world.advance(15);
    tunnel->sleep();
    EXPECT_EQ(world.terminations, 1);
    EXPECT_EQ(tunnel->state(), State::stopped());
    // Sleep has already settled the state, so the exit it caused must not be taken for a failure
    // and schedule a retry during sleep.
    tunnel->exited(1, "killed");  // the terminated ssh's exit
    EXPECT_EQ(tunnel->state(), State::stopped());
    tunnel->start();  // asleep: no launch
    EXPECT_EQ(world.launches.size(), 1u);
    tunnel->wake();
    // Number 2 is skipped, so launch numbers can have gaps: compare generations for equality and
    // do not count launches by them.
    EXPECT_EQ(world.launches, (std::vector<RemoteTunnel::Generation>{1, 3}));
    EXPECT_EQ(tunnel->state(), State::connecting());
}

TEST_F(TunnelTest, WakeWithoutSleepRetriesAWaitingTunnelAtOnce) {
    tunnel->start();
    exitAfter(1);
    world.advance(2);
    exitAfter(1);
    ASSERT_EQ(waitingFor(), 4);
    // The machine may have slept without notice, so waking cuts the wait short in any case. It
    // also clears the count, which is why the next exit waits 2 s and not 8.
    tunnel->wake();
    EXPECT_EQ(tunnel->state(), State::connecting());
    EXPECT_EQ(world.launches.size(), 3u);
    world.advance(4);  // the old retry is cancelled, not doubled
    EXPECT_EQ(world.launches.size(), 3u);
    exitAfter(1);
    EXPECT_EQ(waitingFor(), 2);
    tunnel->stop();
    // Wake resumes only a tunnel that is meant to run. After stop it would otherwise undo the
    // user's choice.
    tunnel->wake();  // not enabled: nothing
    EXPECT_EQ(tunnel->state(), State::stopped());
}

TEST_F(TunnelTest, StopTerminatesIgnoresTheLaterExitAndStartKeepsTheCount) {
    tunnel->start();
    exitAfter(1);
    world.advance(2);
    exitAfter(1);
    world.advance(4);
    world.advance(15);
    ASSERT_TRUE(tunnel->state().isConnected());
    const auto running = current();
    tunnel->stop();
    EXPECT_EQ(world.terminations, 1);
    EXPECT_EQ(tunnel->state(), State::stopped());
    const auto seen = changes.size();
    tunnel->exited(running, "terminated");
    EXPECT_EQ(tunnel->state(), State::stopped());
    tunnel->stop();  // stopped already: nobody told, nothing terminated
    EXPECT_EQ(changes.size(), seen);
    EXPECT_EQ(world.terminations, 1);

    tunnel->start();
    EXPECT_EQ(tunnel->state(), State::connecting());
    // Stopping uses up a number, so a late exit from the stopped ssh cannot match a launch made
    // after it.
    EXPECT_GT(current(), running + 1);  // the halted generation is retired
    exitAfter(1);
    // Unlike wake, stop and start keep the count: 2 + 1 = 3 failures give 8 s. The connection in
    // between had only just been confirmed and was too short to clear it.
    EXPECT_EQ(waitingFor(), 8);  // two failures kept, then this one
}

TEST_F(TunnelTest, StartWhileWaitingLaunchesAtOnce) {
    tunnel->start();
    exitAfter(1);
    // While an ssh runs, start does nothing, but during a wait it replaces the retry. The count
    // stays, so the next exit is the second failure and waits 4 s.
    tunnel->start();
    EXPECT_EQ(tunnel->state(), State::connecting());
    EXPECT_EQ(world.launches.size(), 2u);
    world.advance(2);  // the cancelled retry launches nothing more
    EXPECT_EQ(world.launches.size(), 2u);
    exitAfter(1);
    EXPECT_EQ(waitingFor(), 4);
}

TEST_F(TunnelTest, EveryTransitionIsToldOnce) {
    tunnel->start();
    world.advance(15);
    // The connection began at 15 s and ends at 85 s. Seventy seconds clear the count, so the wait
    // is 2 s and the retry is due at 87 s, the time at which heard then connects it.
    exitAfter(70, "Permission denied (publickey).");
    world.advance(2);
    tunnel->heard();
    tunnel->sleep();
    tunnel->wake();
    tunnel->stop();
    const Date t0(1'700'000'000);
    EXPECT_EQ(changes, (std::vector<State>{
                           State::connecting(),
                           State::connected(t0 + 15),
                           State::waiting(t0 + 87, Failure::authentication),
                           State::connecting(),
                           State::connected(t0 + 87),
                           State::stopped(),
                           State::connecting(),
                           State::stopped(),
                       }));
}

TEST_F(TunnelTest, ActionsOfAReleasedTunnelDoNothing) {
    tunnel->start();
    exitAfter(1);
    ASSERT_EQ(world.pending(), 1u);
    // The fake queue still holds the retry's action. If that action owned the tunnel, the tunnel
    // would outlive reset and the weak pointer would not expire.
    std::weak_ptr<RemoteTunnel> weak = tunnel;
    tunnel.reset();
    EXPECT_TRUE(weak.expired());
    world.advance(10);  // the retry finds no tunnel
    EXPECT_EQ(world.launches.size(), 1u);
}

TEST_F(TunnelTest, AHandlerThatStopsTheTunnelWhileItConnectsLaunchesNothing) {
    // The change is told before ssh is launched, so the handler can call back into the tunnel in
    // the middle of start. After telling it, start must check that it is still wanted, or an ssh
    // would run under a stopped tunnel. This handler replaces the one from SetUp and therefore
    // records the change itself.
    tunnel->onChange = [this](const State& s) {
        changes.push_back(s);
        if (s == State::connecting()) tunnel->stop();
    };
    tunnel->start();
    EXPECT_TRUE(world.launches.empty());
    EXPECT_EQ(tunnel->state(), State::stopped());
    EXPECT_EQ(world.pending(), 0u);
}
