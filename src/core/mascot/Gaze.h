#pragma once
// Where the mascot looks: the direction from its centre towards the pointer, at full strength
// within `reach` points and falling as reach / distance beyond, and the rule that publishes a
// new gaze only when a component moved by more than the dead band. Positions are screen
// coordinates as the application has them: points, x to the right and y downwards. A gaze's
// width grows to the right and its height downwards (a pointer below the mascot looks down).
#include "core/bar/BarEdge.h"
#include "core/base/Geometry.h"

namespace pirok::Gaze {

// Distance in points up to which the gaze has full strength.
inline constexpr double reach = 520;
// The smallest change of a component that is published.
inline constexpr double deadband = 0.01;

// The mascot's centre within the bar's panel: 27 points in from the panel's screen-edge side
// and 51 points below its top (the mascot's top inset 34 and half its size 17).
inline constexpr double anchorInset = 27;
inline constexpr double anchorDrop = 34 + 17;

// The gaze towards `pointer` from `anchor`: (0, 0) within a point of the anchor; otherwise the
// unit direction, shortened to reach / distance beyond reach, each component within -1 … 1.
Size toward(Point pointer, Point anchor, double reach = Gaze::reach);

// Whether `next` is to be published over `current`: a component moved by more than the band.
bool moved(Size current, Size next, double deadband = Gaze::deadband);

// The mascot's centre on the screen for a panel with this frame (y downwards) docked at `edge`.
// Every edge but left counts as right.
Point anchor(Rect panelFrame, BarEdge edge);

}  // namespace pirok::Gaze
