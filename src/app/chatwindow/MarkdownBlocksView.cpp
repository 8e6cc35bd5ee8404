#include "app/chatwindow/MarkdownBlocksView.h"

#include "app/chatwindow/ChatStyle.h"
#include "app/chatwindow/CodeBlockView.h"
#include "app/chatwindow/MarkdownInline.h"
#include "app/chatwindow/TableBlockView.h"
#include "core/chatwindow/ParagraphSlices.h"

#include <QAbstractScrollArea>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPaintEvent>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace pirok {

namespace {

QColor paint(ChatColour c, double opacity = 1) { return chatStyle::colour(c, opacity); }

const int replySpacing = 8;   // between the blocks of the reply
const int itemSpacing = 4;    // between the blocks of a list item, and between the items
const int quoteSpacing = 6;   // between the blocks of a quote
const int headingExtra = 4;   // more above a heading that follows another block
const int markerSpacing = 6;  // between a list marker and its item
const int quoteIndent = 10;
const int readableCharacters = 12;  // the least a deep quote's text keeps beside its bars
const int ruleHeight = 7;
const double paragraphLineSpacing = 2;

QFont markerFont() { return chatStyle::font(12.5); }
QFont paragraphFont() { return chatStyle::font(12.5); }

using replyType::inlineStyle;
using replyType::linkHandler;
using replyType::shaped;

int markerWidthOf(const QFontMetricsF& metrics, const QString& marker, bool ordered) {
    return std::max(ordered ? 16 : 9, static_cast<int>(std::ceil(metrics.horizontalAdvance(marker))));
}

using Leaf = MarkdownBlocksView::Leaf;

bool isText(Leaf::Kind kind) { return kind != Leaf::Kind::code && kind != Leaf::Kind::table; }

// What a piece's height is estimated from: the lines of its fonts and their characters' width.
struct Estimates {
    double paragraphLine, headingLine[3], markerLine, ascent, headingAscent[3], charWidth, headingCharWidth[3];
    double codeLine, codeCharWidth, cellLine;
    int codeHeader;

    static const Estimates& get() {
        static const Estimates e = [] {
            Estimates out{};
            const QFontMetricsF paragraph(paragraphFont());
            out.paragraphLine = paragraph.height() + paragraphLineSpacing;
            out.ascent = paragraph.ascent();
            out.charWidth = paragraph.averageCharWidth();
            for (int level = 1; level <= 3; ++level) {
                const QFontMetricsF heading(replyType::heading(level));
                out.headingLine[level - 1] = heading.height();
                out.headingAscent[level - 1] = heading.ascent();
                out.headingCharWidth[level - 1] = heading.averageCharWidth();
            }
            out.markerLine = QFontMetricsF(markerFont()).height();
            const QFontMetricsF code(chatStyle::mono(11.5));
            out.codeLine = code.height() + 1.5;
            out.codeCharWidth = code.averageCharWidth();
            out.cellLine = QFontMetricsF(chatStyle::font(11.5)).height();
            out.codeHeader = CodeBlockView::codeHeaderRoom +
                             static_cast<int>(std::ceil(QFontMetricsF(chatStyle::mono(10, QFont::Medium)).height()));
            return out;
        }();
        return e;
    }
};

// Lines of `chars` characters of about `advance` each, wrapped at `width`.
int wrappedLines(std::size_t chars, double advance, int width) {
    // Lines break between words, which leaves some room at their ends.
    const double line = std::max(width, 1) / 1.1;
    return std::max(1, static_cast<int>(std::ceil(static_cast<double>(chars) * advance / line)));
}

std::uint64_t documents = 0;

// The blocks of a reply's document from the one at `from` on keep what their layout shaped for
// their paint: Qt would shape their text again to draw it.
void keepShaped(const QTextDocument* doc, int from) {
    for (QTextBlock b = doc->findBlock(from); b.isValid(); b = b.next()) b.layout()->setCacheEnabled(true);
}

}  // namespace

// Walks the blocks as the nested boxes of lists and quotes would lay them out, and collects the
// blocks as leaves with their indent and the room above them.
class MarkdownBlocksView::Flattener {
public:
    // A long reply's long paragraphs without markup are cut in slices.
    // A quote whose text would begin beyond `quoteLimit` draws no bar; `deepestQuoteText` and
    // `firstLeftOut` take the indents of the text beside the deepest bar drawn and of the first
    // text left without one.
    Flattener(std::vector<Leaf>& leaves, std::vector<MarkdownBlocksView::Marker>& markers,
              std::vector<MarkdownBlocksView::Bar>& bars, bool slices, int quoteLimit, int& deepestQuoteText,
              int& firstLeftOut)
        : first(leaves.size()),
          leaves_(leaves),
          markers_(markers),
          bars_(bars),
          slices_(slices),
          quoteLimit_(quoteLimit),
          deepestQuoteText_(deepestQuoteText),
          firstLeftOut_(firstLeftOut) {}

    // The first leaf it adds; by leaf from there on: the block it shows (none for an empty list
    // item), and whether it is in a quote.
    const std::size_t first;
    std::vector<const MarkdownBlock*> sources;
    std::vector<bool> muted;

    // The reply's own blocks from `from` on, each with where its leaves, markers and bars begin.
    void walkTop(const std::deque<MarkdownBlock>& blocks, std::size_t from, std::vector<Top>& tops) {
        for (std::size_t i = from; i < blocks.size(); ++i) {
            tops.push_back({leaves_.size(), markers_.size(), bars_.size()});
            walkBlock(blocks[i], i, 0, 0, false, replySpacing, 0);
        }
    }

    void walk(const std::vector<MarkdownBlock>& blocks, int x, int depth, bool muted, int spacing, int firstGap) {
        for (std::size_t i = 0; i < blocks.size(); ++i) walkBlock(blocks[i], i, x, depth, muted, spacing, firstGap);
    }

private:
    // The block at position `i` of its box.
    void walkBlock(const MarkdownBlock& block, std::size_t i, int x, int depth, bool isMuted, int spacing,
                   int firstGap) {
        const bool heading = std::holds_alternative<MarkdownBlock::Heading>(block.value);
        const int gap = i == 0 ? firstGap : spacing + (heading ? headingExtra : 0);
        if (const auto* list = std::get_if<MarkdownBlock::List>(&block.value)) {
            walkList(*list, x, depth, isMuted, gap);
        } else if (const auto* quote = std::get_if<MarkdownBlock::Quote>(&block.value)) {
            const std::size_t start = leaves_.size();
            const int textX = x + quoteIndent;
            if (textX > quoteLimit_) {
                firstLeftOut_ = std::min(firstLeftOut_, textX);
                walk(quote->blocks, x, depth, true, quoteSpacing, gap);
                return;
            }
            deepestQuoteText_ = std::max(deepestQuoteText_, textX);
            walk(quote->blocks, textX, depth, true, quoteSpacing, gap);
            if (leaves_.size() > start) bars_.push_back({x, start, leaves_.size() - 1});
        } else {
            add(leafKind(block), x, gap, &block, isMuted);
        }
    }

    static Leaf::Kind leafKind(const MarkdownBlock& block) {
        if (std::holds_alternative<MarkdownBlock::Heading>(block.value)) return Leaf::Kind::heading;
        if (std::holds_alternative<MarkdownBlock::Rule>(block.value)) return Leaf::Kind::rule;
        if (std::holds_alternative<MarkdownBlock::Code>(block.value)) return Leaf::Kind::code;
        if (std::holds_alternative<MarkdownBlock::Table>(block.value)) return Leaf::Kind::table;
        return Leaf::Kind::paragraph;
    }

