/*
 * Turns the chat window's toolkit-free palette, sizes and shapes into the QColors, QFonts,
 * QPainterPaths and QPalette that its widgets paint with. Shape helpers convert the Qt rectangle
 * first, let ShapePath or BalloonShape compute the outline, then replay it through path(). The
 * functions keep no state between calls, so they can be used in any order, but the fonts depend on
 * the application font and the primary screen at the time of the call.
 */
#include "app/chatwindow/ChatStyle.h"

#include "app/chatwindow/ChatMeasures.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace pirok::chatStyle {

QColor colour(ChatColour c) { return colour(c, c.opacity); }

// The given opacity replaces the colour's own rather than multiplying it. Values outside 0 to 1
// are clamped, so 1.2 paints fully opaque.
QColor colour(ChatColour c, double opacity) {
    QColor out(c.red, c.green, c.blue);
    out.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return out;
}

// Blends each channel, alpha included, on its own in floating point. A channel going from 0.2 to
// 0.6 at fraction 0.25 becomes 0.3; fractions outside 0 to 1 give the nearer end colour.
QColor mix(const QColor& from, const QColor& to, double fraction) {
    const double t = std::clamp(fraction, 0.0, 1.0);
    auto blend = [t](float a, float b) { return static_cast<float>(a + (b - a) * t); };
    return QColor::fromRgbF(blend(from.redF(), to.redF()), blend(from.greenF(), to.greenF()),
                            blend(from.blueF(), to.blueF()), blend(from.alphaF(), to.alphaF()));
}

namespace {

// Points of one device-independent pixel as the font's point size at the screen's resolution,
// so that a size like 12.5 keeps its half.
double pointSize(double points) {
    // Used when there is no primary screen or it reports no usable resolution, which also keeps
    // the division below from meeting zero.
    double dpi = 96;
    if (const QScreen* screen = QGuiApplication::primaryScreen(); screen && screen->logicalDotsPerInchY() > 0) {
        dpi = screen->logicalDotsPerInchY();
    }
    // At 96 dpi a size of 12.5 becomes 9.375 typographic points, which Qt renders as 12.5 pixels
    // again.
    return points * 72.0 / dpi;
}

}  // namespace

QFont font(double points, QFont::Weight weight) {
    QFont f = QGuiApplication::font();
    f.setPointSizeF(pointSize(points));
    f.setWeight(weight);
    f.setItalic(false);
    return f;
}

QFont mono(double points, QFont::Weight weight) {
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    // If the named family is not installed, the hint steers Qt's substitution towards another
    // monospaced font.
    f.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    f.setFixedPitch(true);
    f.setPointSizeF(pointSize(points));
    f.setWeight(weight);
    return f;
}

QFont monoLabel() { return mono(chatMeasures::type::label, QFont::Medium); }

QPainterPath path(const ShapePath& shape) {
    QPainterPath out;
    using Kind = ShapePath::Element::Kind;
    // Order matters: each segment starts where the previous element ended.
    for (const ShapePath::Element& e : shape.elements) {
        switch (e.kind) {
            case Kind::move: out.moveTo(e.to.x, e.to.y); break;
            case Kind::line: out.lineTo(e.to.x, e.to.y); break;
            case Kind::quad: out.quadTo(e.control1.x, e.control1.y, e.to.x, e.to.y); break;
            case Kind::cubic:
                out.cubicTo(e.control1.x, e.control1.y, e.control2.x, e.control2.y, e.to.x, e.to.y);
                break;
            case Kind::close: out.closeSubpath(); break;
        }
    }
    return out;
}

namespace {
Rect rectOf(const QRectF& r) { return {{r.x(), r.y()}, {r.width(), r.height()}}; }
}  // namespace

QPainterPath rounded(const QRectF& rect, double radius) { return path(ShapePath::roundedRect(rectOf(rect), radius)); }
QPainterPath rounded(const QRectF& rect, ShapePath::Radii radii) {
    return path(ShapePath::roundedRect(rectOf(rect), radii));
}
QPainterPath capsule(const QRectF& rect) { return path(ShapePath::capsule(rectOf(rect))); }

void drawPanel(QPainter& painter, const QRectF& rect, double radius, const QColor& ground, const QColor& edge) {
    painter.setRenderHint(QPainter::Antialiasing);
    // A one-pixel pen is centred on its path, so the half-pixel inset keeps the whole stroke
    // inside: for a width of 100 the outline runs from 0.5 to 99.5 and the edge covers 0 to 100.
    const QPainterPath shape = rounded(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius);
    painter.fillPath(shape, ground);
    painter.strokePath(shape, QPen(edge, 1));
}

void drawFocusRing(QPainter& painter, const QPainterPath& outline) {
    // The ring is drawn at full opacity even when the control is painted faded; save and restore
    // give the caller its own opacity and hints back.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(1);
    painter.strokePath(outline, QPen(colour(focusRing::colour), focusRing::width));
    painter.restore();
}

QPainterPath balloon(const BalloonShape& shape, const QRectF& rect) {
    QPainterPath body = path(shape.bodyPath(rectOf(rect)));
    QPainterPath tail = path(shape.tailPath(rectOf(rect)));
    // united() consults each path's fill rule to decide what is inside, so both are set before the
    // union; the result is a new path and gets the rule itself.
    body.setFillRule(Qt::WindingFill);
    tail.setFillRule(Qt::WindingFill);
    QPainterPath united = body.united(tail);
    united.setFillRule(Qt::WindingFill);
    return united;
}

QPalette popupPalette() {
    QPalette palette;
    const QColor ground = colour(ChatPalette::ground.at(1));
    const QColor raised = colour(ChatPalette::field);
    const QColor text = colour(ChatPalette::text);
    const QColor faint = colour(ChatPalette::faint);
    const QColor edge = colour(ChatPalette::fieldEdge);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // Disabled entries differ only in their window, plain and button text, which turn faint;
        // grounds, edges and highlight stay the same in all three groups.
        const bool off = group == QPalette::Disabled;
        palette.setColor(group, QPalette::Window, ground);
        palette.setColor(group, QPalette::Base, ground);
        palette.setColor(group, QPalette::AlternateBase, raised);
        palette.setColor(group, QPalette::Button, colour(ChatPalette::button));
        palette.setColor(group, QPalette::WindowText, off ? faint : text);
        palette.setColor(group, QPalette::Text, off ? faint : text);
        palette.setColor(group, QPalette::ButtonText, off ? faint : colour(ChatPalette::buttonText));
        palette.setColor(group, QPalette::BrightText, text);
        palette.setColor(group, QPalette::PlaceholderText, colour(ChatPalette::placeholder));
        palette.setColor(group, QPalette::Highlight, colour(ChatPalette::mine));
        palette.setColor(group, QPalette::HighlightedText, text);
        palette.setColor(group, QPalette::ToolTipBase, raised);
        palette.setColor(group, QPalette::ToolTipText, colour(ChatPalette::chipText));
        palette.setColor(group, QPalette::Light, edge);
        palette.setColor(group, QPalette::Midlight, edge);
        palette.setColor(group, QPalette::Mid, colour(ChatPalette::chipEdge));
        palette.setColor(group, QPalette::Dark, colour(ChatPalette::edge));
        palette.setColor(group, QPalette::Shadow, colour(ChatPalette::codeGround));
        palette.setColor(group, QPalette::Link, colour(ChatPalette::link));
    }
    return palette;
}

}  // namespace pirok::chatStyle
