/*
 * Turns Markdown text into a tree of widgets that measure, place and paint themselves. ReplyView
 * parses the text, blockView() makes a widget for each block, and lists and quotes hold further
 * MarkdownBlocksViews, so depth and muting travel down the recursion. The size methods and
 * arrange() have to use the same sums, or children get a different room from the one measured.
 * Code and tables keep their ideal width inside a HorizontalScroll. The blocks of a reply share
 * one ReplyActions object, which is read when a link or button is pressed.
 */
#include "app/ui/ReplyView.h"

#include "app/EventLoopScheduler.h"
#include "app/L10n.h"
#include "app/ui/ChatGlyphs.h"
#include "app/ui/ChatStyle.h"
#include "app/ui/MarkdownInline.h"
#include "app/ui/TextView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPaintEvent>
#include <QPointer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace pirok {

namespace {

// Counts over all replies and is never reset. A plain integer will do, since widgets live on the
// GUI thread alone.
std::uint64_t parses = 0;

QColor paint(ChatColour c, double opacity = 1) { return chatStyle::colour(c, opacity); }

// Hands a clicked link's target on; whether it opens is the receiver's.
std::function<void(const QString&)> linkHandler(const SharedReplyActions& actions) {
    // Captures the shared pointer, not the callback, so openLink is looked up at the click and a
    // later setActions() counts. Tolerant parsing lets through a target with small errors, such as
    // a bare space, which it encodes.
    return [actions](const QString& href) {
        if (actions && actions->openLink) actions->openLink(QUrl(href, QUrl::TolerantMode));
    };
}

// The view is made without a parent; the caller has to give it one, as TableGrid does with
// setParent().
TextView* inlineText(const std::string& text, const QFont& font, const QColor& colour, double lineSpacing, bool wraps,
                     const SharedReplyActions& actions) {
    auto* view = new TextView();
    TextView::Style style{font, colour, lineSpacing, wraps, 0, Qt::ElideRight, true};
    view->setDocument(markdownInline::document(text, markdownInline::Style::reply(font, colour)), style);
    view->setLinkHandler(linkHandler(actions));
    return view;
}

// Each kind of block needs an overload here, as std::visit does not compile with one absent. A
// list passes muting on, a quote sets it for its own content, and code and tables are not dimmed.
// The reference to the actions only has to last for this call.
QWidget* blockView(const MarkdownBlock& block, int depth, bool muted, const SharedReplyActions& actions) {
    struct Visitor {
        int depth;
        bool muted;
        const SharedReplyActions& actions;
        QWidget* operator()(const MarkdownBlock::Paragraph& p) const {
            return inlineText(p.text, chatStyle::font(12.5), paint(muted ? ChatPalette::placeholder : ChatPalette::reply),
                              2, true, actions);
        }
        QWidget* operator()(const MarkdownBlock::Heading& h) const {
            return inlineText(h.text, replyType::heading(h.level),
                              paint(muted ? ChatPalette::placeholder : ChatPalette::text), 0, true, actions);
        }
        QWidget* operator()(const MarkdownBlock::List& l) const { return new ListBlockView(l, depth, muted, actions); }
        QWidget* operator()(const MarkdownBlock::Code& c) const { return new CodeBlockView(c.language, c.text, actions); }
        QWidget* operator()(const MarkdownBlock::Quote& q) const { return new QuoteBlockView(q.blocks, depth, actions); }
        QWidget* operator()(const MarkdownBlock::Table& t) const { return new TableBlockView(t, actions); }
        QWidget* operator()(const MarkdownBlock::Rule&) const { return new RuleView(); }
    };
    return std::visit(Visitor{depth, muted, actions}, block.value);
}

}  // namespace

// From level 3 on the size is that of a paragraph, and only the weight sets the heading apart.
QFont replyType::heading(int level) {
    const double size = level == 1 ? 15 : level == 2 ? 13.5 : 12.5;
    return chatStyle::font(size, QFont::DemiBold);
}

