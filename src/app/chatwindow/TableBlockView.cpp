/*
 * Turns a Markdown table into one text document, a block for each cell in row order, and shows it
 * as a grid inside a sideways scroller. tableDocument() writes the cells and hands the document a
 * TableLayout, which works out column widths, row tops and cell positions when they are first
 * asked for after a change. TableGrid then paints the ground, header band and row lines from those
 * same row tops, with the text drawn on top. Everything finds a cell by row * columns + column, so
 * the document must keep exactly one block per cell, in that order.
 */
#include "app/chatwindow/TableBlockView.h"

#include "app/chatwindow/ChatMeasures.h"
#include "app/chatwindow/ChatStyle.h"
#include "app/chatwindow/MarkdownInline.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace pirok {

namespace {
QColor paint(ChatColour c, double opacity = 1) { return chatStyle::colour(c, opacity); }
using replyType::inlineStyle;
using replyType::linkHandler;
using replyType::shaped;
}  // namespace

// ---- TableGrid and TableBlockView ----

namespace {
// With wrapping off, the width a cell needs is read back from its lines' natural width, not from
// this number.
const double unlimited = 1e7;
}  // namespace

// The grid of a table whose cells are the document's blocks, row by row.
class TableLayout final : public QAbstractTextDocumentLayout {
public:
    // The alignments need an entry for each column: layOut() reads them by column number.
    TableLayout(QTextDocument* document, std::size_t columns, std::vector<MarkdownBlock::Alignment> alignments)
        : QAbstractTextDocumentLayout(document), columns_(columns), alignments_(std::move(alignments)) {}

    // A row past the last gives the table's height, so rowTop(1) is the bottom of the header even
    // in a table with nothing else, and the row count gives the bottom of the table.
    int rowTop(std::size_t row) const {
        ensure();
        return row < rowTops_.size() ? rowTops_[row] : height_;
    }

    void draw(QPainter* painter, const PaintContext& context) override {
        ensure();
        painter->save();
        painter->setPen(context.palette.color(QPalette::Text));
        for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
            QTextLayout* layout = b.layout();
            // Cells outside the clip are skipped before their selections are worked out, so
            // scrolling a big table costs little more than the cells in sight.
            if (context.clip.isValid() && !context.clip.intersects(blockBoundingRect(b))) continue;
            QList<QTextLayout::FormatRange> selected;
            for (const Selection& s : context.selections) {
                // Selections count characters through the whole document, a cell's layout from its
                // own start. The -1 leaves out the separator that ends the block. For a block at
                // 10 with length 6, a selection from 12 to 30 becomes start 2 and end 5, so three
                // characters are marked; a selection that misses the cell ends at or before its
                // start and is dropped.
                const int start = std::max(s.cursor.selectionStart(), b.position()) - b.position();
                const int end = std::min(s.cursor.selectionEnd(), b.position() + b.length() - 1) - b.position();
                if (end > start) selected.push_back({start, end - start, s.format});
            }
            // The origin is zero because the layout adds the position that layOut() gave it.
            layout->draw(painter, QPointF(0, 0), selected, context.clip);
        }
        painter->restore();
    }

    int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override {
        ensure();
        // The cell under the point, or with a fuzzy hit the nearest one.
        QTextBlock hit;
        // Squared distance to the best cell so far; it means nothing until hit is valid.
        double nearest = 0;
        for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
            const QRectF box = blockBoundingRect(b);
            if (box.contains(point)) {
                hit = b;
                break;
            }
            if (accuracy == Qt::ExactHit) continue;
            // Each distance is zero while the point lies within the box's span on that axis. For a
            // box from 10 to 50, a point at 62 is 12 away and one at 4 is 6 away.
            const double dx = std::max({box.left() - point.x(), 0.0, point.x() - box.right()});
            const double dy = std::max({box.top() - point.y(), 0.0, point.y() - box.bottom()});
            if (!hit.isValid() || dx * dx + dy * dy < nearest) {
                hit = b;
                nearest = dx * dx + dy * dy;
            }
        }
        // An exact hit in the padding or on a row line finds no cell and ends here with -1.
        if (!hit.isValid() || !hit.layout() || hit.layout()->lineCount() == 0) return -1;
        const QTextLayout* layout = hit.layout();
        const QPointF local = point - layout->position();
        // Picks the last line that begins at or above the point. A point above the first line
        // stays on the first, one below the last goes to the last.
        QTextLine line = layout->lineAt(0);
        for (int i = 0; i < layout->lineCount(); ++i) {
            if (local.y() >= layout->lineAt(i).y()) line = layout->lineAt(i);
        }
        const auto mode = accuracy == Qt::ExactHit ? QTextLine::CursorOnCharacter : QTextLine::CursorBetweenCharacters;
        // xToCursor() counts from the start of the block, so the block's position makes it a place
        // in the document.
        return hit.position() + line.xToCursor(local.x(), mode);
    }

    int pageCount() const override { return 1; }
    QSizeF documentSize() const override {
        ensure();
        return {static_cast<double>(width_), static_cast<double>(height_)};
    }
    QRectF frameBoundingRect(QTextFrame*) const override { return QRectF(QPointF(), documentSize()); }

    QRectF blockBoundingRect(const QTextBlock& block) const override {
        ensure();
        const QTextLayout* layout = block.layout();
        if (!layout) return {};
        return QRectF(layout->position(), layout->boundingRect().size());
    }

