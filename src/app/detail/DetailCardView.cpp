/*
 * Lays out and paints a session's detail card. relayout() reads the model's detail, and laidOut()
 * runs the layOut functions from top to bottom, filling one Layout with rectangles and already
 * elided texts that the draw functions then paint without measuring rows again. paint() uses a
 * cached picture while the card is still. When another session's card replaces the painted one, it
 * blends old and new content inside a box of animated height. Model changes and minute ticks both
 * lead back to relayout(), which drops the cached content and reports the button's frame.
 */
#include "app/detail/DetailCardView.h"

#include "app/base/L10n.h"
#include "app/bar/BarFonts.h"
#include "app/bar/BarPalette.h"
#include "app/widgets/DrawingStyle.h"
#include "app/bar/SessionIndicatorView.h"
#include "app/widgets/QtText.h"
#include "core/bar/BarMotion.h"
#include "core/bar/SessionIndicator.h"
#include "core/usage/UsageBlock.h"

#include <QDir>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QSignalBlocker>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <map>

namespace pirok {

using drawing::qColour;

namespace {

// Measuring in layOutHeader() and drawing in drawHeader() share this role, so the machine's text
// is as wide on screen as the room set aside for it.
constexpr FontRole machineRole = FontRole::usageHeader;
// A reply longer than this cannot show beyond its four lines; the rest is not laid out.
constexpr qsizetype replyLayoutLimit = 2000;
// The shadow is drawn as this many rounded layers spreading from inside the card's edge to
// beyond it, each adding a little darkness: a soft edge as wide as the shadow's radius.
constexpr int shadowLayers = 8;

// Compares the advances of the ten digits. The tolerance of a thousandth of a pixel lets rounding
// in the metrics pass as equal.
bool digitsEqual(const QFont& font) {
    const QFontMetricsF m(font);
    double narrowest = 1e9, widest = 0;
    for (char16_t d = u'0'; d <= u'9'; ++d) {
        const double w = m.horizontalAdvance(QChar(d));
        narrowest = std::min(narrowest, w);
        widest = std::max(widest, w);
    }
    return widest - narrowest <= 1e-3;
}

QString monospacedFamily() {
    const QString wanted = QStringLiteral("DejaVu Sans Mono");
    if (QFontDatabase::families().contains(wanted, Qt::CaseInsensitive)) return wanted;
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

QFont makeFont(const CardFont& face) {
    QFont font(face.monospaced ? monospacedFamily() : BarFonts::shared().textFamily());
    // Pixel sizes are whole numbers in Qt, so a face of 12.6 points is set at 13 pixels.
    font.setPixelSize(static_cast<int>(std::lround(face.size)));
    font.setWeight(qtWeight(face.weight));
    font.setKerning(true);
    if (face.equalDigits && !digitsEqual(font)) {
        // The face's digits differ in width: the first of the bar's faces (then the monospaced
        // one) whose digits are all alike sets this text.
        QStringList candidates = BarFonts::textFaces;
        candidates.push_back(monospacedFamily());
        for (const QString& family : candidates) {
            QFont other = font;
            other.setFamily(family);
            // Qt silently substitutes another face for a family that is not installed. Comparing
            // the resolved family with the wanted one makes sure the digits measured are those of
            // the face named. If no candidate passes, the text keeps its first font.
            if (QFontInfo(other).family().compare(family, Qt::CaseInsensitive) == 0 && digitsEqual(other)) {
                font = other;
                break;
            }
        }
    }
    return font;
}

// A box 6 high in a row 16 high that starts at 10 gets its top at 10 + (16 - 6) / 2 = 15. The x is
// taken as given.
QRectF centredIn(double x, double rowTop, double rowHeight, double width, double height) {
    return {x, rowTop + (rowHeight - height) / 2, width, height};
}

// Line breaks as the text layout breaks lines: every form becomes the line separator.
QString withLineSeparators(QString text) {
    // The pair must be replaced before its single characters, or one Windows line end would become
    // two separators and show as a blank line.
    text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    text.replace(QChar(u'\r'), QChar::LineSeparator);
    text.replace(QChar(u'\n'), QChar::LineSeparator);
    return text;
}

// Expects text that has been through withLineSeparators(): a plain newline is not replaced here.
QString onOneLine(QString text) {
    text.replace(QChar::LineSeparator, QChar(u' '));
    text.replace(QChar::ParagraphSeparator, QChar(u' '));
    return text;
}

// Where the card's next row begins, and the width its rows take between the paddings.
struct CardColumn {
    double left = DetailCard::padding;
    double width = DetailCard::width - 2 * DetailCard::padding;
    // Every layOut function that places something moves this down past it; left and width stay the
    // same for all rows.
    double y = DetailCard::padding;
};

// The widths of the header's label and machine within the room the row leaves them: each keeps
// its natural width while both fit; otherwise the shorter one, if it takes no more than half,
// keeps its own and the other has the rest, else each has half.
std::pair<double, double> sharedHeaderWidths(double room, double labelNatural, double machineNatural) {
    // With a room of 200, naturals of 60 and 180 give 60 and 140, and naturals of 120 and 130 give
    // 100 each. Without a machine its natural width is 0, so a label of 250 gets the whole 200.
    if (labelNatural + machineNatural <= room) return {labelNatural, machineNatural};
    // The room can be negative when the fixed items alone overfill the row; the clamps here and
    // below keep the widths from following it under zero.
    const double half = std::max(room, 0.0) / 2;
    if (labelNatural <= half) return {labelNatural, std::max(room - labelNatural, 0.0)};
    if (machineNatural <= half) return {std::max(room - machineNatural, 0.0), machineNatural};
    return {half, half};
}

// The header row: [mark] label, a spacer, then [machine] [·] [kind] at the trailing edge.
void layOutHeader(DetailCardView::Layout& l, const SessionDetail& detail, const Catalog& cat, const std::string& lang,
                  CardColumn& column) {
    const BarFonts& barFonts = BarFonts::shared();
    l.header = DetailCard::header(detail, cat, lang);
    const auto& header = l.header;
    const QFontMetricsF nameMetrics(cardFont(DetailCard::nameFont));
    const QFontMetricsF sourceMetrics(cardFont(DetailCard::sourceFont));
    const double markSide = header.mark == DetailCard::Header::Mark::face    ? DetailCard::faceMarkSide
                            : header.mark == DetailCard::Header::Mark::glyph ? DetailCard::glyphSide
                                                                             : 0;
    l.kindText = header.kind ? qString(*header.kind) : QString();
    const QString separator = qString(std::string(DetailCard::machineSeparator));
    // Widths are rounded up to whole points, so that a fraction lost in placing the text does not
    // get it cut.
    const double kindWidth = header.kind ? std::ceil(sourceMetrics.horizontalAdvance(l.kindText)) : 0;
    const double separatorWidth = header.separator ? std::ceil(sourceMetrics.horizontalAdvance(separator)) : 0;
    const QString machine = header.machine ? qString(*header.machine) : QString();
    const double machineNatural = header.machine
                                      ? std::ceil(barFonts.width(machineRole, machine, DetailCard::machineKerning))
                                      : 0;
    const QString label = qString(header.label);
    // Counts what stands in the row to know the gaps between: the 2 are the label and the spacer,
    // which are there in every header. With mark, machine, separator and kind that makes 6 items
    // and 5 gaps; a bare label has 2 items and 1 gap. The spacer's own least width is
    // headerMinGap.
    const int items = (markSide > 0) + 2 + header.machine.has_value() + header.separator + header.kind.has_value();
    const double room = column.width - markSide - separatorWidth - kindWidth - DetailCard::headerMinGap -
                        DetailCard::headerSpacing * (items - 1);
    const auto [labelWidth, machineWidth] = sharedHeaderWidths(room, std::ceil(nameMetrics.horizontalAdvance(label)),
                                                               machineNatural);
    // All items share the height of the tallest one. The texts get rectangles of the full row
    // height and are centred in them when drawn, so faces of different sizes line up by their
    // middles.
    double rowHeight = std::max(markSide, nameMetrics.height());
    if (header.kind || header.separator) rowHeight = std::max(rowHeight, sourceMetrics.height());
    if (header.machine)
        rowHeight = std::max(rowHeight, barFonts.metrics(machineRole, DetailCard::machineKerning).height());
    const double y = column.y;
    double x = column.left;
    if (markSide > 0) {
        l.mark = centredIn(x, y, rowHeight, markSide, markSide);
        x += markSide + DetailCard::headerSpacing;
    }
    l.label = {x, y, labelWidth, rowHeight};
    l.labelText = nameMetrics.elidedText(label, Qt::ElideRight, labelWidth + BarFonts::ellipsisTolerance);
    // The trailing items are placed from the right edge inwards, kind first, then separator, then
    // machine. Each one present moves the edge by its width and one gap, so an absent item leaves
    // no hole.
    double right = column.left + column.width;
    if (header.kind) {
        l.kind = {right - kindWidth, y, kindWidth, rowHeight};
        right -= kindWidth + DetailCard::headerSpacing;
    }
    if (header.separator) {
        l.separator = {right - separatorWidth, y, separatorWidth, rowHeight};
        right -= separatorWidth + DetailCard::headerSpacing;
    }
    if (header.machine) {
        l.machine = {right - machineWidth, y, machineWidth, rowHeight};
        l.machineText = barFonts.elided(machineRole, machine, Qt::ElideMiddle, machineWidth,
                                        DetailCard::machineKerning);
    }
    // The gap can be added here because a status row follows every header. The later sections are
    // optional and add the gap in front of themselves instead, so a missing one leaves no double
    // space.
    column.y += rowHeight + DetailCard::spacing;
}

// The status row: the phase's dot and its title in words.
void layOutStatus(DetailCardView::Layout& l, const SessionDetail& detail, const Catalog& cat, const std::string& lang,
                  CardColumn& column) {
    const auto waitKind = detail.activity ? detail.activity->waitKind : std::nullopt;
    const QFontMetricsF titleMetrics(cardFont(DetailCard::titleFont));
    // Upper case follows the locale of the language handed in, not that of the system. The views
    // are passed with their sizes because a string_view need not end in a null character.
    const auto upperCase = [](std::string_view text, std::string_view language) {
        const QLocale locale(QString::fromUtf8(language.data(), static_cast<qsizetype>(language.size())));
        return locale.toUpper(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))).toStdString();
    };
    const QString title = qString(DetailCard::title(detail.phase, waitKind, cat, lang, upperCase));
    // The dot and the title are centred in the same height, whichever of the two is taller.
    const double statusHeight = std::max(DetailCard::dotSide, titleMetrics.height());
    l.dot = centredIn(column.left, column.y, statusHeight, DetailCard::dotSide, DetailCard::dotSide);
    const double titleX = column.left + DetailCard::dotSide + DetailCard::statusSpacing;
    l.title = {titleX, column.y, column.left + column.width - titleX, statusHeight};
    l.titleText = titleMetrics.elidedText(title, Qt::ElideRight, l.title.width());
    l.phaseColour = qColour(DetailCard::phaseColour(detail.phase));
    // Kept beside the colour rather than mixed into it, so that drawStatus() can dim the dot and
    // the title together.
    l.statusOpacity = DetailCard::statusOpacity(detail.dim);
    column.y += statusHeight;
}

// The last reply line shown when more follows: it runs on to its paragraph's end, cut with "…"
// where it is too long, and ends in "…" anyway.
QString lastReplyLine(const QString& text, const QTextLine& line, const QFontMetricsF& metrics, double width) {
    // Starts where the laid-out line starts but ignores where it was wrapped, so the text may run
    // on up to the next separator. Eliding then cuts at the width itself and not at the word break
    // before it, which fills the line better.
    QString rest = text.mid(line.textStart());
    if (const auto end = rest.indexOf(QChar::LineSeparator); end >= 0) rest.truncate(end);
    const QString ellipsis(QChar(0x2026));
    while (rest.endsWith(u' ')) rest.chop(1);
    return metrics.horizontalAdvance(rest + ellipsis) <= width ? rest + ellipsis
                                                               : metrics.elidedText(rest, Qt::ElideRight, width);
}

// The reply's lines: at most four, wrapped at word boundaries (anywhere in a long word).
void layOutReply(DetailCardView::Layout& l, const std::string& reply, CardColumn& column) {
    const QFont& font = cardFont(DetailCard::replyFont);
    const QFontMetricsF metrics(font);
    // This same string is given to the layout and later cut with mid(). The positions a QTextLine
    // reports count in it, so the separators have to be replaced before the layout is made and not
    // on the pieces.
    const QString text = withLineSeparators(qString(reply).left(replyLayoutLimit));
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    std::vector<QTextLine> lines;
    // Asks for one line more than is shown. With a limit of four, a fifth line is never drawn;
    // that it exists is what tells that the reply goes on and the fourth needs its ellipsis.
    while (static_cast<int>(lines.size()) <= DetailCard::replyMaxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(column.width);
        lines.push_back(line);
    }
    layout.endLayout();
    const bool cut = static_cast<int>(lines.size()) > DetailCard::replyMaxLines;
    const std::size_t shown = std::min<std::size_t>(lines.size(), DetailCard::replyMaxLines);
    for (std::size_t i = 0; i < shown; ++i) {
        // A QTextLine is a handle into the layout, so these lines can be read only as long as the
        // layout above lives.
        const QTextLine& line = lines[i];
        QString piece = i + 1 == shown && cut ? lastReplyLine(text, line, metrics, column.width)
                                              : text.mid(line.textStart(), line.textLength());
        // A separator at the end of the piece becomes a space here, which the loop below then
        // takes off with the other trailing spaces. A blank line of the reply ends up as an empty
        // piece and still takes its row.
        piece = onOneLine(piece);
        while (piece.endsWith(u' ')) piece.chop(1);
        l.replyLines.emplace_back(QRectF(column.left, column.y, column.width, metrics.height()), piece);
        // The text layout decides the breaks alone; the rows are spaced by the font's height.
        column.y += metrics.height();
    }
}

// The tool's name, and its subject in a box of its own.
void layOutTool(DetailCardView::Layout& l, const Signal::Activity::Tool& tool, CardColumn& column) {
    const QFontMetricsF nameOfTool(cardFont(DetailCard::labelFont));
    l.toolName = {column.left, column.y, column.width, nameOfTool.height()};
    l.toolNameText = nameOfTool.elidedText(qString(tool.name), Qt::ElideRight, column.width);
    column.y += nameOfTool.height();
    // Without a subject the box stays an empty rectangle, which drawBody() takes as the sign to
    // paint none.
    if (!tool.subject || tool.subject->empty()) return;
    column.y += DetailCard::toolSpacing;
    const QFontMetricsF subject(cardFont(DetailCard::subjectFont));
    const double boxHeight = subject.height() + 2 * DetailCard::subjectPaddingY;
    l.subjectBox = {column.left, column.y, column.width, boxHeight};
    l.subject = l.subjectBox.adjusted(DetailCard::subjectPaddingX, DetailCard::subjectPaddingY,
                                      -DetailCard::subjectPaddingX, -DetailCard::subjectPaddingY);
    // A subject of several lines is joined into one before it is measured, since the box is one
    // line high. Cutting in the middle keeps both ends readable, such as the start of a path and
    // its file name.
    l.subjectText = subject.elidedText(onOneLine(withLineSeparators(qString(*tool.subject))), Qt::ElideMiddle,
                                       l.subject.width());
    column.y += boxHeight;
}

// The body: the reply, or the tool at work.
void layOutBody(DetailCardView::Layout& l, const SessionDetail& detail, CardColumn& column) {
    // The choice is stored in the layout, so drawing follows the same pick as the measuring. When
    // it is neither a reply nor a tool, no gap is added and the footer moves up.
    l.body = CardBody::pick(detail.activity);
    if (const auto* reply = l.body.reply()) {
        column.y += DetailCard::spacing;
        layOutReply(l, reply->text, column);
    } else if (const auto* tool = l.body.tool()) {
        column.y += DetailCard::spacing;
        layOutTool(l, *tool, column);
    }
}

// The footer, as of the current minute.
void layOutFooter(DetailCardView::Layout& l, const SessionDetail& detail, const std::string& home, Date minute,
                  const Catalog& cat, const std::string& lang, CardColumn& column) {
    const auto terminal = DetailCard::terminal(detail, home, cat, lang);
    // The minute comes from the timeline rather than the clock, so the text changes with the ticks
    // that cause a new layout. No footer means no row and no gap, and its rectangle stays empty.
    const auto footer = DetailCard::footer(detail.enteredAt, detail.activity, terminal, detail.dim, minute, cat, lang);
    if (!footer) return;
    column.y += DetailCard::spacing;
    const QFontMetricsF metrics(cardFont(DetailCard::footerFont));
    l.footer = {column.left, column.y, column.width, metrics.height()};
    l.footerText = metrics.elidedText(qString(*footer), Qt::ElideRight, column.width);
    column.y += metrics.height();
}

// The button, 2 points below what comes before.
void layOutButton(DetailCardView::Layout& l, const SessionDetail& detail, const Catalog& cat, const std::string& lang,
                  CardColumn& column) {
    const auto button = DetailCard::button(detail, cat, lang);
    if (!button) return;
    column.y += DetailCard::spacing;
    const double x = column.left, y = column.y, width = column.width;
    // This rectangle, which takes in the padding above the button, is the one buttonFrame()
    // reports. The one below it, without the padding, is what gets painted.
    l.button = QRectF(x, y, width, DetailCard::buttonTopPadding + DetailCard::buttonHeight);
    l.buttonFace = {x, y + DetailCard::buttonTopPadding, width, DetailCard::buttonHeight};
    const QFontMetricsF metrics(cardFont(DetailCard::buttonFont));
    l.buttonText = metrics.elidedText(qString(button->text), Qt::ElideMiddle, width);
    l.buttonEnabled = button->enabled;
    column.y += l.button->height();
}

}  // namespace

