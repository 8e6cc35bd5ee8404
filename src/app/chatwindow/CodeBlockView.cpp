/*
 * Shows a fenced code block as a panel: a header row with the language name and a copy button, and
 * under it code that scrolls sideways. The block view places the button and the scroller as child
 * widgets but paints the panel and the language name itself. The scroller gives its content its
 * full ideal width and shifts it by an offset, so a long line is cut off by the view and never
 * wrapped. A press on the button comes back to the block view, which passes on the code, turns on
 * the copied mark and schedules its end.
 */
#include "app/chatwindow/CodeBlockView.h"

#include "app/base/L10n.h"
#include "app/chatwindow/ChatGlyphs.h"
#include "app/chatwindow/ChatMeasures.h"
#include "app/chatwindow/ChatStyle.h"
#include "app/widgets/EventLoopScheduler.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace pirok {

namespace {
namespace block = chatMeasures::codeBlock;
namespace type = chatMeasures::type;
QColor paint(ChatColour c, double opacity = 1) { return chatStyle::colour(c, opacity); }
using replyType::shaped;
}  // namespace

// ---- HorizontalScroll ----

HorizontalScroll::HorizontalScroll(QWidget* content, QMargins margins, QWidget* parent)
    : ChatBox(parent), content_(content), margins_(margins) {
    content_->setParent(this);
    showPlaced(content_);
}

int HorizontalScroll::measure(int) const {
    // The offered width is ignored: the content is laid out at its ideal width, so the height is
    // the same however narrow the view is.
    const int w = content_->sizeHint().width();
    return heightOf(content_, w) + margins_.top() + margins_.bottom();
}

int HorizontalScroll::idealWidth() const { return content_->sizeHint().width() + margins_.left() + margins_.right(); }

int HorizontalScroll::firstBaseline(int width) const {
    // `width` adds nothing to the sum, as the baseline does not depend on it either.
    return margins_.top() + baselineOf(content_, content_->sizeHint().width()) + 0 * width;
}

// The ideal width counts both margins, so the far end shows the right one too: content 500 wide
// with margins of 10 in a view of 300 gives 220, which puts the content's right edge at 10 - 220 +
// 500 = 290.
int HorizontalScroll::maxOffset() const { return std::max(idealWidth() - width(), 0); }

void HorizontalScroll::scrollTo(int offset) {
    const int clamped = std::clamp(offset, 0, maxOffset());
    if (clamped == offset_) return;
    offset_ = clamped;
    arrange();
}

void HorizontalScroll::arrange() {
    // A wider view or shorter content lowers the greatest offset, so the old one may now lie
    // beyond it.
    offset_ = std::clamp(offset_, 0, maxOffset());
    const int w = content_->sizeHint().width();
    content_->setGeometry(margins_.left() - offset_, margins_.top(), w, heightOf(content_, w));
}

void HorizontalScroll::wheelEvent(QWheelEvent* event) {
    QPoint delta = event->pixelDelta();
    // A plain mouse wheel reports angles and no pixels.
    if (delta.isNull()) delta = event->angleDelta() / chatMeasures::wheelAnglePerPoint;
    int dx = delta.x();
    // With Shift held, a wheel that only turns up and down scrolls sideways.
    if (dx == 0 && (event->modifiers() & Qt::ShiftModifier)) dx = delta.y();
    if (dx == 0 || maxOffset() == 0) {
        event->ignore();  // up and down belong to the transcript
        return;
    }
    // A positive delta moves the content to the right, which is a smaller offset. At either end
    // the event is still accepted, so the transcript does not get it.
    scrollTo(offset_ - dx);
    event->accept();
}

// ---- CopyButton ----

namespace {
QFont copyFont() { return chatStyle::font(type::small); }
using block::copyGlyph;
// The label's leading edge.
constexpr double copyLabelX = block::copyPadding + copyGlyph + block::copyGap;
}  // namespace

CopyButton::CopyButton(QWidget* parent) : HoverControl(parent), copiedLook_(0.0) {
    connect(&copiedLook_, &AnimatedBase::changed, this, [this] { update(); });
    setCursor(Qt::PointingHandCursor);
}

QString CopyButton::label() const { return L10n::text(copied_ ? "chat.code.copied" : "chat.code.copy"); }

void CopyButton::setCopied(bool copied) {
    if (copied_ == copied) return;
    copied_ = copied;
    // The glyph and the label change at once; only the colour fades.
    copiedLook_.animate(copied ? 1.0 : 0.0, chatStyle::copiedMotion);
    // The two labels differ in width, so the button has to be measured and placed again.
    contentChanged();
}

QColor CopyButton::labelColour() const {
    const QColor rest = chatStyle::mix(paint(ChatPalette::faint), paint(ChatPalette::chipText), hover());
    // Mixed in last, so the copied colour covers the hover colour as the animation reaches 1.
    return chatStyle::mix(rest, paint(ChatPalette::done), copiedLook_.value());
}

int CopyButton::idealWidth() const {
    const double text = QFontMetricsF(copyFont()).horizontalAdvance(label());
    return static_cast<int>(std::ceil(copyLabelX + text + block::copyPadding));
}

int CopyButton::measure(int) const {
    return static_cast<int>(
        std::ceil(std::max(QFontMetricsF(copyFont()).height(), copyGlyph) + 2 * block::copyPaddingY));
}

void CopyButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF whole(rect());
    if (hover() > 0)
        painter.fillPath(chatStyle::rounded(whole, block::copyCorner), paint(ChatPalette::chipHover, hover()));
    const QColor colour = labelColour();
    const QFontMetricsF metrics(copyFont());
    const double middle = whole.height() / 2;
    chatGlyphs::paint(painter, copied_ ? "checkmark" : "doc.on.doc",
                      chatGlyphs::box(copyGlyph, {block::copyPadding, middle - copyGlyph / 2}), colour,
                      QFont::DemiBold);
    painter.setFont(copyFont());
    painter.setPen(colour);
    painter.drawText(QPointF(copyLabelX, middle - metrics.height() / 2 + metrics.ascent()), label());
}

// ---- CodeBlockView ----

CodeBlockView::CodeBlockView(std::optional<std::string> language, std::string code, SharedReplyActions actions,
                             QWidget* parent, bool longReply)
    : ChatBox(parent), code_(std::move(code)), actions_(std::move(actions)) {
    // A missing language becomes an empty string, for which paintEvent() draws no name.
    language_ = QString::fromStdString(language.value_or(""));
    button_ = new CopyButton(this);
    button_->action = [this] { copy(); };
    // An empty code keeps one line: a single space.
    text_ = new TextView(code_.empty() ? QStringLiteral(" ") : QString::fromStdString(code_),
                         {shaped(chatStyle::mono(type::body), longReply), paint(ChatPalette::codeText),
                          block::lineSpacing, false, 0, Qt::ElideNone, true});
    scroll_ = new HorizontalScroll(text_, codeMargins, this);
    for (QWidget* w : std::initializer_list<QWidget*>{button_, scroll_}) showPlaced(w);
}

void CodeBlockView::copy() {
    if (actions_ && actions_->copy) actions_->copy(code_);  // the code as parsed, "" for an empty one
    button_->setCopied(true);
    Scheduler& scheduler = actions_ && actions_->scheduler ? *actions_->scheduler : EventLoopScheduler::shared();
    // Every press has its own reset; none is cancelled by a later press.
    QPointer<CopyButton> button(button_);
    // Drops the handles of resets that are over, so that the list does not grow with every press.
    std::erase_if(resets_, [](const Scheduled& s) { return !s.isActive(); });
    resets_.push_back(scheduler.after(copiedFor, [button] {
        // The view may be deleted before the reset runs; the QPointer is null then.
        if (button) button->setCopied(false);
    }));
}

namespace {
QFont languageFont() { return chatStyle::mono(type::caption, QFont::Medium); }
int languageHeight() { return static_cast<int>(std::ceil(QFontMetricsF(languageFont()).height())); }
}  // namespace

int CodeBlockView::languageWidth() const {
    return static_cast<int>(std::ceil(QFontMetricsF(languageFont()).horizontalAdvance(language_)));
}

QRect CodeBlockView::languageRect() const {
    const int header = headerHeight();
    const int room = width() - codeMargins.left() - block::languageGap - button_->sizeHint().width() -
                     block::headerTrailing;
    // The name gives way to the button: 90 wide with room for 60 it gets 60, and with less than no
    // room it gets 0, not a negative width.
    const int w = std::max(std::min(languageWidth(), room), 0);
    // Centred in the part of the header below codeHeaderRoom: a name 13 high beside a button 20
    // high makes a header of 24, and the name begins at 4 + 7 / 2 = 7.
    return QRect(codeMargins.left(), codeHeaderRoom + (header - codeHeaderRoom - languageHeight()) / 2, w,
                 languageHeight());
}

int CodeBlockView::headerHeight() const {
    // The name's line counts even without a language, so the header's height does not depend on
    // there being one.
    return codeHeaderRoom + std::max(languageHeight(), button_->sizeHint().height());
}

int CodeBlockView::measure(int width) const { return headerHeight() + heightOf(scroll_, width); }

int CodeBlockView::idealWidth() const {
    return std::max(scroll_->sizeHint().width(), codeMargins.left() + languageWidth() + block::languageGap +
                                                     button_->sizeHint().width() + block::headerTrailing);
}

void CodeBlockView::arrange() {
    const int header = headerHeight();
    const QSize button = button_->sizeHint();
    button_->setGeometry(width() - block::headerTrailing - button.width(),
                         codeHeaderRoom + (header - codeHeaderRoom - button.height()) / 2, button.width(),
                         button.height());
    // The scroller spans the whole panel, as the margins are its own: scrolled code runs up to the
    // panel's edge.
    scroll_->setGeometry(0, header, width(), heightOf(scroll_, width()));
}

void CodeBlockView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    chatStyle::drawPanel(painter, QRectF(rect()), block::corner, paint(ChatPalette::codeGround),
                         paint(ChatPalette::codeEdge));
    if (language_.isEmpty()) return;
    // The language on one line, cut with "…" when the header leaves it less room.
    const QRect box = languageRect();
    const QFontMetricsF metrics(languageFont());
    painter.setFont(languageFont());
    painter.setPen(paint(ChatPalette::faint));
    painter.drawText(QPointF(box.x(), box.y() + metrics.ascent()),
                     metrics.elidedText(language_, Qt::ElideRight, box.width()));
}

}  // namespace pirok
