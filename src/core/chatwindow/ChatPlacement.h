#pragma once
// Where the chat panel stands beside the bar, in screen coordinates with y running downwards.
// The panel is transparent around its balloon: 24 points above it and a 2-point gap on the bar's
// side, so that the balloon's tail points at the bar's mascot. On a small or crowded screen the
// panel is kept inside the visible area: across the whole width, and from 24 points above the
// visible top (the transparent margin may stand above it) down to the visible bottom; where the
// screen is too small for both, the top wins.
#include "core/bar/BarEdge.h"
#include "core/base/Geometry.h"

namespace pirok::ChatPlacement {

inline constexpr double panelWidth = 354;
inline constexpr double panelHeight = 468;
// The transparent margin above the balloon.
inline constexpr double topMargin = 24;
// How far inside the bar window's outer side the panel's side toward the bar lies.
inline constexpr double inset = 56;
// How far below the bar window's top the panel's top lies before it is kept on the screen.
inline constexpr double drop = 27;

// The panel's top-left corner beside a bar window of that frame on that edge, inside `visible`.
Point origin(const Rect& bar, BarEdge edge, const Rect& visible);

}  // namespace pirok::ChatPlacement
