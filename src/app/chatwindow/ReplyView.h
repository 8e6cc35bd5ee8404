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
#include "app/chatwindow/ReplyActions.h"
#include "app/widgets/ChatBox.h"
#include "core/base/Scheduler.h"
#include "core/chatwindow/MarkdownBlock.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pirok {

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
    // As setText(), for a text known to continue the one shown: only what follows it is read.
    void continueWith(std::string_view text);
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
    // Moved or placed again (its boxes place it with setGeometry(), which tells a move), it may
    // show another part of its content.
    void moveEvent(QMoveEvent* event) override;

private:
    // Parses the text up to `end` and builds the views anew.
    void rebuild(std::size_t end = std::string::npos);
    // Shows what was appended since the last frame, a step of it at most.
    void grow();
    // Parses the text again from the first unsettled block up to `end`, and shows it.
    void extend(std::size_t end);
    void growNextFrame();
    // Whether a text of this size is laid out as a long reply now (see ReplyActions::streams).
    bool laidOutLong(std::size_t size) const;

    std::string text_;
    std::size_t shown_ = 0;  // how much of the text the blocks show
    // The blocks and where each begins in the text. The views read the blocks where they are:
    // a deque keeps them in place while the last ones are replaced.
    std::deque<MarkdownBlock> blocks_;
    std::vector<std::size_t> starts_;
    MarkdownBlock::Tail tail_;  // what was read of the last block's text, for the next frame
    std::shared_ptr<ReplyActions> actions_;
    MarkdownBlocksView* content_ = nullptr;
    int room_ = 0;  // the width its quotes were laid out for (0: not yet laid out)
    Scheduled growth_;
};

}  // namespace pirok
