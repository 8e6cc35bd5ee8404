#pragma once
// How a value moves to a new target: with a spring, or along a timing curve over a duration;
// either after an optional delay. Animations are plain values, compared field by field, so that
// the styles can hold them as named constants and the owners of a step can compare them.
#include "core/base/Date.h"
#include "core/base/Environment.h"
#include "core/motion/Spring.h"
#include "core/motion/TimingCurve.h"

#include <variant>

namespace pirok {

class Animation {
public:
    struct Timed {
        TimingCurve curve;
        TimeInterval duration = 0;
        constexpr bool operator==(const Timed&) const = default;
    };

    static constexpr Animation spring(Spring spring) { return Animation(spring); }
    static constexpr Animation spring(double response, double dampingFraction) {
        return Animation(Spring{response, dampingFraction});
    }
    static constexpr Animation timed(TimingCurve curve, TimeInterval duration) {
        return Animation(Timed{curve, duration});
    }
    static constexpr Animation linear(TimeInterval duration) { return timed(TimingCurve::linear, duration); }
    static constexpr Animation easeIn(TimeInterval duration) { return timed(TimingCurve::easeIn, duration); }
    static constexpr Animation easeOut(TimeInterval duration) { return timed(TimingCurve::easeOut, duration); }
    static constexpr Animation easeInOut(TimeInterval duration) { return timed(TimingCurve::easeInOut, duration); }

    // The same animation, starting `seconds` later; until then whatever moved the value before
    // carries on.
    constexpr Animation delayed(TimeInterval seconds) const {
        Animation out = *this;
        out.delay_ = seconds > 0 ? seconds : 0;
        return out;
    }

    constexpr TimeInterval delay() const { return delay_; }
    // Exactly one of the two is set.
    constexpr const Spring* asSpring() const { return std::get_if<Spring>(&kind_); }
    constexpr const Timed* asTimed() const { return std::get_if<Timed>(&kind_); }

    constexpr bool operator==(const Animation&) const = default;

private:
    constexpr explicit Animation(std::variant<Spring, Timed> kind) : kind_(kind) {}

    std::variant<Spring, Timed> kind_;
    TimeInterval delay_ = 0;
};

// Whether anything is animated at all: PIROK_ANIMATIONS set to 0 (white space around it
// ignored) moves every animation straight to its end, for screenshots and tests.
bool animationsEnabled(const Environment& environment);

}  // namespace pirok
