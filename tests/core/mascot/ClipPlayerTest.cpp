#include "core/mascot/ClipPlayer.h"

#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace pirok;
using pirok::testing::ManualScheduler;

namespace {

struct Move {
    double at;
    Phase phase;
    int step;
    bool spring;  // moved with the shared spring, else with the step's curve
    bool operator==(const Move&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Move& m) {
    return out << "{" << m.at << ", " << rawValue(m.phase) << ", " << m.step << ", " << (m.spring ? "spring" : "curve")
               << "}";
}

struct ClipWalk : ::testing::Test {
    ManualScheduler clock;
    std::unique_ptr<ClipPlayer> player;
    std::vector<Move> moves;

    void make(Phase phase, MascotPacing pacing = MascotPacing::normal) {
        player = std::make_unique<ClipPlayer>(clock, phase, pacing);
        player->onStep = [this](const Animation& animation) {
            const auto current = player->current();
            EXPECT_EQ(current.pose, player->clip().steps[static_cast<std::size_t>(player->step())].pose);
            moves.push_back({clock.now(), player->walkedPhase().value_or(player->phase()), player->step(),
                             animation == MascotPose::transition});
        };
    }
    // Moves time on to `t` exactly.
    void until(double t) { clock.advance(t - clock.now()); }
};

}  // namespace

TEST_F(ClipWalk, AnIdleMascotThatWakesUpWalksItsCycle) {
    make(Phase::idle);
    EXPECT_EQ(player->current().pose, MascotPose::resting(Phase::idle));
    player->appeared();
    EXPECT_TRUE(player->isWalking());
    EXPECT_EQ(player->walkedPhase(), Phase::idle);
    until(18.8 + 3.6 + 0.05);
    const std::vector<Move> expected = {
        {0, Phase::idle, 0, true},  // came on screen: onto step 0 with the spring
        {3.6, Phase::idle, 1, false},  {3.7, Phase::idle, 2, false},
        {8.1, Phase::idle, 3, false},  {8.2, Phase::idle, 4, false},
        {11.4, Phase::idle, 5, false}, {11.5, Phase::idle, 6, false},
        {16.3, Phase::idle, 7, false}, {17.45, Phase::idle, 8, false},
        {18.8, Phase::idle, 0, true},  // looped: step 0 moves with its own curve, the spring
        {22.4, Phase::idle, 1, false},
    };
    ASSERT_EQ(moves.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(moves[i].at, expected[i].at, 1e-9) << i;
        EXPECT_EQ(moves[i].step, expected[i].step) << i;
        EXPECT_EQ(moves[i].spring, expected[i].spring) << i;
    }
    EXPECT_EQ(clock.pending(), 1u);  // one step pending at a time
}

TEST_F(ClipWalk, FromIdleToWorkingMidHoldKeepsThePendingTime) {
    make(Phase::idle);
    player->appeared();
    until(1.0);
    moves.clear();
    const auto generation = player->generation();
    player->setPhase(Phase::working);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0], (Move{1.0, Phase::working, 0, true}));  // at once, with the spring
    EXPECT_EQ(player->generation(), generation);                // the idle step's timer still counts
    EXPECT_EQ(clock.pending(), 1u);

    until(3.59);
    EXPECT_EQ(moves.size(), 1u);  // not after working's own 1.1 s
    until(3.6);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[1], (Move{3.6, Phase::working, 1, false}));
    EXPECT_EQ(player->current().curve, Animation::easeInOut(0.3));
    until(3.6 + 1.4);
    EXPECT_EQ(player->step(), 2);
}

TEST_F(ClipWalk, FromWorkingToWaitingRestartsAndEndsOnTheLastStep) {
    make(Phase::working);
    player->appeared();
    until(0.3);
    player->setPhase(Phase::waiting);
    EXPECT_EQ(clock.pending(), 2u);  // the stale working step is never cancelled
    moves.clear();
    until(10);
    const std::vector<Move> expected = {
        {0.9, Phase::waiting, 1, false},
        {1.25, Phase::waiting, 2, false},
        {2.15, Phase::waiting, 3, false},
        {2.25, Phase::waiting, 4, false},
    };
    ASSERT_EQ(moves.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(moves[i].at, expected[i].at, 1e-9) << i;
        EXPECT_EQ(moves[i].step, expected[i].step) << i;
    }
    // The stale working timer at 1.1 s moved nothing; the clip rests on step 4.
    EXPECT_FALSE(player->isWalking());
    EXPECT_EQ(player->step(), 4);
    EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(ClipWalk, AFinishedClipRestartsOnTheNextPhase) {
    make(Phase::waiting);
    player->appeared();
    until(5);
    ASSERT_FALSE(player->isWalking());
    moves.clear();
    player->setPhase(Phase::review);
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves[0], (Move{5, Phase::review, 0, true}));
    EXPECT_TRUE(player->isWalking());
    until(5.69);
    EXPECT_EQ(player->step(), 0);
    until(5.7);
    EXPECT_EQ(player->step(), 1);
    until(20);
    EXPECT_EQ(player->step(), 5);
    EXPECT_FALSE(player->isWalking());
    EXPECT_EQ(player->current().pose.tilt, 9);
}

TEST_F(ClipWalk, StepsPendingFromBeforeAreStale) {
    make(Phase::idle);
    player->appeared();
    until(1);
    player->disappeared();
    EXPECT_FALSE(player->isWalking());
    until(5);  // the idle step due at 3.6 fires and does nothing
    EXPECT_EQ(player->step(), 0);
    EXPECT_EQ(clock.pending(), 0u);

    // Off screen a phase change only changes the input.
    moves.clear();
    player->setPhase(Phase::failed);
    EXPECT_TRUE(moves.empty());

    // On screen again: from step 0 of the phase now shown; a step pending from the earlier stay
    // does not move it.
    player->setPhase(Phase::idle);
    player->appeared();
    until(6);
    player->disappeared();
    player->appeared();  // 6 s: the step from the stay that began at 5 s is due at 8.6 s
    until(8.7);
    EXPECT_EQ(player->step(), 0);
    until(9.6);
    EXPECT_EQ(player->step(), 1);

    // restart() makes the pending step stale too.
    until(9.65);
    player->restart();
    until(9.75);  // where step 1's 0.1 s hold would have ended
    EXPECT_EQ(player->step(), 0);
}

TEST_F(ClipWalk, AStepDueAfterThePlayerIsGoneDoesNothing) {
    make(Phase::idle);
    player->appeared();
    player.reset();
    until(10);  // must not touch the destroyed player
    EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(ClipWalk, UnderContinuousPacingAPhaseChangeWhileWalkingNeverRestarts) {
    make(Phase::waiting, MascotPacing::continuous);
    player->appeared();
    // The continuous waiting clip starts from the widened eyes and loops.
    EXPECT_EQ(player->clip().steps.size(), 4u);
    until(0.2);
    const auto requests = clock.requests().size();
    const auto generation = player->generation();
    for (const auto phase : {Phase::review, Phase::failed, Phase::working, Phase::idle}) {
        player->setPhase(phase);
        EXPECT_EQ(player->step(), 0);
    }
    EXPECT_EQ(clock.requests().size(), requests);
    EXPECT_EQ(player->generation(), generation);
    // Waiting's first continuous step is held 0.35 s; the next step is idle's second.
    until(0.35);
    EXPECT_EQ(player->walkedPhase(), Phase::idle);
    EXPECT_EQ(player->step(), 1);
    // The looping waiting clip does not come to rest.
    make(Phase::waiting, MascotPacing::continuous);
    player->appeared();
    until(60);
    EXPECT_TRUE(player->isWalking());
}
