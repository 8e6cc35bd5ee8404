/*
 * Draws plain text or a rich document through a QTextDocument that is made and laid out when
 * needed. Methods that need a layout call prepare, which elides plain text and sets the width, and
 * reach the document through doc, which makes a released one again. shown_, preparedWidth_ and
 * piecedAt_ record what the document holds, so that finished work is not repeated; in the widths
 * -1 means unlimited and -2 means none on record. The mouse handlers build selection_, while
 * `selecting` names the one view whose selection counts.
 */
#include "app/widgets/TextView.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <cmath>
#include <utility>

namespace pirok {

namespace {

// A line separator breaks the line inside a block, where a newline put in through a cursor would
// begin a new block with a format of its own.
QString withLineSeparators(QString text) {
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

// Counts lines without touching the document, using the same wrap mode as a wrapping view, so that
// the answer fits what will be drawn.
int lineCountOf(const QString& text, const QFont& font, double width) {
    QTextLayout layout(withLineSeparators(text), font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

// The offsets at which characters as a reader sees them begin, and the end of the text: "abc"
// gives 0, 1, 2, 3 and an empty text a single 0. Cutting at these does not split a surrogate pair
// or a combined character.
std::vector<int> graphemeStarts(const QString& text) {
    std::vector<int> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype p = 0; p >= 0 && p <= text.size(); p = finder.toNextBoundary()) {
        out.push_back(static_cast<int>(p));
        if (p == text.size()) break;
    }
    if (out.empty() || out.back() != text.size()) out.push_back(static_cast<int>(text.size()));
    return out;
}

const QString ellipsis = QStringLiteral("\u2026");

// The one view whose selection the keyboard copies: the last one pressed.
QPointer<TextView> selecting;

}  // namespace

QString TextView::elided(const QString& text, const QFont& font, double width, int maxLines, Qt::TextElideMode mode) {
    if (maxLines <= 0 || mode == Qt::ElideNone) return text;
    if (maxLines == 1) {
        QString line = text;
        // elidedText works on one line, so line breaks become spaces first.
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return QFontMetricsF(font).elidedText(line, mode, width);
    }
    if (lineCountOf(text, font, width) <= maxLines) return text;
    const std::vector<int> starts = graphemeStarts(text);
    const int count = static_cast<int>(starts.size()) - 1;  // characters
    auto candidate = [&](int kept) {
        if (mode == Qt::ElideMiddle) {
            // The head gets the odd character: of five kept, three stand before the ellipsis and
            // two after it.
            const int head = (kept + 1) / 2, tail = kept / 2;
            return text.left(starts[head]) + ellipsis + text.mid(starts[count - tail]);
        }
        if (mode == Qt::ElideLeft) return ellipsis + text.mid(starts[count - kept]);
        // Spaces at the cut are dropped so that the ellipsis follows the last word directly.
        QString head = text.left(starts[kept]);
        while (!head.isEmpty() && head.back().isSpace()) head.chop(1);
        return head + ellipsis;
    };
    int low = 0, high = count - 1;  // the most characters kept that still fit
    while (low < high) {
        // Rounded up, or low = middle could stand still: with low 4 and high 5 it tries 5, not 4
        // again. The search counts on a longer candidate never needing fewer lines.
        const int middle = (low + high + 1) / 2;
        if (lineCountOf(candidate(middle), font, width) <= maxLines) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return candidate(low);
}

// Puts wordBreak between the characters of pieces longer than longWord that offer no place to
// break, so that they can wrap. Were longWord 3, "abcde" would get one in each of its four gaps,
// while "abc" would stay as it is.
QString TextView::breakable(QString text) {
    qsizetype run = 0;
    // Counts the characters since the last space, a quick test that spares most texts the boundary
    // search. A long run may still hold places to break, so the pieces are measured again below.
    const auto longRun = [&](QChar c) { return (run = c.isSpace() ? 0 : run + 1) > longWord; };
    if (std::none_of(text.cbegin(), text.cend(), longRun)) return text;
    QString out;
    out.reserve(text.size() * 2);
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    qsizetype from = 0;
    // At the end toNextBoundary gives -1, which is not greater than `from` and ends the loop; the
    // loop over characters ends the same way.
    for (qsizetype to = breaks.toNextBoundary(); to > from; from = to, to = breaks.toNextBoundary()) {
        const QStringView piece = QStringView(text).mid(from, to - from);
        if (piece.size() <= longWord) {
            out += piece;
            continue;
        }
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, piece.data(), piece.size());
        qsizetype at = 0;
        for (qsizetype next = characters.toNextBoundary(); next > at; at = next, next = characters.toNextBoundary()) {
            out += piece.mid(at, next - at);
            // None after the last character, since the piece ends at a line boundary or at the end
            // of the text.
            if (next < piece.size()) out += QChar(wordBreak);
        }
    }
    return out;
}

// For text that grows at its end: gives what breakable would add for `more` without going through
// the whole again. This holds only inside a long run of ASCII letters and digits; otherwise the
// answer is nullopt.
std::optional<QString> TextView::breakableAfter(std::string_view before, std::string_view more) {
    // Between two of these there is no place to break, and each is a character of its own.
    const auto word = [](char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); };
    // One more than longWord, so that the end of `before` is already a piece long enough to carry
    // breaks.
    const auto stretch = static_cast<std::size_t>(longWord) + 1;
    if (before.size() < stretch ||
        !std::all_of(before.end() - static_cast<std::ptrdiff_t>(stretch), before.end(), word) ||
        !std::all_of(more.begin(), more.end(), word)) {
        return std::nullopt;
    }
    // Starts as break characters only, and the loop overwrites the odd places: "bc" becomes break,
    // b, break, c.
    QString out(static_cast<qsizetype>(2 * more.size()), QChar(wordBreak));
    for (std::size_t i = 0; i < more.size(); ++i) out[static_cast<qsizetype>(2 * i + 1)] = QLatin1Char(more[i]);
    return out;
}

TextView::TextView(QWidget* parent) : ChatBox(parent), document_(std::make_unique<QTextDocument>()) {
    setMouseTracking(true);
    applyStyle();
}

TextView::TextView(const QString& text, const Style& style, QWidget* parent) : TextView(parent) {
    setText(text, style);
}

TextView::TextView(std::unique_ptr<QTextDocument> document, const Style& style, QWidget* parent) : ChatBox(parent) {
    setMouseTracking(true);
    setDocument(std::move(document), style);
}

TextView::TextView(std::function<std::unique_ptr<QTextDocument>()> maker, const Style& style, QWidget* parent)
    : ChatBox(parent) {
    setMouseTracking(true);
    setDocumentMaker(std::move(maker), style);
}

TextView::~TextView() = default;

void TextView::applyStyle() {
    applyDocumentStyle();
    applyViewStyle();
}

void TextView::applyViewStyle() {
    // A click selects but takes no keyboard: the keys stay with the field that has them.
    setFocusPolicy(Qt::NoFocus);
    setCursor(style_.selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
    // Its positions belong to the former content, so the selection does not survive a change of
    // text or style.
    selection_ = QTextCursor();
    preparedWidth_ = -2;
}

void TextView::applyDocumentStyle() const {
    // A document made elsewhere often has these already; setting them again is not free.
    document_->setDocumentMargin(0);
    if (document_->defaultFont() != style_.font) document_->setDefaultFont(style_.font);
    const QTextOption::WrapMode wrap = style_.wraps ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap;
    if (document_->defaultTextOption().wrapMode() != wrap) {
        QTextOption option = document_->defaultTextOption();
        option.setWrapMode(wrap);
        document_->setDefaultTextOption(option);
    }
    if (document_->isUndoRedoEnabled()) document_->setUndoRedoEnabled(false);
}

// Makes the document again if it was released, from maker_ or, for plain text, from shown_.
// document_ is set before the style, the filling and remade_ run, so a call back into doc from any
// of them returns at once.
QTextDocument* TextView::doc() const {
    if (document_) return document_.get();
    if (!plain_ && maker_) document_ = maker_();
    // Reached for plain text and also when the maker returns null, so the steps below can count on
    // a document.
    if (!document_) {
        document_ = std::make_unique<QTextDocument>();
        blank_ = true;
    }
    applyDocumentStyle();
    preparedWidth_ = -2;
    if (plain_) {
        fillPlain(shown_);
    } else {
        blank_ = false;
        mergeLineSpacing();
    }
    if (remade_) remade_();
    return document_.get();
}

void TextView::setDocumentMaker(DocumentMaker maker, const Style& style) {
    plain_ = false;
    piecedAt_ = -2;
    style_ = style;
    // A limit on lines works by eliding text_, which only plain text has as its source.
    style_.maxLines = 0;
    maker_ = std::move(maker);
    document_.reset();
    // Only the view's part of the style: there is no document yet, and doc applies the rest when
    // it makes one.
    applyViewStyle();
    // Null rather than merely empty, which fullText takes as not worked out yet.
    text_ = QString();
    shown_ = QString();
    contentChanged();
}

// Lets the document go to free its memory and returns false if it must stay. One handed in through
// setDocument could not be made again, and a selection or a drag holds places in it.
bool TextView::releaseDocument() {
    if (!document_) return true;
    if (!plain_ && !maker_) return false;
    if (selection_.hasSelection() || dragging_) return false;
    selection_ = QTextCursor();
    document_.reset();
    preparedWidth_ = -2;
    // joinPieces uses document_ without making one, so no pieces may stay on record once it is
    // gone.
    piecedAt_ = -2;
    return true;
}

// To be called after the document was changed from outside: the cached text of a rich document is
// dropped, and fullText reads it again when asked.
void TextView::documentEdited() {
    if (!plain_) text_ = QString();
    contentChanged();
}

QTextDocument* TextView::laidOut(int width) const {
    prepare(width);
    // Asking for the size makes Qt finish the layout; the value itself is not needed.
    doc()->size();
    return doc();
}

void TextView::fillPlain(const QString& shown) const {
    // A document just made has nothing to clear, which blank_ records.
    if (!blank_) document_->clear();
    blank_ = false;
    QTextCursor cursor(document_.get());
    cursor.beginEditBlock();
    QTextBlockFormat block;
    if (style_.lineSpacing > 0) block.setLineHeight(style_.lineSpacing, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(block);
    QTextCharFormat format;
    format.setFont(style_.font);
    format.setForeground(style_.colour);
    cursor.insertText(withLineSeparators(shown), format);
    cursor.endEditBlock();
    // New content has to get its width again. prepare calls this before it compares widths, so the
    // same call sets it.
    preparedWidth_ = -2;
}

void TextView::setText(const QString& text, const Style& style) {
    plain_ = true;
    piecedAt_ = -2;
    maker_ = nullptr;
    // applyStyle and fillPlain use document_ directly, so it has to exist before them.
    if (!document_) {
        document_ = std::make_unique<QTextDocument>();
        blank_ = true;
    }
    style_ = style;
    text_ = text;
    // One line without wrapping has no room for breaks, so they become spaces; fullText then
    // returns the text in this form.
    if (!style_.wraps && style_.maxLines == 1) text_.replace(QLatin1Char('\n'), QLatin1Char(' '));
    shown_ = text_;
    applyStyle();
    fillPlain(shown_);
    contentChanged();
}

void TextView::setDocument(std::unique_ptr<QTextDocument> document, const Style& style) {
    plain_ = false;
    piecedAt_ = -2;
    style_ = style;
    style_.maxLines = 0;
    maker_ = nullptr;
    document_ = std::move(document);
    // Noted before the fallback below, after which a null argument could no longer be told from a
    // real document.
    blank_ = !document_;
    if (!document_) document_ = std::make_unique<QTextDocument>();
    applyStyle();
    mergeLineSpacing();
    text_ = QString();
    shown_ = QString();
    contentChanged();
}

void TextView::mergeLineSpacing() const {
    if (style_.lineSpacing <= 0) return;
    QTextBlockFormat block;
    block.setLineHeight(style_.lineSpacing, QTextBlockFormat::LineDistanceHeight);
    QTextCursor edit(document_.get());
    edit.beginEditBlock();
    // Merging changes only the line height, so each block keeps its margins, alignment and other
    // formats.
    for (QTextBlock b = document_->begin(); b.isValid(); b = b.next()) QTextCursor(b).mergeBlockFormat(block);
    edit.endEditBlock();
}

// Brings the shown text and the text width up to date for `width`. Eliding comes first, because
// filling the document puts preparedWidth_ back to -2.
void TextView::prepare(int width) const {
    if (plain_ && style_.maxLines > 0) {
        const QString shown = elided(text_, style_.font, width, style_.maxLines, style_.elide);
        if (shown != shown_) {
            shown_ = shown;
            if (document_) fillPlain(shown_);  // else it is made with it
        }
    }
    const int target = style_.wraps ? width : -1;
    if (preparedWidth_ != target) {
        // Pieces were cut where a line began at the old width. At another width that place may
        // fall within a line and leave it short, so the blocks are joined before the new layout.
        if (piecedAt_ != -2 && piecedAt_ != target) joinPieces();
        doc()->setTextWidth(target);
        preparedWidth_ = target;
    }
}

int TextView::measure(int width) const {
    prepare(width);
    return static_cast<int>(std::ceil(doc()->size().height()));
}

int TextView::idealWidth() const {
    // The ideal width is that of the whole text, so an elided form is undone here; the next
    // prepare elides again if it must.
    if (plain_ && shown_ != text_) {
        shown_ = text_;
        if (document_) fillPlain(shown_);
    }
    // Laid out without a width, which is also how a text that keeps its lines is shown: it is not
    // laid out again for that.
    if (preparedWidth_ != -1) {
        if (piecedAt_ != -2) joinPieces();
        doc()->setTextWidth(-1);
        preparedWidth_ = -1;
    }
    return static_cast<int>(std::ceil(doc()->size().width()));
}

// A document let go is laid out again only once it is needed.
void TextView::arrange() {
    if (document_) prepare(width());
}

const QString& TextView::fullText() const {
    // Worked out once and kept until an edit or a new document makes text_ null again.
    if (!plain_ && text_.isNull()) {
        text_ = withoutPieceBreaks(doc()->toPlainText(), 0, doc()->characterCount() - 1).remove(QChar(wordBreak));
    }
    return text_;
}

// Removes the breaks that splitLast put in, where `text` is what stands between `from` and `to`. A
// piece starting at 13 with `from` 10 has its break at index 2.
QString TextView::withoutPieceBreaks(QString text, int from, int to) const {
    if (piecedAt_ == -2) return text;
    // From the end, so that the places before stay where they are.
    for (QTextBlock b = document_->findBlock(to); b.isValid() && b.position() > from; b = b.previous()) {
        if (b.blockFormat().boolProperty(goesOn)) text.remove(b.position() - 1 - from, 1);
    }
    return text;
}

// Once the last block is longer than `length`, cuts it before its last line, so that text added at
// the end lays out a short block again rather than the whole. The goesOn mark lets
// withoutPieceBreaks and joinPieces undo the cut.
void TextView::splitLast(int length) {
    if (!document_ || plain_ || !style_.wraps || preparedWidth_ < 0) return;
    const QTextBlock last = document_->lastBlock();
    if (last.length() <= length) return;
    document_->size();  // lays out what changed
    const QTextLayout* layout = last.layout();
    if (!layout || layout->lineCount() < 2) return;
    QTextBlockFormat format = last.blockFormat();
    // The new block carries on the same paragraph, so a top margin would show as a gap in it.
    format.setTopMargin(0);
    format.setProperty(goesOn, true);
    QTextCursor cursor(document_.get());
    // textStart counts from the block's start: a block at 100 whose last line begins at 45 is cut
    // at 145.
    cursor.setPosition(last.position() + layout->lineAt(layout->lineCount() - 1).textStart());
    cursor.insertBlock(format, last.charFormat());
    piecedAt_ = preparedWidth_;
}

void TextView::joinPieces() const {
    piecedAt_ = -2;
    std::vector<int> joins;
    for (QTextBlock b = document_->begin(); b.isValid(); b = b.next()) {
        if (b.blockFormat().boolProperty(goesOn)) joins.push_back(b.position());
    }
    QTextCursor cursor(document_.get());
    cursor.beginEditBlock();
    // Back to front, as each deletion moves the later places by one and leaves the earlier ones as
    // collected.
    for (auto it = joins.rbegin(); it != joins.rend(); ++it) {
        // The block before keeps its own formats.
        const QTextBlock before = document_->findBlock(*it - 1);
        const QTextBlockFormat format = before.blockFormat();
        const QTextCharFormat chars = before.charFormat();
        cursor.setPosition(*it - 1);
        cursor.deleteChar();
        cursor.setBlockFormat(format);
        cursor.setBlockCharFormat(chars);
    }
    cursor.endEditBlock();
}

QString TextView::shownText() const {
    prepare(width());
    return plain_ ? shown_ : doc()->toPlainText();
}

QString TextView::selectedText() const {
    // A span can hold a selection across several views, so its text goes first while this view is
    // the selecting one; without such text the view's own selection counts.
    if (span_ && selecting == this) {
        if (std::optional<QString> across = span_->selectedText()) return *across;
    }
    return textBetween(selection_.selectionStart(), selection_.selectionEnd());
}

QString TextView::textBetween(int from, int to) const {
    if (from >= to) return QString();
    QTextCursor range(doc());
    range.setPosition(from);
    range.setPosition(to, QTextCursor::KeepAnchor);
    // Done before wordBreak is removed, which would shift the places at which the piece breaks are
    // looked up.
    QString s = withoutPieceBreaks(range.selectedText(), from, to);
    s.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    s.replace(QChar::LineSeparator, QLatin1Char('\n'));
    if (!plain_) s.remove(QChar(wordBreak));
    return s;
}

// characterCount includes the last block's separator, so the last place for a cursor is one less:
// "abc" counts 4 and ends at 3.
int TextView::endPosition() const { return doc()->characterCount() - 1; }

// Equal places clear the selection. Others are clamped to the document: with the end at 10,
// select(4, 50) selects from 4 to 10.
void TextView::select(int anchor, int position) {
    if (anchor == position) {
        if (!selection_.hasSelection()) return;
        selection_.clearSelection();
    } else {
        // A cursor that was never set, or that belongs to a document since replaced, cannot be
        // used here.
        if (selection_.isNull() || selection_.document() != doc()) selection_ = QTextCursor(doc());
        selection_.setPosition(std::clamp(anchor, 0, endPosition()));
        selection_.setPosition(std::clamp(position, 0, endPosition()), QTextCursor::KeepAnchor);
    }
    update();
}

int TextView::lineCount() const {
    prepare(width());
    doc()->size();  // lays the document out
    int lines = 0;
    for (QTextBlock b = doc()->begin(); b.isValid(); b = b.next()) lines += b.layout() ? b.layout()->lineCount() : 0;
    return lines;
}

// Adds the block's top, the line's top and its ascent: 2, 0 and 11.6 give 14. Without a first line
// the whole height stands in.
int TextView::firstBaseline(int width) const {
    prepare(width);
    doc()->size();
    const QTextBlock first = doc()->begin();
    if (!first.isValid() || !first.layout() || first.layout()->lineCount() == 0) return measure(width);
    const QTextLine line = first.layout()->lineAt(0);
    return static_cast<int>(std::lround(first.layout()->position().y() + line.y() + line.ascent()));
}

void TextView::paintEvent(QPaintEvent* event) {
    // The document may have been released since the last arrange, so it is made and laid out here
    // if need be.
    prepare(width());
    QPainter painter(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, style_.colour);
    context.clip = QRectF(event->rect());
    if (selection_.hasSelection()) {
        QAbstractTextDocumentLayout::Selection selected;
        selected.cursor = selection_;
        QColor highlight(125, 176, 245);
        highlight.setAlphaF(0.35f);
        // Only a background is set, so selected text keeps its own colours.
        selected.format.setBackground(highlight);
        context.selections.push_back(selected);
    }
    painter.setClipRect(event->rect());
    doc()->documentLayout()->draw(&painter, context);
}

QString TextView::anchorAt(const QPointF& point) const {
    prepare(width());
    return doc()->documentLayout()->anchorAt(point);
}

int TextView::positionAt(const QPointF& point) const {
    prepare(width());
    // A fuzzy hit takes the nearest place for a point beside the text; a negative answer counts as
    // the start.
    const int position = doc()->documentLayout()->hitTest(point, Qt::FuzzyHit);
    return position < 0 ? 0 : position;
}

void TextView::selectAll() {
    // First, so that this view is the selecting one when offerSelection asks for the selected
    // text.
    takeSelection();
    selection_ = QTextCursor(doc());
    selection_.select(QTextCursor::Document);
    update();
    offerSelection();
}

void TextView::offerSelection() const {
    // As every text view of the X desktop does: what is selected is what a middle click pastes.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || !clipboard->supportsSelection()) return;
    const QString text = selectedText();
    if (!text.isEmpty()) clipboard->setText(text, QClipboard::Selection);
}

// The view last pressed, if it or its span has something selected. The guarded pointer turns null
// when that view is destroyed.
TextView* TextView::selected() {
    if (!selecting) return nullptr;
    const bool across = selecting->span_ && selecting->span_->selectedText();
    return across || selecting->selection_.hasSelection() ? selecting.data() : nullptr;
}

void TextView::takeSelection() {
    // Before the early return, because a new press in the same view also starts its span afresh.
    if (span_) span_->begin(this);
    if (selecting == this) return;
    if (TextView* before = selecting.data()) {
        // A span shared by both views has just begun again from this one and must not be cleared.
        if (before->span_ && before->span_ != span_) before->span_->clear();
        before->selection_.clearSelection();
        before->update();
    }
    selecting = this;
}

void TextView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Kept until the release, which compares it with the link found there.
    pressedAnchor_ = anchorAt(event->position());
    if (style_.selectable) {
        takeSelection();
        selection_ = QTextCursor(doc());
        selection_.setPosition(positionAt(event->position()));
        dragging_ = true;
        update();
    }
    event->accept();
}

void TextView::mouseMoveEvent(QMouseEvent* event) {
    const bool overLink = !anchorAt(event->position()).isEmpty();
    setCursor(overLink ? Qt::PointingHandCursor : style_.selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        // In a span the drag is handed on, and this view does not move its own cursor.
        if (span_) {
            span_->dragTo(this, event->position());
            return;
        }
        selection_.setPosition(positionAt(event->position()), QTextCursor::KeepAnchor);
        update();
    }
}

void TextView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    if (std::exchange(dragging_, false)) offerSelection();
    const QString anchor = anchorAt(event->position());
    // A link is followed only if press and release met the same one and nothing was selected
    // between them, so dragging over a link does not open it.
    if (!pressedAnchor_.isEmpty() && anchor == pressedAnchor_ && !selection_.hasSelection() && linkHandler_) {
        linkHandler_(anchor);
    }
    pressedAnchor_.clear();
    event->accept();
}

void TextView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!style_.selectable || event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    takeSelection();
    selection_ = QTextCursor(doc());
    selection_.setPosition(positionAt(event->position()));
    selection_.select(QTextCursor::WordUnderCursor);
    update();
    // The release that follows offers nothing, as a double click does not set dragging_, so the
    // word is offered here.
    offerSelection();
}

void TextView::keyPressEvent(QKeyEvent* event) {
    // Without a selection of its own the view passes the copy keys on to the base class.
    if (event->matches(QKeySequence::Copy) && selection_.hasSelection()) {
        QGuiApplication::clipboard()->setText(selectedText());
        return;
    }
    if (event->matches(QKeySequence::SelectAll) && style_.selectable) {
        selectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TextView::focusOutEvent(QFocusEvent* event) {
    // A context menu takes the focus while it is open, and the selection has to last for what is
    // chosen there.
    if (event->reason() != Qt::PopupFocusReason && selection_.hasSelection()) {
        if (span_ && selecting == this) span_->clear();
        selection_.clearSelection();
        update();
    }
    QWidget::focusOutEvent(event);
}

}  // namespace pirok
