/*
 * Sizes and paints the chat panel's small controls. Heights come from measure() and widths from
 * idealWidth(), which use the same fonts and constants as paintEvent(), so a change to one side
 * has to be made on the other. Colours pass through paint(), and those that fade are blended by
 * restOrHover() with the current hover() fraction. Setters store the new state and then request a
 * repaint; the folder and mode labels call contentChanged() first, because their text sets their
 * width. The file chip and the history row also hold child widgets, which arrange() positions, and
 * the history row decides in updateLook() which of its buttons show.
 */
#include "app/chatwindow/ChatParts.h"

#include "app/base/L10n.h"
#include "app/chatwindow/ChatGlyphs.h"
#include "app/chatwindow/ChatMeasures.h"
#include "app/chatwindow/ChatStyle.h"
#include "app/widgets/QtText.h"
#include "app/widgets/TextView.h"
#include "core/bar/StatusLine.h"
#include "core/chatwindow/ChatPaths.h"
#include "core/chatwindow/ChatWiring.h"

#include <QDir>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace pirok {

namespace measures = chatMeasures;
namespace quiet = chatMeasures::quietButton;
namespace chip = chatMeasures::fileChip;
namespace footer = chatMeasures::footerLabel;
namespace suggestion = chatMeasures::suggestionChip;
namespace row = chatMeasures::historyRow;

namespace {

QColor paint(ChatColour c, double opacity = 1) { return chatStyle::colour(c, opacity); }
// Rounds up, so that fractional font metrics never give a box smaller than the text: 41.2 becomes
// 42.
int ceilOf(double v) { return static_cast<int>(std::ceil(v)); }

// The fraction is the control's hover() value, so a colour set this way fades in step with the
// backgrounds that use the same value as their opacity.
QColor restOrHover(ChatColour rest, ChatColour hover, double fraction) {
    return chatStyle::mix(paint(rest), paint(hover), fraction);
}

// Built anew on each call, so a change of language takes effect the next time a text changes case.
QLocale uiLocale() { return QLocale(QString::fromStdString(L10n::language())); }

// Whether the point lies in the circle that fills a square of `side` from the origin.
bool inCircle(const QPointF& point, double side) {
    // Compares squared distances, which needs no square root. For a side of 18 the limit is 18 *
    // 18 / 4 = 81: the point (2, 2) lies 7 from the centre on both axes, gives 98 and is outside.
    // A point exactly on the edge counts as inside.
    const QPointF d = point - QPointF(side / 2, side / 2);
    return d.x() * d.x() + d.y() * d.y() <= side * side / 4;
}

// The outline of a round control of `side`, `inset` inside its edge.
QPainterPath circle(double side, double inset) {
    QPainterPath path;
    // The inset comes off both ends, so the circle keeps its centre: side 18 with inset 2 gives a
    // diameter of 14 around (9, 9).
    path.addEllipse(QRectF(inset, inset, side - 2 * inset, side - 2 * inset));
    return path;
}

}  // namespace

namespace chatText {
QString lastComponent(const std::string& path) { return qString(ChatPaths::lastComponent(path)); }
QString upper(const QString& text) { return uiLocale().toUpper(text); }
QString lower(const QString& text) { return uiLocale().toLower(text); }
}  // namespace chatText

// ---- IconButton ----

IconButton::IconButton(std::string_view symbol, const QString& help, std::optional<QColor> tint, QWidget* parent)
    : HoverControl(parent) {
    setLook(symbol, help, tint);
}

// The button shows no text, so the help string serves as its accessible name as well as its
// tooltip. Without a tint the symbol rests in the faint colour.
void IconButton::setLook(std::string_view symbol, const QString& help, std::optional<QColor> tint) {
    symbol_ = qString(symbol);
    tint_ = tint;
    setToolTip(help);
    setAccessibleName(help);
    update();
}

// Hovering overrides the tint. The test is isHovered() and not the hover() fraction, which is why
// the colour switches at once instead of fading.
QColor IconButton::symbolColour() const {
    if (isHovered()) return paint(ChatPalette::text);
    return tint_.value_or(paint(ChatPalette::faint));
}

// Changes only the painting: hits() does not look at the opacity, so an owner that fades the
// button out must also hide it, as HistoryRow::updateLook() does.
void IconButton::setOpacity(double opacity) {
    if (opacity == opacity_) return;
    opacity_ = opacity;
    update();
}

