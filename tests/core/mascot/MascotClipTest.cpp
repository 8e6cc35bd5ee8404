/*
 * Pins the mascot's animations as data: the clip of each phase, its looping variant for continuous
 * pacing, and the shake that is replayed on top. A clip is a list of steps, each with a pose, the
 * curve that leads into it, a hold and a motion time. continuous() derives the looping variant
 * from the normal clip by comparing neighbouring poses, so the poses checked here also decide
 * which steps survive there. The shake's keys are turned into a track, which is sampled over time.
 */
#include "core/mascot/MascotClip.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pirok;

namespace {

// The times of one step in seconds: hold is the step's whole length, with the motion into its pose
// included.
struct Expected {
    double hold;
    double motion;
};

void expectTimes(const MascotClip& clip, const std::vector<Expected>& expected, const char* name) {
    // The loop below indexes clip.steps by the expected size, so a shorter clip must stop here.
    // ASSERT leaves only this helper; the calling test goes on with its next clip.
    ASSERT_EQ(clip.steps.size(), expected.size()) << name;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& step = clip.steps[i];
        EXPECT_DOUBLE_EQ(step.hold, expected[i].hold) << name << " step " << i;
        EXPECT_DOUBLE_EQ(step.motion, expected[i].motion) << name << " step " << i;
        // The motion has to fit into the hold, or the next step would start before this pose is
        // reached.
        EXPECT_GE(step.hold, step.motion) << name << " step " << i;
        // The first step is entered from whatever pose was shown before, so it uses the shared
        // spring instead of an ease timed by its own motion.
        if (i == 0) {
            EXPECT_EQ(step.curve, MascotPose::transition) << name;
        } else {
            EXPECT_EQ(step.curve, Animation::easeInOut(expected[i].motion)) << name << " step " << i;
        }
    }
}

}  // namespace

TEST(MascotClip, TheFiveClipsStepByStep) {
    expectTimes(MascotClip::idle(),
                {{3.6, 0.4},
                 {0.1, 0.08},
                 {4.4, 0.12},
                 {0.1, 0.08},
                 {3.2, 0.12},
                 {0.1, 0.08},
                 {4.8, 0.12},
                 {1.15, 1.1},
                 {1.35, 1.3}},
                "idle");
    expectTimes(MascotClip::working(),
                {{1.1, 0.4},
                 {1.4, 0.3},
                 {0.55, 0.45},
                 {0.6, 0.5},
                 {1.5, 0.5},
                 {1.3, 0.1},
                 {0.1, 0.08},
                 {1.9, 0.12},
                 {2.3, 0.26}},
                "working");
    expectTimes(MascotClip::waiting(), {{0.6, 0.4}, {0.35, 0.18}, {0.9, 0.35}, {0.1, 0.08}, {0.5, 0.12}}, "waiting");
    expectTimes(MascotClip::review(), {{0.7, 0.4}, {0.9, 0.4}, {0.4, 0.35}, {0.6, 0.25}, {0.1, 0.08}, {0.5, 0.12}},
                "review");
    expectTimes(MascotClip::failed(), {{5.0, 0.4}, {0.3, 0.2}, {6.5, 0.25}, {1.4, 1.0}, {1.25, 1.2}}, "failed");

    EXPECT_TRUE(MascotClip::idle().loops);
    EXPECT_TRUE(MascotClip::working().loops);
    EXPECT_FALSE(MascotClip::waiting().loops);
    EXPECT_FALSE(MascotClip::review().loops);
    EXPECT_TRUE(MascotClip::failed().loops);
    // A cycle is the sum of the holds alone, motions not added: for waiting 0.6 + 0.35 + 0.9 + 0.1
    // + 0.5 = 2.45.
    EXPECT_NEAR(MascotClip::idle().cycle(), 18.8, 1e-9);
    EXPECT_NEAR(MascotClip::waiting().cycle(), 2.45, 1e-9);
    EXPECT_NEAR(MascotClip::review().cycle(), 3.2, 1e-9);
}

