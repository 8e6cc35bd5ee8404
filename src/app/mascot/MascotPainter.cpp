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

// The eyes over the face, in the face's frame (the square at the origin, scaled and turned).
void fillEyes(QPainter& p, const MascotBody::Eye& left, const MascotBody::Eye& right) {
    const QColor eye = drawing::qColour(MascotBody::eyeColour);
    for (const auto& e : {left, right}) {
        fillInBands(p, drawing::capsule(QRectF(e.centre.x - e.width / 2, e.centre.y - e.height / 2, e.width, e.height)),
                    eye);
    }
}

MascotBody::Layout faceLayout(const MascotFaces::Key& key) {
    MascotBody::Layout layout;
    layout.cornerRadius = key.cornerRadius;
    layout.scaleX = key.scaleX;
    layout.scaleY = key.scaleY;
    layout.tilt = key.tilt;
    return layout;
}

// The face's frame in device pixels from the whole pixel at or before the square's corner.
QTransform deviceFrame(const MascotFaces::Key& key) {
    return faceTransform(faceLayout(key), key.side) * QTransform::fromScale(key.ratio, key.ratio) *
           QTransform::fromTranslate(key.fractionX, key.fractionY);
}

// The device pixels of the face of `key`, with one around it for its soft edge.
QRect faceBox(const MascotFaces::Key& key) {
    return deviceFrame(key).mapRect(QRectF(0, 0, key.side, key.side)).toAlignedRect().adjusted(-1, -1, 1, 1);
}

bool near(double a, double b) { return std::abs(a - b) <= 1e-9; }

bool sameEye(const MascotBody::Eye& a, const MascotBody::Eye& b) {
    return near(a.centre.x, b.centre.x) && near(a.centre.y, b.centre.y) && near(a.width, b.width) &&
           near(a.height, b.height);
}

// The smallest rectangle holding every pixel where `a` and `b` (of one size) differ.
QRect differing(const QImage& a, const QImage& b) {
    QRect out;
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (ra[x] != rb[x]) out |= QRect(x, y, 1, 1);
        }
    }
    return out;
}

}  // namespace

bool MascotFaces::Key::same(const Key& o) const {
    return near(side, o.side) && near(cornerRadius, o.cornerRadius) && near(scaleX, o.scaleX) &&
           near(scaleY, o.scaleY) && near(tilt, o.tilt) && ratio == o.ratio && near(fractionX, o.fractionX) &&
           near(fractionY, o.fractionY);
}

bool MascotFaces::DrawingKey::same(const DrawingKey& o) const {
    return face.same(o.face) && sameEye(left, o.left) && sameEye(right, o.right);
}

MascotFaces& MascotFaces::shared() {
    static MascotFaces faces;
    return faces;
}

std::size_t MascotFaces::keptBytes() const {
    std::vector<qint64> seen;
    std::size_t bytes = 0;
    auto count = [&](const QImage& image) {
        if (image.isNull() || std::find(seen.begin(), seen.end(), image.cacheKey()) != seen.end()) return;
        seen.push_back(image.cacheKey());
        bytes += static_cast<std::size_t>(image.sizeInBytes());
    };
    for (const Face& f : faces_) count(f.image);
    for (const Drawing& d : drawings_) {
        count(d.image);
        count(d.part);
    }
    return bytes;
}

