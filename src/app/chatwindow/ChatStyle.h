#pragma once
// The chat window's drawing vocabulary for Qt: its palette as QColors, its fonts (sizes are in
// points of one device-independent pixel each; monospaced text is DejaVu Sans Mono), the
// outlines of its shapes as QPainterPaths, and the motions of its small controls.
#include "core/chatwindow/BalloonShape.h"
#include "core/chatwindow/ChatPalette.h"
#include "core/chatwindow/ShapePath.h"
#include "core/motion/Animation.h"

#include <QColor>
#include <QPainter>
#include <QPalette>
#include <QFont>
#include <QPainterPath>
#include <QRectF>

namespace pirok::chatStyle {

QColor colour(ChatColour c);
QColor colour(ChatColour c, double opacity);
// The colour between two, `fraction` of the way (0: from, 1: to).
QColor mix(const QColor& from, const QColor& to, double fraction);

// The user-interface font at a size in points (fractions kept) and weight.
QFont font(double points, QFont::Weight weight = QFont::Normal);
// The monospaced font.
QFont mono(double points, QFont::Weight weight = QFont::Normal);
// The monospaced label: a file's name (in its chip and in the made files' box), a tool's line,
// the return hint.
QFont monoLabel();

QPainterPath path(const ShapePath& shape);
// A rectangle with continuous corners.
QPainterPath rounded(const QRectF& rect, double radius);
QPainterPath rounded(const QRectF& rect, ShapePath::Radii radii);
QPainterPath capsule(const QRectF& rect);
// A panel of the widget's whole rectangle: filled, with a one-pixel edge just inside it.
void drawPanel(QPainter& painter, const QRectF& rect, double radius, const QColor& ground, const QColor& edge);
// The balloon's outline: body and tail united under the non-zero rule, one line around both.
QPainterPath balloon(const BalloonShape& shape, const QRectF& rect);

// The palette of the pop-ups the chat opens (its menus and tool tips): the panel's dark ground,
// its text, and the field's colours for the item under the pointer.
QPalette popupPalette();

// A control's look follows the pointer with this.
inline const Animation hoverMotion = Animation::easeOut(0.1);
inline const Animation copiedMotion = Animation::easeOut(0.12);
inline const Animation toolOpenMotion = Animation::easeOut(0.12);
// A permission card comes in with this.
inline const Animation cardMotion = Animation::easeOut(0.2);
// The balloon's spring: attachment and suggestion chips and history rows come, go and move with it.
inline const Animation listMotion = Animation::spring(0.2, 1);
// The balloon's border turns to the drop highlight, and the field's to its focused colour, with this.
inline const Animation borderMotion = Animation::easeOut(0.12);

}  // namespace pirok::chatStyle