TEST(MascotClip, PosesHoldTheExactDerivedValues) {
    for (const auto phase : allCases<Phase>()) {
        const auto clip = MascotClip::clip(phase, MascotPacing::normal);
        const auto r = MascotPose::resting(phase);
        // A clip starts and ends in the phase's resting pose, so a loop wraps without a jump. It
        // also makes the first step a repeat of the last, which is why continuous() drops it.
        EXPECT_EQ(clip.steps.front().pose, r) << rawValue(phase);
        EXPECT_EQ(clip.steps.back().pose, r) << rawValue(phase);
        for (std::size_t i = 1; i < clip.steps.size(); ++i) {
            // Neighbouring poses must differ: an equal pair would be a step without movement, and
            // continuous() would drop more than the first step.
            EXPECT_NE(clip.steps[i].pose, clip.steps[i - 1].pose) << rawValue(phase) << " step " << i;
        }
    }
    // The poses below are compared exactly, not within a tolerance, so even a reordered
    // multiplication that rounds differently fails.
    const auto idle = MascotClip::idle().steps;
    EXPECT_EQ(idle[1].pose.eyeOpen, 0.08);
    EXPECT_EQ(idle[7].pose.scaleX, 1.02);
    EXPECT_EQ(idle[7].pose.scaleY, 1.02);

    const auto working = MascotClip::working().steps;
    EXPECT_EQ(working[1].pose.yaw, -0.18);
    EXPECT_EQ(working[1].pose.pitch, 0.3);
    // Squash and stretch keep the area: the width is 1 over the height's factor, here 1 / 0.985,
    // and 1 / 1.025 in the next step.
    EXPECT_EQ(working[2].pose.scaleX, 1.015228426395939);
    EXPECT_EQ(working[2].pose.scaleY, 0.985);
    EXPECT_EQ(working[3].pose.scaleX, 0.9756097560975611);
    EXPECT_EQ(working[3].pose.scaleY, 1.025);
    EXPECT_EQ(working[3].pose.yaw, -0.18);
    EXPECT_EQ(working[5].pose.yaw, 0.22);
    EXPECT_EQ(working[5].pose.pitch, 0.26);
    // A blink scales the resting eye rather than setting a fixed opening: 0.92 * 0.08 = 0.0736.
    // The gaze and the squint of the step before stay as they are.
    EXPECT_EQ(working[6].pose.eyeOpen, 0.0736);
    EXPECT_EQ(working[6].pose.yaw, 0.22);
    EXPECT_EQ(working[6].pose.eyeSquint, 0.34);

    const auto waiting = MascotClip::waiting().steps;
    // Factors apply to the waiting pose, which is already enlarged: eyes 1.28 * 1.1, width 1.03 *
    // 1.02, height 1.04 * 1.02. The trailing digits are the rounding of the double product.
    EXPECT_EQ(waiting[1].pose.eyeOpen, 1.4080000000000001);
    EXPECT_EQ(waiting[1].pose.scaleX, 1.0506);
    EXPECT_EQ(waiting[1].pose.scaleY, 1.0608);
    EXPECT_EQ(waiting[3].pose.eyeOpen, 0.1024);

    const auto review = MascotClip::review().steps;
    // The lean belongs to the resting pose of review, so no step may lose it.
    for (const auto& step : review) EXPECT_EQ(step.pose.tilt, 9);
    EXPECT_EQ(review[1].pose.yaw, 0.1);
    EXPECT_EQ(review[1].pose.pitch, 0.45);
    EXPECT_EQ(review[1].pose.scaleX, 1.0256410256410258);
    EXPECT_EQ(review[1].pose.scaleY, 0.975);
    EXPECT_EQ(review[2].pose.yaw, 0);
    EXPECT_EQ(review[2].pose.scaleX, 0.9852216748768474);
    EXPECT_EQ(review[2].pose.scaleY, 1.015);
    EXPECT_EQ(review[4].pose.eyeOpen, 0.0816);

    const auto failed = MascotClip::failed().steps;
    EXPECT_EQ(failed[1].pose.eyeOpen, 0.044000000000000004);
    EXPECT_EQ(failed[3].pose.pitch, 0.25);
    // The sigh squashes the resting 1.07 by 0.9: the height becomes 0.9 * 0.97 = 0.873 and the
    // width 1.07 / 0.97, while the eyes keep their resting 0.55.
    EXPECT_EQ(failed[3].pose.scaleX, 1.1030927835051547);
    EXPECT_EQ(failed[3].pose.scaleY, 0.873);
    EXPECT_EQ(failed[3].pose.eyeOpen, 0.55);
}

TEST(MascotClip, TheContinuousVariantDropsTheFirstStepAndLoops) {
    struct Case {
        Phase phase;
        double cycle;
    };
    // Each cycle is the normal one less the first hold: idle 18.8 - 3.6 = 15.2, waiting 2.45 - 0.6
    // = 1.85.
    const Case cases[] = {{Phase::idle, 15.2},
                          {Phase::working, 9.65},
                          {Phase::waiting, 1.85},
                          {Phase::review, 2.5},
                          {Phase::failed, 9.45}};
    for (const auto& c : cases) {
        const auto normal = MascotClip::clip(c.phase, MascotPacing::normal);
        const auto continuous = MascotClip::clip(c.phase, MascotPacing::continuous);
        EXPECT_EQ(continuous, normal.continuous());
        EXPECT_TRUE(continuous.loops) << rawValue(c.phase);
        // std::equal below takes its length from the continuous steps alone, so the sizes must
        // match first or it could read past the end of the normal ones.
        ASSERT_EQ(continuous.steps.size(), normal.steps.size() - 1) << rawValue(c.phase);
        EXPECT_TRUE(std::equal(continuous.steps.begin(), continuous.steps.end(), normal.steps.begin() + 1));
        EXPECT_NEAR(continuous.cycle(), c.cycle, 1e-9) << rawValue(c.phase);
        // The shared clips must equal freshly built ones for both pacings, so callers can use
        // either.
        EXPECT_EQ(MascotClip::shared(c.phase, MascotPacing::continuous), continuous);
        EXPECT_EQ(MascotClip::shared(c.phase, MascotPacing::normal), normal);
    }
    EXPECT_FALSE(MascotClip::clip(Phase::waiting, MascotPacing::normal).loops);
    EXPECT_EQ(MascotClip::clip(Phase::waiting, MascotPacing::continuous).steps.size(), 4u);
}