MascotFaces::Face MascotFaces::drawFace(const Key& key) const {
    const QTransform device = deviceFrame(key);
    const QRect box = faceBox(key);
    Face face{key, QImage(box.size(), QImage::Format_ARGB32_Premultiplied), box.topLeft()};
    face.image.fill(Qt::transparent);
    {
        QPainter p(&face.image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(device * QTransform::fromTranslate(-box.x(), -box.y()));
        fillFace(p, key.side, key.cornerRadius);
    }
    face.image.setDevicePixelRatio(key.ratio);
    return face;
}

const MascotFaces::Face* MascotFaces::face(const Key& key) {
    const auto found = std::find_if(faces_.begin(), faces_.end(), [&](const Face& f) { return f.key.same(key); });
    if (found != faces_.end()) {
        std::rotate(faces_.begin(), found, found + 1);
        return &faces_.front();
    }
    if (const auto once = std::find_if(asked_.begin(), asked_.end(), [&](const Key& k) { return k.same(key); });
        once != asked_.end()) {
        asked_.erase(once);
    } else {
        if (asked_.size() >= kept) asked_.pop_back();
        asked_.insert(asked_.begin(), key);
        return nullptr;
    }
    Face face = drawFace(key);
    ++drawn_;
    if (faces_.size() >= kept) faces_.pop_back();
    faces_.insert(faces_.begin(), std::move(face));
    return &faces_.front();
}

MascotFaces::Drawing MascotFaces::draw(const DrawingKey& key, bool keeping) {
    // The face as kept (or as it would be), and the eyes drawn over a copy of it.
    const Face* kept = face(key.face);
    const Face drawn = kept ? Face{} : drawFace(key.face);
    const Face& under = kept ? *kept : drawn;
    QImage whole = under.image.copy();
    whole.setDevicePixelRatio(1);  // drawn in device pixels
    {
        QPainter p(&whole);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(deviceFrame(key.face) * QTransform::fromTranslate(-under.offset.x(), -under.offset.y()));
        fillEyes(p, key.left, key.right);
    }
    whole.setDevicePixelRatio(key.face.ratio);
    Drawing d{key, whole, under.offset, {}, {}};
    // Kept over a kept face: only the part where the eyes changed it; the face around that part
    // and the part make the whole drawing again.
    if (keeping && kept) {
        const QRect part = differing(whole, kept->image);
        if (!part.isEmpty()) {
            d.image = kept->image;  // shared with the kept face
            d.part = whole.copy(part);
            d.part.setDevicePixelRatio(key.face.ratio);
            d.partAt = part;
        }
    }
    return d;
}

std::size_t MascotFaces::Drawing::ownBytes() const {
    return static_cast<std::size_t>(part.isNull() ? image.sizeInBytes() : part.sizeInBytes());
}

const MascotFaces::Drawing* MascotFaces::drawing(const DrawingKey& key, bool keep) {
    ++asks_;
    const auto found = std::find_if(drawings_.begin(), drawings_.end(),
                                    [&](const Drawing& d) { return d.key.same(key); });
    if (found != drawings_.end()) {
        found->lastAsked = asks_;
        std::rotate(drawings_.begin(), found, found + 1);
        return &drawings_.front();
    }
    if (!keep) return nullptr;
    // Room is made by forgetting drawings not asked for lately (another clip's); while every
    // kept one is still in use, there is none, and the drawing is for this frame alone.
    const QRect box = faceBox(key.face);
    const auto most = static_cast<std::size_t>(box.width()) * static_cast<std::size_t>(box.height()) * 4;
    auto full = [&] { return drawings_.size() >= keptDrawings || drawingBytes_ + most > keptDrawingBytes; };
    while (full() && !drawings_.empty() && asks_ - drawings_.back().lastAsked > staleAfter) {
        drawingBytes_ -= drawings_.back().ownBytes();
        drawings_.pop_back();
    }
    if (full()) return nullptr;
    Drawing d = draw(key, true);
    d.lastAsked = asks_;
    ++drawingsDrawn_;
    drawingBytes_ += d.ownBytes();
    drawings_.insert(drawings_.begin(), std::move(d));
    return &drawings_.front();
}

void paintMascotBody(QPainter& p, const QRectF& square, const MascotPose& pose, MascotFaces* faces, bool keep) {
    const double s = square.width();
    if (s <= 0) return;
    const auto layout = MascotBody::layout(pose, s);
    const QTransform onDevice = p.deviceTransform();
    // Copied where the painter moves and scales evenly, so that a copy lands on whole pixels:
    // a drawing kept, else one drawn alike for this frame alone.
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
        const MascotFaces::DrawingKey drawingKey{key, layout.left, layout.right};
        const MascotFaces::Drawing* kept = faces->drawing(drawingKey, keep);
        const MascotFaces::Drawing once = kept ? MascotFaces::Drawing{} : faces->draw(drawingKey, false);
        const MascotFaces::Drawing& d = kept ? *kept : once;
        p.save();
        p.resetTransform();                                       // logical points from the device's origin
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);  // copied pixel for pixel
        const QPointF at = whole + QPointF(d.offset);
        // Pixels `from` of `image` (in its own), copied to where they lie in the drawing.
        auto copy = [&](const QImage& image, const QRect& from, QPoint within) {
            if (from.isEmpty()) return;
            p.drawImage(QRectF((at + QPointF(within)) / ratio, QSizeF(from.size()) / ratio), image, from);
        };
        if (d.part.isNull()) {
            copy(d.image, d.image.rect(), QPoint());
        } else {
            // The face around the part, then the part: each pixel of the drawing once.
            const QRect all = d.image.rect(), in = d.partAt;
            copy(d.image, QRect(0, 0, all.width(), in.top()), QPoint());
            const QRect below(0, in.bottom() + 1, all.width(), all.height() - in.bottom() - 1);
            copy(d.image, below, below.topLeft());
            const QRect left(0, in.top(), in.left(), in.height());
            copy(d.image, left, left.topLeft());
            const QRect right(in.right() + 1, in.top(), all.width() - in.right() - 1, in.height());
            copy(d.image, right, right.topLeft());
            copy(d.part, d.part.rect(), in.topLeft());
        }
        p.restore();
        return;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(square.topLeft());
    p.setTransform(faceTransform(layout, s), true);
    fillFace(p, s, layout.cornerRadius);
    fillEyes(p, layout.left, layout.right);
    p.restore();
}

}  // namespace pirok
