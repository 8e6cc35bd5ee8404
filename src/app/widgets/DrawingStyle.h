#pragma once
// What the painters share: the core's colours as QColors, and the rounded shapes the views are
// made of.
#include "core/base/Colour.h"

#include <QColor>
#include <QPainterPath>
#include <QRectF>

#include <functional>

class QPainter;

namespace pirok::drawing {

QColor qColour(const Colour& colour);

// A rounded rectangle with continuous corners: each corner's curve begins 1.28 radii from the
// corner and bends gradually, instead of a quarter circle meeting the straight side abruptly.
// The radius is held to what the rectangle's sides allow.
QPainterPath continuousRoundedRect(const QRectF& rect, double radius);
// A capsule: the shorter side fully rounded.
QPainterPath capsule(const QRectF& rect);

// Qt's raster engine hands a fill of 96 spans or more to its pool of threads and waits for them,
// waking them all for a shape a few dozen pixels tall. `draw` runs once for each band of a few
// device rows across `area` (in the painter's coordinates), clipped to the band, all on the
// calling thread. The bands meet on whole device pixels, so together they draw exactly what one
// run draws; at a pixel ratio whose bands could not meet so, and for an area of fewer than 96
// device pixels (which no fill of it can cut into 96 spans), `draw` runs once, as it is.
void paintInBands(QPainter& painter, const QRectF& area, const std::function<void()>& draw);

}  // namespace pirok::drawing