// ---- ReplyView ----

ReplyView::ReplyView(std::string text, ReplyActions actions, QWidget* parent)
    : ChatBox(parent), actions_(std::make_shared<ReplyActions>(std::move(actions))) {
    text_ = std::move(text);
    rebuild();
}

std::uint64_t ReplyView::parseCount() { return parses; }

void ReplyView::setText(std::string text) {
    // Equal text is skipped only once a tree exists, since an empty reply needs its content view
    // too.
    if (text == text_ && content_) return;
    text_ = std::move(text);
    rebuild();
}

// Writes into the object the blocks already share. Putting a new pointer in actions_ would leave
// them with the old callbacks until the next rebuild.
void ReplyView::setActions(ReplyActions actions) { *actions_ = std::move(actions); }

void ReplyView::rebuild() {
    ++parses;
    blocks_ = MarkdownBlock::parse(text_);
    // The old tree goes at once, so rebuild() must not be reached from a handler of a widget
    // inside it. On the first run content_ is null and the delete does nothing.
    delete content_;
    content_ = new MarkdownBlocksView(blocks_, 0, false, 8, actions_, this);
    showPlaced(content_);
    contentChanged();
}

int ReplyView::measure(int width) const { return heightOf(content_, width); }
int ReplyView::idealWidth() const { return content_->sizeHint().width(); }
void ReplyView::arrange() { content_->setGeometry(0, 0, width(), heightOf(content_, width())); }

// ---- MarkdownBlocksView ----

MarkdownBlocksView::MarkdownBlocksView(const std::vector<MarkdownBlock>& blocks, int depth, bool muted, int spacing,
                                       SharedReplyActions actions, QWidget* parent)
    : VStack(spacing, parent) {
    for (const MarkdownBlock& block : blocks) {
        const bool heading = std::holds_alternative<MarkdownBlock::Heading>(block.value);
        add(blockView(block, depth, muted, actions), heading ? 4 : 0);
    }
}

// Passes on the first block's baseline, by which a list lines up its marker with the item's text.
int MarkdownBlocksView::firstBaseline(int width) const {
    if (count() == 0) return 0;
    return baselineOf(at(0), width);
}

// ---- HorizontalScroll ----

HorizontalScroll::HorizontalScroll(QWidget* content, QMargins margins, QWidget* parent)
    : ChatBox(parent), content_(content), margins_(margins) {
    content_->setParent(this);
    showPlaced(content_);
}

// The offered width is ignored: the content is measured at its ideal width, so a narrow view makes
// it scroll and not grow taller.
int HorizontalScroll::measure(int) const {
    const int w = content_->sizeHint().width();
    return heightOf(content_, w) + margins_.top() + margins_.bottom();
}

int HorizontalScroll::idealWidth() const {
    return content_->sizeHint().width() + margins_.left() + margins_.right();
}

int HorizontalScroll::firstBaseline(int width) const {
    // The width has no influence on the result; the zero product merely uses the parameter.
    return margins_.top() + baselineOf(content_, content_->sizeHint().width()) + 0 * width;
}

// An ideal width of 500 in a view 320 wide leaves 180 to scroll; content that fits leaves 0.
int HorizontalScroll::maxOffset() const { return std::max(idealWidth() - width(), 0); }

void HorizontalScroll::scrollTo(int offset) {
    const int clamped = std::clamp(offset, 0, maxOffset());
    if (clamped == offset_) return;
    offset_ = clamped;
    arrange();
}

void HorizontalScroll::arrange() {
    // A view that grew may allow less than before: with an ideal width of 500, going from 320 to
    // 400 wide cuts an offset of 180 to 100.
    offset_ = std::clamp(offset_, 0, maxOffset());
    const int w = content_->sizeHint().width();
    content_->setGeometry(margins_.left() - offset_, margins_.top(), w, heightOf(content_, w));
}