bool IconButton::hits(const QPointF& point) const { return inCircle(point, measures::iconButton::side); }
QPainterPath IconButton::outline(double inset) const { return circle(measures::iconButton::side, inset); }

void IconButton::paintEvent(QPaintEvent*) {
    if (opacity_ <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    if (isHovered()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(paint(ChatPalette::button));
        painter.drawEllipse(QRectF(0, 0, measures::iconButton::side, measures::iconButton::side));
    }
    using namespace measures::iconButton;
    chatGlyphs::paint(painter, symbol_.toStdString(), chatGlyphs::box(glyph, {glyphInset, glyphInset}), symbolColour(),
                      QFont::DemiBold);
}

// ---- QuietButton ----

namespace {
// Measuring and painting both take the font from here, so the computed size fits the drawn text.
QFont quietFont() { return chatStyle::font(measures::quietButton::font); }
}  // namespace

// A missing symbol is stored as an empty string, and idealWidth() and paintEvent() both test for
// that before they reserve or use the glyph's room.
QuietButton::QuietButton(const QString& title, std::optional<std::string_view> symbol, QWidget* parent)
    : HoverControl(parent), title_(title), symbol_(symbol ? qString(*symbol) : QString()) {}

int QuietButton::measure(int) const { return ceilOf(QFontMetricsF(quietFont()).height()) + 2 * quiet::top; }
// The sum is rounded once, at the end. With padding 6, glyph 10, gap 4 and a text of 41.2, the
// width is 67.2, rounded up to 68; without a symbol it is 53.2, rounded up to 54.
int QuietButton::idealWidth() const {
    const double text = QFontMetricsF(quietFont()).horizontalAdvance(title_);
    return ceilOf(quiet::padding + (symbol_.isEmpty() ? 0 : quiet::glyph + quiet::glyphGap) + text + quiet::padding);
}
// Layout works in whole pixels, so the ascent is rounded here, while paintEvent() draws at the
// exact one; the two differ by half a pixel at most.
int QuietButton::firstBaseline(int) const {
    return quiet::top + static_cast<int>(std::lround(QFontMetricsF(quietFont()).ascent()));
}

void QuietButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hover() > 0)
        painter.fillPath(chatStyle::rounded(QRectF(rect()), quiet::corner), paint(ChatPalette::chipHover, hover()));
    const QColor colour = restOrHover(ChatPalette::faint, ChatPalette::chipText, hover());
    const QFontMetricsF metrics(quietFont());
    double x = quiet::padding;
    const double baseline = quiet::top + metrics.ascent();
    if (!symbol_.isEmpty()) {
        chatGlyphs::paint(painter, symbol_.toStdString(),
                          chatGlyphs::box(quiet::glyph, {x, (height() - quiet::glyph) / 2.0}), colour, QFont::DemiBold);
        // Moves the text start past the glyph by the same amount that idealWidth() added for it.
        x += quiet::glyph + quiet::glyphGap;
    }
    painter.setFont(quietFont());
    painter.setPen(colour);
    // With a point, drawText() takes y as the baseline and not as the top of the text, hence the
    // ascent in its value.
    painter.drawText(QPointF(x, baseline), title_);
}

// ---- StopButton ----

StopButton::StopButton(QWidget* parent) : HoverControl(parent) {
    setToolTip(L10n::text("chat.stop"));
    setAccessibleName(L10n::text("chat.stop"));
}

void StopButton::setStopping(bool stopping) {
    // The constructor has already set the texts for the state that stopping_ starts in, so an
    // unchanged value needs no work.
    if (stopping == stopping_) return;
    stopping_ = stopping;
    const QString tip = L10n::text(stopping ? "chat.stopping" : "chat.stop");
    setToolTip(tip);
    setAccessibleName(tip);
    update();
}

// While stopping, no point counts as a hit, so the button cannot be aimed at a second time.
bool StopButton::hits(const QPointF& point) const { return !stopping_ && inCircle(point, measures::stopButton::side); }
QPainterPath StopButton::outline(double inset) const { return circle(measures::stopButton::side, inset); }

void StopButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    using namespace measures::stopButton;
    // A pen one pixel wide lies half inside and half outside its path; edgeInset draws the circle
    // in from the widget's bounds to leave room for the outer half.
    const QRectF circle(edgeInset, edgeInset, side - 2 * edgeInset, side - 2 * edgeInset);
    const QPainterPath squarePath = chatStyle::rounded(QRectF(squareInset, squareInset, square, square), squareCorner);
    if (stopping_) {
        // Asked to stop: the button steps back, its square faint, until the process has ended.
        painter.setPen(QPen(paint(ChatPalette::chipEdge, stoppingEdgeOpacity), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle);
        painter.fillPath(squarePath, paint(ChatPalette::faint, stoppingSquareOpacity));
        return;
    }
    painter.setPen(QPen(paint(ChatPalette::chipEdge), 1));
    painter.setBrush(restOrHover(ChatPalette::chipHover, ChatPalette::button, hover()));
    painter.drawEllipse(circle);
    painter.fillPath(squarePath, restOrHover(ChatPalette::chipText, ChatPalette::text, hover()));
}

// ---- FileChip ----

namespace {

// The chip's small round remove button; only it follows the pointer.
class ChipRemove : public HoverControl {
public:
    ChipRemove(QWidget* parent, Animator& animator) : HoverControl(parent, animator) {}

protected:
    // The size is fixed, and FileChip::arrange() gives the button exactly this square; the circle
    // used for hits and painting depends on that.
    int measure(int) const override { return measures::fileChip::removeSide; }
    int idealWidth() const override { return measures::fileChip::removeSide; }
    bool hits(const QPointF& point) const override { return inCircle(point, measures::fileChip::removeSide); }
    QPainterPath outline(double inset) const override { return circle(measures::fileChip::removeSide, inset); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (hover() > 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(paint(ChatPalette::button, hover()));
            painter.drawEllipse(QRectF(0, 0, measures::fileChip::removeSide, measures::fileChip::removeSide));
        }
        using measures::fileChip::removeGlyph, measures::fileChip::removeGlyphInset;
        chatGlyphs::paint(painter, "xmark", chatGlyphs::box(removeGlyph, {removeGlyphInset, removeGlyphInset}),
                          restOrHover(ChatPalette::faint, ChatPalette::chipText, hover()), QFont::Bold);
    }
};

QFont badgeFont() { return chatStyle::font(measures::fileChip::badgeFont, QFont::DemiBold); }
QFont chipNameFont() { return chatStyle::monoLabel(); }

}  // namespace

// The chip passes its animator on to the remove button, which is the part that fades.
FileChip::FileChip(const ChatFolder::Item& item, std::function<void()> remove, Animator& animator, QWidget* parent)
    : ChatBox(parent), item_(item) {
    // The chip shows just the last component, possibly cut, so the tooltip carries the whole path.
    setToolTip(qString(item.path));
    // The order decides the tag: a folder gets the folder symbol before any badge is looked up, a
    // file gets its badge text if there is one, and otherwise the document symbol. tagIsSymbol_
    // records whether tag_ is a glyph name or text to draw.
    if (item.isDirectory) {
        tag_ = QStringLiteral("folder.fill");
        tagIsSymbol_ = true;
    } else if (const auto badge = ChatWiring::badge(item)) {
        tag_ = qString(*badge);
    } else {
        tag_ = QStringLiteral("doc");
        tagIsSymbol_ = true;
    }
    name_ = new TextView(chatText::lastComponent(item.path),
                         {chipNameFont(), paint(ChatPalette::chipName), 0, false, 1, Qt::ElideMiddle, false}, this);
    // Pointer events pass through the name to the chip beneath it.
    name_->setAttribute(Qt::WA_TransparentForMouseEvents);
    remove_ = new ChipRemove(this, animator);
    remove_->action = std::move(remove);
    const QString removeText = L10n::text("chat.file.remove");
    remove_->setToolTip(removeText);
    // The file's name is included so that a screen reader can tell the remove buttons of several
    // chips apart.
    remove_->setAccessibleName(removeText + QLatin1Char(' ') + qString(item.name()));
    showPlaced(name_);
    showPlaced(remove_);
}

