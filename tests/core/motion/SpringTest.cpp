/*
 * Tests the spring's closed-form solution, which takes a starting displacement and velocity and
 * gives the state after any elapsed time without stepping through the time between. Displacement
 * is measured from the target, so 0 means arrived and a change of sign means overshoot. The
 * constants are compared with worked values, the solution with a numerical integration, and then
 * the behaviour of each damping range with what a viewer would see: no overshoot, one visible
 * overshoot, lasting rest or endless swinging.
 */
#include "core/motion/Spring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace pirok {
namespace {

TEST(Spring, StiffnessAndDampingFollowFromResponseAndDampingFraction) {
    struct Case {
        Spring spring;
        double stiffness, damping;
    };
    // Stiffness is (2π / response)² and damping 4π · fraction / response. For a response of 0.5
    // and a fraction of 1 that is 12.566² ≈ 157.91 and 12.566 / 0.5 ≈ 25.13.
    for (const Case& c : std::vector<Case>{
             {{0.38, 0.72}, 273.39624379748915, 23.809965374575274},
             {{0.24, 1.0}, 685.3891945200944, 52.35987755982989},
             {{0.5, 1.0}, 157.91367041742973, 25.132741228718345},
         }) {
        SCOPED_TRACE(c.spring.response);
        EXPECT_NEAR(c.spring.stiffness(), c.stiffness, 1e-9);
        EXPECT_NEAR(c.spring.damping(), c.damping, 1e-9);
    }
}

TEST(Spring, BounceNamesTheDampingFraction) {
    EXPECT_EQ(Spring::withBounce(0.5, 0), (Spring{0.5, 1.0}));
    EXPECT_EQ(Spring::withBounce(0.5, 0.3), (Spring{0.5, 0.7}));
    // A negative bounce is not simply subtracted from 1, which would give 1.5 here; 2.0 is 1 / (1
    // − 0.5).
    EXPECT_EQ(Spring::withBounce(0.5, -0.5), (Spring{0.5, 2.0}));
}

// The closed forms against the equation of motion x'' = −k x − c x', integrated in small steps.
TEST(Spring, ClosedFormFollowsTheEquationOfMotion) {
    // The values cover no damping, underdamping, critical damping and overdamping. Those a hair
    // away from 1 matter because √|1 − ζ²| is almost zero there, and a formula dividing by it can
    // lose its precision.
    for (const double zeta : {0.0, 0.3, 0.72, 1.0 - 1e-12, 1.0, 1.0 + 1e-6, 1.6}) {
        SCOPED_TRACE(zeta);
        const Spring spring{0.38, zeta};
        const double k = spring.stiffness(), c = spring.damping();
        auto acceleration = [&](double x, double v) { return -k * x - c * v; };
        double x = 1, v = -3;
        const double dt = 1e-5;
        for (int step = 1; step <= 100000; ++step) {  // 1 s, fourth-order Runge–Kutta
            const double k1x = v, k1v = acceleration(x, v);
            const double k2x = v + dt / 2 * k1v, k2v = acceleration(x + dt / 2 * k1x, v + dt / 2 * k1v);
            const double k3x = v + dt / 2 * k2v, k3v = acceleration(x + dt / 2 * k2x, v + dt / 2 * k2v);
            const double k4x = v + dt * k3v, k4v = acceleration(x + dt * k3x, v + dt * k3v);
            x += dt / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
            v += dt / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
            if (step % 5000 == 0) {
                // Compared every 0.05 s, each time from the initial state over the whole elapsed
                // time.
                const Spring::State s = spring.advanced({1, -3}, step * dt);
                ASSERT_NEAR(s.displacement, x, 1e-7) << "at " << step * dt;
                ASSERT_NEAR(s.velocity, v, 1e-6) << "at " << step * dt;
            }
        }
    }
}

TEST(Spring, CriticallyDampedNeverOvershootsAndSettlesWithinTwiceItsResponse) {
    for (const double response : {0.2, 0.24, 0.26, 0.38, 0.5}) {
        for (const double distance : {1.0, -300.0}) {
            SCOPED_TRACE(testing::Message() << response << " " << distance);
            const Spring spring{response, 1.0};
            const double resolution = std::abs(distance) * 1e-3;
            const Spring::State start{-distance, 0};  // at rest, `distance` short of the target
            double last = start.displacement;
            for (double t = 0.001; t <= 4 * response; t += 0.001) {
                const double d = spring.advanced(start, t).displacement;
                ASSERT_LE(std::abs(d), std::abs(last)) << "moved away at " << t;
                // The product turns negative once the displacement has changed sign, so one check
                // serves both directions of approach.
                ASSERT_GE(d * start.displacement, 0) << "overshot at " << t;
                last = d;
            }
            // From rest, the share of the distance left after time t is (1 + ωt)·e^(−ωt) with ω =
            // 2π / response. After two responses that is about 0.00005, well under the resolution
            // of 0.001; after one it is about 0.014, still too far.
            EXPECT_TRUE(spring.isSettled(spring.advanced(start, 2 * response), resolution));
            EXPECT_FALSE(spring.isSettled(spring.advanced(start, response), resolution));
        }
    }
}

TEST(Spring, UnderdampedOvershootsOnce) {
    const Spring spring{0.38, 0.72};
    const Spring::State start{-1, 0};  // from 0 to a target at 1
    int excursions = 0;
    bool beyond = false;
    double peak = 0, peakTime = 0;
    for (double t = 0; t <= 3; t += 0.0005) {
        const double d = spring.advanced(start, t).displacement;
        if (d > peak) {
            peak = d;
            peakTime = t;
        }
        // Each swing is about 0.038 times the one before: 0.038 past the target, 0.0015 short of
        // it, then 0.00006 past it. The threshold leaves the third out, so one excursion is
        // counted.
        const bool now = d > 1e-3;  // visibly past the target
        if (now && !beyond) ++excursions;
        beyond = now;
    }
    EXPECT_EQ(excursions, 1);
    EXPECT_NEAR(peak, 0.03841101454739921, 1e-6);       // e^(−πζ/√(1−ζ²))
    EXPECT_NEAR(peakTime, 0.27378544840951163, 0.001);  // half a damped period
    EXPECT_TRUE(spring.isSettled(spring.advanced(start, 3), 1e-3));
}

TEST(Spring, OnceSettledStaysSettled) {
    for (const double zeta : {0.3, 0.72, 1.0, 1.6}) {
        SCOPED_TRACE(zeta);
        const Spring spring{0.38, zeta};
        // The start moves away from the target at first. The underdamped springs then cross it at
        // speed, where a test of displacement alone would call them settled and take it back a
        // moment later.
        const Spring::State start{1, 8};
        bool settled = false;
        for (double t = 0; t <= 5; t += 0.001) {
            const bool now = spring.isSettled(spring.advanced(start, t), 1e-3);
            ASSERT_TRUE(now || !settled) << "unsettled again at " << t;
            settled = now;
        }
        EXPECT_TRUE(settled);
    }
}

TEST(Spring, UndampedNeverSettlesAndNoResponseIsAtTheTarget) {
    const Spring undamped{0.38, 0};
    EXPECT_FALSE(undamped.isSettled(undamped.advanced({1, 0}, 60), 1e-3));
    EXPECT_NEAR(undamped.advanced({1, 0}, 0.38).displacement, 1, 1e-9);  // a whole period later
    // NaN has to be covered on its own, because every ordered comparison with it is false and a
    // plain check for response <= 0 would let it through.
    for (const double response : {0.0, -1.0, std::nan("")}) {
        const Spring instant{response, 1};
        EXPECT_TRUE(instant.isInstant());
        EXPECT_EQ(instant.advanced({1, 5}, 0.01), (Spring::State{0, 0}));
        EXPECT_TRUE(instant.isSettled({1, 5}, 1e-3));
    }
}

}  // namespace
}  // namespace pirok
