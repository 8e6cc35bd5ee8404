#include "app/mascot/MascotPainter.h"

#include "app/widgets/DrawingStyle.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace pirok {

namespace {

// Qt's raster engine hands a fill of 96 or more spans to its pool of threads and waits for them:
// every repaint of the mascot would wake them. The face and the eyes are filled in bands of a few
// device rows instead, on this thread alone. The bands meet on whole device pixels, so together
// they draw exactly what one fill draws; at a pixel ratio whose bands could not, it is one fill.
void fillInBands(QPainter& p, const QPainterPath& path, const QColor& colour) {
    constexpr int bandPixels = 4;  // device rows: a band of the face has far fewer than 96 spans
    const double ratio = p.device() ? p.device()->devicePixelRatioF() : 1;
    // The fewest whole points that make whole device pixels (1 at a whole ratio, 4 at 1.25).
    int whole = 0;
    for (int points = 1; points <= 8 && !whole; ++points) {
        if (std::abs(points * ratio - std::round(points * ratio)) < 1e-9) whole = points;
    }
    if (!whole || ratio < 1) {
        p.fillPath(path, colour);
        return;
    }
    const int step = whole * std::max(1, static_cast<int>(bandPixels / std::round(whole * ratio)));
    const QTransform world = p.worldTransform();
    const QRect bounds = world.mapRect(path.controlPointRect()).toAlignedRect().adjusted(-1, -1, 1, 1);
    const int top = static_cast<int>(std::floor(static_cast<double>(bounds.top()) / step)) * step;
    for (int y = top; y <= bounds.bottom(); y += step) {
        p.save();
        p.resetTransform();
        p.setClipRect(QRect(bounds.left(), y, bounds.width(), step), Qt::IntersectClip);
        p.setWorldTransform(world);
        p.fillPath(path, colour);
        p.restore();
    }
}

}  // namespace

void paintMascotBody(QPainter& p, const QRectF& square, const MascotPose& pose) {
    const double s = square.width();
    if (s <= 0) return;
    const auto layout = MascotBody::layout(pose, s);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(square.topLeft());
    p.translate(s / 2, s / 2);
    p.rotate(layout.tilt);
    p.scale(layout.scaleX, layout.scaleY);
    p.translate(-s / 2, -s / 2);
    fillInBands(p, drawing::continuousRoundedRect(QRectF(0, 0, s, s), layout.cornerRadius),
                drawing::qColour(MascotBody::faceColour));
    const QColor eye = drawing::qColour(MascotBody::eyeColour);
    for (const auto& e : {layout.left, layout.right}) {
        fillInBands(p, drawing::capsule(QRectF(e.centre.x - e.width / 2, e.centre.y - e.height / 2, e.width, e.height)),
                    eye);
    }
    p.restore();
}

}  // namespace pirok