    void walkList(const MarkdownBlock::List& list, int x, int depth, bool isMuted, int gap) {
        for (std::size_t i = 0; i < list.items.size(); ++i) {
            const QString marker = list.ordered ? QString::number(static_cast<long long>(list.start) +
                                                                  static_cast<long long>(i)) +
                                                      QLatin1Char('.')
                                                : MarkdownBlocksView::bullets[depth % 3];
            // A long reply has thousands of markers, nearly all of a few kinds: each is measured once.
            auto known = markerWidths_.constFind(marker);
            if (known == markerWidths_.cend()) {
                known = markerWidths_.insert(marker, markerWidthOf(markerMetrics_, marker, list.ordered));
            }
            const int width = *known;
            pending_.push_back({marker, 0, x, width, list.ordered});
            const int itemX = x + width + markerSpacing;
            const int rowGap = i == 0 ? gap : itemSpacing;
            if (list.items[i].empty()) {
                add(Leaf::Kind::emptyItem, itemX, rowGap, nullptr, isMuted);
            } else {
                walk(list.items[i], itemX, depth + 1, isMuted, itemSpacing, rowGap);
            }
        }
    }

    void add(Leaf::Kind kind, int x, int gap, const MarkdownBlock* source, bool isMuted) {
        for (MarkdownBlocksView::Marker& m : pending_) {
            m.leaf = leaves_.size();
            markers_.push_back(std::move(m));
        }
        pending_.clear();
        if (slices_ && kind == Leaf::Kind::paragraph) {
            const std::string& text = std::get<MarkdownBlock::Paragraph>(source->value).text;
            if (text.size() >= paragraphSlices::slicedFrom && markdownInline::isPlain(text)) {
                // One under another, each going on where the one before ended.
                std::size_t from = 0;
                for (const std::size_t end : paragraphSlices::ends(text, 0)) {
                    addLeaf({kind, x, from == 0 ? gap : 0, 0, -1, from, end}, source, isMuted);
                    from = end;
                }
                addLeaf({kind, x, 0, 0, -1, from, std::string::npos}, source, isMuted);
                return;
            }
        }
        addLeaf({kind, x, gap}, source, isMuted);
    }

    void addLeaf(const Leaf& leaf, const MarkdownBlock* source, bool isMuted) {
        leaves_.push_back(leaf);
        sources.push_back(source);
        muted.push_back(isMuted);
    }

    std::vector<Leaf>& leaves_;
    std::vector<MarkdownBlocksView::Marker>& markers_;
    std::vector<MarkdownBlocksView::Bar>& bars_;
    std::vector<MarkdownBlocksView::Marker> pending_;
    const QFontMetricsF markerMetrics_{markerFont()};
    QHash<QString, int> markerWidths_;  // by marker text, in the marker font
    bool slices_;
    int quoteLimit_;
    int& deepestQuoteText_;
    int& firstLeftOut_;
};

// The inline looks of a reply's text blocks, each made once: by kind (a paragraph, a heading by
// level) and whether the block is in a quote. An empty list item's line has the marker's font,
// which is the paragraphs' own.
class MarkdownBlocksView::Styles {
public:
    explicit Styles(bool longReply) : plain_(longReply) {}
    QFont paragraph() const { return shaped(paragraphFont(), plain_); }

    const markdownInline::Style& of(const Leaf& leaf, const MarkdownBlock* source, bool muted) {
        int look = 0;  // paragraphs, rules and empty items
        if (leaf.kind == Leaf::Kind::heading)
            look = std::clamp(std::get<MarkdownBlock::Heading>(source->value).level, 1, 3);
        std::optional<markdownInline::Style>& slot = styles_[look][muted ? 1 : 0];
        if (!slot) {
            const QFont font = look > 0 ? replyType::heading(look) : paragraphFont();
            const ChatColour colour = muted      ? ChatPalette::placeholder
                                      : look > 0 ? ChatPalette::text
                                                 : ChatPalette::reply;
            slot = inlineStyle(font, paint(colour), plain_);
        }
        return *slot;
    }

private:
    bool plain_;
    std::optional<markdownInline::Style> styles_[4][2];
};

// A run of text blocks: each block with its indent and the room above it, what it shows, and
// whether it is in a quote.
struct MarkdownBlocksView::Run {
    std::vector<Leaf> leaves;
    std::vector<const MarkdownBlock*> sources;
    std::vector<bool> muted;
    std::shared_ptr<Styles> styles;
    // When the last block is a paragraph without markup: its text, and that text as shown,
    // which more text at its end only lengthens.
    mutable std::string lastText;
    mutable QString lastShown;

