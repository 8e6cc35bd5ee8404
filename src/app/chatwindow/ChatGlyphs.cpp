/*
 * Turns a symbol's name into outlines and paints them in a given box, colour and weight. parts()
 * builds the outlines on the 24-unit square, y growing downward, as a list of pieces that are each
 * stroked or filled; paint() scales the painter to the box and draws them in list order. Nothing
 * is cached, so the pieces are built anew at each paint. has() and names() answer from a separate
 * table of names, which has to agree with parts().
 */
#include "app/chatwindow/ChatGlyphs.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>

namespace pirok::chatGlyphs {

namespace {

// One piece of a symbol. A filled piece is drawn with the brush and no outline, so the text's
// weight does not change it; any other is stroked with the pen alone.
struct Part {
    QPainterPath path;
    bool filled = false;
};

// An open line through the points: the first moves the pen, the rest draw. It is not closed, so
// its ends get the pen's round caps.
QPainterPath polyline(std::initializer_list<QPointF> points) {
    QPainterPath p;
    bool first = true;
    for (const QPointF& pt : points) {
        if (first) {
            p.moveTo(pt);
            first = false;
        } else {
            p.lineTo(pt);
        }
    }
    return p;
}

QPainterPath circle(QPointF centre, double r) {
    QPainterPath p;
    p.addEllipse(centre, r, r);
    return p;
}

// Symmetric about x = 12: the right side runs down to the point at (12, 21.5), and the left side
// repeats it with x mirrored, 20 becoming 4 and 16.5 becoming 7.5.
QPainterPath shield() {
    QPainterPath p;
    p.moveTo(12, 2.5);
    p.lineTo(20, 5.5);
    p.lineTo(20, 11.5);
    p.cubicTo(20, 16.5, 16.5, 19.8, 12, 21.5);
    p.cubicTo(7.5, 19.8, 4, 16.5, 4, 11.5);
    p.lineTo(4, 5.5);
    p.closeSubpath();
    return p;
}

QPainterPath folder() {
    QPainterPath p;
    p.moveTo(3, 6.5);
    // Each rounded corner spans 1.5 units with its control points 0.8 along, close to a quarter
    // circle.
    p.cubicTo(3, 5.7, 3.7, 5, 4.5, 5);
    p.lineTo(9.5, 5);
    p.lineTo(11.5, 7);
    p.lineTo(19.5, 7);
    p.cubicTo(20.3, 7, 21, 7.7, 21, 8.5);
    p.lineTo(21, 18.5);
    p.cubicTo(21, 19.3, 20.3, 20, 19.5, 20);
    p.lineTo(4.5, 20);
    p.cubicTo(3.7, 20, 3, 19.3, 3, 18.5);
    p.closeSubpath();
    return p;
}

// A sheet whose top right corner is cut by `fold`, with the flap as a second, open subpath. For
// "doc" the cut runs from (14, 3) to (18.5, 7.5) and the flap's inner corner is (14, 7.5). With a
// fold of 0 the outline is a plain rectangle and no flap is added.
QPainterPath page(double left, double top, double right, double bottom, double fold) {
    QPainterPath p;
    p.moveTo(left, top);
    p.lineTo(right - fold, top);
    p.lineTo(right, top + fold);
    p.lineTo(right, bottom);
    p.lineTo(left, bottom);
    p.closeSubpath();
    if (fold > 0) {
        p.moveTo(right - fold, top);
        p.lineTo(right - fold, top + fold);
        p.lineTo(right, top + fold);
    }
    return p;
}

QPainterPath pinHead() {
    QPainterPath p;
    p.moveTo(8, 3);
    p.lineTo(16, 3);
    p.lineTo(15, 5);
    p.lineTo(15.5, 10);
    p.lineTo(18, 13);
    p.lineTo(6, 13);
    p.lineTo(8.5, 10);
    p.lineTo(9, 5);
    p.closeSubpath();
    return p;
}

// Four finger capsules, a palm and a thumb merged into one outline. The fingers end at 13 or 14,
// below the palm's top at 10, so they overlap it; united() is needed because a path's default
// odd-even fill would leave holes where shapes overlap.
QPainterPath hand() {
    auto capsule = [](double x, double top, double bottom, double width) {
        QPainterPath p;
        p.addRoundedRect(QRectF(x, top, width, bottom - top), width / 2, width / 2);
        return p;
    };
    // The fingers stand 2.9 apart and are 2.8 wide, which leaves a thin gap of 0.1 between them.
    // The last ends at 17.7, the palm's right edge, where the thumb begins.
    QPainterPath p = capsule(6.2, 5, 14, 2.8);
    p = p.united(capsule(9.1, 2.5, 13, 2.8));
    p = p.united(capsule(12, 3, 13, 2.8));
    p = p.united(capsule(14.9, 5, 14, 2.8));
    QPainterPath palm;
    palm.addRoundedRect(QRectF(6.2, 10, 11.5, 11.5), 4.5, 4.5);
    p = p.united(palm);
    QPainterPath thumb;
    thumb.moveTo(17.7, 14.5);
    thumb.lineTo(19.6, 11.2);
    thumb.cubicTo(20.3, 10.1, 21.9, 10.6, 21.5, 11.9);
    thumb.lineTo(17.7, 20);
    thumb.closeSubpath();
    return p.united(thumb);
}

std::vector<Part> parts(std::string_view name) {
    if (name == "checkmark") return {{polyline({{4, 13}, {9.5, 18.5}, {20, 6}}), false}};
    if (name == "xmark") {
        QPainterPath p = polyline({{6, 6}, {18, 18}});
        p.addPath(polyline({{18, 6}, {6, 18}}));
        return {{p, false}};
    }
    if (name == "plus") {
        QPainterPath p = polyline({{12, 4.5}, {12, 19.5}});
        p.addPath(polyline({{4.5, 12}, {19.5, 12}}));
        return {{p, false}};
    }
    if (name == "slash.circle") {
        // The slash ends about 8.1 from the centre, inside the ring's radius of 9.
        return {{circle({12, 12}, 9), false}, {polyline({{6.3, 17.7}, {17.7, 6.3}}), false}};
    }
    if (name == "exclamationmark.circle") {
        // The dot is a filled circle, so it keeps its size while the ring and the bar grow with
        // the weight.
        return {
            {circle({12, 12}, 9), false}, {polyline({{12, 7}, {12, 13.2}}), false}, {circle({12, 16.6}, 1.25), true}};
    }
    if (name == "hand.raised.fill") return {{hand(), true}};
    if (name == "checkmark.shield") return {{shield(), false}, {polyline({{8.6, 12}, {11, 14.5}, {15.6, 9.4}}), false}};
    if (name == "xmark.shield") {
        QPainterPath x = polyline({{9.4, 9.2}, {14.6, 14.4}});
        x.addPath(polyline({{14.6, 9.2}, {9.4, 14.4}}));
        return {{shield(), false}, {x, false}};
    }
    if (name == "doc") return {{page(5.5, 3, 18.5, 21, 4.5), false}};
    if (name == "doc.on.doc") {
        // The rear sheet is only the line that shows past the front one, from the front's top edge
        // round to its right edge. Both are stroked without a fill, so a whole rear sheet would
        // show through.
        return {{polyline({{8.5, 6.5}, {8.5, 3}, {19.5, 3}, {19.5, 17}, {16, 17}}), false},
                {page(4.5, 6.5, 16, 21, 0), false}};
    }
    if (name == "folder") return {{folder(), false}};
    if (name == "folder.fill") return {{folder(), true}};
    if (name == "pin") return {{pinHead(), false}, {polyline({{12, 13}, {12, 21}}), false}};
    // The needle is stroked here too: a straight line encloses no area to fill.
    if (name == "pin.fill") return {{pinHead(), true}, {polyline({{12, 13}, {12, 21}}), false}};
    if (name == "chevron.up.chevron.down") {
        QPainterPath p = polyline({{8, 9.5}, {12, 5.5}, {16, 9.5}});
        p.addPath(polyline({{8, 14.5}, {12, 18.5}, {16, 14.5}}));
        return {{p, false}};
    }
    return {};
}

// A new symbol needs a branch in parts() and an entry here, with the count raised; with only the
// branch it would paint but has() would deny it.
constexpr std::array<std::string_view, 15> allNames{
    "checkmark",
    "checkmark.shield",
    "chevron.up.chevron.down",
    "doc",
    "doc.on.doc",
    "exclamationmark.circle",
    "folder",
    "folder.fill",
    "hand.raised.fill",
    "pin",
    "pin.fill",
    "plus",
    "slash.circle",
    "xmark",
    "xmark.shield",
};

// Stroke width on the design square by the weight of the text beside the symbol.
double strokeFor(QFont::Weight weight) {
    // Tested from the heaviest down, so a weight between two steps takes the lower one's width.
    if (weight >= QFont::Bold) return 2.6;
    if (weight >= QFont::DemiBold) return 2.25;
    if (weight >= QFont::Medium) return 1.95;
    return 1.7;
}

}  // namespace

bool has(std::string_view name) { return std::find(allNames.begin(), allNames.end(), name) != allNames.end(); }

std::vector<std::string_view> names() { return {allNames.begin(), allNames.end()}; }

QRectF box(double points, const QPointF& topLeft) { return QRectF(topLeft, QSizeF(points, points)); }

void paint(QPainter& painter, std::string_view name, const QRectF& box, const QColor& colour, QFont::Weight weight) {
    const std::vector<Part> list = parts(name);
    // Leaves before save(), so an unknown name or an empty box does not touch the painter.
    if (list.empty() || box.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(box.topLeft());
    // The pen's width is scaled along with the outline: a normal stroke of 1.7 in a 12 point box
    // comes out 0.85 wide. A box that is not square stretches the symbol.
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    QPen pen(colour, strokeFor(weight), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    for (const Part& part : list) {
        if (part.filled) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
        } else {
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
        }
        painter.drawPath(part.path);
    }
    painter.restore();
}

}  // namespace pirok::chatGlyphs
