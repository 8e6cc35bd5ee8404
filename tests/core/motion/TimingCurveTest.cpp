/*
 * Tests easing curves given by the two inner control points of a cubic Bézier from (0, 0) to (1,
 * 1). A curve maps the fraction of time passed to progress, which means finding the Bézier
 * parameter for that fraction first. The tests compare points, slopes at the ends and inside, and
 * the values held outside the range from 0 to 1.
 */
#include "core/motion/TimingCurve.h"

#include <gtest/gtest.h>

#include <vector>

namespace pirok {
namespace {

TEST(TimingCurve, NamedCurvesHaveTheirControlPoints) {
    EXPECT_EQ(TimingCurve::easeIn, (TimingCurve{0.42, 0, 1, 1}));
    EXPECT_EQ(TimingCurve::easeOut, (TimingCurve{0, 0, 0.58, 1}));
    EXPECT_EQ(TimingCurve::easeInOut, (TimingCurve{0.42, 0, 0.58, 1}));
    EXPECT_EQ(TimingCurve::linear, (TimingCurve{0, 0, 1, 1}));
}

// Points of each curve at the parameters ¼, ½ and ¾ of its Bézier form: the progress read at
// the point's fraction is the point's progress.
TEST(TimingCurve, PassesThroughItsBezierPoints) {
    struct Case {
        const char* name;
        TimingCurve curve;
        double fraction, progress;
    };
    // With end points 0 and 1, the point at parameter ½ is (3a + 3b + 1) / 8 in each coordinate.
    // For easeIn the fraction is (1.26 + 3 + 1) / 8 = 0.6575 and the progress (0 + 3 + 1) / 8 =
    // 0.5.
    for (const Case& c : std::vector<Case>{
             {"easeIn", TimingCurve::easeIn, 0.3334375, 0.15625},
             {"easeIn", TimingCurve::easeIn, 0.6575, 0.5},
             {"easeIn", TimingCurve::easeIn, 0.9028125, 0.84375},
             {"easeOut", TimingCurve::easeOut, 0.0971875, 0.15625},
             {"easeOut", TimingCurve::easeOut, 0.3425, 0.5},
             {"easeOut", TimingCurve::easeOut, 0.6665625, 0.84375},
             {"easeInOut", TimingCurve::easeInOut, 0.274375, 0.15625},
             {"easeInOut", TimingCurve::easeInOut, 0.5, 0.5},
             {"easeInOut", TimingCurve::easeInOut, 0.725625, 0.84375},
             {"linear", TimingCurve::linear, 0.3, 0.3},
         }) {
        SCOPED_TRACE(testing::Message() << c.name << " at " << c.fraction);
        EXPECT_NEAR(c.curve.progress(c.fraction), c.progress, 1e-9);
    }
}

TEST(TimingCurve, StartsAndEndsWithTheSlopesOfItsControlLegs) {
    struct Case {
        const char* name;
        TimingCurve curve;
        double start, end;
    };
    // Where a control point lies on the end point itself, as at the end of easeIn, that leg has no
    // length and its slope would be 0 / 0. The direction then comes from the other control point:
    // 1 / (1 − 0.42).
    for (const Case& c : std::vector<Case>{
             {"easeIn", TimingCurve::easeIn, 0, 1 / 0.58},  // arrives along the leg from (0.42, 0)
             {"easeOut", TimingCurve::easeOut, 1 / 0.58, 0},
             {"easeInOut", TimingCurve::easeInOut, 0, 0},
             {"linear", TimingCurve::linear, 1, 1},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.curve.slope(0), c.start, 1e-6);
        EXPECT_NEAR(c.curve.slope(1), c.end, 1e-6);
        // The slope is the derivative of the progress.
        for (const double f : {0.1, 0.5, 0.9}) {
            // A central difference; the fractions lie far enough inside that f ± h never reaches
            // the part where progress is held.
            const double h = 1e-6;
            EXPECT_NEAR(c.curve.slope(f), (c.curve.progress(f + h) - c.curve.progress(f - h)) / (2 * h), 1e-5) << f;
        }
    }
}

TEST(TimingCurve, ProgressRisesFromZeroToOneAndHoldsOutside) {
    for (const TimingCurve& curve : {TimingCurve::easeIn, TimingCurve::easeOut, TimingCurve::easeInOut}) {
        // Compared exactly, so an animation begins and ends on its true values with no rounding
        // left over.
        EXPECT_EQ(curve.progress(0), 0);
        EXPECT_EQ(curve.progress(1), 1);
        EXPECT_EQ(curve.progress(-0.5), 0);
        EXPECT_EQ(curve.progress(1.5), 1);
        double last = 0;
        for (double f = 0.001; f < 1; f += 0.001) {
            const double p = curve.progress(f);
            ASSERT_GT(p, last) << f;
            last = p;
        }
    }
    // Ease in-out is symmetric about its middle.
    for (const double f : {0.1, 0.2, 0.35}) {
        EXPECT_NEAR(TimingCurve::easeInOut.progress(f) + TimingCurve::easeInOut.progress(1 - f), 1, 1e-9);
    }
}

}  // namespace
}  // namespace pirok