    // What a paragraph's leaf shows of its text: all of it, or its slice.
    static std::optional<std::string_view> paragraphText(const Leaf& leaf, const MarkdownBlock* source) {
        if (leaf.kind != Leaf::Kind::paragraph) return std::nullopt;
        const std::string_view text = std::get<MarkdownBlock::Paragraph>(source->value).text;
        const std::size_t from = std::min(leaf.from, text.size());
        return text.substr(from, leaf.to == std::string::npos ? std::string_view::npos : leaf.to - from);
    }
    static QString shownOf(std::string_view text) {
        return TextView::breakable(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
    // What the last block, a paragraph without markup, adds to what it shows as `leaf` and
    // `source`; none when it is not that paragraph grown at its end. A slice is of a paragraph
    // that stays without markup, and ends after a space where it finds one.
    std::optional<QString> grownBy(const Leaf& leaf, const MarkdownBlock* source) const {
        const std::optional<std::string_view> text = paragraphText(leaf, source);
        if (lastShown.isNull() || !text || !text->starts_with(lastText)) return std::nullopt;
        const std::string_view more = text->substr(lastText.size());
        if (!leaf.isSlice() && !markdownInline::staysPlain(lastText, more)) return std::nullopt;
        if (std::optional<QString> added = TextView::breakableAfter(lastText, more)) return added;
        const QString shown = shownOf(*text);
        if (!shown.startsWith(lastShown)) return std::nullopt;
        return shown.sliced(lastShown.size());
    }

    // Appends the run's block `i` at the cursor, the end of the blocks before it.
    void append(QTextCursor& cursor, std::size_t i) const {
        const Leaf& leaf = leaves[i];
        const MarkdownBlock* source = sources[i];
        QTextBlockFormat block;
        block.setLeftMargin(leaf.x);
        if (i > 0) block.setTopMargin(leaf.gap);
        std::optional<std::string_view> text;
        switch (leaf.kind) {
            case Leaf::Kind::paragraph:
                text = paragraphText(leaf, source);
                block.setLineHeight(paragraphLineSpacing, QTextBlockFormat::LineDistanceHeight);
                break;
            case Leaf::Kind::heading: text = std::get<MarkdownBlock::Heading>(source->value).text; break;
            case Leaf::Kind::rule: block.setLineHeight(ruleHeight, QTextBlockFormat::FixedHeight); break;
            default:  // an empty list item: one line of the marker's height
                break;
        }
        const markdownInline::Style& style = styles->of(leaf, source, muted[i]);
        if (i == 0) {
            cursor.setBlockFormat(block);
            cursor.setBlockCharFormat(style.base);
        } else {
            cursor.insertBlock(block, style.base);
        }
        const bool last = i + 1 == leaves.size();
        if (last) {
            lastShown = QString();
            lastText.clear();
        }
        // A slice is of a paragraph without markup, and may begin or end with a space.
        const bool plain = leaf.kind == Leaf::Kind::paragraph && (leaf.isSlice() || markdownInline::isPlain(*text));
        if (last && plain) {
            lastText = *text;
            lastShown = shownOf(*text);
            cursor.insertText(lastShown, style.baseFormat());
        } else if (plain) {
            cursor.insertText(shownOf(*text), style.baseFormat());
        } else if (text) {
            markdownInline::append(cursor, *text, style);
        }
    }

    // The run as one document.
    std::unique_ptr<QTextDocument> document() const {
        ++documents;
        auto doc = std::make_unique<QTextDocument>();
        doc->setUndoRedoEnabled(false);
        doc->setDocumentMargin(0);
        doc->setDefaultFont(styles->paragraph());
        QTextCursor cursor(doc.get());
        cursor.beginEditBlock();
        for (std::size_t i = 0; i < leaves.size(); ++i) append(cursor, i);
        keepShaped(doc.get(), 0);
        cursor.endEditBlock();
        return doc;
    }
};

const QString MarkdownBlocksView::bullets[3] = {QStringLiteral("\u2022"), QStringLiteral("\u25E6"),
                                                QStringLiteral("\u25AA\uFE0E")};

// The selection across the slices of one paragraph: it begins in one slice's view (the
// anchor) and goes to a place in another (the focus). The slices between are selected whole,
// whether they have a view or not; a view made while it lasts takes its part of it.
class MarkdownBlocksView::SliceSpan final : public TextView::Span {
public:
    explicit SliceSpan(MarkdownBlocksView& view) : view_(view) {}

    void begin(TextView* from) override {
        clear();
        anchor_ = focus_ = pieceOf(from);
    }

    void dragTo(TextView* from, const QPointF& point) override {
        if (anchor_ == npos || pieceOf(from) != anchor_) return;
        if (anchorAt_ < 0) anchorAt_ = from->selectionAnchor();
        const auto [first, last] = sliceRange(anchor_);
        // The slice under the pointer, of the anchor's paragraph: the first or last when beyond.
        const QPointF here = from->mapTo(&view_, point);
        std::size_t k = anchor_;
        while (k < last && here.y() >= view_.pieces_[k + 1].at.top()) ++k;
        while (k > first && here.y() < view_.pieces_[k].at.top()) --k;
        TextView* target = view_.pieceText(k);
        const int position = target->positionAt(target->mapFrom(&view_, here));
        const std::size_t was = focus_;
        focus_ = k;
        focusAt_ = position;
        apply(std::min({was, anchor_, focus_}), std::max({was, anchor_, focus_}));
    }

    std::optional<QString> selectedText() const override {
        if (anchor_ == npos || anchor_ == focus_) return std::nullopt;
        const std::size_t lo = std::min(anchor_, focus_), hi = std::max(anchor_, focus_);
        QString out;
        for (std::size_t i = lo; i <= hi; ++i) {
            if (i == lo || i == hi) {
                TextView* end = view_.pieceText(i);
                const auto [from, to] = range(i);
                out += end->textBetween(from, to);
            } else {
                const Piece& p = view_.pieces_[i];
                const std::string_view text = *Run::paragraphText(p.run->leaves.front(), p.run->sources.front());
                out += QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
            }
        }
        return out;
    }

    void clear() override {
        if (anchor_ == npos) return;
        const std::size_t lo = std::min(anchor_, focus_), hi = std::max(anchor_, focus_);
        anchor_ = focus_ = npos;
        anchorAt_ = -1;
        apply(lo, hi);
    }

    // Whether the selection reaches the piece.
    bool holds(std::size_t piece) const {
        return anchor_ != npos && piece >= std::min(anchor_, focus_) && piece <= std::max(anchor_, focus_);
    }
    // A view made for a slice takes its part of the selection.
    void made(std::size_t piece) const {
        if (!holds(piece)) return;
        const auto [from, to] = range(piece);
        selectIn(piece, from, to);
    }
    // The pieces from `first` on change: a selection that reaches them goes.
    void cut(std::size_t first) {
        if (anchor_ != npos && std::max(anchor_, focus_) >= first) clear();
    }
    // A slice grows: a selection from another slice that reaches it goes, as what it holds of
    // the slice moves. One within the slice stays with its text.
    void grows(std::size_t piece) {
        if (anchor_ != focus_ && holds(piece)) clear();
    }

private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    std::size_t pieceOf(const TextView* text) const {
        for (std::size_t i = 0; i < view_.pieces_.size(); ++i) {
            if (view_.pieces_[i].text == text) return i;
        }
        return npos;
    }
    bool isSliceOf(std::size_t piece, const MarkdownBlock* source) const {
        const Piece& p = view_.pieces_[piece];
        return p.run && view_.leaves_[p.firstLeaf].isSlice() && p.run->sources.front() == source;
    }
    // The first and last slice of the paragraph the piece is a slice of.
    std::pair<std::size_t, std::size_t> sliceRange(std::size_t piece) const {
        const MarkdownBlock* source = view_.pieces_[piece].run->sources.front();
        std::size_t first = piece, last = piece;
        while (first > 0 && isSliceOf(first - 1, source)) --first;
        while (last + 1 < view_.pieces_.size() && isSliceOf(last + 1, source)) ++last;
        return {first, last};
    }
    // What a slice holds of the selection, as places in its view.
    std::pair<int, int> range(std::size_t i) const {
        const int end = view_.hasView(i) ? view_.pieces_[i].text->endPosition() : 0;
        if (anchor_ == focus_) return {std::min(anchorAt_, focusAt_), std::max(anchorAt_, focusAt_)};
        const bool down = anchor_ < focus_;
        if (i == anchor_) return down ? std::pair{anchorAt_, end} : std::pair{0, anchorAt_};
        if (i == focus_) return down ? std::pair{0, focusAt_} : std::pair{focusAt_, end};
        return {0, end};
    }
    void selectIn(std::size_t i, int from, int to) const {
        if (!view_.hasView(i)) return;
        TextView* text = view_.pieces_[i].text;
        // The anchor's selection keeps its anchor where the drag began.
        if (i == anchor_ && anchor_ != npos) {
            text->select(anchorAt_, from == anchorAt_ ? to : from);
        } else {
            text->select(from, to);
        }
    }
    // The views from `lo` to `hi` show what they hold of the selection now.
    void apply(std::size_t lo, std::size_t hi) const {
        for (std::size_t i = lo; i <= hi && i < view_.pieces_.size(); ++i) {
            if (!view_.hasView(i)) continue;
            if (!holds(i)) {
                view_.pieces_[i].text->select(0, 0);
                continue;
            }
            const auto [from, to] = range(i);
            selectIn(i, from, to);
        }
    }

    MarkdownBlocksView& view_;
    std::size_t anchor_ = npos, focus_ = npos;
    int anchorAt_ = -1, focusAt_ = -1;
};

MarkdownBlocksView::MarkdownBlocksView(const std::deque<MarkdownBlock>& blocks, SharedReplyActions actions,
                                       QWidget* parent, bool longReply, int room)
    : ChatBox(parent),
      long_(longReply),
      room_(room),
      actions_(std::move(actions)),
      styles_(std::make_shared<Styles>(longReply)) {
    // What it draws (markers, bars, rules) is repainted where its pieces moved: a reply that
    // grows at its end repaints only there.
    setPaintFollowsSize();
    setAttribute(Qt::WA_StaticContents);
    build(blocks, 0);
}

std::uint64_t MarkdownBlocksView::documentCount() { return documents; }

MarkdownBlocksView::~MarkdownBlocksView() {
    // The views go before the selection they point to.
    for (Piece& p : pieces_) delete p.widget;
}

void MarkdownBlocksView::replaceFrom(std::size_t top, const std::deque<MarkdownBlock>& blocks) {
    top = std::min(top, tops_.size());
    if (top < tops_.size()) {
        const Top cut = tops_[top];
        if (span_ && cut.leaf < leaves_.size()) span_->cut(leaves_[cut.leaf].piece);
        leaves_.erase(leaves_.begin() + static_cast<std::ptrdiff_t>(cut.leaf), leaves_.end());
        markers_.erase(markers_.begin() + static_cast<std::ptrdiff_t>(cut.marker), markers_.end());
        bars_.erase(bars_.begin() + static_cast<std::ptrdiff_t>(cut.bar), bars_.end());
        tops_.resize(top);
        placed_.resize(std::min(placed_.size(), cut.leaf));
    }
    // The views of the blocks from the cut on go; a run that began before it stays, as does one
    // that begins there (when text blocks follow there again, build() keeps it).
    while (!pieces_.empty() && (pieces_.back().firstLeaf > leaves_.size() ||
                                (pieces_.back().firstLeaf == leaves_.size() && !pieces_.back().run))) {
        delete pieces_.back().widget;
        pieces_.pop_back();
    }
    std::erase_if(made_, [this](std::size_t piece) { return piece >= pieces_.size(); });
    std::erase_if(viewed_, [this](std::size_t piece) { return piece >= pieces_.size(); });
    changedFrom_ = std::min(changedFrom_, pieces_.empty() ? 0 : pieces_.size() - 1);
    build(blocks, top);
    placeGrowth();
}

void MarkdownBlocksView::placeGrowth() {
    // The boxes above are measured again already: the heights that become exact as it is
    // arranged need not tell them once more.
    if (long_) viewsDue_ = true;
    const bool follows = followsEnd();
    arranging_ = true;
    contentChanged();
    // The sight follows the reply's end: the pieces near where it will be once the scroll view
    // followed what grew get their views now, after the boxes above asked to be laid out again
    // (their paint comes after that), before those measure it.
    if (follows) {
        endFollowed_ = true;
        int above = 0;
        layOutPieces(above);
        endFollowed_ = false;
    }
    arranging_ = false;
    // Posted after the boxes above asked to be laid out again: the scroll view has followed what
    // grew by then.
    if (viewsDue_ && !followPosted_) {
        followPosted_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                followPosted_ = false;
                followSight();
            },
            Qt::QueuedConnection);
    }
}