TEST(MascotClip, ContinuousKeepsAClipOfOnePoseAndDropsOnlyRepeats) {
    const MascotPose r = MascotPose::resting(Phase::idle);
    MascotPose blink = r;
    blink.eyeOpen = 0.08;
    // With one pose throughout, every step repeats its neighbour and dropping them would leave
    // nothing. Such a clip comes back unchanged, with both steps and without looping; so does an
    // empty one.
    const MascotClip still{{{r, MascotPose::transition, 1, 0.4}, {r, Animation::easeInOut(0.1), 2, 0.1}}, false};
    EXPECT_EQ(still.continuous(), still);
    EXPECT_EQ(MascotClip{}.continuous(), MascotClip{});

    // r, r, blink, blink, r: the second r repeats the first, the second blink the first, and
    // the first r repeats the last step.
    const MascotClip repeats{{{r, MascotPose::transition, 1, 0.4},
                              {r, Animation::easeInOut(0.1), 2, 0.1},
                              {blink, Animation::easeInOut(0.1), 3, 0.1},
                              {blink, Animation::easeInOut(0.1), 4, 0.1},
                              {r, Animation::easeInOut(0.1), 5, 0.1}},
                             false};
    // The holds tell which steps survived: 3 is the first blink and 5 the last r. A dropped step's
    // hold is not added to the one that stays.
    const auto c = repeats.continuous();
    ASSERT_EQ(c.steps.size(), 2u);
    EXPECT_EQ(c.steps[0].hold, 3);
    EXPECT_EQ(c.steps[1].hold, 5);
    EXPECT_TRUE(c.loops);
}

TEST(MascotShake, OnlyFailedMoves) {
    const auto failed = MascotShake::shake(Phase::failed);
    EXPECT_EQ(failed.keys, (std::vector<MascotShake::Key>{{3.5, 0.05}, {-3.5, 0.07}, {1.75, 0.07}, {0, 0.12}}));
    // The other phases keep the same four keys and the same total of 0.05 + 0.07 + 0.07 + 0.12 =
    // 0.31, only with every offset at 0.
    for (const auto phase : {Phase::idle, Phase::working, Phase::waiting, Phase::review}) {
        const auto still = MascotShake::shake(phase);
        ASSERT_EQ(still.keys.size(), 4u);
        for (const auto& key : still.keys) EXPECT_EQ(key.offset, 0);
        EXPECT_NEAR(still.keys[0].duration + still.keys[1].duration + still.keys[2].duration + still.keys[3].duration,
                    0.31, 1e-12);
        // A replay of a still shake does not move.
        const auto track = still.track();
        for (double t = 0; t < 0.4; t += 0.01) EXPECT_EQ(track.value(t), 0);
    }
}

// Each key springs towards its offset (0.5 s, no bounce) for its short time, from where and how
// fast the mascot moves: it swings right, left and right again, each time by less, never as far
// as the keys' offsets, and then settles on 0 from one side, without swinging past it.
TEST(MascotShake, TheFailedShakeSpringsTowardsItsKeys) {
    const auto track = MascotShake::shake(Phase::failed).track();
    EXPECT_EQ(track.value(0), 0);
    EXPECT_NEAR(track.velocity(0), 0, 1e-9);  // a spring starts from rest
    std::vector<double> turns;                // the values where the motion turns back
    double previous = 0, rising = true;
    // Sampled every millisecond. A turn is noted when the direction no longer matches rising, and
    // the value before it is stored as the peak or trough; the first samples are skipped while the
    // motion starts.
    for (double t = 0.001; t <= 0.6; t += 0.001) {
        const double v = track.value(t);
        if ((v < previous) == rising && t > 0.002) {
            turns.push_back(previous);
            rising = !rising;
        }
        previous = v;
        EXPECT_LT(std::abs(v), MascotShake::amplitude / 4) << t;
    }
    // turns[0] to turns[2] are read below, so fewer than three turns must end the test here.
    ASSERT_GE(turns.size(), 3u);
    EXPECT_GT(turns[0], 0.3);
    EXPECT_LT(turns[1], -0.1);
    EXPECT_GT(turns[2], 0.05);
    // The second swing is negative, hence the sign change when sizes are compared.
    EXPECT_GT(turns[0], -turns[1]);
    EXPECT_GT(-turns[1], turns[2]);
    // After the third swing it comes back to 0 and stays on its side: no bounce.
    for (double t = 0.3; t <= 1.5; t += 0.01) EXPECT_GE(track.value(t), 0) << t;
    // The keys' times end at 0.31, but the last spring is still settling then, so the track must
    // not count as finished.
    EXPECT_FALSE(track.isFinished(0.31, 1e-3));
    EXPECT_TRUE(track.isFinished(1.5, 1e-3));
    EXPECT_NEAR(track.end(), 0, 1e-12);
}
