/*
 * Works out the balloon's geometry from the rectangle it is drawn in: the body is cut out first,
 * and the tail is then placed against the body's edge with its tip on the rectangle's own side.
 */
#include "core/chatwindow/BalloonShape.h"

#include <algorithm>

namespace pirok {

Rect BalloonShape::body(Rect rect) const {
    const double x = tailOnLeft ? rect.origin.x + tailDepth : rect.origin.x;
    return {{x, rect.origin.y}, {rect.width() - tailDepth, rect.height()}};
}

double BalloonShape::tailCentre(Rect rect) const {
    const Rect b = body(rect);
    const double maxY = b.origin.y + b.height();
    // With corner 16, tailHalf 7 and a body from y 0 to 40, a preferred 24 is cut to 17, even
    // though the lower bound is 23.
    return std::min(maxY - corner - tailHalf, std::max(tailCenter, corner + tailHalf));
}

ShapePath BalloonShape::bodyPath(Rect rect) const { return ShapePath::roundedRect(body(rect), corner); }

ShapePath BalloonShape::tailPath(Rect rect) const {
    const Rect b = body(rect);
    const double edgeX = tailOnLeft ? b.origin.x : b.origin.x + b.width();
    const double tipX = tailOnLeft ? rect.origin.x : rect.origin.x + rect.width();
    const double inward = tailOnLeft ? 1 : -1;
    const double c = tailCentre(rect);
    const double controlX = edgeX + 0.55 * (tipX - edgeX);
    ShapePath path;
    path.moveTo({edgeX + inward, c - tailHalf});
    path.quadTo({controlX, c - 2}, {tipX, c});
    path.quadTo({controlX, c + 2}, {edgeX + inward, c + tailHalf});
    path.close();
    return path;
}

}  // namespace pirok