void HorizontalScroll::wheelEvent(QWheelEvent* event) {
    QPoint delta = event->pixelDelta();
    // Ordinary mouse wheels report no pixels, only eighths of a degree: a usual notch of 120
    // becomes 30 pixels.
    if (delta.isNull()) delta = event->angleDelta() / 4;
    int dx = delta.x();
    // Shift turns an up and down wheel into sideways scrolling, but a real sideways movement comes
    // first.
    if (dx == 0 && (event->modifiers() & Qt::ShiftModifier)) dx = delta.y();
    if (dx == 0 || maxOffset() == 0) {
        event->ignore();  // up and down belong to the transcript
        return;
    }
    // A positive delta moves the content to the right and so lowers the offset: 50 with a delta of
    // 30 becomes 20. The event is accepted even when the end is reached, so the rest of the
    // movement does not pass to the parent.
    scrollTo(offset_ - dx);
    event->accept();
}

// ---- ListBlockView ----

const QString ListBlockView::bullets[3] = {QStringLiteral("\u2022"), QStringLiteral("\u25E6"),
                                           QStringLiteral("\u25AA\uFE0E")};

namespace {
const int markerSpacing = 6;
const int rowSpacing = 4;
QFont markerFont() { return chatStyle::font(12.5); }
}  // namespace

ListBlockView::ListBlockView(const MarkdownBlock::List& list, int depth, bool muted, SharedReplyActions actions,
                             QWidget* parent)
    : ChatBox(parent), ordered_(list.ordered) {
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        // Numbers count on from the list's start: a start of 3 gives "3.", "4." and so on. Bullets
        // repeat after three levels, so depth 4 uses bullets[1]. The start is widened before the
        // sum so that the addition is done in 64 bits.
        markers_.push_back(list.ordered ? QString::number(static_cast<long long>(list.start) + static_cast<long long>(i)) +
                                              QLatin1Char('.')
                                        : bullets[depth % 3]);
        auto* item = new MarkdownBlocksView(list.items[i], depth + 1, muted, 4, actions, this);
        showPlaced(item);
        items_.push_back(item);
    }
}

// Short markers share a least width, 16 for numbers and 9 for bullets, so their items start at the
// same x. A wider one, say 22.3, takes 23 and moves only its own item.
int ListBlockView::markerWidth(std::size_t i) const {
    const double text = QFontMetricsF(markerFont()).horizontalAdvance(markers_[i]);
    return std::max(ordered_ ? 16 : 9, static_cast<int>(std::ceil(text)));
}

// The one place where rows are laid out: measuring, the baseline, placing and painting all call
// it, which keeps markers and items together. At width 300 a marker of 16 and the spacing of 6
// leave 278 for the item.
std::vector<ListBlockView::Row> ListBlockView::rows(int width) const {
    const QFontMetricsF metrics(markerFont());
    const int markerAscent = static_cast<int>(std::lround(metrics.ascent()));
    const int markerHeight = static_cast<int>(std::ceil(metrics.height()));
    std::vector<Row> out;
    int y = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i > 0) y += rowSpacing;
        const int mw = markerWidth(i);
        const int itemWidth = std::max(width - mw - markerSpacing, 0);
        const int itemHeight = heightOf(items_[i], itemWidth);
        // The marker sits on the baseline of the item's first text.
        const int itemBaseline = items_[i]->count() > 0 ? baselineOf(items_[i], itemWidth) : markerAscent;
        // Whichever baseline is higher up moves down to the other. With a marker ascent of 12, an
        // item baseline of 9 lowers the item by 3 and leaves the marker at the row's top; a
        // baseline of 15 leaves the item and lowers the marker by 3.
        const int top = std::max(markerAscent - itemBaseline, 0);
        Row row{y, mw, y + top + itemBaseline - markerAscent, y + top, itemHeight, 0};
        // The row must hold the lower of the two ends: a marker 16 high and lowered by 3 needs 19,
        // even if the item is only 17 high.
        row.height = std::max(top + itemHeight, row.markerTop - y + markerHeight);
        out.push_back(row);
        y += row.height;
    }
    return out;
}