const QFont& cardFont(const CardFont& face) {
    // The key holds each field that makeFont() reads; a new one used there must be added here, or
    // two faces would share a font. Map nodes do not move when others are added, so references
    // handed out earlier stay valid. There is no lock: call this from the one thread that lays out
    // and paints.
    static std::map<std::tuple<double, int, bool, bool>, QFont> fonts;
    const auto key = std::make_tuple(face.size, static_cast<int>(face.weight), face.monospaced, face.equalDigits);
    auto found = fonts.find(key);
    if (found == fonts.end()) found = fonts.emplace(key, makeFont(face)).first;
    return found->second;
}

// The timeline and both animations read options_, not the parameter, which has been moved from by
// then. That relies on options_ being declared ahead of them in the class. The fade starts at 1,
// which is the new content at full strength.
DetailCardView::DetailCardView(DetailModelObject& model, Options options, QObject* parent)
    : QObject(parent),
      model_(&model),
      options_(std::move(options)),
      timeline_(options_.now ? options_.now : MinuteTimeline::Clock(MinuteTimeline::systemNow)),
      fade_(1, options_.animator ? *options_.animator : Animator::shared()),
      box_(0, options_.animator ? *options_.animator : Animator::shared(), pointResolution) {
    // Has to be filled in before the first relayout() below, as the footer is worked out from it.
    if (options_.home.empty()) options_.home = QDir::homePath().toStdString();
    connect(&model, &DetailModelObject::changed, this, &DetailCardView::relayout);
    connect(&timeline_, &MinuteTimeline::ticked, this, &DetailCardView::relayout);
    connect(&fade_, &AnimatedBase::changed, this, [this] {
        // The outgoing content is needed no longer once the fade stands still, so its pixels are
        // let go before the last repaint is asked for.
        if (!fade_.isMoving()) previous_ = QImage();
        Q_EMIT changed();
    });
    connect(&box_, &AnimatedBase::changed, this, &DetailCardView::changed);
    relayout();
}

