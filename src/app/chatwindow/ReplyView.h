#pragma once
// One of Claude's replies, drawn from its Markdown: the text is cut into blocks by the core's
// MarkdownBlock::parse and laid out by MarkdownBlocksView. Paragraphs and headings are
// selectable text with inline Markdown; lists show their markers by depth; fenced code sits in a
// dark box with its language and a copy button, scrolling sideways when a line is long; quotes
// have a bar and muted text; tables are a grid that scrolls sideways as a whole; rules are a
// line. A reply opens nothing itself: a link's target goes to the actions' openLink (the
// transcript checks its scheme), a code block's text to their copy.
//
// A reply view is rebuilt only when its text changes: setText() with the same text does
// nothing, so the parse is not repeated when other lines of the transcript change. A text that
// grows at its end (a streamed reply) is not rebuilt: at most once a frame, only its blocks from
// the first one that is not settled are parsed again, and the views of the blocks before keep
// what they show, as do those read again as they were; the growing run of text is edited in
// place. A paragraph without markup that only lengthens gets what was added, and is laid out in
// pieces of whole lines (see TextView::goesOn), so that a frame lays out only its last piece.
#include "app/widgets/ChatBox.h"
#include "app/chatwindow/ChatControls.h"
#include "app/widgets/TextView.h"
#include "core/base/Scheduler.h"
#include "core/chatwindow/MarkdownBlock.h"

#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QUrl>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pirok {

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
// A reply this long is laid out without the shaping that only refines the look (kerning and
// ligatures of scripts that read without them), which halves the time its layout takes; text
// that needs shaping is still shaped. Shorter replies keep every refinement. A long reply's
// texts also keep their documents only while they are needed: each is made to be measured and
// let go again, and made anew when it is painted or touched; at most `keptDocuments` of them
// stay, those out of sight going first.
constexpr std::size_t longReplyFrom = 64 * 1024;
constexpr std::size_t keptDocuments = 24;
// A long reply's pieces (a run of text, a code block, a table) have a view only near sight:
// within `sightMargins` heights of what its scroll view shows, above and below. The others have
// a height, estimated from their characters and the width, or known exactly from the last time
// they were laid out at that width. Of the views made, at most `keptPieces` stay out of that
// reach, those made first going first.
constexpr int sightMargins = 1;
constexpr std::size_t keptPieces = 16;
// How long a growing reply gathers what arrives before it shows it: a frame. A frame shows at
// most `growthStep` bytes more, or as much as it reads again when the last blocks are longer (to
// a line's end where there is one); what came beyond waits for the frames after, so that no
// frame lays out much more than it must. A long reply lays out only what is near sight, and its
// long paragraphs in slices, so its frames parse and place more at once: `longGrowthStep`. What
// goes on with a paragraph in slices is not read again and mostly never laid out: up to
// `slicedGrowthStep` of it comes in one frame.
constexpr double growthFrame = 1.0 / 60;
constexpr std::size_t growthStep = 16 * 1024;
constexpr std::size_t longGrowthStep = 512 * 1024;
constexpr std::size_t slicedGrowthStep = 1024 * 1024;
// A paragraph without markup that grows at its end is laid out in pieces of about this many
// characters (at least whole lines), so that a frame lays out only what it adds.
constexpr int piecedFrom = 4096;
}  // namespace replyType

class MarkdownBlocksView;

class ReplyView : public ChatBox {
    Q_OBJECT
public:
    explicit ReplyView(std::string text = {}, ReplyActions actions = {}, QWidget* parent = nullptr);

    const std::string& text() const { return text_; }
    // Parses and rebuilds only when the text differs; a text that continues the one shown is
    // shown a frame later (on the actions' scheduler), with what else came in that frame. The
    // text is copied into the reply's own, which a streamed reply's text grows within.
    void setText(const std::string& text);
    // Every block of the reply sees the new actions at once.
    void setActions(ReplyActions actions);
    // The blocks shown, and whether more of the text waits for the next frame.
    const std::deque<MarkdownBlock>& blocks() const { return blocks_; }
    bool isGrowing() const { return growth_.isActive(); }
    // How much of the text the blocks show.
    std::size_t shownSize() const { return shown_; }
    MarkdownBlocksView* content() const { return content_; }

    // How many times any reply view has parsed a text.
    static std::uint64_t parseCount();

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void arrange() override;
    void moveEvent(QMoveEvent* event) override;

private:
    // Parses the text up to `end` and builds the views anew.
    void rebuild(std::size_t end = std::string::npos);
    // Shows what was appended since the last frame, a step of it at most.
    void grow();
    // Parses the text again from the first unsettled block up to `end`, and shows it.
    void extend(std::size_t end);
    void growNextFrame();

