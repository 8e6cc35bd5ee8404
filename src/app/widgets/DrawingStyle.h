#pragma once
// What the painters share: the core's colours as QColors, and the rounded shapes the views are
// made of.
#include "core/base/Colour.h"

#include <QColor>
#include <QPainterPath>
#include <QRectF>

#include <functional>

class QImage;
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

// Draws `image` with its top-left corner at `at`. Qt's raster engine hands every image it draws
// smoothed to its pool of threads, even one that lands unscaled on whole device pixels, where
// smoothing changes nothing: there the image is copied with smoothing off; elsewhere the
// painter's own hints hold.
void drawImage(QPainter& painter, const QPointF& at, const QImage& image);

}  // namespace pirok::drawing
