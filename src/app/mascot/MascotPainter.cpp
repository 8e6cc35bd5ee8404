#include "app/mascot/MascotPainter.h"

#include "app/widgets/DrawingStyle.h"

#include <QPainter>

namespace pirok {

namespace {

// One shape filled on the painting thread alone (drawing::paintInBands): the mascot repaints on
// every frame of a blink or a swell.
void fillInBands(QPainter& p, const QPainterPath& path, const QColor& colour) {
    drawing::paintInBands(p, path.controlPointRect(), [&] { p.fillPath(path, colour); });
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
