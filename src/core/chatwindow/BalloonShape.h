#pragma once
// The outline of the chat panel's balloon: a rectangle with continuous corners and a small
// speech-balloon tail on the side that faces the bar. y grows downwards; 0 is the top of the
// rectangle the shape is drawn in. The body and the tail come as two closed outlines; drawn as
// their union (non-zero winding), a fill and a stroke follow one line around both, with none
// across the tail's base: the tail starts one point inside the body for that.
#include "core/base/Geometry.h"
#include "core/chatwindow/ShapePath.h"

namespace pirok {

struct BalloonShape {
    bool tailOnLeft = false;
    double tailCenter = 0;  // the preferred y of the tail's centre
    double tailDepth = 0;   // how far the tail's tip stands out of the body
    double corner = 0;      // the body's corner radius
    double tailHalf = 0;    // half the tail's height where it meets the body

    // The chat view's balloon.
    static constexpr BalloonShape chat(bool tailOnLeft) { return {tailOnLeft, 24, 8, 16, 7}; }

    // The rectangle less the tail's depth on the tail's side.
    Rect body(Rect rect) const;
    // The tail's centre: the preferred one, at least corner + tailHalf (measured from y = 0, not
    // from the rectangle's top), at most the body's bottom − corner − tailHalf, which wins when
    // the two bounds cross.
    double tailCentre(Rect rect) const;
    ShapePath bodyPath(Rect rect) const;
    ShapePath tailPath(Rect rect) const;

    constexpr bool operator==(const BalloonShape&) const = default;
};

}  // namespace pirok