const Catalog& DetailCardView::catalog() const { return options_.catalog ? *options_.catalog : L10n::catalog(); }

const std::string& DetailCardView::language() const {
    return options_.language.empty() ? L10n::language() : options_.language;
}

void DetailCardView::setShown(bool shown) {
    if (shown == shown_) return;
    shown_ = shown;
    // Forgetting what was painted means that a card shown again later appears at once, instead of
    // fading from a session that was on screen before it was hidden.
    if (!shown_) paintedEntity_.reset();
    // The button goes with the card and comes back with it, even in the same place.
    reportButton();
    // Read before the timeline is switched, so that the step below can tell a start from a
    // timeline that was running already.
    const bool running = timeline_.isActive();
    // Without a card the layout's size is empty and no minutes are counted.
    timeline_.setActive(shown_ && layout_.size.isValid() && !layout_.size.isEmpty());
    // Back on screen after minutes away: the footer catches up at once.
    if (timeline_.isActive() && !running) relayout();
}

// Moving the card changes where its button lies but nothing inside the card, so neither a new
// layout nor a repaint is asked for here.
void DetailCardView::setOrigin(QPointF origin) {
    if (origin == origin_) return;
    origin_ = origin;
    reportButton();
}

std::optional<QRectF> DetailCardView::buttonFrame() const {
    if (!layout_.button) return std::nullopt;
    // The layout counts from the card's own top left corner; the origin carries the frame over to
    // the coordinates setOrigin() was given in.
    return layout_.button->translated(origin_);
}