// Folders are tested first because their tag is a symbol too and would otherwise take the colour
// of other files. The kind matters only for text badges.
QColor FileChip::tagColour() const {
    if (item_.isDirectory) return paint(ChatPalette::tagDocumentText);
    if (tagIsSymbol_) return paint(ChatPalette::tagOtherText);
    switch (ChatFolder::kind(item_)) {
        case ChatFolder::Kind::pdf: return paint(ChatPalette::tagDocumentText);
        case ChatFolder::Kind::image: return paint(ChatPalette::tagImageText);
        default: return paint(ChatPalette::tagOtherText);
    }
}

// Sizing, layout and painting all use this width, so the name starts clear of the tag. A badge
// text of 17.3 with padding 4 gives 25.3, rounded up to 26.
int FileChip::tagWidth() const {
    if (tagIsSymbol_) return chip::symbolTag;
    return ceilOf(chip::badgePaddingX + QFontMetricsF(badgeFont()).horizontalAdvance(tag_) + chip::badgePaddingX);
}

// The tallest part sets the height. The badge's height counts even when a symbol is shown, so
// chips with and without a text badge come out equally tall.
int FileChip::measure(int) const {
    const int text = ceilOf(QFontMetricsF(chipNameFont()).height());
    const int badge = ceilOf(QFontMetricsF(badgeFont()).height()) + 2 * chip::badgePaddingY;
    return chip::vertical + std::max({text, chip::removeSide, badge}) + chip::vertical;
}

// chrome stands for the fixed width beside tag and name. It has to cover at least the three
// paddings and the remove button that arrange() lays out, or the button would run past the right
// edge.
int FileChip::idealWidth() const {
    const int name = std::min(chip::nameMaxWidth, name_->sizeHint().width());
    return chip::chrome + tagWidth() + name;
}

void FileChip::arrange() {
    // The name gets the least of its cap, its own width and the room left. In a chip 150 wide with
    // chrome 40 and a tag of 26, a name that wants 120 gets 84. Below a width of 66 the outer max
    // gives 0 instead of a negative width.
    const int nameWidth = std::max(
        0, std::min({chip::nameMaxWidth, name_->sizeHint().width(), width() - (chip::chrome + tagWidth())}));
    const int nameHeight = heightOf(name_, nameWidth);
    const int x = chip::padding + tagWidth() + chip::padding;
    name_->setGeometry(x, (height() - nameHeight) / 2, nameWidth, nameHeight);
    remove_->setGeometry(x + nameWidth + chip::padding, (height() - chip::removeSide) / 2, chip::removeSide,
                         chip::removeSide);
}

void FileChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    chatStyle::drawPanel(painter, QRectF(rect()), chip::corner, paint(ChatPalette::chip),
                         paint(ChatPalette::fieldEdge));
    if (tagIsSymbol_) {
        chatGlyphs::paint(painter, tag_.toStdString(),
                          chatGlyphs::box(chip::symbolTag, {chip::padding, (height() - chip::symbolTag) / 2.0}),
                          tagColour());
        // A symbol has no badge behind it, so the rest applies to text tags alone.
        return;
    }
    // The fill is chosen by the same kinds as the text colour in tagColour(); a new kind needs a
    // case in both places.
    ChatColour fill = ChatPalette::tagOther;
    switch (ChatFolder::kind(item_)) {
        case ChatFolder::Kind::pdf: fill = ChatPalette::tagDocument; break;
        case ChatFolder::Kind::image: fill = ChatPalette::tagImage; break;
        default: break;
    }
    const QFontMetricsF metrics(badgeFont());
    // Not rounded here, while measure() rounds the same height up, so the badge fits inside the
    // chip.
    const double badgeHeight = metrics.height() + 2 * chip::badgePaddingY;
    const QRectF badge(chip::padding, (height() - badgeHeight) / 2.0, tagWidth(), badgeHeight);
    painter.fillPath(chatStyle::rounded(badge, chip::badgeCorner), paint(fill));
    painter.setFont(badgeFont());
    painter.setPen(tagColour());
    painter.drawText(QPointF(badge.left() + chip::badgePaddingX, badge.top() + chip::badgePaddingY + metrics.ascent()),
                     tag_);
}

// ---- FolderLabel ----

namespace {
// Shared by the folder and mode labels, which gives them equal heights and baselines.
QFont labelFont() { return chatStyle::font(footer::font); }
}  // namespace

// Starts with the workspace text, so the label has a name and a tooltip before its owner sets a
// folder.
FolderLabel::FolderLabel(QWidget* parent) : HoverControl(parent) { set(std::nullopt, false); }

