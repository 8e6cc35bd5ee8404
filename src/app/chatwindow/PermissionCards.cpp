/*
 * Builds the open permission card and the line that replaces it once answered, as widgets that
 * measure, place and paint themselves. The card stacks a header, the details and a row of buttons;
 * a long command goes into a box that scrolls by moving its child. A pressed button passes the
 * request's id and its decision to the callback, and the card itself stays as it is. While the
 * card comes in, an animated value drives a graphics effect, which is removed at the end. The
 * answered line has no child widgets: it prepares its strings once and draws them left to right.
 */
#include "app/chatwindow/PermissionCards.h"

#include "app/base/L10n.h"
#include "app/chatwindow/ChatGlyphs.h"
#include "app/chatwindow/ChatMeasures.h"
#include "app/chatwindow/ChatStyle.h"
#include "app/widgets/FlowLayout.h"
#include "app/widgets/QtText.h"
#include "app/widgets/TextView.h"
#include "core/chatwindow/PermissionCardText.h"

#include <QFontMetricsF>
#include <QGraphicsEffect>
#include <QPainter>
#include <QPaintEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace pirok {

namespace {

namespace card = chatMeasures::permissionCard;
namespace type = chatMeasures::type;

QColor paint(ChatColour c, double opacity = 1) { return chatStyle::colour(c, opacity); }

// The card coming in: scaled from a little smaller about the middle of its top edge, and faded.
class PresenceEffect : public QGraphicsEffect {
public:
    explicit PresenceEffect(QObject* parent) : QGraphicsEffect(parent) {}
    void setProgress(double progress) {
        progress_ = progress;
        update();
    }

protected:
    // Draws the card's rendered picture instead of the card, so its children scale and fade as
    // one.
    void draw(QPainter* painter) override {
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
        // Runs from entranceScale at progress 0 to 1 at progress 1: were the start 0.9, halfway
        // would give 0.95.
        const double scale = card::entranceScale + (1 - card::entranceScale) * progress_;
        // The pixmap's width is in device pixels: 600 at ratio 2 is 300 points, which puts the
        // anchor 150 right of the offset.
        const QPointF anchor(offset.x() + pixmap.width() / pixmap.devicePixelRatio() / 2.0, offset.y());
        painter->save();
        painter->setOpacity(progress_);
        // Moving the anchor to the origin, scaling and moving back keeps the middle of the top
        // edge in place, so the card grows downwards and to both sides.
        painter->translate(anchor);
        painter->scale(scale, scale);
        painter->translate(-anchor);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    double progress_ = 0;
};

}  // namespace

// ---- CardButton ----

namespace {
QFont buttonFont(bool primary) { return chatStyle::font(type::body, primary ? QFont::DemiBold : QFont::Normal); }
}  // namespace

CardButton::CardButton(const QString& title, bool primary, QWidget* parent)
    : HoverControl(parent), title_(title), primary_(primary) {
    setCursor(Qt::PointingHandCursor);
}

int CardButton::idealWidth() const {
    // Rounded up, since a fraction lost here would leave the title less room than it needs.
    return static_cast<int>(
        std::ceil(QFontMetricsF(buttonFont(primary_)).horizontalAdvance(title_) + 2 * card::buttonPaddingX));
}

int CardButton::measure(int) const {
    return static_cast<int>(std::ceil(QFontMetricsF(buttonFont(primary_)).height() + 2 * card::buttonPaddingY));
}

// The cut-off corners do not count as the button, so the area that reacts matches the painted
// shape.
bool CardButton::hits(const QPointF& point) const {
    return chatStyle::rounded(QRectF(rect()), card::buttonCorner).contains(point);
}

QPainterPath CardButton::outline(double inset) const {
    // The corner radius shrinks with the inset, which keeps the inner outline parallel to the
    // button's edge.
    return chatStyle::rounded(QRectF(rect()).adjusted(inset, inset, -inset, -inset), card::buttonCorner - inset);
}

// hover() blends the two looks: the primary button goes from full amber to slightly dimmed, the
// other from no fill to the full hover colour.
QColor CardButton::fillColour() const {
    if (primary_) return paint(ChatPalette::amber, 1 - card::primaryHoverDim * hover());
    return paint(ChatPalette::chipHover, hover());
}

void CardButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor edge = paint(primary_ ? ChatPalette::amber : ChatPalette::button);
    chatStyle::drawPanel(painter, QRectF(rect()), card::buttonCorner, fillColour(), edge);
    painter.setFont(buttonFont(primary_));
    painter.setPen(paint(primary_ ? ChatPalette::amberInk : ChatPalette::buttonText));
    painter.drawText(QRectF(rect()), Qt::AlignCenter, title_);
}

