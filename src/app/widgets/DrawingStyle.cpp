#include "app/widgets/DrawingStyle.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace pirok::drawing {

QColor qColour(const Colour& c) {
    auto unit = [](double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); };
    return QColor::fromRgbF(unit(c.red), unit(c.green), unit(c.blue), unit(c.opacity));
}

QPainterPath continuousRoundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    const QRectF r = rect.normalized();
    if (r.isEmpty()) return path;
    // The corner's extent along each side, and where its two control points lie: chosen so that
    // the curve passes where a quarter circle of the radius would at 45°.
    const double half = std::min(r.width(), r.height()) / 2;
    const double extent = std::min(std::max(radius, 0.0) * 1.28, half);
    if (extent <= 0) {
        path.addRect(r);
        return path;
    }
    const double effective = extent / 1.28;
    const double control = std::clamp((8 * 0.29289 * effective - extent) / 3, 0.0, extent);
    const double l = r.left(), t = r.top(), rt = r.right(), b = r.bottom();
    path.moveTo(l + extent, t);
    path.lineTo(rt - extent, t);
    path.cubicTo(rt - control, t, rt, t + control, rt, t + extent);
    path.lineTo(rt, b - extent);
    path.cubicTo(rt, b - control, rt - control, b, rt - extent, b);
    path.lineTo(l + extent, b);
    path.cubicTo(l + control, b, l, b - control, l, b - extent);
    path.lineTo(l, t + extent);
    path.cubicTo(l, t + control, l + control, t, l + extent, t);
    path.closeSubpath();
    return path;
}

QPainterPath capsule(const QRectF& rect) {
    QPainterPath path;
    const QRectF r = rect.normalized();
    const double radius = std::min(r.width(), r.height()) / 2;
    path.addRoundedRect(r, radius, radius);
    return path;
}

void paintInBands(QPainter& p, const QRectF& area, const std::function<void()>& draw) {
    constexpr int bandPixels = 4;  // device rows: a band of a shape this size has far fewer than 96 spans
    constexpr qint64 threadedSpans = 96;
    const double ratio = p.device() ? p.device()->devicePixelRatioF() : 1;
    // The fewest whole points that make whole device pixels (1 at a whole ratio, 4 at 1.25).
    int whole = 0;
    for (int points = 1; points <= 8 && !whole; ++points) {
        if (std::abs(points * ratio - std::round(points * ratio)) < 1e-9) whole = points;
    }
    if (!whole || ratio < 1) {
        draw();
        return;
    }
    const int step = whole * std::max(1, static_cast<int>(bandPixels / std::round(whole * ratio)));
    const QTransform world = p.worldTransform();
    const QRect bounds = world.mapRect(area).toAlignedRect().adjusted(-1, -1, 1, 1);
    // A span covers a pixel at least: a shape of fewer pixels than that is filled at once.
    const QRect pixels = p.deviceTransform().mapRect(area).toAlignedRect().adjusted(-1, -1, 1, 1);
    if (static_cast<qint64>(pixels.width()) * pixels.height() < threadedSpans) {
        draw();
        return;
    }
    const int top = static_cast<int>(std::floor(static_cast<double>(bounds.top()) / step)) * step;
    for (int y = top; y <= bounds.bottom(); y += step) {
        p.save();
        p.resetTransform();
        p.setClipRect(QRect(bounds.left(), y, bounds.width(), step), Qt::IntersectClip);
        p.setWorldTransform(world);
        draw();
        p.restore();
    }
}

void drawImage(QPainter& p, const QPointF& at, const QImage& image) {
    const QTransform device = p.deviceTransform();
    const double ratio = image.devicePixelRatio();
    if (p.testRenderHint(QPainter::SmoothPixmapTransform) && device.type() <= QTransform::TxScale &&
        device.m11() == ratio && device.m22() == ratio) {
        const QPointF corner = device.map(at);
        auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-6; };
        if (whole(corner.x()) && whole(corner.y())) {
            p.save();
            p.setRenderHint(QPainter::SmoothPixmapTransform, false);
            p.drawImage(at, image);
            p.restore();
            return;
        }
    }
    p.drawImage(at, image);
}

}  // namespace pirok::drawing