// No folder means the workspace. For /srv/work/site the label shows "site" and the tooltip the
// path, with the home directory abbreviated. locked changes only the wording of the tooltip.
void FolderLabel::set(const std::optional<std::string>& folder, bool locked) {
    name_ = folder ? chatText::lastComponent(*folder) : L10n::text("chat.folder.workspace");
    const QString shown = folder ? qString(ChatPaths::abbreviatingHome(*folder, QDir::homePath().toStdString()))
                                 : name_;
    setToolTip(L10n::text(locked ? "chat.folder.show" : "chat.folder.change", {{"folder", shown.toStdString()}}));
    contentChanged();
    update();
}

int FolderLabel::measure(int) const { return ceilOf(QFontMetricsF(labelFont()).height()); }
int FolderLabel::idealWidth() const {
    // A long name stops at the cap, and paintEvent() then cuts it to fit.
    return std::min(footer::folderMaxWidth, ceilOf(footer::folderGlyph + footer::glyphGap +
                                                   QFontMetricsF(labelFont()).horizontalAdvance(name_)));
}
int FolderLabel::firstBaseline(int) const { return static_cast<int>(std::lround(QFontMetricsF(labelFont()).ascent())); }

void FolderLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = restOrHover(ChatPalette::faint, ChatPalette::chipText, hover());
    const QFontMetricsF metrics(labelFont());
    // With a width of 160 and 14 for glyph and gap, 146 remain. A name of 80 keeps its width and
    // the glyph starts at 66; a name of 200 is held to 146 and the glyph starts at 0.
    const double textWidth = std::min<double>(metrics.horizontalAdvance(name_),
                                              width() - (footer::folderGlyph + footer::glyphGap));
    double x = width() - (footer::folderGlyph + footer::glyphGap + textWidth);  // trailing-aligned
    chatGlyphs::paint(painter, "folder",
                      chatGlyphs::box(footer::folderGlyph, {x, (height() - footer::folderGlyph) / 2.0}), colour,
                      QFont::Medium);
    x += footer::folderGlyph + footer::glyphGap;
    painter.setFont(labelFont());
    painter.setPen(colour);
    // The extra half pixel keeps rounding from cutting a name that fits exactly.
    painter.drawText(QPointF(x, metrics.ascent()), metrics.elidedText(name_, Qt::ElideMiddle, textWidth + 0.5));
}

// ---- ModeLabel ----

ModeLabel::ModeLabel(QWidget* parent) : HoverControl(parent) { set(PermissionMode::auto_); }

void ModeLabel::set(PermissionMode mode) {
    // Any mode other than ask and auto_ takes the acceptEdits text.
    const char* key = mode == PermissionMode::ask     ? "chat.mode.ask"
                      : mode == PermissionMode::auto_ ? "chat.mode.auto"
                                                      : "chat.mode.acceptEdits";
    title_ = L10n::text(key);
    // The lower-cased copy is what gets measured and drawn; the tooltip and accessible name use
    // the title in its own case.
    shown_ = chatText::lower(title_);
    const QString help = L10n::text("chat.mode.help", {{"mode", title_.toStdString()}});
    setToolTip(help);
    setAccessibleName(help);
    contentChanged();
    update();
}

int ModeLabel::measure(int) const { return ceilOf(QFontMetricsF(labelFont()).height()); }
int ModeLabel::idealWidth() const {
    return ceilOf(QFontMetricsF(labelFont()).horizontalAdvance(shown_) + footer::modeGap + footer::modeGlyph);
}
int ModeLabel::firstBaseline(int) const { return static_cast<int>(std::lround(QFontMetricsF(labelFont()).ascent())); }

void ModeLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = restOrHover(ChatPalette::faint, ChatPalette::chipText, hover());
    const QFontMetricsF metrics(labelFont());
    painter.setFont(labelFont());
    painter.setPen(colour);
    painter.drawText(QPointF(0, metrics.ascent()), shown_);
    QColor chevron = colour;
    // Scales the colour's own alpha, from the resting share up to all of it. With a resting
    // opacity of 0.6, a half-finished hover gives 0.6 + 0.4 * 0.5 = 0.8.
    chevron.setAlphaF(chevron.alphaF() *
                      static_cast<float>(footer::chevronRestOpacity + (1 - footer::chevronRestOpacity) * hover()));
    chatGlyphs::paint(painter, "chevron.up.chevron.down",
                      chatGlyphs::box(footer::modeGlyph, {metrics.horizontalAdvance(shown_) + footer::modeGap,
                                                          (height() - footer::modeGlyph) / 2.0}),
                      chevron, QFont::DemiBold);
}