int MarkdownBlocksView::readableWidth() {
    static const int width = static_cast<int>(
        std::ceil(readableCharacters * QFontMetricsF(paragraphFont()).averageCharWidth()));
    return width;
}

namespace {
// The indent beyond which a quote's text would keep less than the readable width; a quote at
// the reply's edge keeps its bar however narrow the room.
int quoteLimitAt(int room) {
    return room > 0 ? std::max(room - MarkdownBlocksView::readableWidth(), quoteIndent)
                    : std::numeric_limits<int>::max();
}
}  // namespace

bool MarkdownBlocksView::quotesChangeAt(int width) const {
    if (width == room_) return false;
    const int limit = quoteLimitAt(width);
    return deepestQuoteText_ > limit || firstLeftOut_ <= limit;
}

void MarkdownBlocksView::build(const std::deque<MarkdownBlock>& blocks, std::size_t top) {
    Flattener flat(leaves_, markers_, bars_, long_, quoteLimitAt(room_), deepestQuoteText_, firstLeftOut_);
    flat.walkTop(blocks, top, tops_);
    std::size_t i = flat.first;
    // A run of text ends where its blocks do: a slice is a run of its own.
    const auto runEnd = [this](std::size_t from) {
        if (from < leaves_.size() && leaves_[from].isSlice()) return from + 1;
        std::size_t end = from;
        while (end < leaves_.size() && isText(leaves_[end].kind) && !leaves_[end].isSlice()) ++end;
        return end;
    };
    // A paragraph in slices read again without them (markup came) is no run of its own: its
    // piece goes, and the run before it goes on with it, as when the reply is built whole.
    if (!pieces_.empty() && pieces_.back().run && pieces_.back().firstLeaf == i && i > 0 &&
        pieces_.back().run->leaves.front().isSlice() && !(i < leaves_.size() && leaves_[i].isSlice())) {
        delete pieces_.back().widget;
        pieces_.pop_back();
        std::erase(made_, pieces_.size());
        std::erase(viewed_, pieces_.size());
        changedFrom_ = std::min(changedFrom_, pieces_.empty() ? 0 : pieces_.size() - 1);
    }
    // The run before the cut goes on with the text blocks that follow it, if any; one that began
    // at the cut goes when none do.
    if (!pieces_.empty() && pieces_.back().run) {
        const std::size_t first = pieces_.back().firstLeaf;
        const bool alone = first < i && (leaves_[first].isSlice() || (i < leaves_.size() && leaves_[i].isSlice()));
        const std::size_t end = alone ? i : runEnd(i);
        if (pieces_.back().firstLeaf == i && end == i) {
            delete pieces_.back().widget;
            pieces_.pop_back();
            std::erase(made_, pieces_.size());
            std::erase(viewed_, pieces_.size());
        } else {
            if (pieces_.back().firstLeaf == i) pieces_.back().gap = leaves_[i].gap;
            // Followed by more than the sight's reach, the run leaves that reach as the sight
            // follows the reply's end: its view goes rather than lay out what came.
            if (end < leaves_.size() && followsEnd()) {
                double after = 0;
                for (std::size_t k = end; k < leaves_.size(); ++k) {
                    after += leaves_[k].gap + estimatedLeaf(leaves_[k], flat.sources[k - flat.first], width()).first;
                }
                if (beyondReach(after)) dropView(pieces_.size() - 1);
            }
            regrow(i - pieces_.back().firstLeaf, i, end, flat);
            i = end;
        }
    }
    while (i < leaves_.size()) {
        const Leaf& leaf = leaves_[i];
        const MarkdownBlock* source = flat.sources[i - flat.first];
        std::shared_ptr<Run> run;
        std::size_t end = i + 1;
        if (isText(leaf.kind)) {
            end = runEnd(i);
            const auto from = static_cast<std::ptrdiff_t>(i - flat.first),
                       to = static_cast<std::ptrdiff_t>(end - flat.first);
            run = std::make_shared<Run>(Run{
                {leaves_.begin() + static_cast<std::ptrdiff_t>(i), leaves_.begin() + static_cast<std::ptrdiff_t>(end)},
                {flat.sources.begin() + from, flat.sources.begin() + to},
                {flat.muted.begin() + from, flat.muted.begin() + to},
                styles_});
        }
        for (std::size_t k = i; k < end; ++k) {
            leaves_[k].piece = pieces_.size();
            leaves_[k].block = run ? static_cast<int>(k - i) : -1;
        }
        Piece piece{nullptr, nullptr, run ? 0 : leaf.x, leaf.gap, i, {}, run};
        if (!run) piece.source = source;
        pieces_.push_back(std::move(piece));
        // A long reply's views are made when they come near sight.
        if (!long_) makeView(pieces_.size() - 1);
        i = end;
    }
    if (slicesAtItsEnd())
        slicedLength_ = std::get<MarkdownBlock::Paragraph>(pieces_.back().run->sources.back()->value).text.size();
}