int ListBlockView::measure(int width) const {
    const std::vector<Row> r = rows(width);
    return r.empty() ? 0 : r.back().rowTop + r.back().height;
}

int ListBlockView::firstBaseline(int width) const {
    const std::vector<Row> r = rows(width);
    if (r.empty()) return 0;
    // The first marker's baseline, which is also its item's, so a nested list lines up with the
    // marker outside it.
    return r.front().markerTop + static_cast<int>(std::lround(QFontMetricsF(markerFont()).ascent()));
}

int ListBlockView::idealWidth() const {
    int width = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        width = std::max(width, markerWidth(i) + markerSpacing + items_[i]->sizeHint().width());
    }
    return width;
}

void ListBlockView::arrange() {
    const std::vector<Row> r = rows(width());
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const int x = r[i].markerWidth + markerSpacing;
        items_[i]->setGeometry(x, r[i].itemTop, std::max(width() - x, 0), r[i].itemHeight);
    }
}

void ListBlockView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(markerFont());
    painter.setPen(paint(ChatPalette::faint));
    const QFontMetricsF metrics(markerFont());
    const std::vector<Row> r = rows(width());
    for (std::size_t i = 0; i < r.size(); ++i) {
        const QRectF box(0, r[i].markerTop, r[i].markerWidth, metrics.height());
        // Numbers end at the right edge, next to their text, so "9." and "10." keep the same gap
        // to it; bullets are centred in their column.
        painter.drawText(box, (ordered_ ? Qt::AlignRight : Qt::AlignHCenter) | Qt::AlignTop, markers_[i]);
    }
}

// ---- CopyButton ----

namespace {
QFont copyFont() { return chatStyle::font(10.5); }
const double copyGlyph = 8.5;
}  // namespace

CopyButton::CopyButton(QWidget* parent) : HoverControl(parent), copiedLook_(0.0) {
    // Each step of the animation needs a repaint, because labelColour() reads the current value
    // while painting.
    connect(&copiedLook_, &AnimatedBase::changed, this, [this] { update(); });
    setCursor(Qt::PointingHandCursor);
}

QString CopyButton::label() const { return L10n::text(copied_ ? "chat.code.copied" : "chat.code.copy"); }

// The wording and glyph switch at once while the colour follows by animation. The two words can
// differ in width, hence contentChanged(). An unchanged state returns early and does not restart
// the animation.
void CopyButton::setCopied(bool copied) {
    if (copied_ == copied) return;
    copied_ = copied;
    copiedLook_.animate(copied ? 1.0 : 0.0, chatStyle::copiedMotion);
    contentChanged();
}

// The hover colour is mixed first and the copied colour over the result, so both animations can
// run together.
QColor CopyButton::labelColour() const {
    const QColor rest = chatStyle::mix(paint(ChatPalette::faint), paint(ChatPalette::chipText), hover());
    return chatStyle::mix(rest, paint(ChatPalette::done), copiedLook_.value());
}

int CopyButton::idealWidth() const {
    const double text = QFontMetricsF(copyFont()).horizontalAdvance(label());
    // Padding, glyph, gap, text, padding: a text of 40 gives 63.5, rounded up to 64. paintEvent()
    // uses the same 6 and 3, so they have to change together.
    return static_cast<int>(std::ceil(6 + copyGlyph + 3 + text + 6));
}

int CopyButton::measure(int) const {
    return static_cast<int>(std::ceil(std::max(QFontMetricsF(copyFont()).height(), copyGlyph) + 6));
}

void CopyButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF whole(rect());
    if (hover() > 0) painter.fillPath(chatStyle::rounded(whole, 5), paint(ChatPalette::chipHover, hover()));
    const QColor colour = labelColour();
    const QFontMetricsF metrics(copyFont());
    const double middle = whole.height() / 2;
    chatGlyphs::paint(painter, copied_ ? "checkmark" : "doc.on.doc",
                      chatGlyphs::box(copyGlyph, {6, middle - copyGlyph / 2}), colour, QFont::DemiBold);
    painter.setFont(copyFont());
    painter.setPen(colour);
    // Drawing at a point takes the baseline, not the top, so the ascent is added to the top of the
    // centred line.
    painter.drawText(QPointF(6 + copyGlyph + 3, middle - metrics.height() / 2 + metrics.ascent()), label());
}

// ---- CodeBlockView ----

CodeBlockView::CodeBlockView(std::optional<std::string> language, std::string code, SharedReplyActions actions,
                             QWidget* parent)
    : ChatBox(parent), code_(std::move(code)), actions_(std::move(actions)) {
    // A block without a language gets an empty label, so the layout needs no case of its own for
    // it.
    label_ = new TextView(QString::fromStdString(language.value_or("")),
                          {chatStyle::mono(10, QFont::Medium), paint(ChatPalette::faint), 0, false, 1, Qt::ElideRight, false},
                          this);
    button_ = new CopyButton(this);
    // Capturing this is enough, as the button is a child and does not outlive the view.
    button_->action = [this] { copy(); };
    // An empty code keeps one line: a single space.
    text_ = new TextView(code_.empty() ? QStringLiteral(" ") : QString::fromStdString(code_),
                         {chatStyle::mono(11.5), paint(ChatPalette::codeText), 1.5, false, 0, Qt::ElideNone, true});
    scroll_ = new HorizontalScroll(text_, QMargins(10, 2, 10, 9), this);
    for (QWidget* w : std::initializer_list<QWidget*>{label_, button_, scroll_}) showPlaced(w);
}

void CodeBlockView::copy() {
    if (actions_ && actions_->copy) actions_->copy(code_);  // the code as parsed, "" for an empty one
    button_->setCopied(true);
    // Chosen at each press, so a scheduler set later by setActions() is used from the next press
    // on.
    Scheduler& scheduler = actions_ && actions_->scheduler ? *actions_->scheduler : EventLoopScheduler::shared();
    // Every press has its own reset; none is cancelled by a later press.
    QPointer<CopyButton> button(button_);
    // Finished resets are dropped here, so the list does not grow with every press. With presses
    // at 0 and 1.0 seconds the mark clears at 1.4, and the reset at 2.4 finds nothing to change.
    std::erase_if(resets_, [](const Scheduled& s) { return !s.isActive(); });
    // The reply may be rebuilt before the time is up; the guarded pointer is then null and the
    // reset does nothing.
    resets_.push_back(scheduler.after(copiedFor, [button] {
        if (button) button->setCopied(false);
    }));
}

int CodeBlockView::headerHeight() const {
    // A gap of 4 above the taller of label and button: heights of 13 and 20 give 24.
    return 4 + std::max(heightOf(label_, label_->sizeHint().width()), button_->sizeHint().height());
}

int CodeBlockView::measure(int width) const { return headerHeight() + heightOf(scroll_, width); }

int CodeBlockView::idealWidth() const {
    // The header must fit too, even over short code: a label of 40 and a button of 60 ask for 120.
    return std::max(scroll_->sizeHint().width(), 10 + label_->sizeHint().width() + 6 + button_->sizeHint().width() + 4);
}

void CodeBlockView::arrange() {
    const int header = headerHeight();
    const QSize button = button_->sizeHint();
    // Without its top gap the header is header - 4 high, and both the button and the label are
    // centred in that part.
    button_->setGeometry(width() - 4 - button.width(), 4 + (header - 4 - button.height()) / 2, button.width(),
                         button.height());
    // The button keeps its size and the label gives way: at width 100 with a button of 64, 16 are
    // left for it. The floor of 0 keeps very narrow views from giving a negative width.
    const int labelWidth = std::max(std::min(label_->sizeHint().width(), width() - 10 - 6 - button.width() - 4), 0);
    const int labelHeight = heightOf(label_, labelWidth);
    label_->setGeometry(10, 4 + (header - 4 - labelHeight) / 2, labelWidth, labelHeight);
    scroll_->setGeometry(0, header, width(), heightOf(scroll_, width()));
}

