#include "app/chatwindow/ReplyView.h"

#include "app/chatwindow/MarkdownBlocksView.h"
#include "app/widgets/EventLoopScheduler.h"
#include "core/text/Text.h"

#include <QMoveEvent>
#include <QPointer>

namespace pirok {

namespace {
std::uint64_t parses = 0;

// How much of the text up to `end` the growth reads: all but the spaces and tabs that end it,
// which the last paragraph's text leaves out and which more text on its line only puts back in
// front of itself. A frame that ends after a space lengthens the paragraph as well as any other.
std::size_t readTo(std::string_view text, std::size_t end, const std::vector<std::size_t>& starts) {
    const std::size_t floor = starts.empty() ? 0 : starts.back();
    while (end > floor && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return end;
}
}  // namespace

ReplyView::ReplyView(std::string text, ReplyActions actions, QWidget* parent)
    : ChatBox(parent), actions_(std::make_shared<ReplyActions>(std::move(actions))) {
    // It draws nothing: grown, it shows only what its content repaints.
    setPaintFollowsSize();
    setAttribute(Qt::WA_StaticContents);
    text_ = std::move(text);
    rebuild();
}

std::uint64_t ReplyView::parseCount() { return parses; }

void ReplyView::setText(const std::string& text) {
    if (text == text_ && content_) return;
    const bool continues = content_ && text.size() > text_.size() && std::string_view(text).starts_with(text_);
    if (!continues) {
        text_ = text;
        growth_.cancel();
        rebuild();
        return;
    }
    text::growTo(text_, text);
    growNextFrame();
}

void ReplyView::continueWith(std::string_view text) {
    if (text.size() <= text_.size()) return;
    text::growTo(text_, text);
    growNextFrame();
}

void ReplyView::growNextFrame() {
    if (growth_.isActive()) return;
    Scheduler& scheduler = actions_->scheduler ? *actions_->scheduler : EventLoopScheduler::shared();
    QPointer<ReplyView> self(this);
    growth_ = scheduler.after(replyType::growthFrame, [self] {
        if (!self) return;
        self->growth_.release();
        self->grow();
    });
}

void ReplyView::setActions(ReplyActions actions) {
    *actions_ = std::move(actions);
    // A streamed reply that ended short of long gets the whole layout of a short one; a reply
    // that streams again past its sight is placed as a long one. A growth still to come does
    // so itself.
    if (content_ && !growth_.isActive() && content_->isLong() != laidOutLong(shown_)) rebuild(shown_);
}

bool ReplyView::laidOutLong(std::size_t size) const {
    return size >= replyType::longReplyFrom || (actions_->streams && size >= replyType::streamedLongFrom);
}

void ReplyView::rebuild(std::size_t end) {
    ++parses;
    end = std::min(end, text_.size());
    // The views' documents are made from the blocks: they go before the blocks they read.
    delete content_;
    content_ = nullptr;
    std::vector<MarkdownBlock> parsed = MarkdownBlock::parse(std::string_view(text_).substr(0, end), starts_);
    tail_ = {};
    blocks_.assign(std::make_move_iterator(parsed.begin()), std::make_move_iterator(parsed.end()));
    shown_ = end;
    content_ = new MarkdownBlocksView(blocks_, actions_, this, laidOutLong(end), room_);
    showPlaced(content_);
    contentChanged();
}

void ReplyView::grow() {
    if (shown_ == text_.size()) return;
    std::string_view text(text_);
    // A frame shows at least as much as it reads again: a block that keeps growing (one long
    // paragraph) is laid out again in steps that grow with it, not once for every few lines.
    const std::size_t keep = MarkdownBlock::settled(text.substr(0, readTo(text, shown_, starts_)), starts_, tail_);
    const std::size_t again = shown_ - (keep < starts_.size() ? starts_[keep] : 0);
    // A short reply lays out all it shows: a paragraph that only lengthens grows a step a frame.
    // A long reply lays out only what is near sight, and its long paragraphs in slices, so its
    // frames show more at once; a reply that is long with what came is built as a long one at
    // once. What goes on with a paragraph in slices comes at once, to the end of its line; what
    // follows the line it ended comes as in any long reply, in one frame that reads it again.
    std::size_t step = replyType::growthStep;
    if (content_->slicesAtItsEnd() && shown_ > 0 && text[shown_ - 1] != '\n') {
        const std::size_t line = text.find('\n', shown_);
        step = std::min(replyType::slicedGrowthStep, line == std::string_view::npos ? text.size() : line + 1 - shown_);
    } else if (content_->isLong() || laidOutLong(text.size())) {
        step = std::max(replyType::longGrowthStep, again);
    } else if (!content_->growsAtItsEnd()) {
        step = std::max(replyType::growthStep, again);
    }
    if (text.size() - shown_ > step) {
        // A step, to the end of a line where one ends in it, else to the start of a character.
        std::size_t end = shown_ + step;
        const std::size_t line = text.substr(shown_, step).rfind('\n');
        if (line != std::string_view::npos) {
            end = shown_ + line + 1;
        } else {
            while (end > shown_ + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        }
        text = text.substr(0, end);
    }
    // A reply that has just become long is laid out as long replies are, once.
    if (laidOutLong(text.size()) != content_->isLong()) {
        rebuild(text.size());
    } else {
        extend(text.size());
    }
    if (shown_ < text_.size()) growNextFrame();
}

void ReplyView::extend(std::size_t end) {
    ++parses;
    const std::string_view text = std::string_view(text_).substr(0, end);
    // What only goes on with the last paragraph is added to it, without reading it again.
    auto* last = blocks_.empty() ? nullptr : std::get_if<MarkdownBlock::Paragraph>(&blocks_.back().value);
    const std::size_t read = readTo(text, shown_, starts_), upTo = readTo(text, end, starts_);
    if (last && upTo > shown_ &&
        MarkdownBlock::lengthens(text.substr(0, read), starts_, text.substr(read, upTo - read), tail_)) {
        last->text += text.substr(read, upTo - read);
        shown_ = end;
        content_->lengthen(blocks_);
        contentChanged();
        return;
    }
    const std::size_t keep = MarkdownBlock::settled(text.substr(0, read), starts_, tail_);
    const std::size_t from = keep < starts_.size() ? starts_[keep] : 0;
    std::vector<std::size_t> starts;
    std::vector<MarkdownBlock> tail = MarkdownBlock::parse(text.substr(from), starts);
    // The blocks read again as they were keep their views too, the last one shown among them
    // (a long paragraph that a line break or the next block has only ended).
    std::size_t same = 0;
    while (keep + same < blocks_.size() && same < tail.size() && starts_[keep + same] == from + starts[same] &&
           blocks_[keep + same] == tail[same]) {
        ++same;
    }
    // A paragraph in slices that the frame lengthened before what follows it gets more slices,
    // as when it only lengthened, rather than being flattened again.
    if (keep + same + 1 == blocks_.size() && same < tail.size() && starts_.back() == from + starts[same]) {
        auto* shown = std::get_if<MarkdownBlock::Paragraph>(&blocks_.back().value);
        auto* now = std::get_if<MarkdownBlock::Paragraph>(&tail[same].value);
        if (shown && now && now->text.size() > shown->text.size() && now->text.starts_with(shown->text)) {
            std::swap(shown->text, now->text);
            if (content_->growSlices(blocks_)) {
                ++same;
            } else {
                std::swap(shown->text, now->text);
            }
        }
    }
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(keep + same), blocks_.end());
    starts_.resize(keep + same);
    for (std::size_t i = same; i < tail.size(); ++i) {
        blocks_.push_back(std::move(tail[i]));
        starts_.push_back(from + starts[i]);
    }
    shown_ = end;
    content_->replaceFrom(keep + same, blocks_);
    contentChanged();
}

int ReplyView::measure(int width) const { return heightOf(content_, width); }
int ReplyView::idealWidth() const { return content_->sizeHint().width(); }
void ReplyView::arrange() {
    // Quotes nested deeper than this width leaves room for are laid out again for it.
    if (content_->quotesChangeAt(width())) {
        room_ = width();
        rebuild(shown_);
    }
    content_->setGeometry(0, 0, width(), heightOf(content_, width()));
}

void ReplyView::moveEvent(QMoveEvent* event) {
    ChatBox::moveEvent(event);
    content_->lookAgain();
}

}  // namespace pirok
