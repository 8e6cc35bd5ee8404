#pragma once
// Where the bar's panel window goes on its screen, and how its frame changes size, in the
// window system's screen coordinates: x to the right and y DOWNWARDS from the top-left corner
// of the virtual desktop (as X11 and Qt give them). Every rule of the panel's placement is
// written here once in that orientation; nothing else converts between y-up and y-down.
//
// On a side edge the panel touches the work area's edge (clear of any dock or panel there), and
// its top is half the anchor length above the middle of the whole screen: the anchor stretch is
// centred on the screen's middle and the panel hangs down from the anchor's top, so a short bar
// sits centred and a longer one grows downwards. On the top and bottom edges the anchor stretch
// is centred horizontally and the panel extends to its right.
#include "core/bar/BarEdge.h"
#include "core/base/Geometry.h"

#include <optional>

namespace pirok {

struct PanelPlacement {
    // The panel's new top-left corner on a screen whose whole area is `screen` and whose work
    // area (without docks and panels) is `workArea`, for a panel of `size`. `anchorLength` none:
    // the panel's own length along the edge.
    static Point origin(Rect screen, Rect workArea, Size size, std::optional<double> anchorLength, BarEdge edge);

    // The frame of `size` that keeps the pinned edge of `frame` where it is, the other axis
    // centred on the old frame.
    static Rect frame(Rect frame, Size size, BarEdge pinning);

    // A point in the bar's own directions within `area` (the panel's frame on the screen, or
    // the panel's view bounds; both y-down): x is the distance from the docked side inwards
    // (from the left side for `left`, from the right side for every other edge), y the distance
    // from the top downwards.
    static Point barPoint(Point point, Rect area, BarEdge edge);
};

}  // namespace pirok