void CodeBlockView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    chatStyle::drawPanel(painter, QRectF(rect()), 8, paint(ChatPalette::codeGround), paint(ChatPalette::codeEdge));
}

// ---- TableGrid and TableBlockView ----

namespace {
const int cellPaddingX = 9;
const int cellPaddingY = 5;
}  // namespace

// Cells are stored row by row, found at r * columns_ + c. arrange() reads alignments_ by column,
// so the table must bring one for every header cell.
TableGrid::TableGrid(const MarkdownBlock::Table& table, SharedReplyActions actions, QWidget* parent)
    : ChatBox(parent), columns_(table.header.size()), alignments_(table.alignments) {
    auto add = [&](const std::string& text, bool bold) {
        TextView* cell = inlineText(text, chatStyle::font(11.5, bold ? QFont::DemiBold : QFont::Normal),
                                    paint(bold ? ChatPalette::text : ChatPalette::reply), 0, false, actions);
        cell->setParent(this);
        showPlaced(cell);
        cells_.push_back(cell);
    };
    for (const std::string& h : table.header) add(h, true);
    for (const auto& row : table.rows) {
        // Each row gets exactly columns_ cells, or the index sum would slip: with three columns a
        // row holding only "a" gets two empty cells, and a fourth cell is left out.
        for (std::size_t c = 0; c < columns_; ++c) add(c < row.size() ? row[c] : std::string(), false);
    }
}

// Computed on the first call and kept, as measuring, placing and painting all need it. arrange()
// is what empties it.
const TableGrid::Grid& TableGrid::grid() const {
    if (grid_) return *grid_;
    Grid g;
    // A table without columns has no rows either, which also avoids dividing by zero.
    const std::size_t rowCount = columns_ ? cells_.size() / columns_ : 0;
    g.widths.assign(columns_, 0);
    g.heights.assign(rowCount, 0);
    for (std::size_t r = 0; r < rowCount; ++r) {
        for (std::size_t c = 0; c < columns_; ++c) {
            const QSize ideal = cells_[r * columns_ + c]->sizeHint();
            // The largest cell sets its column's width and its row's height: an ideal size of 50
            // by 15 asks for 68 by 25 with the padding.
            g.widths[c] = std::max(g.widths[c], ideal.width() + 2 * cellPaddingX);
            g.heights[r] = std::max(g.heights[r], ideal.height() + 2 * cellPaddingY);
        }
    }
    grid_ = std::move(g);
    return *grid_;
}

int TableGrid::measure(int) const {
    const Grid& g = grid();
    int height = 0;
    for (const int h : g.heights) height += h;
    // One pixel between neighbouring rows: three rows of 25 make 77. The max keeps the unsigned
    // subtraction from wrapping when there are no rows.
    return height + static_cast<int>(std::max<std::size_t>(g.heights.size(), 1) - 1);  // the separators
}

int TableGrid::idealWidth() const {
    int width = 0;
    for (const int w : grid().widths) width += w;
    return width;
}

void TableGrid::arrange() {
    // The cells' ideal sizes may have changed since the last layout, so the cached grid is
    // computed anew before it is used.
    grid_.reset();
    const Grid& g = grid();
    int y = 0;
    for (std::size_t r = 0; r < g.heights.size(); ++r) {
        if (r > 0) y += 1;
        int x = 0;
        for (std::size_t c = 0; c < columns_; ++c) {
            TextView* cell = cells_[r * columns_ + c];
            const QSize ideal = cell->sizeHint();
            const int room = g.widths[c] - 2 * cellPaddingX;
            int cx = x + cellPaddingX;
            // In a column of 68 the room is 50, so a cell 30 wide moves by 10 when centred and by
            // 20 when trailing.
            if (alignments_[c] == MarkdownBlock::Alignment::center) cx += (room - ideal.width()) / 2;
            if (alignments_[c] == MarkdownBlock::Alignment::trailing) cx += room - ideal.width();
            cell->setGeometry(cx, y + (g.heights[r] - ideal.height()) / 2, ideal.width(), ideal.height());
            x += g.widths[c];
        }
        y += g.heights[r];
    }
}

