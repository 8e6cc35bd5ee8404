#include "core/chatwindow/ShapePath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pirok {

namespace {

// The form of a continuous corner of radius 1, in the corner's own frame: s runs from the
// corner back along the side the outline comes from, t from the corner along the side it goes
// on with. The outline leaves the first side at s = reach through a cubic that bends into a
// circular arc of radius 1 about (1, 1), follows the arc, and returns to the second side at
// t = reach through the mirror image of the first cubic. The share of the corner the two
// cubics take (the smoothing) follows from the reach: smoothing = reach − 1.
struct CornerForm {
    double a, b, c, d;       // distances of the transition cubic's points along the side
    Point arcStart, arcEnd;  // where the arc begins and ends
    Point arcControl1, arcControl2;
};

CornerForm makeCornerForm() {
    const double reach = ShapePath::cornerReach;
    const double smoothing = reach - 1;
    const double half = std::numbers::pi / 2;
    const double arc = half * (1 - smoothing);
    const double arcSection = std::sin(arc / 2) * std::numbers::sqrt2;
    const double alpha = (half - arc) / 2;
    const double beta = std::numbers::pi / 4 * smoothing;
    const double c = std::tan(alpha / 2) * std::cos(beta);
    const double d = c * std::tan(beta);
    const double b = (reach - arcSection - c - d) / 3;
    const double a = 2 * b;
    CornerForm form{a, b, c, d, {reach - a - b - c, d}, {d, reach - a - b - c}, {}, {}};
    // The arc as one cubic: controls along the tangents, (4/3)·tan(angle/4) out.
    const double k = 4.0 / 3.0 * std::tan(arc / 4);
    const Point centre{1, 1};
    auto tangent = [&](Point on) {  // unit tangent in the direction of travel (towards the second side)
        const double rx = on.x - centre.x, ry = on.y - centre.y;
        Point t{-ry, rx};
        const double towards = (form.arcEnd.x - form.arcStart.x) * t.x + (form.arcEnd.y - form.arcStart.y) * t.y;
        if (towards < 0) t = {-t.x, -t.y};
        return t;
    };
    const Point t0 = tangent(form.arcStart), t1 = tangent(form.arcEnd);
    form.arcControl1 = {form.arcStart.x + k * t0.x, form.arcStart.y + k * t0.y};
    form.arcControl2 = {form.arcEnd.x - k * t1.x, form.arcEnd.y - k * t1.y};
    return form;
}

const CornerForm& cornerForm() {
    static const CornerForm form = makeCornerForm();
    return form;
}

// The corner at `corner`, entered along `back` (unit vector from the corner back along the side
// the outline arrives on) and left along `on`; the outline is at the corner's start already.
void addCorner(ShapePath& path, Point corner, Point back, Point on, double r) {
    if (r <= 0) {
        path.lineTo(corner);
        return;
    }
    auto at = [&](double s, double t) {
        return Point{corner.x + r * (s * back.x + t * on.x), corner.y + r * (s * back.y + t * on.y)};
    };
    const CornerForm& f = cornerForm();
    const double reach = ShapePath::cornerReach;
    path.lineTo(at(reach, 0));
    path.cubicTo(at(reach - f.a, 0), at(reach - f.a - f.b, 0), at(f.arcStart.x, f.arcStart.y));
    path.cubicTo(at(f.arcControl1.x, f.arcControl1.y), at(f.arcControl2.x, f.arcControl2.y),
                 at(f.arcEnd.x, f.arcEnd.y));
    path.cubicTo(at(0, reach - f.a - f.b), at(0, reach - f.a), at(0, reach));
}

}  // namespace

void ShapePath::moveTo(Point to) { elements.push_back({Element::Kind::move, to, {}, {}}); }
void ShapePath::lineTo(Point to) { elements.push_back({Element::Kind::line, to, {}, {}}); }
void ShapePath::quadTo(Point control, Point to) { elements.push_back({Element::Kind::quad, to, control, {}}); }
void ShapePath::cubicTo(Point control1, Point control2, Point to) {
    elements.push_back({Element::Kind::cubic, to, control1, control2});
}
void ShapePath::close() { elements.push_back({Element::Kind::close, {}, {}, {}}); }

double ShapePath::reach(double radius, Size size) {
    const double limit = std::min(size.width, size.height) / 2;
    return std::clamp(radius * cornerReach, 0.0, std::max(limit, 0.0));
}

ShapePath ShapePath::roundedRect(Rect rect, Radii radii) {
    ShapePath path;
    const double w = rect.width(), h = rect.height();
    if (!(w > 0) || !(h > 0)) return path;
    // Each corner's radius, shrunk so that its curve reaches no further than half the shorter side.
    auto effective = [&](double radius) { return reach(radius, rect.size) / cornerReach; };
    const double tl = effective(radii.topLeft), tr = effective(radii.topRight);
    const double br = effective(radii.bottomRight), bl = effective(radii.bottomLeft);
    const double x0 = rect.origin.x, y0 = rect.origin.y, x1 = x0 + w, y1 = y0 + h;
    path.moveTo({x0 + tl * cornerReach, y0});
    addCorner(path, {x1, y0}, {-1, 0}, {0, 1}, tr);
    addCorner(path, {x1, y1}, {0, -1}, {-1, 0}, br);
    addCorner(path, {x0, y1}, {1, 0}, {0, -1}, bl);
    addCorner(path, {x0, y0}, {0, 1}, {1, 0}, tl);
    path.close();
    return path;
}

ShapePath ShapePath::capsule(Rect rect) {
    const double radius = std::min(rect.width(), rect.height()) / 2 / cornerReach;
    return roundedRect(rect, radius);
}

}  // namespace pirok
