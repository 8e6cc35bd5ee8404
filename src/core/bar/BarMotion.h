#pragma once
// The bar's animations, shared by the bar's shape, the session column, the indicator, the
// detail card and the usage block. Nothing else holds a curve or a duration of the bar.
#include "core/bar/BarEdge.h"
#include "core/bar/BarGeometry.h"
#include "core/motion/Animation.h"
#include "core/motion/Transition.h"

namespace pirok {

struct BarMotion {
    // The bar opening, closing and changing its open width: critically damped, no overshoot.
    static constexpr Animation body = Animation::spring(0.24, 1.0);
    // The names of the open list coming in, a little after the bar starts to open, and going.
    static constexpr Animation namesIn = Animation::easeOut(0.18).delayed(0.07);
    static constexpr Animation namesOut = Animation::easeIn(0.1);
    // The bar's lengths, and whatever moves along the bar with them.
    static constexpr Animation length = Animation::easeOut(0.22);
    // The detail card coming in and going out, and its content changing.
    static constexpr Animation cardIn = Animation::spring(0.26, 1.0);
    static constexpr Animation cardOut = Animation::easeIn(0.14);
    static constexpr Animation cardContent = Animation::easeOut(0.16);
    // How far the detail card slides in towards the bar: the gap between them.
    static constexpr double cardSlide = BarGeometry::detailCardGap;
    // A row of the session column comes in growing from this scale while fading in.
    static constexpr double rowInsertionScale = 0.6;

    // How the detail card comes and goes beside a bar on `edge`: anchored at its side facing the
    // bar, it comes in from `cardSlide` points towards the bar, scaled from 0.96 and faded, with `cardIn`;
    // it goes out scaled to 0.98 and faded, with `cardOut`.
    static Transition cardTransition(BarEdge edge);
    // How a row of the session column beside a bar on `edge` comes and goes: scaled from
    // `rowInsertionScale` about the middle of its edge side, and faded.
    static Transition rowTransition(BarEdge edge);
};

}  // namespace pirok