// Runs after every layout, move and change of visibility, and calls out only when the frame
// differs from the last one reported. A hidden card reports no frame, as does one without a
// button.
void DetailCardView::reportButton() {
    const auto frame = shown_ ? buttonFrame() : std::nullopt;
    if (frame == reported_) return;
    // Stored before the call, so that a callback which comes back here, through setOrigin() for
    // instance, compares with the new frame.
    reported_ = frame;
    if (onButtonFrame) onButtonFrame(frame);
}

// The shadow reaches out by up to its radius and is shifted down by its offset, so the bottom side
// needs the sum. The same margin is used on all four sides.
double DetailCardView::shadowMargin() { return DetailCard::shadowRadius + DetailCard::shadowOffsetY; }

QSizeF DetailCardView::drawnSize() const {
    if (layout_.size.isEmpty()) return layout_.size;
    // The width is that of the layout; the height is the animated one and differs from the
    // layout's while the box is on its way.
    return {layout_.size.width(), box_.value()};
}

// Must run before relayout() replaces layout_, because the picture taken here is made from the
// layout still in place. It uses the pixel ratio of the last paint, so that it matches what is on
// screen.
void DetailCardView::beginCrossfade() {
    // The content on screen fades out: the card's as it stands, or the blend of an earlier
    // crossfade that has not finished.
    const double ratio = paintedRatio_;
    previous_ = isCrossfading() ? composedContent(ratio) : contentPicture(ratio);
    {
        // After set(0) the fade is not moving yet. A signal at that point would make the
        // constructor's handler drop the picture just taken, and would ask for a repaint while the
        // old layout is still in place.
        const QSignalBlocker quiet(&fade_);
        fade_.set(0);
        fade_.animate(1, BarMotion::cardContent);
    }
    if (!fade_.isMoving()) previous_ = QImage();  // animations off: the new content at once
}

