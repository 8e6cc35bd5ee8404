#pragma once
// How a view comes and goes: the look it comes in from and the look it goes out to, each a fade,
// a scale about an anchor and an offset, and optionally the animation of each direction. The
// look in between is the blend of the two ends (see Blend.h), so that a view taken away while
// it is still coming in turns back from where it is.
#include "core/motion/Animation.h"
#include "core/motion/Blend.h"

#include <optional>

namespace pirok {

// A point of a view's bounds as fractions of its width and height, x to the right and y
// downwards, as the view is drawn.
struct UnitPoint {
    double x = 0.5, y = 0.5;

    static const UnitPoint center;
    static const UnitPoint leading;   // middle of the left side
    static const UnitPoint trailing;  // middle of the right side
    static const UnitPoint top;       // middle of the top side

    constexpr bool operator==(const UnitPoint&) const = default;
};

inline constexpr UnitPoint UnitPoint::center{0.5, 0.5};
inline constexpr UnitPoint UnitPoint::leading{0, 0.5};
inline constexpr UnitPoint UnitPoint::trailing{1, 0.5};
inline constexpr UnitPoint UnitPoint::top{0.5, 0};

// The look of a view at one moment of its coming or going, drawn as: scaled by `scale` about the
// transition's anchor, then moved by the offset (points, x to the right, y downwards), at
// `opacity`.
struct TransitionLook {
    double opacity = 1;
    double scale = 1;
    double offsetX = 0, offsetY = 0;

    static const TransitionLook present;  // fully there: opaque, unscaled, in place

    constexpr bool operator==(const TransitionLook&) const = default;
};

inline constexpr TransitionLook TransitionLook::present{1, 1, 0, 0};

template <>
struct Components<TransitionLook> {
    static constexpr std::size_t count = 4;
    static std::array<double, 4> of(const TransitionLook& l) { return {l.opacity, l.scale, l.offsetX, l.offsetY}; }
    static TransitionLook make(const std::array<double, 4>& c) { return {c[0], c[1], c[2], c[3]}; }
};

struct Transition {
    TransitionLook insertion = {0, 1, 0, 0};  // the look a view comes in from
    TransitionLook removal = {0, 1, 0, 0};    // the look a view goes out to
    UnitPoint anchor = UnitPoint::center;     // the point the scale keeps in place
    // The animation of each direction; none: the animation the change that shows or hides the
    // view comes with.
    std::optional<Animation> insertionAnimation;
    std::optional<Animation> removalAnimation;

    // A fade in and out.
    static constexpr Transition fade() { return {}; }
    // A fade together with a scale from and to `scale` about `anchor`.
    static constexpr Transition fadeAndScale(double scale, UnitPoint anchor = UnitPoint::center) {
        return {{0, scale, 0, 0}, {0, scale, 0, 0}, anchor, std::nullopt, std::nullopt};
    }
    // This transition, each direction with its own animation.
    constexpr Transition animated(std::optional<Animation> in, std::optional<Animation> out) const {
        Transition t = *this;
        t.insertionAnimation = in;
        t.removalAnimation = out;
        return t;
    }

    constexpr bool operator==(const Transition&) const = default;
};

}  // namespace pirok
