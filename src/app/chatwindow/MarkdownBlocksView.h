#pragma once
#include "app/chatwindow/ReplyActions.h"
#include "app/widgets/ChatBox.h"
#include "app/widgets/TextView.h"
#include "core/chatwindow/MarkdownBlock.h"

#include <QPointer>
#include <QRect>
#include <QScrollBar>
#include <QTextBlock>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pirok {

class ReplyView;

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

    // `room` is the width it will be laid out at, when known: a quote nested so deep that the
    // text beside its bar would have less than `readableWidth()` there draws no bar of its own
    // and indents nothing, so that the deepest quotes keep a readable column.
    MarkdownBlocksView(const std::deque<MarkdownBlock>& blocks, SharedReplyActions actions, QWidget* parent = nullptr,
                       bool longReply = false, int room = 0);
    ~MarkdownBlocksView() override;
    // The blocks from `top` on are now those of `blocks` (which stay where they are, as the ones
    // before): the views of the blocks before keep what they show, a run of text that goes on is
    // edited in place, and the views after are made anew.
    void replaceFrom(std::size_t top, const std::deque<MarkdownBlock>& blocks);
    bool isLong() const { return long_; }
    // The last block, a paragraph, only grew at its end (its text in `blocks` was lengthened in
    // place): a paragraph in slices gets more of them, others are flattened again.
    void lengthen(const std::deque<MarkdownBlock>& blocks);
    // As lengthen(), for a paragraph in slices that stays without markup, and placed with what
    // is given after it: false, and nothing changed, for any other.
    bool growSlices(const std::deque<MarkdownBlock>& blocks);
    // Whether the last block is a paragraph without markup, which more text at its end lengthens
    // in place.
    bool growsAtItsEnd() const;
    // Whether the last block is a paragraph shown in slices, most of which are laid out only
    // when they come near sight.
    bool slicesAtItsEnd() const { return !leaves_.empty() && leaves_.back().isSlice(); }
    // The least width the text beside a quote's bar keeps: 12 characters of the body font.
    static int readableWidth();
    // Whether its quotes would draw other bars at this width than at the room it was built for.
    bool quotesChangeAt(int width) const;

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

    // How many times the runs of text of any reply have made their documents.
    static std::uint64_t documentCount();

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void arrange() override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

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
        std::shared_ptr<Run> run;               // a run of text: what its document is made of
        const MarkdownBlock* source = nullptr;  // a code block's or a table's block
        bool placed = false;                    // its leaves' places are known for where it is
        QRect at;                               // where it is, as last arranged
        int sideways = 0;                       // a code block's or a table's sideways scroll, kept without its view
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
    // A long reply's piece keeps its document until it is among the oldest kept out of sight.
    void keep(std::size_t piece);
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
    // Whether a long reply's scroll view shows its end, where the sight follows what grows.
    bool followsEnd() const;
    // Whether what is estimated this tall is taller than the sight and its reach on both sides.
    bool beyondReach(double height) const;
    // A block's estimated height in a piece `width` wide (a code block's or a table's with its
    // box), and its first line's ascent.
    static std::pair<double, double> estimatedLeaf(const Leaf& leaf, const MarkdownBlock* source, int width);
    // Places the pieces; a long reply's pieces near sight get their views. Whether any height
    // changed, and by how much those above the sight did.
    bool layOutPieces(int& above);
    // A long reply looks again at what is near sight (it was scrolled or moved).
    void followSight();
    // The reply moved or was placed again: as followSight(), unless a look is due once what grew
    // has been followed.
    void lookAgain();
    // What grew in a frame is placed, and laid out again here and above. A long reply makes the
    // views that come near sight once the scroll view it is in has followed what grew (on the
    // next turn of the loop), not near where the sight was before.
    void placeGrowth();

    bool long_ = false;
    // The room its quotes were laid out for (0: any), the indent of the text beside the deepest
    // bar drawn (-1: none), and the least indent the text of a quote left without a bar would
    // have had with one.
    int room_ = 0;
    int deepestQuoteText_ = -1;
    int firstLeftOut_ = std::numeric_limits<int>::max();
    SharedReplyActions actions_;
    std::shared_ptr<Styles> styles_;
    std::vector<Top> tops_;
    mutable bool measuring_ = false;
    bool arranging_ = false;
    // A long reply's growth was placed: the views near sight are made when it follows the sight.
    bool viewsDue_ = false;
    bool followPosted_ = false;
    // While a growth is placed that the sight follows to the reply's end.
    bool endFollowed_ = false;
    // A long reply's pieces are placed at `laidWidth_`; those before `changedFrom_` are where
    // they were.
    int laidWidth_ = -1, laidHeight_ = -1;
    std::size_t changedFrom_ = 0;
    std::vector<std::size_t> made_;    // pieces whose documents were made again, oldest first
    std::vector<std::size_t> viewed_;  // a long reply's pieces with views, the first made first
    std::size_t slicedLength_ = 0;     // of the last paragraph in slices, when they were last made
    std::unique_ptr<SliceSpan> span_;  // the selection across a paragraph's slices
    QPointer<QScrollBar> scrollBar_;   // of the scroll view the reply is in

    std::vector<Leaf> leaves_;
    std::vector<Marker> markers_;
    std::vector<Bar> bars_;
    std::vector<Piece> pieces_;
    std::vector<Placed> placed_;  // per leaf, after arrange()
};

}  // namespace pirok