// ---- VerticalScroll ----

VerticalScroll::VerticalScroll(QWidget* content, int maxHeight, QWidget* parent)
    : ChatBox(parent), content_(content), maxHeight_(maxHeight) {
    // The content becomes a child of this box, which then owns it and clips what lies outside its
    // own rectangle.
    content_->setParent(this);
    showPlaced(content_);
}

int VerticalScroll::contentHeight() const { return heightOf(content_, width()); }
bool VerticalScroll::scrolls() const { return contentHeight() > height(); }

// Takes the content's height at this width until maxHeight_ is reached; from there the box stays
// at the limit and the rest is scrolled to.
int VerticalScroll::measure(int width) const { return std::min(heightOf(content_, width), maxHeight_); }
int VerticalScroll::idealWidth() const { return content_->sizeHint().width(); }

void VerticalScroll::scrollTo(int offset) {
    // With content 300 high in a box of 112 the offset runs from 0 to 188, so 250 becomes 188. The
    // inner max keeps the upper bound from going below 0 when the content is shorter than the box,
    // which std::clamp does not allow.
    const int clamped = std::clamp(offset, 0, std::max(contentHeight() - height(), 0));
    if (clamped == offset_) return;
    offset_ = clamped;
    arrange();
    update();
}

void VerticalScroll::arrange() {
    const int h = contentHeight();
    // A wider box can wrap the content into fewer lines, so an offset that was valid before may
    // now lie past the end and is clamped again.
    offset_ = std::clamp(offset_, 0, std::max(h - height(), 0));
    // The content keeps its full height and is shifted up by the offset; scrolling is nothing but
    // this move.
    content_->setGeometry(0, -offset_, width(), h);
}

void VerticalScroll::wheelEvent(QWheelEvent* event) {
    QPoint delta = event->pixelDelta();
    // Touchpads can report pixels directly; a plain wheel gives only an angle, which is converted
    // to points.
    if (delta.isNull()) delta = event->angleDelta() / chatMeasures::wheelAnglePerPoint;
    if (!scrolls() || delta.y() == 0) {
        // An ignored wheel event goes on to the parent, so a surrounding scroll view still moves
        // when the pointer is over a short command or the wheel turns sideways.
        event->ignore();
        return;
    }
    // Qt's delta is negative when scrolling down, so subtracting it raises the offset. The event
    // is accepted even at either end, where the clamp leaves the offset unchanged.
    scrollTo(offset_ - delta.y());
    event->accept();
}

void VerticalScroll::paintEvent(QPaintEvent*) {
    if (!scrolls()) return;
    // The indicator: where the visible part lies in the whole.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double whole = contentHeight();
    const double visible = height();
    // The thumb's share of the box equals the visible share of the content, but never less than
    // thumbMin: 112 visible of 448 gives 28.
    const double thumb = std::max(visible * visible / whole, card::thumbMin);
    // Maps the offset onto the track left over by the thumb: at offset 168 of 336, with a thumb of
    // 28, the top is (112 - 28) / 2 = 42.
    const double top = (visible - thumb) * offset_ / std::max(whole - visible, 1.0);
    painter.fillPath(chatStyle::capsule(QRectF(width() - card::thumbInset, top, card::thumbWidth, thumb)),
                     paint(ChatPalette::cardText, card::thumbOpacity));
}

// ---- PermissionCardView ----