void DetailCardView::relayout() {
    const std::optional<SessionDetail> none;
    const auto& found = model_ ? model_->detail() : none;
    timeline_.setActive(shown_ && found.has_value());
    // Compares with the session last painted, not the one last laid out. A fade therefore starts
    // only from something that was on screen, and new facts of the same session replace the old
    // ones at once.
    const bool switching = found && paintedEntity_ && *paintedEntity_ != found->entity && hasContent();
    if (switching) beginCrossfade();
    entity_ = found ? std::optional(found->entity) : std::nullopt;
    // The card goes away in the middle of a fade: the fade is ended by hand, and quietly, as the
    // one signal at the end covers it.
    if (!found && isCrossfading()) {
        const QSignalBlocker quiet(&fade_);
        fade_.set(1);
        previous_ = QImage();
    }
    layout_ = found ? laidOut(*found) : Layout();
    // Both pictures hold content and are out of date now. The ground is left alone, since
    // picture() checks its size and ratio itself.
    pictureValid_ = false;
    contentValid_ = false;
    {
        // Another session's card: the box goes from the height it has to the new one, as does a
        // box still on its way. Otherwise the height is there at once.
        const QSignalBlocker quiet(&box_);
        if (found && (switching || box_.isMoving())) {
            box_.animate(layout_.size.height(), BarMotion::length);
        } else {
            box_.set(layout_.size.height());
        }
    }
    // Comes after the new layout is in place and before the signal, so whoever repaints on it
    // already knows the button's new frame.
    reportButton();
    Q_EMIT changed();
}

