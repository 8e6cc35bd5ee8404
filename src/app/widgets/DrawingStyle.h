#pragma once
// What the painters share: the core's colours as QColors, and the rounded shapes the views are
// made of.
#include "core/base/Colour.h"

#include <QColor>
#include <QPainterPath>
#include <QRectF>

namespace pirok::drawing {

QColor qColour(const Colour& colour);

// A rounded rectangle with continuous corners: each corner's curve begins 1.28 radii from the
// corner and bends gradually, instead of a quarter circle meeting the straight side abruptly.
// The radius is held to what the rectangle's sides allow.
QPainterPath continuousRoundedRect(const QRectF& rect, double radius);
// A capsule: the shorter side fully rounded.
QPainterPath capsule(const QRectF& rect);

}  // namespace pirok::drawing