PermissionCardView::PermissionCardView(const ChatSession::PermissionCard& card,
                                       std::function<void(const std::string&, Action::Decision)> answer,
                                       const std::string& home, QWidget* parent)
    : ChatBox(parent), card_(card), presence_(0.0) {
    stack_ = new VStack(card::partGap, this);
    showPlaced(stack_);

    auto* header = new HStack(card::headerSpacing, HStack::Align::center);
    header->add(new GlyphView("hand.raised.fill", type::caption, QFont::DemiBold, paint(ChatPalette::cardTitle)));
    header->add(new TextView(L10n::text("chat.permission.title"),
                             {chatStyle::font(type::title, QFont::DemiBold), paint(ChatPalette::cardTitle), 0, false, 1,
                              Qt::ElideRight, false}));
    stack_->add(header);

    auto* details = new VStack(card::detailGap);
    tool_ = new TextView(L10n::text("chat.permission.tool", {{"tool", PermissionCardText::visible(card.tool)}}),
                         {chatStyle::font(type::body), paint(ChatPalette::cardText), 0, true, 0, Qt::ElideRight, true});
    details->add(tool_);
    const TextView::Style code{
        chatStyle::mono(type::label), paint(ChatPalette::cardCode), 0, true, 0, Qt::ElideNone, true};
    // A command takes precedence: the subject is shown only when there is no command, so at most
    // one of command_ and subject_ is set and accessors may return null.
    if (card.command) {
        command_ = new TextView(qString(PermissionCardText::visible(*card.command)), code);
        commandBox_ = new VerticalScroll(command_, card::commandMaxHeight);
        details->add(commandBox_);
    } else if (card.subject) {
        TextView::Style subject = code;
        subject.maxLines = card::subjectMaxLines;
        // The middle is cut so that both the start and the end of a long subject, such as a path,
        // stay readable.
        subject.elide = Qt::ElideMiddle;
        subject_ = new TextView(qString(PermissionCardText::visible(*card.subject)), subject);
        details->add(subject_);
    }
    for (const std::string& directory : card.directories) {
        auto* line = new TextView(
            L10n::text("chat.permission.folder", {{"folder", PermissionCardText::folder(directory, home)}}),
            {chatStyle::font(type::label), paint(ChatPalette::cardText, card::secondaryOpacity), 0, false, 1,
             Qt::ElideMiddle, false});
        folders_.push_back(line);
        details->add(line);
    }
    if (!card.rules.empty()) {
        rules_ = new TextView(qString(PermissionCardText::rules(card.rules)),
                              {chatStyle::mono(type::small), paint(ChatPalette::cardText, card::secondaryOpacity), 0,
                               true, 2, Qt::ElideMiddle, true});
        details->add(rules_);
    }
    stack_->add(details);

    auto* buttons = new QWidget();
    auto* flow = new FlowLayout(card::buttonGap, buttons);
    const std::string id = card.id;
    for (const PermissionCardText::Button& b : PermissionCardText::buttons(card)) {
        auto* button = new CardButton(L10n::text(b.key), b.primary, buttons);
        const Action::Decision decision = b.decision;
        // Captures copies of the callback, id and decision, because the constructor's arguments
        // and the loop's button description are gone by the time of a click. An empty callback
        // makes the click do nothing.
        button->action = [answer, id, decision] {
            if (answer) answer(id, decision);
        };
        flow->addWidget(button);
        buttons_.push_back(button);
    }
    stack_->add(buttons);

    // Coming in.
    auto* effect = new PresenceEffect(this);
    // The card takes ownership of the effect, whose progress starts at 0, so nothing shows until
    // the animation moves.
    setGraphicsEffect(effect);
    connect(&presence_, &AnimatedBase::changed, this, [this, effect] {
        if (presence_.value() >= 1) {
            // Removing the effect also deletes it, so `effect` must not be used once presence has
            // reached 1.
            setGraphicsEffect(nullptr);  // at rest: drawn as it is
        } else {
            effect->setProgress(presence_.value());
        }
    });
    // Started after the connection is made, so that no change of the value is missed.
    presence_.animate(1.0, chatStyle::cardMotion);
}