void TableGrid::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = chatStyle::rounded(QRectF(rect()), 8);
    painter.fillPath(shape, paint(ChatPalette::codeGround));
    painter.save();
    // The clip keeps the header's ground and the separators inside the rounded corners. It is
    // lifted again before the border is drawn.
    painter.setClipPath(shape);
    const Grid& g = grid();
    if (!g.heights.empty()) painter.fillRect(QRectF(0, 0, width(), g.heights[0]), paint(ChatPalette::tableHeader));
    int y = g.heights.empty() ? 0 : g.heights[0];
    // Follows the steps of arrange(): with rows of 25 the first line lies at y 25, the second row
    // starts at 26 and the next line lies at 51.
    for (std::size_t r = 1; r < g.heights.size(); ++r) {
        painter.fillRect(QRectF(0, y, width(), 1), paint(ChatPalette::codeEdge));
        y += 1 + g.heights[r];
    }
    painter.restore();
    // Half a pixel inwards, so that the whole one-pixel line falls inside the widget.
    painter.strokePath(chatStyle::rounded(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8),
                       QPen(paint(ChatPalette::codeEdge), 1));
}

TableBlockView::TableBlockView(const MarkdownBlock::Table& table, SharedReplyActions actions, QWidget* parent)
    : ChatBox(parent) {
    // Made without a parent, because HorizontalScroll takes it as its child on the next line.
    grid_ = new TableGrid(table, std::move(actions));
    scroll_ = new HorizontalScroll(grid_, QMargins(1, 1, 1, 1), this);
    showPlaced(scroll_);
}

int TableBlockView::measure(int width) const { return heightOf(scroll_, width); }
int TableBlockView::idealWidth() const { return scroll_->sizeHint().width(); }
void TableBlockView::arrange() { scroll_->setGeometry(0, 0, width(), heightOf(scroll_, width())); }

// ---- QuoteBlockView ----

QuoteBlockView::QuoteBlockView(const std::vector<MarkdownBlock>& blocks, int depth, SharedReplyActions actions,
                               QWidget* parent)
    : ChatBox(parent) {
    // The depth is passed on unchanged, since a quote is no list: bullets inside it go on from the
    // lists around it.
    content_ = new MarkdownBlocksView(blocks, depth, true, 6, std::move(actions), this);
    showPlaced(content_);
}

// The left 10 hold the bar of 2 and a gap of 8, so a width of 300 leaves 290 for the text.
// Measuring, the baseline and arrange() must all take off the same amount, or wrapped text would
// not fit its height.
int QuoteBlockView::measure(int width) const { return heightOf(content_, std::max(width - 10, 0)); }
int QuoteBlockView::idealWidth() const { return 10 + content_->sizeHint().width(); }
int QuoteBlockView::firstBaseline(int width) const { return content_->firstBaseline(std::max(width - 10, 0)); }
void QuoteBlockView::arrange() {
    const int w = std::max(width() - 10, 0);
    content_->setGeometry(10, 0, w, heightOf(content_, w));
}

void QuoteBlockView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(chatStyle::rounded(QRectF(0, 0, 2, height()), 1), paint(ChatPalette::quoteBar));
}

// ---- RuleView ----

void RuleView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The line takes the middle pixel of the fixed height of 7, with 3 free above and below.
    painter.fillRect(QRectF(0, 3, width(), 1), paint(ChatPalette::edge));
}

}  // namespace pirok