    std::string text_;
    std::size_t shown_ = 0;  // how much of the text the blocks show
    // The blocks and where each begins in the text. The views read the blocks where they are:
    // a deque keeps them in place while the last ones are replaced.
    std::deque<MarkdownBlock> blocks_;
    std::vector<std::size_t> starts_;
    std::shared_ptr<ReplyActions> actions_;
    MarkdownBlocksView* content_ = nullptr;
    Scheduled growth_;
};

// The blocks of a reply, one under another. The blocks of a list or a quote are laid out as if
// each list item and each quote were a box of its own: lists indent their items behind a marker
// chosen by depth ("•", "◦", "▪︎" in turn, or the item's number), quotes indent theirs behind a
// bar and mute paragraphs and headings.
//
// A long reply holds thousands of blocks, so they do not get a view each: every run of text
// blocks (paragraphs, headings, rules, and the list items and quotes made of them) is one
// document in one selectable text view, whose blocks carry their indent and the room above them;
// each fenced code block and each table is a view of its own. The markers, the quote bars and the
// rules are painted here, under the texts. In a long reply a piece's view is made only when it
// comes near sight (see replyType::sightMargins), and what is in sight stays where it is when
// the pieces above it find their exact heights.
class MarkdownBlocksView : public ChatBox {
    Q_OBJECT
public:
    static const QString bullets[3];  // "•", "◦", "▪︎"

    // One block as laid out: a text block of a run (`piece` is its text view, `block` its number
    // there), or a code block or table (`piece` is its view, `block` is -1).
    struct Leaf {
        enum class Kind { paragraph, heading, rule, emptyItem, code, table };
        Kind kind;
        int x;    // its indent
        int gap;  // the room above it
        std::size_t piece = 0;
        int block = -1;
        // A long reply's long paragraph is shown in slices, a leaf each (see paragraphSlices):
        // the bytes of its text this one shows.
        std::size_t from = 0, to = std::string::npos;
        bool isSlice() const { return from > 0 || to != std::string::npos; }
    };
    // A list item's marker, drawn on the first line of the item's first block.
    struct Marker {
        QString text;
        std::size_t leaf;
        int x, width;
        bool ordered;
    };
    // A quote's bar, beside its blocks from `first` to `last`.
    struct Bar {
        int x;
        std::size_t first, last;
    };

    MarkdownBlocksView(const std::deque<MarkdownBlock>& blocks, SharedReplyActions actions, QWidget* parent = nullptr,
                       bool longReply = false);
    ~MarkdownBlocksView() override;
    // The blocks from `top` on are now those of `blocks` (which stay where they are, as the ones
    // before): the views of the blocks before keep what they show, a run of text that goes on is
    // edited in place, and the views after are made anew.
    void replaceFrom(std::size_t top, const std::deque<MarkdownBlock>& blocks);
    bool isLong() const { return long_; }
    // The last block, a paragraph, only grew at its end (its text in `blocks` was lengthened in
    // place): a paragraph in slices gets more of them, others are flattened again.
    void lengthen(const std::deque<MarkdownBlock>& blocks);
    // Whether the last block is a paragraph without markup, which more text at its end lengthens
    // in place.
    bool growsAtItsEnd() const;
    // Whether the last block is a paragraph shown in slices, most of which are laid out only
    // when they come near sight.
    bool slicesAtItsEnd() const { return !leaves_.empty() && leaves_.back().isSlice(); }