void MarkdownBlocksView::makeView(std::size_t i) {
    Piece& p = pieces_[i];
    HorizontalScroll* sideways = nullptr;
    if (p.run) {
        // A run of text blocks in one selectable text view, its document made when first needed.
        const TextView::Style look{styles_->paragraph(), paint(ChatPalette::reply), 0, true, 0, Qt::ElideRight, true};
        p.text = new TextView([run = p.run] { return run->document(); }, look);
        p.text->setLinkHandler(linkHandler(actions_));
        p.widget = p.text;
    } else if (const auto* code = std::get_if<MarkdownBlock::Code>(&p.source->value)) {
        auto* block = new CodeBlockView(code->language, code->text, actions_, nullptr, long_);
        p.widget = block;
        p.text = block->codeText();
        sideways = block->scroller();
    } else {
        auto* table = new TableBlockView(std::get<MarkdownBlock::Table>(p.source->value), actions_, nullptr, long_);
        p.widget = table;
        p.text = table->grid();
        sideways = table->scroller();
    }
    if (long_) {
        p.text->setRemadeHandler([this, i] { remade(i); });
        viewed_.push_back(i);
    }
    // A drag selects on across the slices of a paragraph.
    if (p.run && leaves_[p.firstLeaf].isSlice()) {
        if (!span_) span_ = std::make_unique<SliceSpan>(*this);
        p.text->setSpan(span_.get());
    }
    // Shown, a code block or a table measures its text: a long reply's document goes again.
    const bool wasMeasuring = std::exchange(measuring_, long_);
    p.widget->setParent(this);
    if (p.at.isValid()) p.widget->setGeometry(p.at);
    showPlaced(p.widget);
    // Scrolled sideways before its view went, it is where it was.
    if (sideways && p.sideways) sideways->scrollTo(p.sideways);
    measuring_ = wasMeasuring;
    if (span_) span_->made(i);
    if (long_) p.text->releaseDocument();
}

bool MarkdownBlocksView::dropView(std::size_t i) {
    Piece& p = pieces_[i];
    if (!p.widget) return true;
    if ((span_ && span_->holds(i)) || !p.text->releaseDocument()) return false;
    // The height it has now is its height at this width, until its blocks change.
    p.knownWidth = p.at.width();
    p.knownHeight = p.at.height();
    if (const auto* code = qobject_cast<const CodeBlockView*>(p.widget)) p.sideways = code->scroller()->offset();
    if (const auto* table = qobject_cast<const TableBlockView*>(p.widget)) p.sideways = table->scroller()->offset();
    delete p.widget;
    p.widget = nullptr;
    p.text = nullptr;
    std::erase(made_, i);
    std::erase(viewed_, i);
    return true;
}

const MarkdownBlocksView::Piece& MarkdownBlocksView::made(std::size_t i) const {
    const Piece& p = pieces_[i];
    if (!p.widget) {
        auto* self = const_cast<MarkdownBlocksView*>(this);
        self->makeView(i);
        self->changedFrom_ = std::min(changedFrom_, i);
        // Placed where it is, with the pieces after it.
        if (isVisible()) self->contentChanged();
    }
    return p;
}

void MarkdownBlocksView::regrow(std::size_t keep, std::size_t from, std::size_t end, const Flattener& flat) {
    Piece& piece = pieces_.back();
    Run& run = *piece.run;
    const std::size_t was = run.leaves.size();
    // A paragraph without markup that only grew at its end (the run's last block, the first one
    // read again) keeps what it shows, and more text is added to it.
    std::optional<QString> added;
    if (piece.text && piece.text->hasDocument() && keep + 1 == was && from < end) {
        const Leaf& before = run.leaves[keep];
        const Leaf& now = leaves_[from];
        if (now.kind == before.kind && now.x == before.x && now.gap == before.gap &&
            flat.muted[from - flat.first] == run.muted[keep]) {
            added = run.grownBy(now, flat.sources[from - flat.first]);
        }
    }
    run.leaves.resize(keep);
    run.sources.resize(keep);
    run.muted.resize(keep);
    for (std::size_t k = from; k < end; ++k) {
        leaves_[k].piece = pieces_.size() - 1;
        leaves_[k].block = static_cast<int>(run.leaves.size());
        run.leaves.push_back(leaves_[k]);
        run.sources.push_back(flat.sources[k - flat.first]);
        run.muted.push_back(flat.muted[k - flat.first]);
    }
    piece.blocks.clear();
    piece.placed = false;
    piece.knownWidth = piece.guessWidth = -1;
    if (added) {
        growInPlace(piece, keep, *added);
    } else {
        refill(piece, keep, was);
    }
}

