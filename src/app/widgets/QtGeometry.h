#pragma once
// Between the core's points and rectangles and Qt's (both y-down wherever the application uses
// them).
#include "core/base/Geometry.h"

#include <QPointF>
#include <QRectF>

namespace pirok {

inline QPointF toQt(Point p) { return {p.x, p.y}; }
inline QRectF toQt(const Rect& r) { return {r.origin.x, r.origin.y, r.size.width, r.size.height}; }
inline Point fromQt(QPointF p) { return {p.x(), p.y()}; }
inline Rect fromQt(const QRectF& r) { return {{r.x(), r.y()}, {r.width(), r.height()}}; }

}  // namespace pirok
