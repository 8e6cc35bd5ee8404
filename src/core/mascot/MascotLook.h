#pragma once
// What the mascot view draws around the pose: the pose that reaches the screen (the clip's step
// or the resting pose, turned towards the gaze, replaced by the catching pose while a drag is
// caught) and the drop ring that stands behind the mascot while files are dragged over the bar.
#include "core/base/Colour.h"
#include "core/base/Geometry.h"
#include "core/mascot/MascotPose.h"
#include "core/motion/Transition.h"

#include <optional>

namespace pirok {

struct MascotLook {
    // The side of the mascot's square on the bar.
    static constexpr double size = 34;

    // The pose drawn for `base` (a step's pose, or the resting pose of a sleeping mascot).
    static MascotPose shown(const MascotPose& base, Size gaze, const std::optional<Size>& caughtGaze) {
        return MascotPose::drawn(base.blending(gaze), caughtGaze);
    }

    // The drop ring: a rounded square 6 points outside the mascot's frame on every side, filled
    // faintly, with a line drawn inside its edge.
    static constexpr double ringOutset = 6;
    static constexpr Colour ringFill = Colour::white(0.06);
    static constexpr Colour ringStroke = Colour::white(0.34);
    static constexpr double ringLineWidth = 1.5;
    static constexpr double ringCornerRadius(double side) { return side * 0.3 + ringOutset; }
    // In the mascot's own frame (origin at its top-left corner).
    static constexpr Rect ringFrame(double side) {
        return {{-ringOutset, -ringOutset}, {side + 2 * ringOutset, side + 2 * ringOutset}};
    }
    // It comes and goes scaled from 0.86 about its centre, fading, with the mascot's spring.
    static constexpr Transition ringTransition() {
        return Transition::fadeAndScale(0.86).animated(MascotPose::transition, MascotPose::transition);
    }
};

}  // namespace pirok