int PermissionCardView::measure(int width) const {
    // The text wraps at the width inside the padding, so that is the width to measure at;
    // arrange() has to use the same one, or the stack would not fit the height reported here.
    return heightOf(stack_, std::max(width - 2 * card::paddingX, 0)) + 2 * card::paddingY;
}
int PermissionCardView::idealWidth() const { return stack_->sizeHint().width() + 2 * card::paddingX; }

void PermissionCardView::arrange() {
    const int w = std::max(width() - 2 * card::paddingX, 0);
    stack_->setGeometry(card::paddingX, card::paddingY, w, heightOf(stack_, w));
}

void PermissionCardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    chatStyle::drawPanel(painter, QRectF(rect()), card::corner, paint(ChatPalette::cardGround),
                         paint(ChatPalette::cardEdge));
}

// ---- AnsweredLine ----

namespace {
namespace answered = chatMeasures::answeredLine;
QFont answeredFont() { return chatStyle::font(type::label, QFont::Medium); }
}  // namespace

AnsweredLine::AnsweredLine(const ChatSession::PermissionCard& card, QWidget* parent) : ChatBox(parent) {
    // A card without an outcome is recorded as expired.
    const auto look = PermissionCardText::answered(
        card.outcome.value_or(ChatSession::PermissionCard::Outcome::expired));
    symbol_ = QString::fromUtf8(look.symbol.data(), static_cast<qsizetype>(look.symbol.size()));
    symbolColour_ = chatStyle::colour(look.symbolColour);
    outcome_ = L10n::text(look.key);
    outcomeColour_ = chatStyle::colour(look.textColour);
    tool_ = qString(PermissionCardText::visible(card.tool));
    if (card.subject) {
        subject_ = qString(PermissionCardText::visible(*card.subject));
        // The record is a single line, so a subject's line breaks become spaces.
        subject_.replace(QLatin1Char('\n'), QLatin1Char(' '));
    }
}

// The width does not matter, as text that does not fit is elided rather than wrapped.
int AnsweredLine::measure(int) const { return static_cast<int>(std::ceil(QFontMetricsF(answeredFont()).height())); }

int AnsweredLine::idealWidth() const {
    const QFontMetricsF m(answeredFont());
    // Adds up the same parts and gaps that paintEvent() walks through; a change to one has to be
    // made in the other, or the line is elided too early or leaves a gap.
    double w = answered::symbol + answered::spacing + m.horizontalAdvance(outcome_) + answered::spacing +
               m.horizontalAdvance(tool_);
    if (!subject_.isEmpty()) w += answered::spacing + m.horizontalAdvance(subject_);
    return static_cast<int>(std::ceil(w));
}

void AnsweredLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF m(answeredFont());
    const double middle = height() / 2.0;
    chatGlyphs::paint(painter, symbol_.toStdString(),
                      chatGlyphs::box(answered::symbol, {0, middle - answered::symbol / 2}), symbolColour_,
                      QFont::Medium);
    painter.setFont(answeredFont());
    // drawText at a point takes the baseline, not the top: in a height of 20, with a font 16 high
    // and an ascent of 12, it is 10 - 8 + 12 = 14.
    const double baseline = middle - m.height() / 2 + m.ascent();
    double x = answered::symbol + answered::spacing;
    // Each text may use all the width still left, and x then moves past what was really drawn. The
    // order therefore sets the priority: in a narrow line the outcome gets its room first and the
    // subject is squeezed first.
    auto draw = [&](const QString& text, const QColor& colour) {
        const QString shown = m.elidedText(text, Qt::ElideMiddle, std::max(width() - x, 0.0));
        painter.setPen(colour);
        painter.drawText(QPointF(x, baseline), shown);
        x += m.horizontalAdvance(shown) + answered::spacing;
    };
    draw(outcome_, outcomeColour_);
    draw(tool_, paint(ChatPalette::faint));
    if (!subject_.isEmpty()) draw(subject_, paint(ChatPalette::faint, answered::subjectOpacity));
}

}  // namespace pirok