void MarkdownBlocksView::growInPlace(Piece& piece, std::size_t keep, const QString& added) {
    Run& run = *piece.run;
    // A paragraph laid out whole (as when it was built) first leaves its lines before its last
    // as a block of their own, so that what is added lays out only the last line again.
    piece.text->splitLast(replyType::piecedFrom);
    QTextCursor cursor(piece.text->document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    const int end = cursor.position();
    const Leaf& leaf = run.leaves[keep];
    cursor.insertText(added, styles_->of(leaf, run.sources[keep], run.muted[keep]).baseFormat());
    run.lastText = *Run::paragraphText(leaf, run.sources[keep]);
    run.lastShown += added;
    for (std::size_t k = keep + 1; k < run.leaves.size(); ++k) run.append(cursor, k);
    keepShaped(cursor.document(), end);
    cursor.endEditBlock();
    // What a frame adds is laid out once more at most: the paragraph's lines before its last
    // are a block of their own.
    if (run.leaves.size() == keep + 1) {
        piece.text->splitLast(replyType::piecedFrom);
        keepShaped(cursor.document(), end);
    }
    piece.text->documentEdited();
}

void MarkdownBlocksView::refill(Piece& piece, std::size_t keep, std::size_t was) {
    Run& run = *piece.run;
    // A document let go is made from the run when next needed, as is a view not made yet; a
    // document that is there is edited.
    if (!piece.text) return;
    if (piece.text->hasDocument()) {
        QTextDocument* doc = piece.text->document();
        QTextCursor cursor(doc);
        cursor.beginEditBlock();
        const QTextBlock first = firstBlockOf(doc, keep, was);
        if (keep == 0) {
            cursor.select(QTextCursor::Document);
            cursor.removeSelectedText();
        } else if (first.isValid()) {
            // The kept block that the removed ones were joined to keeps its own formats.
            const QTextBlock last = first.previous();
            const QTextBlockFormat format = last.blockFormat();
            const QTextCharFormat chars = last.charFormat();
            cursor.setPosition(first.position() - 1);
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            cursor.setBlockFormat(format);
            cursor.setBlockCharFormat(chars);
        }
        cursor.movePosition(QTextCursor::End);
        const int end = cursor.position();
        for (std::size_t k = keep; k < run.leaves.size(); ++k) run.append(cursor, k);
        keepShaped(doc, end);
        cursor.endEditBlock();
    }
    piece.text->documentEdited();
}

void MarkdownBlocksView::lengthen(const std::deque<MarkdownBlock>& blocks) {
    // A paragraph in slices that stays without markup gets more slices; anything else is
    // flattened again.
    if (growSlices(blocks)) {
        placeGrowth();
    } else {
        replaceFrom(blocks.size() - 1, blocks);
    }
}

bool MarkdownBlocksView::growSlices(const std::deque<MarkdownBlock>& blocks) {
    const std::string* text = nullptr;
    if (slicesAtItsEnd() && pieces_.back().run->sources.back() == &blocks.back()) {
        text = &std::get<MarkdownBlock::Paragraph>(blocks.back().value).text;
    }
    if (!text || text->size() < slicedLength_ ||
        !markdownInline::staysPlain(std::string_view(*text).substr(0, slicedLength_),
                                    std::string_view(*text).substr(slicedLength_))) {
        return false;
    }
    slicedLength_ = text->size();
    const std::vector<std::size_t> ends = paragraphSlices::ends(*text, leaves_.back().from);
    // The last slice takes what came, up to its end where it has one now.
    const std::size_t grown = pieces_.size() - 1;
    if (span_) span_->grows(grown);
    Piece& piece = pieces_.back();
    Run& run = *piece.run;
    leaves_.back().to = run.leaves.back().to = ends.empty() ? std::string::npos : ends.front();
    // A slice ended with more than the sight's reach after it leaves that reach as the sight
    // follows the reply's end: its view goes rather than lay out what came.
    if (!ends.empty() && followsEnd()) {
        const Estimates& e = Estimates::get();
        const int room = width() - leaves_.back().x;
        if (beyondReach(wrappedLines(text->size() - ends.front(), e.charWidth, room) * e.paragraphLine))
            dropView(grown);
    }
    const std::optional<QString> added = piece.text && piece.text->hasDocument()
                                             ? run.grownBy(run.leaves.back(), run.sources.back())
                                             : std::nullopt;
    piece.blocks.clear();
    piece.placed = false;
    piece.knownWidth = piece.guessWidth = -1;
    if (added) {
        growInPlace(piece, 0, *added);
    } else {
        refill(piece, 0, 1);
    }
    // The slices after it, each a run of its own.
    const Leaf last = leaves_.back();
    const bool muted = run.muted.back();
    for (std::size_t k = 0; k < ends.size(); ++k) {
        const Leaf leaf{Leaf::Kind::paragraph,
                        last.x,
                        0,
                        pieces_.size(),
                        0,
                        ends[k],
                        k + 1 < ends.size() ? ends[k + 1] : std::string::npos};
        leaves_.push_back(leaf);
        auto slice = std::make_shared<Run>(Run{{leaf}, {&blocks.back()}, {muted}, styles_});
        pieces_.push_back(Piece{nullptr, nullptr, 0, 0, leaves_.size() - 1, {}, std::move(slice)});
    }
    changedFrom_ = std::min(changedFrom_, grown);
    return true;
}

void MarkdownBlocksView::remade(std::size_t piece) {
    if (!measuring_) keep(piece);  // else made to be measured, and let go again at once
}

void MarkdownBlocksView::keep(std::size_t piece) {
    std::erase(made_, piece);
    made_.push_back(piece);
    std::size_t over = made_.size() > replyType::keptDocuments ? made_.size() - replyType::keptDocuments : 0;
    if (over == 0) return;
    const QRect seen = sight();
    for (auto it = made_.begin(); over > 0 && it + 1 < made_.end();) {
        const Piece& p = pieces_[*it];
        if (!p.at.intersects(seen) && p.text->releaseDocument()) {
            it = made_.erase(it);
            --over;
        } else {
            ++it;
        }
    }
}

// The pieces lie side by side: one is in sight where its place meets the part of this view that
// its windows and scroll views leave to see. (Qt's own answer goes through all the piece's
// siblings, or all this view's children.)
QRect MarkdownBlocksView::sight() const {
    QRect seen = isVisible() ? rect() : QRect();
    QPoint offset;
    for (const QWidget* w = this; !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
        offset += w->pos();
        seen &= w->parentWidget()->rect().translated(-offset);
    }
    return seen;
}

bool MarkdownBlocksView::growsAtItsEnd() const {
    return !pieces_.empty() && pieces_.back().run && !pieces_.back().run->lastShown.isNull();
}

QTextBlock MarkdownBlocksView::firstBlockOf(const QTextDocument* doc, std::size_t leaf, std::size_t leaves) {
    // From the end: the leaf asked for is one of the last, and only blocks that go on from the
    // one before are not a leaf's first.
    std::size_t at = leaves;
    for (QTextBlock b = doc->lastBlock(); b.isValid(); b = b.previous()) {
        if (b.blockFormat().boolProperty(TextView::goesOn)) continue;
        if (--at == leaf) return b;
    }
    return {};
}

const std::vector<MarkdownBlocksView::Placed>& MarkdownBlocksView::blocksAt(const Piece& piece, int width) const {
    for (const auto& [w, blocks] : piece.blocks) {
        if (w == width) return blocks;
    }
    if (piece.blocks.size() >= 2) piece.blocks.erase(piece.blocks.begin());
    std::vector<Placed> out;
    const QTextDocument* doc = piece.text->laidOut(width);
    const double docHeight = doc->size().height();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const QTextLayout* layout = b.layout();
        const double top = layout->position().y();
        const QTextBlock next = b.next();
        const double bottom = next.isValid() ? next.layout()->position().y() - next.blockFormat().topMargin()
                                             : docHeight;
        if (!out.empty() && b.blockFormat().boolProperty(TextView::goesOn)) {
            out.back().bottom = static_cast<int>(std::lround(bottom));  // a piece of the block before
            continue;
        }
        int baseline = static_cast<int>(std::lround(bottom));
        if (layout->lineCount() > 0) {
            const QTextLine line = layout->lineAt(0);
            baseline = static_cast<int>(std::lround(top + line.y() + line.ascent()));
        }
        out.push_back({static_cast<int>(std::lround(top)), static_cast<int>(std::lround(bottom)), baseline});
    }
    piece.blocks.emplace_back(width, std::move(out));
    return piece.blocks.back().second;
}

std::pair<double, double> MarkdownBlocksView::estimatedLeaf(const Leaf& leaf, const MarkdownBlock* source, int width) {
    const Estimates& e = Estimates::get();
    const int room = width - leaf.x;
    switch (leaf.kind) {
        case Leaf::Kind::paragraph: {
            const std::size_t size = Run::paragraphText(leaf, source)->size();
            return {wrappedLines(size, e.charWidth, room) * e.paragraphLine, e.ascent};
        }
        case Leaf::Kind::heading: {
            const auto& heading = std::get<MarkdownBlock::Heading>(source->value);
            const int level = std::clamp(heading.level, 1, 3) - 1;
            return {wrappedLines(heading.text.size(), e.headingCharWidth[level], room) * e.headingLine[level],
                    e.headingAscent[level]};
        }
        case Leaf::Kind::rule: return {ruleHeight, e.ascent};
        case Leaf::Kind::emptyItem: return {e.markerLine, e.ascent};
        case Leaf::Kind::code: {
            const std::string& text = std::get<MarkdownBlock::Code>(source->value).text;
            const auto lines = static_cast<double>(std::count(text.begin(), text.end(), '\n') + 1);
            return {e.codeHeader + CodeBlockView::codeMargins.top() + CodeBlockView::codeMargins.bottom() +
                        std::ceil(lines * e.codeLine),
                    0};
        }
        case Leaf::Kind::table: break;
    }
    const auto& table = std::get<MarkdownBlock::Table>(source->value);
    const std::size_t rows = table.header.empty() ? 0 : table.rows.size() + 1;
    return {TableBlockView::tableMargins.top() + TableBlockView::tableMargins.bottom() +
                static_cast<double>(rows) * (std::ceil(e.cellLine) + 2 * TableGrid::cellPaddingY) +
                static_cast<double>(rows > 0 ? rows - 1 : 0) * TableGrid::rowSeparator,
            0};
}

