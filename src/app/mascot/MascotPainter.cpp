#include "app/mascot/MascotPainter.h"

#include "app/widgets/DrawingStyle.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace pirok {

namespace {

// One shape filled on the painting thread alone (drawing::paintInBands): the mascot repaints on
// every frame of a blink or a swell.
void fillInBands(QPainter& p, const QPainterPath& path, const QColor& colour) {
    drawing::paintInBands(p, path.controlPointRect(), [&] { p.fillPath(path, colour); });
}

// The square of side `s` at the origin scaled and turned about its centre, as the layout says.
QTransform faceTransform(const MascotBody::Layout& layout, double s) {
    QTransform t;
    t.translate(s / 2, s / 2);
    t.rotate(layout.tilt);
    t.scale(layout.scaleX, layout.scaleY);
    t.translate(-s / 2, -s / 2);
    return t;
}

void fillFace(QPainter& p, double s, double cornerRadius) {
    fillInBands(p, drawing::continuousRoundedRect(QRectF(0, 0, s, s), cornerRadius),
                drawing::qColour(MascotBody::faceColour));
}

}  // namespace

MascotFaces& MascotFaces::shared() {
    static MascotFaces faces;
    return faces;
}

const MascotFaces::Face* MascotFaces::face(const Key& key) {
    const auto found = std::find_if(faces_.begin(), faces_.end(), [&](const Face& f) { return f.key == key; });
    if (found != faces_.end()) {
        std::rotate(faces_.begin(), found, found + 1);
        return &faces_.front();
    }
    if (const auto once = std::find(asked_.begin(), asked_.end(), key); once != asked_.end()) {
        asked_.erase(once);
    } else {
        if (asked_.size() >= kept) asked_.pop_back();
        asked_.insert(asked_.begin(), key);
        return nullptr;
    }
    MascotBody::Layout layout;
    layout.cornerRadius = key.cornerRadius;
    layout.scaleX = key.scaleX;
    layout.scaleY = key.scaleY;
    layout.tilt = key.tilt;
    // In device pixels from the whole pixel at or before the square's corner.
    const QTransform device = faceTransform(layout, key.side) * QTransform::fromScale(key.ratio, key.ratio) *
                              QTransform::fromTranslate(key.fractionX, key.fractionY);
    const QRect box = device.mapRect(QRectF(0, 0, key.side, key.side)).toAlignedRect().adjusted(-1, -1, 1, 1);
    Face face{key, QImage(box.size(), QImage::Format_ARGB32_Premultiplied), box.topLeft()};
    face.image.fill(Qt::transparent);
    {
        QPainter p(&face.image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(device * QTransform::fromTranslate(-box.x(), -box.y()));
        fillFace(p, key.side, key.cornerRadius);
    }
    face.image.setDevicePixelRatio(key.ratio);
    ++drawn_;
    if (faces_.size() >= kept) faces_.pop_back();
    faces_.insert(faces_.begin(), std::move(face));
    return &faces_.front();
}

void paintMascotBody(QPainter& p, const QRectF& square, const MascotPose& pose, MascotFaces* faces) {
    const double s = square.width();
    if (s <= 0) return;
    const auto layout = MascotBody::layout(pose, s);
    const QTransform onDevice = p.deviceTransform();
    // Copied where the painter moves and scales evenly, so that a copy lands on whole pixels.
    bool copied = false;
    if (faces && onDevice.type() <= QTransform::TxScale && onDevice.m11() > 0 && onDevice.m11() == onDevice.m22()) {
        const double ratio = onDevice.m11();
        const QPointF corner = onDevice.map(square.topLeft());
        const QPointF whole(std::floor(corner.x()), std::floor(corner.y()));
        MascotFaces::Key key;
        key.side = s;
        key.cornerRadius = layout.cornerRadius;
        key.scaleX = layout.scaleX;
        key.scaleY = layout.scaleY;
        key.tilt = layout.tilt;
        key.ratio = ratio;
        key.fractionX = corner.x() - whole.x();
        key.fractionY = corner.y() - whole.y();
        if (const MascotFaces::Face* face = faces->face(key)) {
            p.save();
            p.resetTransform();  // logical points from the device's origin
            p.drawImage((whole + QPointF(face->offset)) / ratio, face->image);
            p.restore();
            copied = true;
        }
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(square.topLeft());
    p.setTransform(faceTransform(layout, s), true);
    if (!copied) fillFace(p, s, layout.cornerRadius);
    const QColor eye = drawing::qColour(MascotBody::eyeColour);
    for (const auto& e : {layout.left, layout.right}) {
        fillInBands(p, drawing::capsule(QRectF(e.centre.x - e.width / 2, e.centre.y - e.height / 2, e.width, e.height)),
                    eye);
    }
    p.restore();
}

}  // namespace pirok
