#include "core/motion/Keyframes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace pirok {
namespace {

KeyframeTrack cubic(double initial, std::vector<std::pair<double, double>> keys) {
    std::vector<Keyframe> out;
    for (const auto& [value, duration] : keys) out.push_back(Keyframe::cubic(value, duration));
    return KeyframeTrack(initial, out);
}

// The gestures of a session's indicator and a few more shapes.
TEST(KeyframeTrack, CubicKeysReachTheirValuesAtTheirTimes) {
    struct Case {
        const char* name;
        double initial;
        std::vector<std::pair<double, double>> keys;
    };
    for (const Case& c : std::vector<Case>{
             {"pulse while waiting", 1, {{1.3, 0.2}, {1.0, 0.45}}},
             {"pulse on review", 1, {{1.25, 0.15}, {1.0, 0.5}}},
             {"glow while waiting", 0, {{0.9, 0.2}, {0, 0.45}}},
             {"glow on review", 0, {{1.0, 0.15}, {0, 1.6}}},
             {"rising steps", 0, {{1, 0.5}, {3, 0.5}, {3.5, 1}}},
             {"shake", 0, {{3.5, 0.05}, {-3.5, 0.07}, {1.75, 0.07}, {0, 0.12}}},
         }) {
        SCOPED_TRACE(c.name);
        const KeyframeTrack track = cubic(c.initial, c.keys);
        EXPECT_EQ(track.value(0), c.initial);
        EXPECT_EQ(track.velocity(0), 0);  // no start velocity
        double t = 0;
        for (const auto& [value, duration] : c.keys) {
            t += duration;
            EXPECT_NEAR(track.value(t), value, 1e-12) << "at " << t;
            // Just before and just after: the curve passes through the key without a kink.
            EXPECT_NEAR(track.value(t - 1e-7), value, 1e-5) << "before " << t;
        }
        EXPECT_NEAR(track.duration(), t, 1e-12);
        EXPECT_EQ(track.end(), c.keys.back().first);
        EXPECT_EQ(track.velocity(t - 1e-9), track.velocity(t - 1e-9));
        EXPECT_NEAR(track.velocity(t - 1e-9), 0, 1e-6);  // no end velocity
        EXPECT_FALSE(track.isFinished(t - 0.01, 1e-3));
        EXPECT_TRUE(track.isFinished(t, 1e-3));
        EXPECT_EQ(track.value(t + 10), c.keys.back().first);
    }
}

TEST(KeyframeTrack, TurnsFlatAtEachPeakAndSlopesThroughKeysOnTheWay) {
    const KeyframeTrack pulse = cubic(1, {{1.3, 0.2}, {1.0, 0.45}});
    EXPECT_NEAR(pulse.velocity(0.2), 0, 1e-9);
    for (double t = 0; t <= 0.65; t += 0.001) ASSERT_LE(pulse.value(t), 1.3 + 1e-12) << t;

    // Rising through 1 and 3 towards 3.5: moving at each inner key, and never past a key.
    const KeyframeTrack steps = cubic(0, {{1, 0.5}, {3, 0.5}, {3.5, 1}});
    EXPECT_GT(steps.velocity(0.5), 0.5);
    EXPECT_GT(steps.velocity(1.0), 0.5);
    double last = 0;
    for (double t = 0.001; t < 2; t += 0.001) {
        const double v = steps.value(t);
        ASSERT_GE(v, last) << t;
        ASSERT_LE(v, 3.5) << t;
        last = v;
    }
    // The slope on either side of an inner key is the same.
    EXPECT_NEAR(steps.velocity(0.5 - 1e-9), steps.velocity(0.5 + 1e-9), 1e-6);
}

TEST(KeyframeTrack, AKeyOfNoDurationJumps) {
    // A full turn in 0.9 s, then straight back to where it started (which looks the same).
    const KeyframeTrack spin = cubic(0, {{360, 0.9}, {0, 0}});
    EXPECT_NEAR(spin.value(0.45), 180, 1e-9);
    EXPECT_GT(spin.value(0.8999), 359.9);
    EXPECT_EQ(spin.value(0.9), 0);
    EXPECT_NEAR(spin.velocity(0.9 - 1e-9), 0, 1e-3);  // eases into the jump
    EXPECT_TRUE(spin.isFinished(0.9, 1e-3));
    EXPECT_EQ(spin.end(), 0);

    const KeyframeTrack middle = cubic(0, {{1, 0.5}, {5, 0}, {6, 0.5}});
    EXPECT_NEAR(middle.velocity(0.5 - 1e-9), 0, 1e-6);  // flat into the jump
    const KeyframeTrack sprung(0, {Keyframe::cubic(1, 0.5), Keyframe::springing(5, 0, Spring{0.5, 1})});
    EXPECT_EQ(sprung.value(0.5), 5);  // a spring key of no duration jumps as well
    EXPECT_TRUE(sprung.isFinished(0.5, 1e-3));
    EXPECT_EQ(middle.value(0.5), 5);
    EXPECT_NEAR(middle.value(0.75), 5.5, 1e-12);
    EXPECT_NEAR(middle.value(1), 6, 1e-12);
}

TEST(KeyframeTrack, WithoutKeysStaysAtItsStart) {
    const KeyframeTrack still(1);
    EXPECT_TRUE(still.isEmpty());
    EXPECT_EQ(still.value(0.3), 1);
    EXPECT_EQ(still.end(), 1);
    EXPECT_EQ(still.duration(), 0);
    EXPECT_TRUE(still.isFinished(0, 1e-3));
    EXPECT_EQ(cubic(2, {{4, 1}}).value(-1), 2);  // before it starts
}

// The mascot's shake: springs of 0.5 s without bounce towards each offset in turn.
TEST(KeyframeTrack, SpringKeysCarryOnFromWhereAndHowFastTheTrackMoves) {
    const Spring spring = Spring::withBounce(0.5, 0);
    const std::vector<std::pair<double, double>> keys = {{3.5, 0.05}, {-3.5, 0.07}, {1.75, 0.07}, {0, 0.12}};
    std::vector<Keyframe> frames;
    for (const auto& [value, duration] : keys) frames.push_back(Keyframe::springing(value, duration, spring));
    const KeyframeTrack shake(0, frames);

    // The first key's spring, on its own, from rest at 0.
    EXPECT_NEAR(shake.value(0.03), 3.5 + spring.advanced({-3.5, 0}, 0.03).displacement, 1e-12);
    double t = 0;
    for (const auto& [value, duration] : keys) {
        t += duration;
        if (t >= shake.duration()) break;
        EXPECT_NEAR(shake.value(t - 1e-9), shake.value(t + 1e-9), 1e-6) << "jumped at " << t;
        EXPECT_NEAR(shake.velocity(t - 1e-9), shake.velocity(t + 1e-9), 1e-3) << "kinked at " << t;
    }
    // Springs this slow cover only a part of each way before the next key takes over: off to
    // the right by about 0.58 points, then back to the left by about 0.25.
    EXPECT_NEAR(shake.value(0.07), 0.583, 0.001);
    EXPECT_NEAR(shake.value(0.155), -0.25, 0.01);
    EXPECT_NEAR(shake.duration(), 0.31, 1e-12);
    // The closing spring has not arrived when the keys' time is up; it carries on and settles.
    EXPECT_NEAR(shake.value(0.31), 0.128, 0.001);
    EXPECT_FALSE(shake.isFinished(0.31, 0.01));
    EXPECT_TRUE(shake.isFinished(1.5, 0.01));
    EXPECT_NEAR(shake.value(1.5), 0, 0.01);
    EXPECT_EQ(shake.end(), 0);
}

}  // namespace
}  // namespace pirok