const std::vector<MarkdownBlocksView::Placed>& MarkdownBlocksView::estimate(const Piece& piece, int width) const {
    if (piece.guessWidth == width) return piece.guessed;
    std::vector<Placed> out;
    double y = 0;
    if (piece.run) {
        const Run& run = *piece.run;
        for (std::size_t k = 0; k < run.leaves.size(); ++k) {
            const Leaf& leaf = run.leaves[k];
            if (k > 0) y += leaf.gap;
            const auto [height, ascent] = estimatedLeaf(leaf, run.sources[k], width);
            const int top = static_cast<int>(std::lround(y));
            y += height;
            out.push_back({top, static_cast<int>(std::lround(y)), top + static_cast<int>(std::lround(ascent))});
        }
    } else {
        // A code block's or a table's box, where the piece begins.
        Leaf box = leaves_[piece.firstLeaf];
        box.x = 0;
        y = estimatedLeaf(box, piece.source, width).first;
    }
    piece.guessWidth = width;
    piece.guessHeight = static_cast<int>(std::lround(y));
    piece.guessed = std::move(out);
    return piece.guessed;
}

bool MarkdownBlocksView::followsEnd() const {
    return long_ && scrollBar_ && isVisible() && scrollBar_->value() == scrollBar_->maximum();
}

bool MarkdownBlocksView::beyondReach(double height) const {
    return height > (2 * replyType::sightMargins + 1) * sight().height();
}

int MarkdownBlocksView::heightAt(const Piece& piece, int width) const {
    if (piece.widget) return heightOf(piece.widget, width);
    if (piece.knownWidth == width) return piece.knownHeight;
    estimate(piece, width);
    return piece.guessHeight;
}

int MarkdownBlocksView::measure(int width) const {
    // Where the pieces were placed at this width, and none changed since.
    if (long_ && width == laidWidth_ && changedFrom_ >= pieces_.size() && isVisible()) {
        return pieces_.empty() ? 0 : pieces_.back().at.bottom() + 1;
    }
    const bool wasMeasuring = measuring_;
    measuring_ = long_;
    int height = 0;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        const Piece& p = pieces_[i];
        if (i > 0) height += p.gap;
        const int w = std::max(width - p.x, 0);
        height += heightAt(p, w);
        if (!long_ || !p.widget) continue;
        // Everything later asked of a long reply's piece at this width is known now: its
        // document may go until it is painted.
        if (leaves_[p.firstLeaf].block >= 0) blocksAt(p, w);
        if (std::find(made_.begin(), made_.end(), i) == made_.end()) p.text->releaseDocument();
    }
    measuring_ = wasMeasuring;
    return height;
}

int MarkdownBlocksView::idealWidth() const {
    int width = 0;
    for (const Piece& p : pieces_) {
        int ideal = 0;
        if (p.widget) {
            ideal = p.widget->sizeHint().width();
        } else if (const auto* code = p.source ? std::get_if<MarkdownBlock::Code>(&p.source->value) : nullptr) {
            // A piece without its view: its longest line, in a code block (the texts wrap).
            std::size_t longest = 0;
            for (std::size_t at = 0; at <= code->text.size();) {
                const std::size_t end = std::min(code->text.find('\n', at), code->text.size());
                longest = std::max(longest, end - at);
                at = end + 1;
            }
            ideal = CodeBlockView::codeMargins.left() + CodeBlockView::codeMargins.right() +
                    static_cast<int>(std::ceil(static_cast<double>(longest) * Estimates::get().codeCharWidth));
        }
        width = std::max(width, p.x + ideal);
    }
    return width;
}

// Only the pieces whose place or blocks changed are moved and placed again: as a reply grows,
// those are its last ones. A long reply's pieces before the first that changed keep their
// places, and only those near sight are looked at.
bool MarkdownBlocksView::layOutPieces(int& above) {
    // As in measure(): a long reply's documents made here go again, unless painted since.
    const bool wasMeasuring = std::exchange(measuring_, long_);
    placed_.resize(leaves_.size());
    above = 0;
    bool changed = false;
    std::size_t from = long_ && laidWidth_ == width() ? std::min(changedFrom_, pieces_.size()) : 0;
    // A view whose height changed moves the pieces after it.
    for (const std::size_t i : viewed_) {
        const Piece& p = pieces_[i];
        if (i < from && heightOf(p.widget, p.at.width()) != p.at.height()) from = i;
    }
    QRect seen = long_ ? sight() : QRect();
    const int margin = replyType::sightMargins * seen.height();
    // While the sight follows the reply's end, what comes carries it on: the reach above it is
    // left behind by the next growth, and gets views only once the sight leaves the end.
    const int reachAbove = endFollowed_ || followsEnd() ? 0 : margin;
    const auto near = [&](const QRect& at) {
        return !seen.isEmpty() && at.bottom() >= seen.top() - reachAbove && at.top() <= seen.bottom() + margin;
    };
    // The sight that follows the reply's end is where the end is, as placed now.
    const auto followEnd = [&] {
        if (endFollowed_ && !seen.isEmpty()) seen.moveBottom(pieces_.empty() ? -1 : pieces_.back().at.bottom());
    };
    // The pieces from `from` on are placed one under another.
    const auto placeFrom = [&](std::size_t first) {
        int y = first > 0 ? pieces_[first - 1].at.bottom() + 1 : 0;
        for (std::size_t i = first; i < pieces_.size(); ++i) {
            Piece& p = pieces_[i];
            if (i > 0) y += p.gap;
            const int w = std::max(width() - p.x, 0);
            const QRect at(p.x, y, w, heightAt(p, w));
            if (p.at != at) {
                p.at = at;
                p.placed = false;
            }
            if (p.widget && p.widget->geometry() != at) {
                p.widget->setGeometry(at);
                p.placed = false;
            }
            if (!p.placed) place(p);
            y += at.height();
        }
        // A document in sight is painted next: it stays, laid out as it is. The end the sight
        // follows is known once all are placed (a height that became exact moved it).
        followEnd();
        for (std::size_t i = first; long_ && i < pieces_.size(); ++i) {
            const Piece& p = pieces_[i];
            if (!p.widget || std::find(made_.begin(), made_.end(), i) != made_.end()) continue;
            if (p.at.intersects(seen)) {
                keep(i);
            } else {
                p.text->releaseDocument();
            }
        }
    };
    // What this view draws for the pieces from there on is drawn again.
    const int dirtyTop = std::min(from < pieces_.size() ? pieces_[from].at.top() : height(),
                                  from > 0 ? pieces_[from - 1].at.bottom() + 1 : 0);
    placeFrom(from);
    if (long_ && !seen.isEmpty() && endFollowed_) {
        // The sight follows the reply's end: the pieces near where it will be get their views
        // now, from the end up, so that the heights the boxes above are told are exact there and
        // the scroll view follows to the end once.
        for (std::size_t i = pieces_.size(); i-- > 0 && pieces_[i].at.bottom() >= seen.top() - reachAbove;) {
            Piece& p = pieces_[i];
            if (p.widget) continue;
            makeView(i);
            changed = changed || heightOf(p.widget, p.at.width()) != p.at.height();
            p.placed = false;
            placeFrom(i);
            update(QRect(0, p.at.top(), width(), height() - p.at.top()));
        }
    } else if (long_ && !seen.isEmpty() && !viewsDue_) {
        // The pieces near sight get their views; one whose height was estimated moves those
        // after it.
        const int top = seen.top() - reachAbove;
        auto i = static_cast<std::size_t>(
            std::partition_point(pieces_.begin(), pieces_.end(), [&](const Piece& p) { return p.at.bottom() < top; }) -
            pieces_.begin());
        for (; i < pieces_.size() && near(pieces_[i].at); ++i) {
            Piece& p = pieces_[i];
            if (p.widget) continue;
            makeView(i);
            const int exact = heightOf(p.widget, p.at.width());
            if (exact != p.at.height()) {
                changed = true;
                // What is in sight stays where it is: the scroll view follows what moved it.
                if (p.at.top() < seen.top()) above += exact - p.at.height();
            }
            p.placed = false;
            placeFrom(i);
            update(QRect(0, p.at.top(), width(), height() - p.at.top()));
        }
    }
    update(QRect(0, dirtyTop, width(), height() - dirtyTop));
    measuring_ = wasMeasuring;
    laidWidth_ = width();
    changedFrom_ = pieces_.size();
    // A new height for the whole is told above, as the heights that became exact are.
    const int total = pieces_.empty() ? 0 : pieces_.back().at.bottom() + 1;
    changed = changed || std::exchange(laidHeight_, total) != total;
    if (!long_) return changed;
    // The views beyond reach go, the first made first, when more than a few are left there.
    std::vector<std::size_t> far;
    for (const std::size_t i : viewed_) {
        if (!near(pieces_[i].at)) far.push_back(i);
    }
    for (std::size_t k = 0; k + replyType::keptPieces < far.size(); ++k) dropView(far[k]);
    return changed;
}

