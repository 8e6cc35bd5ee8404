#pragma once
// A table of a reply: a grid of its cells that scrolls sideways as a whole.
#include "app/chatwindow/CodeBlockView.h"
#include "app/chatwindow/ReplyActions.h"
#include "app/widgets/ChatBox.h"
#include "app/widgets/TextView.h"
#include "core/chatwindow/MarkdownBlock.h"

#include <QMargins>
#include <QRectF>
#include <QTextBlock>

#include <cstddef>

namespace pirok {

class TableLayout;

// A table's cells in one document, one block each, row by row, laid out as the table's grid by
// a document layout of its own: cells keep to one line each, a column is as wide as its widest
// cell, a row as high as its highest, and a cell sits in the middle of its row and where its
// column's alignment puts it. So a table is one text view, selectable and with links like any
// other. The ground, the header's band and the lines between rows are painted under the text.
class TableGrid : public TextView {
    Q_OBJECT
public:
    // A cell's text in its cell, and the line between two rows.
    static constexpr int cellPaddingX = 9;
    static constexpr int cellPaddingY = 5;
    static constexpr int rowSeparator = 1;
    TableGrid(const MarkdownBlock::Table& table, SharedReplyActions actions, QWidget* parent = nullptr,
              bool longReply = false);
    std::size_t columns() const { return columns_; }
    std::size_t rows() const { return rows_; }
    // A cell's text block: its text and its formats.
    QTextBlock cellBlock(std::size_t row, std::size_t column) const;
    // Where a cell's text is drawn in the view.
    QRectF cellTextRect(std::size_t row, std::size_t column) const;
    // Where a row begins (the line above it included); rows() gives the bottom.
    int rowTop(std::size_t row) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::size_t columns_;
    std::size_t rows_;
};

class TableBlockView : public ChatBox {
    Q_OBJECT
public:
    // The grid in its frame.
    static constexpr QMargins tableMargins{1, 1, 1, 1};
    TableBlockView(const MarkdownBlock::Table& table, SharedReplyActions actions, QWidget* parent = nullptr,
                   bool longReply = false);
    TableGrid* grid() const { return grid_; }
    HorizontalScroll* scroller() const { return scroll_; }

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void arrange() override;

private:
    TableGrid* grid_;
    HorizontalScroll* scroll_;
};

}  // namespace pirok