// ---- SuggestionChip ----

namespace {
QFont suggestionFont() { return chatStyle::font(measures::suggestionChip::font); }
}  // namespace

SuggestionChip::SuggestionChip(const QString& title, Animator& animator, QWidget* parent)
    : HoverControl(parent, animator), title_(title) {}

int SuggestionChip::measure(int) const {
    return ceilOf(QFontMetricsF(suggestionFont()).height()) + 2 * suggestion::paddingY;
}
int SuggestionChip::idealWidth() const {
    return ceilOf(QFontMetricsF(suggestionFont()).horizontalAdvance(title_)) + 2 * suggestion::paddingX;
}

QPainterPath SuggestionChip::outline(double inset) const {
    // Adds the drawn capsule's own inset, so the outline follows the visible edge and not the
    // widget's rectangle: 0.5 plus an inset of 2 gives 2.5 on each side.
    const double i = suggestion::edgeInset + inset;
    return chatStyle::capsule(QRectF(rect()).adjusted(i, i, -i, -i));
}

void SuggestionChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(suggestion::edgeInset, suggestion::edgeInset, -suggestion::edgeInset,
                                             -suggestion::edgeInset);
    const QPainterPath capsule = chatStyle::capsule(r);
    // The fill goes down before the stroke, which keeps the edge line fully visible over it.
    if (hover() > 0) painter.fillPath(capsule, paint(ChatPalette::chipHover, hover()));
    painter.strokePath(capsule, QPen(paint(ChatPalette::chipEdge), 1));
    painter.setFont(suggestionFont());
    painter.setPen(restOrHover(ChatPalette::chipText, ChatPalette::text, hover()));
    painter.drawText(QPointF(suggestion::paddingX, suggestion::paddingY + QFontMetricsF(suggestionFont()).ascent()),
                     title_);
}

// ---- HistoryRow ----

HistoryRow::HistoryRow(const ChatModelState::HistoryItem& item, Date now, Animator& animator, QWidget* parent)
    : HoverControl(parent, animator) {
    setLitByFocus(true);
    title_ = new TextView(this);
    line_ = new TextView(this);
    // Both texts let pointer events through, so a click on them reaches the row.
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    line_->setAttribute(Qt::WA_TransparentForMouseEvents);
    pin_ = new IconButton("pin", {}, std::nullopt, this);
    remove_ = new IconButton("xmark", L10n::text("chat.history.remove"), std::nullopt, this);
    // The closures read pin and remove when the button is pressed, so the owner may assign them
    // after construction. The test is needed because calling an empty std::function throws.
    pin_->action = [this] {
        if (pin) pin();
    };
    remove_->action = [this] {
        if (remove) remove();
    };
    // Only the texts are shown here; the visibility of the buttons is left to updateLook(). The
    // set() call comes last because it uses all four children.
    showPlaced(title_);
    showPlaced(line_);
    set(item, now);
}

QString HistoryRow::place(const std::optional<std::string>& folder) {
    return folder ? chatText::lastComponent(*folder) : L10n::text("chat.folder.workspace");
}

void HistoryRow::set(const ChatModelState::HistoryItem& item, Date now) {
    item_ = item;
    // The age is computed here and not refreshed on its own, so it stays as it is until set() is
    // called with a later time.
    const QString age = QString::fromStdString(
        StatusLine::duration(now - item.when, L10n::catalog(), L10n::language()));
    title_->setText(qString(item.title),
                    {chatStyle::font(row::titleFont), paint(ChatPalette::reply), 0, false, 1, Qt::ElideRight, false});
    // Cutting in the middle keeps the age at the end readable when the folder's name is long.
    line_->setText(place(item.folder) + QStringLiteral(" · ") + age,
                   {chatStyle::font(row::lineFont), paint(ChatPalette::faint), 0, false, 1, Qt::ElideMiddle, false});
    // Has to follow setText(), which put the title back to its resting colour; a row updated under
    // the pointer gets its hover colour again here.
    updateLook();
}

