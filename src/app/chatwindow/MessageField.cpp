/*
 * Draws an empty line edit's ground and hint from a cached picture, then lets QLineEdit paint over
 * them. paintEvent asks showsHint whether the hint is due and rebuilds the picture only when it is
 * null or its size or pixel ratio no longer fits. Whatever changes the picture's look therefore
 * has to null it, as the setters and changeEvent do. The text and input method handlers only ask
 * for a repaint when the hint appears or goes.
 */
#include "app/chatwindow/MessageField.h"

#include <QEvent>
#include <QInputMethodEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>
#include <limits>

namespace pirok {

namespace {

// QLineEdit's own margins around its line, in pixels.
constexpr int horizontalMargin = 2;
constexpr int verticalMargin = 1;

}  // namespace

MessageField::MessageField(QWidget* parent) : QLineEdit(parent) {
    // A pasted text is taken whole, however long (QLineEdit cuts at 32 767 by default).
    setMaxLength(std::numeric_limits<int>::max());
    // Typing within a filled field changes nothing here, so a repaint of the whole field is asked
    // for only when emptiness flips.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The hint comes and goes with the text.
        if (text.isEmpty() != shownEmpty_) update();
        shownEmpty_ = text.isEmpty();
    });
}

void MessageField::setFill(const QColor& fill) {
    if (fill == fill_) return;
    fill_ = fill;
    picture_ = QImage();
    update();
}

void MessageField::setHint(const QString& hint) {
    if (hint == hint_) return;
    hint_ = hint;
    picture_ = QImage();
    update();
}

// Composed text is not yet part of text(), so composing_ has to be checked as well.
bool MessageField::showsHint() const {
    return !hint_.isEmpty() && text().isEmpty() && !composing_ && !((alignment() & Qt::AlignHCenter) && hasFocus());
}

// As QLineEdit places its placeholder: the contents' rectangle less the text margins and its own
// margins, the line as tall as the hint's box (a line of the font at least), aligned within it.
QRect MessageField::hintRect() const {
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    r = r.marginsRemoved(textMargins());
    const QFontMetrics metrics = fontMetrics();
    const int height = std::max(metrics.boundingRect(hint_).height(), metrics.height());
    int top = 0;
    const Qt::Alignment aligned = QStyle::visualAlignment(layoutDirection(), alignment());
    switch (aligned & Qt::AlignVertical_Mask) {
        case Qt::AlignBottom: top = r.y() + r.height() - height - verticalMargin; break;
        case Qt::AlignTop: top = r.y() + verticalMargin; break;
        // Centred, with an odd pixel going above: a line of 17 in a height of 30 starts (30 - 17 +
        // 1) / 2 = 7 below the top.
        default: top = r.y() + (r.height() - height + 1) / 2; break;
    }
    return {r.x() + horizontalMargin, top, r.width() - 2 * horizontalMargin, height};
}

void MessageField::paintEvent(QPaintEvent* event) {
    {
        // The inner block ends this painter before QLineEdit opens its own on the same widget; two
        // active at once would fail.
        QPainter p(this);
        if (showsHint()) {
            const double ratio = devicePixelRatioF();
            // The picture is held in device pixels: a field of 200 by 30 at ratio 1.5 needs 300 by
            // 45. Moving to a screen of another ratio therefore makes it anew.
            if (picture_.isNull() || picture_.devicePixelRatio() != ratio || picture_.size() != size() * ratio) {
                picture_ = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
                picture_.setDevicePixelRatio(ratio);
                // A new QImage's pixels are uninitialised, so without a fill they still have to be
                // cleared.
                picture_.fill(fill_.isValid() ? fill_ : QColor(Qt::transparent));
                QPainter s(&picture_);
                s.setFont(font());
                s.setPen(palette().placeholderText().color());
                const Qt::LayoutDirection direction = hint_.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
                s.setLayoutDirection(direction);
                const QRect line = hintRect();
                s.drawText(line, static_cast<int>(QStyle::visualAlignment(direction, alignment())),
                           fontMetrics().elidedText(hint_, Qt::ElideRight, line.width()));
            }
            p.drawImage(QPointF(0, 0), picture_);
        } else if (fill_.isValid()) {
            p.fillRect(rect(), fill_);
        }
    }
    QLineEdit::paintEvent(event);
}

void MessageField::changeEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::PaletteChange:
        case QEvent::StyleChange:
        case QEvent::LayoutDirectionChange:
        case QEvent::EnabledChange:
        // The picture has the old font, colours or layout baked in; the next paint that shows the
        // hint makes it again.
        case QEvent::ActivationChange: picture_ = QImage(); break;
        default: break;
    }
    QLineEdit::changeEvent(event);
}

void MessageField::inputMethodEvent(QInputMethodEvent* event) {
    const bool composing = !event->preeditString().isEmpty();
    // textChanged does not report composition, so the hint's coming and going is handled here.
    if (composing != composing_) update();
    composing_ = composing;
    QLineEdit::inputMethodEvent(event);
}

}  // namespace pirok