    const std::vector<Leaf>& leaves() const { return leaves_; }
    const std::vector<Marker>& markers() const { return markers_; }
    const std::vector<Bar>& bars() const { return bars_; }
    std::size_t pieceCount() const { return pieces_.size(); }
    // The view of a piece, made when a long reply has none for it (and then placed).
    QWidget* piece(std::size_t i) const { return made(i).widget; }
    // Whether a piece has its view now.
    bool hasView(std::size_t i) const { return pieces_[i].widget != nullptr; }
    // The text view of a piece: a run itself, a code block's code, a table's grid.
    TextView* pieceText(std::size_t i) const { return made(i).text; }
    // Where a piece is, in this view, as last arranged.
    QRect pieceRect(std::size_t i) const { return pieces_[i].at; }
    // Where a block is, in this view, as last arranged.
    QRect leafRect(std::size_t leaf) const;
    int firstBaseline(int width) const override;

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void arrange() override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class ReplyView;
    struct Placed {
        int top, bottom, baseline;
    };
    struct Run;
    class SliceSpan;
    class Styles;
    class Flattener;
    struct Piece {
        QWidget* widget;  // none while a long reply's piece is out of sight
        TextView* text;
        int x, gap;
        std::size_t firstLeaf;
        // A run's blocks, from the run's top, at the last two widths it was laid out at.
        mutable std::vector<std::pair<int, std::vector<Placed>>> blocks;
        std::shared_ptr<Run> run;  // a run of text: what its document is made of
        const MarkdownBlock* source = nullptr;  // a code block's or a table's block
        bool placed = false;       // its leaves' places are known for where it is
        QRect at;                  // where it is, as last arranged
        int sideways = 0;          // a code block's or a table's sideways scroll, kept without its view
        // Without a view: its height at a width, exact when it was laid out there, and its
        // blocks as estimated there.
        mutable int knownWidth = -1, knownHeight = 0;
        mutable int guessWidth = -1, guessHeight = 0;
        mutable std::vector<Placed> guessed;
    };
    // Where a top-level block's leaves, markers and bars begin.
    struct Top {
        std::size_t leaf, marker, bar;
    };
    // Flattens the blocks from `top` on and makes their pieces.
    void build(const std::deque<MarkdownBlock>& blocks, std::size_t top);
    // The last run keeps its first `keep` blocks and goes on with the leaves from `from` to `end`.
    void regrow(std::size_t keep, std::size_t from, std::size_t end, const Flattener& flat);
    // The last run's document, whose block `keep` (a paragraph without markup) shows `added`
    // more at its end, and the blocks after it again.
    void growInPlace(Piece& piece, std::size_t keep, const QString& added);
    // The last run's document, which held `was` blocks, keeps its first `keep` and shows the
    // run's blocks after them again.
    void refill(Piece& piece, std::size_t keep, std::size_t was);
    // The first text block of a run's leaf, in its document of `leaves` leaves.
    static QTextBlock firstBlockOf(const QTextDocument* doc, std::size_t leaf, std::size_t leaves);
    // Where a run's blocks are at a width, from the piece's top.
    const std::vector<Placed>& blocksAt(const Piece& piece, int width) const;
    void place(Piece& piece);
    // A long reply's piece whose document was made again: the oldest ones out of sight go.
    void remade(std::size_t piece);
    // The piece with its view, made first when it has none.
    const Piece& made(std::size_t i) const;
    void makeView(std::size_t i);
    // Lets a piece's view go, keeping its height; false when it holds a selection.
    bool dropView(std::size_t i);
    // A piece's height at a width: its view's, else the one known or estimated.
    int heightAt(const Piece& piece, int width) const;
    const std::vector<Placed>& estimate(const Piece& piece, int width) const;
    // The part of this view that its windows and scroll views leave to see.
    QRect sight() const;
    // Places the pieces; a long reply's pieces near sight get their views. Whether any height
    // changed, and by how much those above the sight did.
    bool layOutPieces(int& above);
    // A long reply looks again at what is near sight (it was scrolled or moved).
    void followSight();

    bool long_ = false;
    SharedReplyActions actions_;
    std::shared_ptr<Styles> styles_;
    std::vector<Top> tops_;
    mutable bool measuring_ = false;
    bool arranging_ = false;
    // A long reply's pieces are placed at `laidWidth_`; those before `changedFrom_` are where
    // they were.
    int laidWidth_ = -1, laidHeight_ = -1;
    std::size_t changedFrom_ = 0;
    std::vector<std::size_t> made_;  // pieces whose documents were made again, oldest first
    std::vector<std::size_t> viewed_;  // a long reply's pieces with views, the first made first
    std::size_t slicedLength_ = 0;  // of the last paragraph in slices, when they were last made
    std::unique_ptr<SliceSpan> span_;  // the selection across a paragraph's slices
    QPointer<QScrollBar> scrollBar_;  // of the scroll view the reply is in

    std::vector<Leaf> leaves_;
    std::vector<Marker> markers_;
    std::vector<Bar> bars_;
    std::vector<Piece> pieces_;
    std::vector<Placed> placed_;  // per leaf, after arrange()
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
                  QWidget* parent = nullptr, bool longReply = false);
    const std::string& code() const { return code_; }
    CopyButton* copyButton() const { return button_; }
    TextView* codeText() const { return text_; }
    // The language named after the fence, painted in the header.
    const QString& language() const { return language_; }
    QRect languageRect() const;
    HorizontalScroll* scroller() const { return scroll_; }

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void arrange() override;
    void paintEvent(QPaintEvent* event) override;

private:
    void copy();
    int headerHeight() const;
    int languageWidth() const;

    std::string code_;
    SharedReplyActions actions_;
    QString language_;
    CopyButton* button_;
    TextView* text_;
    HorizontalScroll* scroll_;
    std::vector<Scheduled> resets_;
};

class TableLayout;

// A table's cells in one document, one block each, row by row, laid out as the table's grid by
// a document layout of its own: cells keep to one line each, a column is as wide as its widest
// cell, a row as high as its highest, and a cell sits in the middle of its row and where its
// column's alignment puts it. So a table is one text view, selectable and with links like any
// other. The ground, the header's band and the lines between rows are painted under the text.
class TableGrid : public TextView {
    Q_OBJECT
public:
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
