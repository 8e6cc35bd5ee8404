#pragma once
// The bar's shape as drawn in its panel: the BarShape outline filled with the bar's colour and
// edged with a faint line, pinned to the top of the view and to its screen edge. Closed it is
// the bar's width by the closed length; open, the open width by the open length. It moves with
// BarMotion::body when the bar opens, closes or changes its open width, and with
// BarMotion::length when a length changes. The other layers of the bar's body draw over it.
//
// It tells what it covers (`drawnRegionChanged`) so that a window without a compositor can be
// cut to it.
#include "app/widgets/Animator.h"
#include "app/bar/BarStateModel.h"
#include "core/bar/BarShape.h"

#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <optional>

namespace pirok {

class BarShapeLayer : public QWidget {
    Q_OBJECT
public:
    explicit BarShapeLayer(BarStateModel& state, Animator& animator = Animator::shared(), QWidget* parent = nullptr);

    // The shape's rectangle in this view now, as it moves.
    QRectF shapeRect() const;
    // The outline of a shape drawn in `rect` (the core's path moved to the rectangle's origin).
    static QPainterPath painterPath(const BarShape& shape, const QRectF& rect);
    // What the layer covers now, in the parent's coordinates.
    QRegion drawnRegion() const;
    // The filled outline as drawn now, in this view.
    QPainterPath drawnPath() const;
    bool isMoving() const { return width_.isMoving() || length_.isMoving(); }
    // Whether every part of `part` (in this view) lies inside the shape, two pixels or more from
    // its edge: there the layer is the body's colour alone, which is opaque, and what lies below
    // need not be painted.
    bool coversOpaquely(const QRegion& part) const;

Q_SIGNALS:
    void drawnRegionChanged(const QRegion& region);

protected:
    // Paints the layer over `dirty` (in this view), with a painter that draws on it.
    void paintShape(QPainter& painter, const QRegion& dirty) const;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void follow(BarState::Value value);
    void moved();
    BarShape shape(bool closed) const;

    QPointer<BarStateModel> state_;
    Animated<double> width_;
    Animated<double> length_;
    // The filled outline as last built, and for which rectangle and edge.
    mutable std::optional<QPainterPath> drawnPath_;
    mutable QRectF drawnPathRect_;
    mutable BarEdge drawnPathEdge_ = BarEdge::right;
    // The last part asked of coversOpaquely(), and the answer for that shape.
    struct Covered {
        QRegion part;
        QRectF rect;
        BarEdge edge;
        bool inside;
    };
    mutable std::optional<Covered> covered_;
};

}  // namespace pirok