void MarkdownBlocksView::arrange() {
    int above = 0;
    if (layOutPieces(above) && !arranging_) {
        // Heights became exact: measured again here and above.
        arranging_ = true;
        contentChanged();
        arranging_ = false;
    }
    if (above != 0 && scrollBar_) {
        const int value = scrollBar_->value() + above;
        if (value > scrollBar_->maximum()) scrollBar_->setMaximum(value);
        scrollBar_->setValue(value);
    }
}

void MarkdownBlocksView::followSight() {
    if (!long_ || !isVisible() || arranging_) return;
    viewsDue_ = false;
    arrange();
}

void MarkdownBlocksView::lookAgain() {
    if (!followPosted_) followSight();
}

bool MarkdownBlocksView::event(QEvent* event) {
    // Its children are its pieces' views, boxes that it places and measures itself as it makes
    // them and that tell it when they change: Qt's request to lay out again when one is shown or
    // deleted would only measure and place everything here and above once more.
    if (event->type() == QEvent::LayoutRequest) return true;
    return ChatBox::event(event);
}

void MarkdownBlocksView::showEvent(QShowEvent* event) {
    // A long reply in a scroll view makes its pieces' views as they come near sight.
    if (long_ && !scrollBar_) {
        for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
                scrollBar_ = area->verticalScrollBar();
                connect(scrollBar_, &QScrollBar::valueChanged, this, &MarkdownBlocksView::followSight);
                break;
            }
        }
    }
    ChatBox::showEvent(event);
    followSight();
}

// Where a piece's leaves are, from its place and, in a run of text, its blocks' layout (or, in a
// piece without its view, as known or estimated).
void MarkdownBlocksView::place(Piece& p) {
    p.placed = true;
    const QRect& at = p.at;
    if (leaves_[p.firstLeaf].block < 0) {
        placed_[p.firstLeaf] = {at.top(), at.bottom() + 1, at.bottom() + 1};
        return;
    }
    const std::vector<Placed>* blocks = nullptr;
    if (p.text) {
        blocks = &blocksAt(p, at.width());
    } else {
        for (const auto& [w, known] : p.blocks) {
            if (w == at.width()) blocks = &known;
        }
        if (!blocks) blocks = &estimate(p, at.width());
    }
    for (std::size_t b = 0; b < blocks->size() && p.firstLeaf + b < leaves_.size(); ++b) {
        const Placed& block = (*blocks)[b];
        placed_[p.firstLeaf + b] = {at.top() + block.top, at.top() + block.bottom, at.top() + block.baseline};
    }
}

QRect MarkdownBlocksView::leafRect(std::size_t leaf) const {
    if (leaf >= placed_.size()) return {};
    const Placed& p = placed_[leaf];
    return QRect(leaves_[leaf].x, p.top, std::max(width() - leaves_[leaf].x, 0), p.bottom - p.top);
}

int MarkdownBlocksView::firstBaseline(int width) const {
    if (pieces_.empty()) return 0;
    const Piece& first = pieces_.front();
    if (first.widget) return baselineOf(first.widget, width);
    const int w = std::max(width - first.x, 0);
    if (first.run) return estimate(first, w).front().baseline;
    return heightAt(first, w);
}

void MarkdownBlocksView::paintEvent(QPaintEvent* event) {
    if (placed_.size() != leaves_.size()) return;
    const QRect dirty = event->rect();
    QPainter painter(this);
    const auto visible = [&](int top, int bottom) { return bottom >= dirty.top() && top <= dirty.bottom(); };
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Bar& bar : bars_) {
        const int top = placed_[bar.first].top, bottom = placed_[bar.last].bottom;
        if (visible(top, bottom)) {
            painter.fillPath(chatStyle::rounded(QRectF(bar.x, top, 2, bottom - top), 1), paint(ChatPalette::quoteBar));
        }
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The leaves stand one under another: only those from the first that reaches the dirty
    // rectangle are looked at, and its markers.
    const auto first = static_cast<std::size_t>(
        std::partition_point(placed_.begin(), placed_.end(), [&](const Placed& p) { return p.bottom < dirty.top(); }) -
        placed_.begin());
    for (std::size_t i = first; i < leaves_.size() && placed_[i].top <= dirty.bottom(); ++i) {
        if (leaves_[i].kind != Leaf::Kind::rule || !visible(placed_[i].top, placed_[i].bottom)) continue;
        painter.fillRect(QRectF(leaves_[i].x, placed_[i].top + 3, width() - leaves_[i].x, 1), paint(ChatPalette::edge));
    }
    painter.setFont(markerFont());
    painter.setPen(paint(ChatPalette::faint));
    const QFontMetricsF metrics(markerFont());
    const int ascent = static_cast<int>(std::lround(metrics.ascent()));
    const int height = static_cast<int>(std::ceil(metrics.height()));
    const auto firstMarker = std::partition_point(markers_.begin(), markers_.end(),
                                                  [&](const Marker& m) { return m.leaf < first; });
    for (auto m = firstMarker; m != markers_.end() && placed_[m->leaf].top <= dirty.bottom(); ++m) {
        const int top = placed_[m->leaf].baseline - ascent;
        if (!visible(top, top + height)) continue;
        painter.drawText(QRectF(m->x, top, m->width, metrics.height()),
                         (m->ordered ? Qt::AlignRight : Qt::AlignHCenter) | Qt::AlignTop, m->text);
    }
}

}  // namespace pirok
