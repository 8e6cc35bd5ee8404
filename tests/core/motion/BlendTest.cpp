/*
 * Checks that blending moves a value component by component, and that transition looks blend the
 * same way. A struct local to the test gets a Components specialisation, through which blend can
 * take it apart into doubles and build it again. The second half blends a look towards the present
 * one and compares what the Transition factories return.
 */
#include "core/motion/Blend.h"
#include "core/motion/Transition.h"

#include <gtest/gtest.h>

namespace pirok {

namespace {
// A pose-like value of the test's own, described to the motion maths by its components.
struct Lean {
    double yaw = 0, eyeOpen = 1, tilt = 0;
    bool operator==(const Lean&) const = default;
};
}  // namespace

// Both conversions must list the fields in the same order; otherwise one field's blended value
// would land in another.
template <>
struct Components<Lean> {
    static constexpr std::size_t count = 3;
    static std::array<double, 3> of(const Lean& l) { return {l.yaw, l.eyeOpen, l.tilt}; }
    static Lean make(const std::array<double, 3>& c) { return {c[0], c[1], c[2]}; }
};

namespace {

TEST(Blend, MovesEveryComponentByTheSameFraction) {
    const Lean from{0, 1, 0}, to{-0.18, 0.08, 9};
    EXPECT_EQ(blend(from, to, 0), from);
    EXPECT_EQ(blend(from, to, 1), to);
    const Lean quarter = blend(from, to, 0.25);
    EXPECT_DOUBLE_EQ(quarter.yaw, -0.045);
    EXPECT_DOUBLE_EQ(quarter.eyeOpen, 0.77);
    EXPECT_DOUBLE_EQ(quarter.tilt, 2.25);
    EXPECT_DOUBLE_EQ(blend(from, to, 1.1).tilt, 9.9);  // a spring's overshoot goes beyond the end
    EXPECT_DOUBLE_EQ(blend(2.0, 4.0, 0.5), 3.0);
}

TEST(Blend, TransitionLooksBlendTowardsBeingThere) {
    const TransitionLook in{0, 0.96, 8, 0};
    // Halfway from scale 0.96 to 1 is 0.98, and halfway from offset 8 to 0 is 4.
    const TransitionLook half = blend(in, TransitionLook::present, 0.5);
    EXPECT_DOUBLE_EQ(half.opacity, 0.5);
    EXPECT_DOUBLE_EQ(half.scale, 0.98);
    EXPECT_DOUBLE_EQ(half.offsetX, 4);
    EXPECT_EQ(half.offsetY, 0);
    EXPECT_EQ(Transition::fadeAndScale(0.92, UnitPoint::top).insertion, (TransitionLook{0, 0.92, 0, 0}));
    EXPECT_EQ(Transition::fadeAndScale(0.92, UnitPoint::top).anchor, UnitPoint::top);
    EXPECT_EQ(Transition::fade().removal, (TransitionLook{0, 1, 0, 0}));
}

}  // namespace
}  // namespace pirok