// The order of the calls is the order of the rows on the card, because each one starts at the y
// the one before it left. It changes nothing in the view; relayout() stores the result.
DetailCardView::Layout DetailCardView::laidOut(const SessionDetail& detail) const {
    Layout l;
    const Catalog& cat = catalog();
    const std::string& lang = language();
    CardColumn column;
    layOutHeader(l, detail, cat, lang, column);
    layOutStatus(l, detail, cat, lang, column);
    layOutBody(l, detail, column);
    layOutFooter(l, detail, options_.home, timeline_.minute(), cat, lang, column);
    layOutButton(l, detail, cat, lang, column);
    column.y += DetailCard::padding;
    // The full height is kept next to the capped one. With a limit of 400, rows adding up to 460
    // give a card 400 high, and drawOver() clips the last 60.
    l.contentHeight = column.y;
    l.size = QSizeF(DetailCard::width, std::min(column.y, DetailCard::maxHeight));
    return l;
}

const QImage& DetailCardView::picture(double ratio) const {
    if (!pictureValid_ || picture_.devicePixelRatio() != ratio) {
        const double m = shadowMargin();
        const QSizeF points = layout_.size + QSizeF(2 * m, 2 * m);
        // A card of 300 by 200 with a margin of 20 takes 340 by 240 points, which at a ratio of 2
        // is 680 by 480 pixels.
        const QSize pixels = (points * ratio).toSize();
        // The shadow and the ground depend on the size alone: a card whose content changes (a
        // post of its session) draws its content and edge again over them.
        if (ground_.size() != pixels || ground_.devicePixelRatio() != ratio) {
            ground_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            ground_.setDevicePixelRatio(ratio);
            ground_.fill(Qt::transparent);
            QPainter drawing(&ground_);
            drawUnder(drawing, QPointF(m, m), layout_.size);
        }
        // A copy with pixels of its own, so that the content painted on it does not end up in the
        // ground kept for the next change.
        picture_ = ground_.copy();
        QPainter drawing(&picture_);
        drawOver(drawing, QPointF(m, m));
        pictureValid_ = true;
    }
    return picture_;
}

