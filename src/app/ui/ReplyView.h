#pragma once
// One of Claude's replies, drawn from its Markdown: the text is cut into blocks by the core's
// MarkdownBlock::parse and every block gets a view of its own. Paragraphs and headings are
// selectable text with inline Markdown; lists show their markers by depth; fenced code sits in a
// dark box with its language and a copy button, scrolling sideways when a line is long; quotes
// have a bar and muted text; tables are a grid that scrolls sideways as a whole; rules are a
// line. A reply opens nothing itself: a link's target goes to the actions' openLink (the
// transcript checks its scheme), a code block's text to their copy.
//
// A reply view is rebuilt only when its text changes: setText() with the same text does
// nothing, so the parse is not repeated when other lines of the transcript change.
#include "app/ui/ChatBox.h"
#include "app/ui/ChatControls.h"
#include "core/base/Scheduler.h"
#include "core/chatwindow/MarkdownBlock.h"

#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pirok {

class TextView;

// What a reply cannot do itself.
struct ReplyActions {
    // A code block's copy button, with the block's text.
    std::function<void(const std::string& code)> copy;
    // A clicked link, as written; whether it opens is the receiver's.
    std::function<void(const QUrl& link)> openLink;
    // Resets the copied mark; none: the event loop.
    Scheduler* scheduler = nullptr;
};
using SharedReplyActions = std::shared_ptr<const ReplyActions>;

namespace replyType {
// Semibold, 15 for level 1, 13.5 for level 2, 12.5 below.
QFont heading(int level);
}  // namespace replyType

class MarkdownBlocksView;

class ReplyView : public ChatBox {
    Q_OBJECT
public:
    explicit ReplyView(std::string text = {}, ReplyActions actions = {}, QWidget* parent = nullptr);

    const std::string& text() const { return text_; }
    // Parses and rebuilds only when the text differs.
    void setText(std::string text);
    // Every block of the reply sees the new actions at once.
    void setActions(ReplyActions actions);
    const std::vector<MarkdownBlock>& blocks() const { return blocks_; }
    MarkdownBlocksView* content() const { return content_; }

    // How many times any reply view has parsed a text.
    static std::uint64_t parseCount();

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void arrange() override;

private:
    void rebuild();

    std::string text_;
    std::vector<MarkdownBlock> blocks_;
    std::shared_ptr<ReplyActions> actions_;
    MarkdownBlocksView* content_ = nullptr;
};

// A sequence of blocks, one under another. `depth` counts the lists around it (it picks the
// bullets); `muted` is true inside a quote (it dims paragraphs and headings).
class MarkdownBlocksView : public VStack {
    Q_OBJECT
public:
    MarkdownBlocksView(const std::vector<MarkdownBlock>& blocks, int depth, bool muted, int spacing,
                       SharedReplyActions actions, QWidget* parent = nullptr);
    int firstBaseline(int width) const override;
};

// A view that scrolls its content sideways, without bars: the content keeps its ideal size.
class HorizontalScroll : public ChatBox {
    Q_OBJECT
public:
    HorizontalScroll(QWidget* content, QMargins margins, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }
    int offset() const { return offset_; }
    // Scrolls to `offset`, kept within what the content leaves to see.
    void scrollTo(int offset);
    int firstBaseline(int width) const override;

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void arrange() override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int maxOffset() const;

    QWidget* content_;
    QMargins margins_;
    int offset_ = 0;
};

class ListBlockView : public ChatBox {
    Q_OBJECT
public:
    static const QString bullets[3];  // "•", "◦", "▪︎"

    ListBlockView(const MarkdownBlock::List& list, int depth, bool muted, SharedReplyActions actions,
                  QWidget* parent = nullptr);
    // The marker of each item as it is drawn.
    const std::vector<QString>& markers() const { return markers_; }
    int firstBaseline(int width) const override;

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void arrange() override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Row {
        int rowTop, markerWidth, markerTop, itemTop, itemHeight, height;
    };
    std::vector<Row> rows(int width) const;
    int markerWidth(std::size_t i) const;

    bool ordered_;
    std::vector<QString> markers_;
    std::vector<MarkdownBlocksView*> items_;
};

class CopyButton : public HoverControl {
    Q_OBJECT
public:
    explicit CopyButton(QWidget* parent = nullptr);
    bool isCopied() const { return copied_; }
    void setCopied(bool copied);
    QString label() const;
    QColor labelColour() const;

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool copied_ = false;
    Animated<double> copiedLook_;
};

class CodeBlockView : public ChatBox {
    Q_OBJECT
public:
    static constexpr double copiedFor = 1.4;  // seconds the copied mark stays after a press

    CodeBlockView(std::optional<std::string> language, std::string code, SharedReplyActions actions,
                  QWidget* parent = nullptr);
    const std::string& code() const { return code_; }
    CopyButton* copyButton() const { return button_; }
    TextView* codeText() const { return text_; }
    TextView* languageLabel() const { return label_; }
    HorizontalScroll* scroller() const { return scroll_; }

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void arrange() override;
    void paintEvent(QPaintEvent* event) override;

private:
    void copy();
    int headerHeight() const;

    std::string code_;
    SharedReplyActions actions_;
    TextView* label_;
    CopyButton* button_;
    TextView* text_;
    HorizontalScroll* scroll_;
    std::vector<Scheduled> resets_;
};

class TableGrid : public ChatBox {
    Q_OBJECT
public:
    TableGrid(const MarkdownBlock::Table& table, SharedReplyActions actions, QWidget* parent = nullptr);
    std::size_t columns() const { return columns_; }
    std::size_t rows() const { return cells_.size() / std::max<std::size_t>(columns_, 1); }
    TextView* cell(std::size_t row, std::size_t column) const { return cells_[row * columns_ + column]; }

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void arrange() override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Grid {
        std::vector<int> widths, heights;
    };
    const Grid& grid() const;

    std::size_t columns_;
    std::vector<MarkdownBlock::Alignment> alignments_;
    std::vector<TextView*> cells_;  // row by row, the header first
    mutable std::optional<Grid> grid_;
};

class TableBlockView : public ChatBox {
    Q_OBJECT
public:
    TableBlockView(const MarkdownBlock::Table& table, SharedReplyActions actions, QWidget* parent = nullptr);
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

class QuoteBlockView : public ChatBox {
    Q_OBJECT
public:
    QuoteBlockView(const std::vector<MarkdownBlock>& blocks, int depth, SharedReplyActions actions,
                   QWidget* parent = nullptr);
    MarkdownBlocksView* content() const { return content_; }
    int firstBaseline(int width) const override;

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void arrange() override;
    void paintEvent(QPaintEvent* event) override;

private:
    MarkdownBlocksView* content_;
};

class RuleView : public ChatBox {
    Q_OBJECT
public:
    explicit RuleView(QWidget* parent = nullptr) : ChatBox(parent) {}

protected:
    int measure(int) const override { return 7; }
    int idealWidth() const override { return 0; }
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace pirok
