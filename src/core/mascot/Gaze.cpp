/*
 * Turns pointer and panel positions into a gaze no longer than 1, and filters out changes too
 * small to publish.
 */
#include "core/mascot/Gaze.h"

#include <algorithm>
#include <cmath>

namespace pirok::Gaze {

Size toward(Point pointer, Point anchor, double reachPoints) {
    const double dx = pointer.x - anchor.x;
    const double dy = pointer.y - anchor.y;
    const double d = std::sqrt(dx * dx + dy * dy);
    // The negated test also catches a NaN distance. With reach 520, a pointer 1040 points to the
    // right gives s = 0.5 and a gaze of (0.5, 0).
    if (!(d > 1)) return {0, 0};
    const double s = std::min(reachPoints / d, 1.0);
    return {std::clamp(dx / d * s, -1.0, 1.0), std::clamp(dy / d * s, -1.0, 1.0)};
}

bool moved(Size current, Size next, double band) {
    return std::abs(next.width - current.width) > band || std::abs(next.height - current.height) > band;
}

Point anchor(Rect frame, BarEdge edge) {
    const double x = edge == BarEdge::left ? frame.origin.x + anchorInset
                                           : frame.origin.x + frame.size.width - anchorInset;
    return {x, frame.origin.y + anchorDrop};
}

}  // namespace pirok::Gaze
