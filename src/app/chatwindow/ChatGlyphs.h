#pragma once
// The chat window's symbols, painted from outlines of our own (no icon theme): each is drawn on
// a 24-unit design square scaled to the box it is given, stroked at the weight of the text it
// stands beside, or filled. Names: "checkmark", "checkmark.shield", "chevron.up.chevron.down",
// "doc", "doc.on.doc", "exclamationmark.circle", "folder", "folder.fill", "hand.raised.fill",
// "pin", "pin.fill", "plus", "slash.circle", "xmark", "xmark.shield".
#include <QColor>
#include <QFont>
#include <QRectF>

#include <string_view>
#include <vector>

class QPainter;

namespace pirok::chatGlyphs {

bool has(std::string_view name);
std::vector<std::string_view> names();

// The square a symbol takes beside text of `points`: as wide and as high as the size.
QRectF box(double points, const QPointF& topLeft = {});

// Draws the symbol; an unknown name draws nothing.
void paint(QPainter& painter, std::string_view name, const QRectF& box, const QColor& colour,
           QFont::Weight weight = QFont::Normal);

}  // namespace pirok::chatGlyphs