namespace {

void drawText(QPainter& p, const QRectF& rect, const CardFont& font, const QColor& colour, const QString& s,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    // The texts arrive already cut to their rectangles, measured with the same cardFont(), so
    // nothing is elided here. The painter's font and pen stay changed afterwards.
    p.setFont(cardFont(font));
    p.setPen(colour);
    p.drawText(rect, static_cast<int>(align | Qt::TextSingleLine), s);
}

// The shadow: rounded layers spreading from inside the card's edge to beyond it.
void drawShadow(QPainter& p, const QRectF& card) {
    QColor layer = qColour(DetailCard::shadow);
    // Chosen so that all eight layers on top of each other give the shadow's opacity. For 0.5 each
    // layer has 1 - 0.5^(1/8), about 0.083, and under all eight 1 - 0.917^8 comes back to 0.5.
    layer.setAlphaF(static_cast<float>(1 - std::pow(1 - DetailCard::shadow.opacity, 1.0 / shadowLayers)));
    const QRectF under = card.translated(0, DetailCard::shadowOffsetY);
    for (int i = 0; i < shadowLayers; ++i) {
        // The spreads run in even steps from 7/8 of the radius outside the edge to 7/8 inside it:
        // for a radius of 16 they are 14, 10, 6, 2, -2, -6, -10 and -14. The corners grow and
        // shrink along with them, and stop at square for the inner layers.
        const double spread = DetailCard::shadowRadius * (1 - (2.0 * i + 1) / shadowLayers);
        p.fillPath(drawing::continuousRoundedRect(under.adjusted(-spread, -spread, spread, spread),
                                                  std::max(DetailCard::cornerRadius + spread, 0.0)),
                   layer);
    }
}

void drawGround(QPainter& p, const QRectF& card) {
    p.fillPath(drawing::continuousRoundedRect(card, DetailCard::cornerRadius), BarPalette::body());
}

// The card's edge, over what lies in it.
void drawEdge(QPainter& p, const QRectF& card) {
    // A stroke lies half on each side of its path. Moving the path in by half the width keeps the
    // whole line inside the card, and taking the same off the corner radius keeps its curve
    // parallel to the ground's.
    const double inset = DetailCard::borderWidth / 2;
    p.setPen(QPen(qColour(DetailCard::border), DetailCard::borderWidth));
    p.setBrush(Qt::NoBrush);
    p.drawPath(
        drawing::continuousRoundedRect(card.adjusted(inset, inset, -inset, -inset), DetailCard::cornerRadius - inset));
}

void drawHeader(QPainter& p, const DetailCardView::Layout& l) {
    if (l.header.mark == DetailCard::Header::Mark::face) {
        paintMascotFaceMark(p, l.mark, MascotFaceMark{Colour::black()});
    } else if (l.header.mark == DetailCard::Header::Mark::glyph && l.header.glyph) {
        QPainterPath glyph = sourceGlyphPath(*l.header.glyph, l.mark);
        // With the odd-even rule, a shape inside another one is left open as a hole instead of
        // being filled over.
        glyph.setFillRule(Qt::OddEvenFill);
        p.fillPath(glyph, BarPalette::textPrimary());
    }
    drawText(p, l.label, DetailCard::nameFont, BarPalette::textPrimary(), l.labelText);
    if (l.header.machine) {
        const BarFonts& fonts = BarFonts::shared();
        const QFontMetricsF& m = fonts.metrics(machineRole, DetailCard::machineKerning);
        p.setPen(qColour(UsageBlock::headerColour));
        // The bar's fonts draw from a baseline, not into a rectangle, so the centring is done
        // here. In a row 20 high with its top at 10, a font 16 high with an ascent of 12 has its
        // baseline at 10 + 2 + 12 = 24.
        const double baseline = l.machine.top() + (l.machine.height() - m.height()) / 2 + m.ascent();
        fonts.draw(p, machineRole, QPointF(l.machine.left(), baseline), l.machineText, DetailCard::machineKerning);
    }
    if (l.header.separator) {
        drawText(p, l.separator, DetailCard::sourceFont, qColour(UsageBlock::headerColour),
                 qString(std::string(DetailCard::machineSeparator)));
    }
    if (l.header.kind) drawText(p, l.kind, DetailCard::sourceFont, BarPalette::textSecondary(), l.kindText);
}

void drawStatus(QPainter& p, const DetailCardView::Layout& l) {
    p.save();
    // Multiplied with the opacity already set, so a card painted faded as a whole stays so. The
    // restore below keeps the dimming from reaching the rows drawn after this one.
    p.setOpacity(p.opacity() * l.statusOpacity);
    p.setPen(Qt::NoPen);
    p.setBrush(l.phaseColour);
    p.drawEllipse(l.dot);
    drawText(p, l.title, DetailCard::titleFont, l.phaseColour, l.titleText);
    p.restore();
}

void drawBody(QPainter& p, const DetailCardView::Layout& l) {
    if (!l.replyLines.empty()) {
        QColor colour = BarPalette::textPrimary();
        // Scales the alpha the colour has instead of replacing it, so a palette colour that is
        // translucent itself stays so.
        colour.setAlphaF(static_cast<float>(colour.alphaF() * DetailCard::replyOpacity));
        for (const auto& [rect, line] : l.replyLines) drawText(p, rect, DetailCard::replyFont, colour, line);
    } else if (l.body.tool()) {
        drawText(p, l.toolName, DetailCard::labelFont, BarPalette::textSecondary(), l.toolNameText);
        if (!l.subjectBox.isEmpty()) {
            p.fillPath(drawing::continuousRoundedRect(l.subjectBox, DetailCard::subjectCornerRadius),
                       qColour(DetailCard::subjectFill));
            drawText(p, l.subject, DetailCard::subjectFont, BarPalette::textPrimary(), l.subjectText);
        }
    }
}

void drawFooterAndButton(QPainter& p, const DetailCardView::Layout& l) {
    if (!l.footer.isEmpty()) drawText(p, l.footer, DetailCard::footerFont, BarPalette::textSecondary(), l.footerText);
    if (!l.button) return;
    p.fillPath(drawing::continuousRoundedRect(l.buttonFace, DetailCard::buttonCornerRadius),
               qColour(l.buttonEnabled ? DetailCard::buttonFill : DetailCard::buttonFillDisabled));
    drawText(p, l.buttonFace, DetailCard::buttonFont,
             l.buttonEnabled ? qColour(DetailCard::buttonText) : BarPalette::textSecondary(), l.buttonText,
             Qt::AlignCenter);
}

// Paints in the card's own coordinates, with its corner at the painter's origin. Callers
// translate, clip and set the antialiasing first. Both the still picture and the fading content
// come from here, so they look the same when one takes over from the other.
void drawContent(QPainter& p, const DetailCardView::Layout& l) {
    drawHeader(p, l);
    drawStatus(p, l);
    drawBody(p, l);
    drawFooterAndButton(p, l);
}

}  // namespace

