/*
 * Gives the chat window's controls their pointer behaviour and draws its single symbols. Pointer
 * events pass through hits(), which a subclass may narrow, into setHovered(), which flips the flag
 * at once and lets the animated value follow; each step of that value calls hoverMoved() and
 * repaints. A press is remembered until the release, and the two together run the action.
 * GlyphView takes its size and baseline from its point size and leaves the drawing to chatGlyphs.
 */
#include "app/chatwindow/ChatControls.h"

#include "app/chatwindow/ChatGlyphs.h"
#include "app/chatwindow/ChatMeasures.h"
#include "app/chatwindow/ChatStyle.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace pirok {

HoverControl::HoverControl(QWidget* parent, Animator& animator) : ChatBox(parent), hover_(0.0, animator) {
    // Without tracking, moves arrive only while a button is held, and crossing the edge of a hit
    // area smaller than the widget would go unnoticed.
    setMouseTracking(true);
    setCursor(Qt::ArrowCursor);
    connect(&hover_, &AnimatedBase::changed, this, [this] {
        hoverMoved();
        update();
    });
}

void HoverControl::setHovered(bool hovered) {
    // Mouse moves call this again and again; returning here keeps them from restarting the
    // animation.
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    hover_.animate(hovered ? 1.0 : 0.0, chatStyle::hoverMotion);
    hoverChanged();
    update();
}

void HoverControl::followPointer() {
    const QPoint global = QCursor::pos();
    // widgetAt() gives the topmost widget, so a control covered by another is not hovered, while
    // one whose child is under the pointer can be. A hidden control ends up at rest.
    const QWidget* under = isVisible() ? QApplication::widgetAt(global) : nullptr;
    setHovered(under && (under == this || isAncestorOf(under)) && hits(mapFromGlobal(QPointF(global))));
}

void HoverControl::click() {
    if (action) action();
}

void HoverControl::enterEvent(QEnterEvent* event) {
    setHovered(hits(event->position()));
    ChatBox::enterEvent(event);
}

void HoverControl::leaveEvent(QEvent* event) {
    setHovered(false);
    pressed_ = false;
    ChatBox::leaveEvent(event);
}

void HoverControl::mouseMoveEvent(QMouseEvent* event) { setHovered(hits(event->position())); }

void HoverControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && hits(event->position())) {
        pressed_ = true;
        event->accept();
        return;
    }
    // An ignored press goes on to the parent widget, so clicks outside the hit area are not
    // swallowed.
    event->ignore();
}

void HoverControl::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasPressed = pressed_;
    pressed_ = false;
    if (event->button() == Qt::LeftButton && wasPressed && hits(event->position())) {
        event->accept();
        // The action runs last, once the press is cleared and the event accepted; nothing here
        // touches the control after it.
        click();
        return;
    }
    event->ignore();
}

GlyphView::GlyphView(std::string_view name, double points, QFont::Weight weight, const QColor& colour, QWidget* parent)
    : ChatBox(parent),
      name_(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))),
      points_(points),
      weight_(weight),
      colour_(colour) {}

void GlyphView::setColour(const QColor& colour) {
    if (colour == colour_) return;
    colour_ = colour;
    update();
}

void GlyphView::setName(std::string_view name) {
    name_ = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    update();
}

// Rounded up so that the symbol's box fits: 9.5 points take 10 pixels.
int GlyphView::measure(int) const { return static_cast<int>(std::ceil(points_)); }
int GlyphView::idealWidth() const { return static_cast<int>(std::ceil(points_)); }

// The symbol stands on the baseline and reaches a little below it, as text does.
int GlyphView::firstBaseline(int) const { return static_cast<int>(std::lround(points_ * chatMeasures::glyphBaseline)); }

void GlyphView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const std::string name = name_.toStdString();
    // The box keeps the unrounded size, so a 9.5 point symbol is drawn 9.5 wide from the top left
    // of its 10 pixel widget.
    chatGlyphs::paint(painter, name, chatGlyphs::box(points_), colour_, weight_);
}

}  // namespace pirok
