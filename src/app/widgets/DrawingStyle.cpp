#include "app/widgets/DrawingStyle.h"

#include <algorithm>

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

}  // namespace pirok::drawing