// Paints straight onto the painter, past the caches and the animations: the card appears at its
// final height and without any blend.
void DetailCardView::draw(QPainter& p, QPointF topLeft) const {
    if (layout_.size.isEmpty()) return;
    drawUnder(p, topLeft, layout_.size);
    drawOver(p, topLeft);
}

// Takes the size as a parameter and reads nothing of the content, which is what allows picture()
// to keep the result for as long as the size stays.
void DetailCardView::drawUnder(QPainter& p, QPointF topLeft, QSizeF size) {
    p.save();
    p.translate(topLeft);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card(QPointF(0, 0), size);
    drawShadow(p, card);
    drawGround(p, card);
    p.restore();
}

void DetailCardView::drawOver(QPainter& p, QPointF topLeft) const {
    const Layout& l = layout_;
    p.save();
    p.translate(topLeft);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF card(QPointF(0, 0), l.size);
    p.save();
    // Cuts off rows that lie below the capped height. The inner save and restore limit the clip to
    // the content, so the edge is drawn without it.
    p.setClipRect(card, Qt::IntersectClip);
    drawContent(p, l);
    p.restore();
    drawEdge(p, card);
    p.restore();
}

// The content alone on a transparent ground, without margin, shadow or edge: during a change those
// are drawn anew for each height, while this picture can be used again in every frame.
const QImage& DetailCardView::contentPicture(double ratio) const {
    if (!contentValid_ || content_.devicePixelRatio() != ratio) {
        content_ = QImage((layout_.size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        content_.setDevicePixelRatio(ratio);
        content_.fill(Qt::transparent);
        QPainter c(&content_);
        c.setRenderHint(QPainter::Antialiasing);
        c.setRenderHint(QPainter::TextAntialiasing);
        c.setClipRect(QRectF(QPointF(0, 0), layout_.size));
        drawContent(c, layout_);
        contentValid_ = true;
    }
    return content_;
}

QImage DetailCardView::composedContent(double ratio) const {
    // Each pixel moves straight from the old content to the new one: what both draw on keeps
    // its strength half-way, and what only one of them draws fades with it. A source drawn at an
    // opacity replaces the pixels it covers by that mix of it and what was there, so both first
    // take the size of the whole.
    const QSize pixels = previous_.size().expandedTo((layout_.size * ratio).toSize());
    auto sized = [&](const QImage& picture) {
        if (picture.size() == pixels && picture.devicePixelRatio() == ratio) return picture;
        QImage out(pixels, QImage::Format_ARGB32_Premultiplied);
        out.setDevicePixelRatio(ratio);
        out.fill(Qt::transparent);
        QPainter c(&out);
        c.setRenderHint(QPainter::SmoothPixmapTransform);
        c.drawImage(QPointF(0, 0), picture);
        return out;
    };
    QImage out = sized(previous_);
    // The picture returned by sized() may be previous_ itself, sharing its pixels. It is given its
    // own before being painted on, because later frames blend from the unchanged old content.
    out.detach();
    QPainter c(&out);
    // At a fade of 0.25, a pixel opaque in both pictures stays at 0.75 + 0.25 = 1, one that only
    // the old content draws is at 0.75, and one that only the new draws is at 0.25. Painting two
    // faded pictures over each other in the usual mode would give the first about 0.81, a visible
    // dip.
    c.setCompositionMode(QPainter::CompositionMode_Source);
    c.setOpacity(fade_.value());
    c.drawImage(QPointF(0, 0), sized(contentPicture(ratio)));
    return out;
}

void DetailCardView::paintChanging(QPainter& p, QPointF topLeft, double ratio) const {
    // One box at this frame's height, with its corners, shadow and edge; the content inside it,
    // cut to it.
    const QRectF box(topLeft, drawnSize());
    p.setRenderHint(QPainter::Antialiasing);
    drawShadow(p, box);
    drawGround(p, box);
    p.save();
    p.setClipPath(drawing::continuousRoundedRect(box, DetailCard::cornerRadius), Qt::IntersectClip);
    // The content is not stretched with the box. It keeps its size and is uncovered or cut off at
    // the bottom as the height moves.
    p.drawImage(topLeft, isCrossfading() ? composedContent(ratio) : contentPicture(ratio));
    p.restore();
    drawEdge(p, box);
}

void DetailCardView::paint(QPainter& p, QPointF topLeft) const {
    if (layout_.size.isEmpty()) return;
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1;
    const double m = shadowMargin();
    // Noted for the next relayout(): the ratio is used to take the outgoing picture, and the
    // entity to decide whether there is one to fade from.
    paintedRatio_ = dpr;
    if (shown_) paintedEntity_ = entity_;
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (isCrossfading() || isResizing()) {
        paintChanging(p, topLeft, dpr);
    } else {
        // The picture includes the shadow's margin on every side, so it starts that much further
        // up and left for the card itself to land on topLeft.
        drawing::drawImage(p, topLeft - QPointF(m, m), picture(dpr));
    }
    p.restore();
}

}  // namespace pirok