void HistoryRow::hoverChanged() { updateLook(); }
void HistoryRow::hoverMoved() { updateLook(); }

// The look follows hover(): the title's colour, the pinned chat's dim pin turning to the plain
// one, and the buttons fading in and out (they keep their room until they have faded out).
void HistoryRow::updateLook() {
    const double h = hover();
    const QColor titleColour = restOrHover(ChatPalette::reply, ChatPalette::text, h);
    // Runs on hover steps, so the text is set again only when its colour has really changed.
    if (title_->style().colour != titleColour) {
        auto style = title_->style();
        style.colour = titleColour;
        title_->setText(title_->fullText(), style);
    }
    const bool pinned = item_.pinned;
    // When the row lights up, isLit() shows the buttons even while the fraction is still 0; when
    // the light goes, h > 0 keeps them until the fade ends.
    const bool shown = isLit() || h > 0;
    // The pinned tint ends at the faint colour, which is also what a button without a tint uses,
    // so dropping the tint at h = 1 causes no jump.
    pin_->setLook(pinned ? "pin.fill" : "pin", L10n::text(pinned ? "chat.history.unpin" : "chat.history.pin"),
                  pinned && h < 1 ? std::optional<QColor>(restOrHover(ChatPalette::placeholder, ChatPalette::faint, h))
                                  : std::nullopt);
    // A pinned chat keeps its pin fully opaque at rest; an unpinned one fades it with the row.
    pin_->setOpacity(pinned ? 1 : h);
    remove_->setOpacity(h);
    // Must be worked out before the setVisible() calls, which would make old and new state equal.
    // isVisibleTo() ignores whether the row itself is on screen, so this also works while the
    // panel is hidden.
    const bool relayout = pin_->isVisibleTo(this) != (shown || pinned) || remove_->isVisibleTo(this) != shown;
    pin_->setVisible(shown || pinned);
    remove_->setVisible(shown);
    if (relayout) arrange();
    update();
}

namespace {
constexpr int buttonSide = measures::iconButton::side;
}  // namespace

// The buttons are left out of the ideal width; when they appear, arrange() takes their room from
// the texts.
int HistoryRow::idealWidth() const {
    return row::padding + std::max(title_->sizeHint().width(), line_->sizeHint().width()) + row::padding;
}

void HistoryRow::arrange() {
    // Works leftwards from the right edge. With width 300, padding 8, buttons of 18 and buttonsGap
    // 2, the remove button lands at 274 and the pin at 248, and the texts run from 8 to 238. A
    // hidden button takes no room, so the texts widen when it goes.
    int right = width() - row::padding;
    if (remove_->isVisibleTo(this)) {
        right -= buttonSide;
        remove_->setGeometry(right, (height() - buttonSide) / 2, buttonSide, buttonSide);
        right -= row::padding;
    }
    if (pin_->isVisibleTo(this)) {
        right -= buttonSide;
        pin_->setGeometry(right, (height() - buttonSide) / 2, buttonSide, buttonSide);
        right -= row::padding;
        right -= row::buttonsGap;
    }
    // A very narrow row gives a text width of 0 instead of a negative one.
    const int textWidth = std::max(0, right - row::padding);
    const int titleHeight = heightOf(title_, textWidth);
    const int lineHeight = heightOf(line_, textWidth);
    // Centres the two lines as one block: in a row of 34, heights of 16 and 13 with a gap of 1
    // leave 4, so the title starts at 2.
    const int top = (height() - titleHeight - row::lineGap - lineHeight) / 2;
    title_->setGeometry(row::padding, top, textWidth, titleHeight);
    line_->setGeometry(row::padding, top + titleHeight + row::lineGap, textWidth, lineHeight);
}

QPainterPath HistoryRow::outline(double inset) const {
    // The radius shrinks with the inset, so the inner outline stays parallel to the row's rounded
    // corners.
    return chatStyle::rounded(QRectF(rect()).adjusted(inset, inset, -inset, -inset), row::corner - inset);
}

void HistoryRow::paintEvent(QPaintEvent*) {
    // At rest the row paints nothing of its own; the texts and buttons are child widgets that
    // paint themselves.
    if (hover() <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(chatStyle::rounded(QRectF(rect()), row::corner), paint(ChatPalette::chipHover, hover()));
}

}  // namespace pirok