protected:
    // Laid out again when next asked, not after each of the changes that come together.
    void documentChanged(int, int, int) override { laidOut_ = false; }

private:
    // Each public query that depends on positions comes through here first. The results are
    // mutable because those queries are const.
    void ensure() const {
        if (!laidOut_) layOut();
    }

    void layOut() const {
        // Set before the work, so a query made while the cells are being laid out returns at once
        // instead of starting the layout over.
        laidOut_ = true;
        std::vector<QTextLayout*> cells;
        std::vector<QSizeF> sizes;
        for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
            QTextLayout* layout = b.layout();
            QTextOption option = document()->defaultTextOption();
            option.setWrapMode(QTextOption::NoWrap);
            layout->setTextOption(option);
            double y = 0, width = 0;
            layout->beginLayout();
            for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
                line.setLineWidth(unlimited);  // a cell breaks only at its line breaks
                line.setPosition(QPointF(0, y));
                y += line.height();
                width = std::max(width, line.naturalTextWidth());
            }
            layout->endLayout();
            cells.push_back(layout);
            sizes.emplace_back(width, y);
        }
        // A table without columns still has the one block every document has; it counts as no
        // rows, which also keeps the division away from zero.
        const std::size_t rows = columns_ > 0 ? cells.size() / columns_ : 0;
        std::vector<int> widths(columns_, 0), heights(rows, 0);
        for (std::size_t i = 0; i < rows * columns_; ++i) {
            const int w = static_cast<int>(std::ceil(sizes[i].width())),
                      h = static_cast<int>(std::ceil(sizes[i].height()));
            // Text sizes are rounded up to whole pixels before the padding goes on, so a cell is
            // not cut by a fraction. Text 40.3 wide asks for 41 + 2 * 9 = 59; text 17 high asks
            // for 17 + 2 * 5 = 27.
            widths[i % columns_] = std::max(widths[i % columns_], w + 2 * TableGrid::cellPaddingX);
            heights[i / columns_] = std::max(heights[i / columns_], h + 2 * TableGrid::cellPaddingY);
        }
        rowTops_.clear();
        int y = 0;
        for (std::size_t r = 0; r < rows; ++r) {
            // The top is stored before the separator is added, so the line belongs to the row
            // below it and paintEvent() can draw it right at rowTop(). Two rows 27 high get the
            // tops 0 and 27, the second row's cells start from 28, and the table is 55 high.
            rowTops_.push_back(y);
            if (r > 0) y += TableGrid::rowSeparator;
            int x = 0;
            for (std::size_t c = 0; c < columns_; ++c) {
                const std::size_t i = r * columns_ + c;
                const int w = static_cast<int>(std::ceil(sizes[i].width())),
                          h = static_cast<int>(std::ceil(sizes[i].height()));
                // The widest cell of a column fills this room exactly and does not move. In a
                // column 59 wide the room is 41, so text 21 wide shifts by 10 when centred and by
                // 20 when trailing.
                const int room = widths[c] - 2 * TableGrid::cellPaddingX;
                int cx = x + TableGrid::cellPaddingX;
                if (alignments_[c] == MarkdownBlock::Alignment::center) cx += (room - w) / 2;
                if (alignments_[c] == MarkdownBlock::Alignment::trailing) cx += room - w;
                cells[i]->setPosition(QPointF(cx, y + (heights[r] - h) / 2));
                x += widths[c];
            }
            y += heights[r];
        }
        width_ = 0;
        for (const int w : widths) width_ += w;
        height_ = y;
    }

    std::size_t columns_;
    std::vector<MarkdownBlock::Alignment> alignments_;
    mutable std::vector<int> rowTops_;
    mutable int width_ = 0, height_ = 0;
    mutable bool laidOut_ = false;
};

