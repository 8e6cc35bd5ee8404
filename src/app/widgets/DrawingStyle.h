#pragma once
// What the bar's painters share: the core's colours as QColors, the bar's palette and the motions
// of the session column, and the rounded shapes the views are made of.
//
// The palette's three colours come from core/bar/BarColours.h, the motions are BarMotion's values;
// both are named here once for the painters of the list, the indicator and the usage block.
#include "core/bar/BarColours.h"
#include "core/base/Colour.h"
#include "core/motion/Animation.h"

#include <QColor>
#include <QPainterPath>
#include <QRectF>

namespace pirok::drawing {

QColor qColour(const Colour& colour);

inline QColor body() { return qColour(BarColours::body); }
inline QColor textPrimary() { return qColour(BarColours::textPrimary); }
inline QColor textSecondary() { return qColour(BarColours::textSecondary); }

// The names and summary coming in after the bar has begun to open, and going at once.
inline constexpr Animation namesIn = Animation::easeOut(0.18).delayed(0.07);
inline constexpr Animation namesOut = Animation::easeIn(0.1);
// The column as a whole when the bar opens or closes, and when its number of rows changes.
inline constexpr Animation bodyMotion = Animation::spring(0.24, 1.0);
inline constexpr Animation lengthMotion = Animation::easeOut(0.22);

// A rounded rectangle with continuous corners: each corner's curve begins 1.28 radii from the
// corner and bends gradually, instead of a quarter circle meeting the straight side abruptly.
// The radius is held to what the rectangle's sides allow.
QPainterPath continuousRoundedRect(const QRectF& rect, double radius);
// A capsule: the shorter side fully rounded.
QPainterPath capsule(const QRectF& rect);

}  // namespace pirok::drawing
