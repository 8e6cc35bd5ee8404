/*
 * Draws the bar's body at a size that two animated values, width and length, carry towards the
 * model's state. A published change reaches follow(), which retargets the animations; each step of
 * either comes back through moved(), which repaints and reports the new region. Painting, the
 * region and the opacity test all derive from shapeRect(), so they agree at any moment of a
 * movement. The filled path and the last opacity answer are cached, keyed by rectangle and edge.
 */
#include "app/bar/BarShapeLayer.h"

#include "app/bar/BarPalette.h"
#include "app/widgets/QtGeometry.h"
#include "core/bar/BarGeometry.h"
#include "core/bar/BarMotion.h"

#include <QPainter>
#include <QPaintEvent>

#include <algorithm>

namespace pirok {

namespace {

double drawnWidth(const BarState& s) { return s.isOpen() ? s.openWidth() : BarGeometry::barWidth; }

}  // namespace

BarShapeLayer::BarShapeLayer(BarStateModel& state, Animator& animator, QWidget* parent)
    : QWidget(parent),
      state_(&state),
      width_(drawnWidth(state.state()), animator, pointResolution),
      length_(state.state().drawnLength(), animator, pointResolution) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&state, &BarStateModel::published, this, &BarShapeLayer::follow);
    connect(&width_, &AnimatedBase::changed, this, &BarShapeLayer::moved);
    connect(&length_, &AnimatedBase::changed, this, &BarShapeLayer::moved);
}

// Width and length are retargeted together with one motion, since opening or a new length may
// alter both. An edge change has nothing to animate, so it only repaints and reports.
void BarShapeLayer::follow(BarState::Value value) {
    if (!state_) return;
    const BarState& s = state_->state();
    using V = BarState::Value;
    switch (value) {
        case V::isOpen:
        case V::openWidth:
            width_.animate(drawnWidth(s), BarMotion::body);
            length_.animate(s.drawnLength(), BarMotion::body);
            break;
        case V::length:
        case V::openLength:
            width_.animate(drawnWidth(s), BarMotion::length);
            length_.animate(s.drawnLength(), BarMotion::length);
            break;
        case V::edge: moved(); break;
        default: break;
    }
}

void BarShapeLayer::moved() {
    update();
    Q_EMIT drawnRegionChanged(drawnRegion());
}

// Once the model is gone the edge falls back to the right, as it does in shapeRect().
BarShape BarShapeLayer::shape(bool closed) const {
    const BarEdge edge = state_ ? state_->state().edge() : BarEdge::right;
    return BarShape{BarGeometry::barCorner, BarGeometry::barFlare, edge, closed};
}

QRectF BarShapeLayer::shapeRect() const {
    const double w = width_.value(), h = length_.value();
    const bool left = state_ && state_->state().edge() == BarEdge::left;
    // On the right edge x follows the view's width: a shape 40 wide in a view 300 wide starts at
    // 260, on the left edge at 0.
    return {left ? 0.0 : width() - w, 0.0, w, h};
}

QPainterPath BarShapeLayer::painterPath(const BarShape& shape, const QRectF& rect) {
    QPainterPath path;
    const QPointF o = rect.topLeft();
    auto at = [&](Point p) { return QPointF(p.x, p.y) + o; };
    for (const BarShape::Element& e : shape.path(fromQt(rect))) {
        switch (e.kind) {
            case BarShape::Element::Kind::move: path.moveTo(at(e.to)); break;
            case BarShape::Element::Kind::line: path.lineTo(at(e.to)); break;
            case BarShape::Element::Kind::quad: path.quadTo(at(e.control), at(e.to)); break;
            case BarShape::Element::Kind::close: path.closeSubpath(); break;
        }
    }
    return path;
}

QPainterPath BarShapeLayer::drawnPath() const {
    const QRectF r = shapeRect();
    const BarShape closed = shape(true);
    if (!drawnPath_ || drawnPathRect_ != r || drawnPathEdge_ != closed.edge) {
        drawnPath_ = painterPath(closed, r);
        drawnPathRect_ = r;
        drawnPathEdge_ = closed.edge;
    }
    return *drawnPath_;
}

QRegion BarShapeLayer::drawnRegion() const {
    // The mask needs whole pixels, so the outline's points are rounded here, then moved by pos()
    // into the parent's coordinates.
    return QRegion(drawnPath().toFillPolygon().toPolygon()).translated(pos());
}

bool BarShapeLayer::coversOpaquely(const QRegion& part) const {
    const QRectF drawn = shapeRect();
    if (drawn.isEmpty() || part.isEmpty()) return false;
    // The panel below and the body above ask of the same part in one frame.
    const QPainterPath body = drawnPath();
    // The call to drawnPath() above has brought drawnPathEdge_ up to date, so it stands for the
    // current edge here.
    if (covered_ && covered_->part == part && covered_->rect == drawn && covered_->edge == drawnPathEdge_) {
        return covered_->inside;
    }
    // Each rectangle is grown by two pixels on every side before the test: one of 10 by 10 at (20,
    // 20) must fit as 14 by 14 at (18, 18).
    const bool inside = std::all_of(part.begin(), part.end(),
                                    [&](const QRect& r) { return body.contains(QRectF(r).adjusted(-2, -2, 2, 2)); });
    covered_ = Covered{part, drawn, drawnPathEdge_, inside};
    return inside;
}

void BarShapeLayer::paintShape(QPainter& p, const QRegion& dirty) const {
    const QRectF r = shapeRect();
    if (r.isEmpty() || dirty.isEmpty()) return;
    // A part drawn again that lies inside the body (a spinning indicator, the mascot's eyes) is
    // filled as rectangles, without rasterising the whole shape and its outline for it.
    if (coversOpaquely(dirty)) {
        for (const QRect& part : dirty) p.fillRect(part, BarPalette::body());
        return;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(drawnPath(), BarPalette::body());
    QPen pen(BarPalette::outline(), BarGeometry::outlineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(BarGeometry::outlineMiterLimit);
    // The line follows a second, unclosed path built at each full paint; only the closed one is
    // cached.
    p.strokePath(painterPath(shape(false), r), pen);
    p.restore();
}

void BarShapeLayer::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    paintShape(p, event->region());
}

// A new view width shifts a right-edge shape without any animation step, so the region is reported
// from here too.
void BarShapeLayer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    moved();
}

}  // namespace pirok