namespace {

QFont cellFont(bool plain) { return shaped(chatStyle::font(chatMeasures::type::body), plain); }

// The header and the rows; a table without columns has none.
std::size_t rowsOf(const MarkdownBlock::Table& table) { return table.header.empty() ? 0 : table.rows.size() + 1; }

// A table's cells as the blocks of one document, row by row, laid out by the table's layout.

std::unique_ptr<QTextDocument> tableDocument(const MarkdownBlock::Table& table, std::size_t columns, std::size_t rows,
                                             bool plain) {
    const QFont font = cellFont(plain);
    auto doc = std::make_unique<QTextDocument>();
    doc->setUndoRedoEnabled(false);
    doc->setDocumentMargin(0);
    doc->setDefaultFont(font);
    const markdownInline::Style head = inlineStyle(chatStyle::font(chatMeasures::type::body, QFont::DemiBold),
                                                   paint(ChatPalette::text), plain);
    const markdownInline::Style body = inlineStyle(font, paint(ChatPalette::reply), plain);
    QTextCursor cursor(doc.get());
    cursor.beginEditBlock();
    // A named string lets the choice below yield a reference, so no cell's text is copied.
    const std::string empty;
    for (std::size_t r = 0; r < rows; ++r) {
        const bool header = r == 0;
        const markdownInline::Style& style = header ? head : body;
        for (std::size_t c = 0; c < columns; ++c) {
            // A new document already has one block, and the first cell takes it. Inserting a block
            // here too would leave an empty one in front and shift every cell's number by one.
            if (r == 0 && c == 0) {
                cursor.setBlockCharFormat(style.base);
            } else {
                cursor.insertBlock(QTextBlockFormat(), style.base);
            }
            // The header decides the number of columns: a shorter row is filled up with empty
            // cells, and what a longer row has beyond the header is not shown. Row 0 is the
            // header, so grid row r reads rows[r - 1].
            const std::string& text = header                         ? table.header[c]
                                      : c < table.rows[r - 1].size() ? table.rows[r - 1][c]
                                                                     : empty;
            markdownInline::append(cursor, text, style);
        }
    }
    cursor.endEditBlock();
    // The grid lays the whole table out as soon as it is set, and again after every change.
    doc->setDocumentLayout(new TableLayout(doc.get(), columns, table.alignments));
    return doc;
}

}  // namespace

// The table is the reply's own, which outlives the grid.
TableGrid::TableGrid(const MarkdownBlock::Table& table, SharedReplyActions actions, QWidget* parent, bool longReply)
    : TextView([&table, longReply] { return tableDocument(table, table.header.size(), rowsOf(table), longReply); },
               {cellFont(longReply), paint(ChatPalette::reply), 0, false, 0, Qt::ElideNone, true}, parent),
      columns_(table.header.size()),
      rows_(rowsOf(table)) {
    setLinkHandler(linkHandler(actions));
}

// In a grid of three columns, row 2 and column 1 is block 7. Outside the grid the result is an
// invalid block, which callers have to check for.
QTextBlock TableGrid::cellBlock(std::size_t row, std::size_t column) const {
    if (row >= rows_ || column >= columns_) return {};
    return document()->findBlockByNumber(static_cast<int>(row * columns_ + column));
}

QRectF TableGrid::cellTextRect(std::size_t row, std::size_t column) const {
    const QTextBlock block = cellBlock(row, column);
    if (!block.isValid() || !block.layout()) return {};
    const QTextLayout* layout = block.layout();
    double width = 0;
    // The widest line's natural width is the measure layOut() sizes the columns by, so the
    // rectangle covers the text without its padding.
    for (int i = 0; i < layout->lineCount(); ++i) width = std::max(width, layout->lineAt(i).naturalTextWidth());
    return QRectF(layout->position(), QSizeF(width, layout->boundingRect().height()));
}

int TableGrid::rowTop(std::size_t row) const {
    // The cast holds because tableDocument() gives the document a TableLayout.
    return static_cast<const TableLayout*>(document()->documentLayout())->rowTop(row);
}

void TableGrid::paintEvent(QPaintEvent* event) {
    {
        // This painter lives in a scope of its own: a widget takes one active painter at a time,
        // and TextView::paintEvent() comes next.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPainterPath shape = chatStyle::rounded(QRectF(rect()), chatMeasures::table::corner);
        painter.fillPath(shape, paint(ChatPalette::codeGround));
        painter.save();
        // Keeps the header band and the row lines inside the rounded corners.
        painter.setClipPath(shape);
        if (rows_ > 0) painter.fillRect(QRectF(0, 0, width(), rowTop(1)), paint(ChatPalette::tableHeader));
        // Starts at 1 because the header has no line above it.
        for (std::size_t r = 1; r < rows_; ++r) {
            painter.fillRect(QRectF(0, rowTop(r), width(), TableGrid::rowSeparator), paint(ChatPalette::codeEdge));
        }
        painter.restore();
    }
    TextView::paintEvent(event);
    // The edge is drawn after the text, so a cell's selection cannot cover it. Moving the path in
    // by half a pixel puts the one pixel stroke wholly inside the widget.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.strokePath(chatStyle::rounded(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), chatMeasures::table::corner),
                       QPen(paint(ChatPalette::codeEdge), 1));
}

TableBlockView::TableBlockView(const MarkdownBlock::Table& table, SharedReplyActions actions, QWidget* parent,
                               bool longReply)
    : ChatBox(parent) {
    grid_ = new TableGrid(table, std::move(actions), nullptr, longReply);
    // The box places just the scroller; the grid is its content. Height and ideal width are
    // therefore asked of the scroller, never of the grid.
    scroll_ = new HorizontalScroll(grid_, tableMargins, this);
    showPlaced(scroll_);
}

int TableBlockView::measure(int width) const { return heightOf(scroll_, width); }
int TableBlockView::idealWidth() const { return scroll_->sizeHint().width(); }
void TableBlockView::arrange() { scroll_->setGeometry(0, 0, width(), heightOf(scroll_, width())); }

}  // namespace pirok
