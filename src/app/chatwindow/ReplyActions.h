#pragma once
// What the views of one of Claude's replies share: the actions a reply cannot take itself (a
// code block's copy, a clicked link), the reply's type and the measures that decide how a long
// reply is laid out and how a growing one is shown.
#include "app/chatwindow/MarkdownInline.h"
#include "core/base/Scheduler.h"

#include <QFont>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace pirok {

// What a reply cannot do itself.
struct ReplyActions {
    // A code block's copy button, with the block's text.
    std::function<void(const std::string& code)> copy;
    // A clicked link, as written; whether it opens is the receiver's.
    std::function<void(const QUrl& link)> openLink;
    // Resets the copied mark; none: the event loop.
    Scheduler* scheduler = nullptr;
    // Whether the reply is still streaming: one that already holds more than its sight and the
    // reach around it show is placed as a long reply (see replyType::streamedLongFrom).
    bool streams = false;
};
using SharedReplyActions = std::shared_ptr<const ReplyActions>;

namespace replyType {
// Semibold, at the type scale's heading sizes for levels 1 and 2 and the message size below.
QFont heading(int level);
// A reply this long is laid out without the shaping that only refines the look (kerning and
// ligatures of scripts that read without them), which halves the time its layout takes; text
// that needs shaping is still shaped. Shorter replies keep every refinement. A long reply's
// texts also keep their documents only while they are needed: each is made to be measured and
// let go again, and made anew when it is painted or touched; at most `keptDocuments` of them
// stay, those out of sight going first.
constexpr std::size_t longReplyFrom = 64 * 1024;
// A reply still streaming is laid out as a long one from this size on: more than a tall sight
// and the reach below it show (a sight of 60 lines of 100 characters, twice), so that its growth
// never lays out whole what the long path would leave out of sight, nor builds it again as long
// later. Once it ends short of `longReplyFrom`, it is laid out whole again, with every refinement.
constexpr std::size_t streamedLongFrom = 12 * 1024;
constexpr std::size_t keptDocuments = 24;
// A long reply's pieces (a run of text, a code block, a table) have a view only near sight:
// within `sightMargins` heights of what its scroll view shows, above and below (only below while
// the scroll view follows the reply's end: the next growth leaves what is above behind). The
// others have a height, estimated from their characters and the width, or known exactly from the
// last time they were laid out at that width. Of the views made, at most `keptPieces` stay out of that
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

// What the block views of a reply share: a font without the optional shaping for a long reply
// (`plain`), the inline look of a text in a font and colour (code spans take their strategy
// from the text around them), and the handler that passes a clicked link's target on to the
// actions (whether it opens is the receiver's).
QFont shaped(QFont font, bool plain);
markdownInline::Style inlineStyle(const QFont& font, const QColor& colour, bool plain);
std::function<void(const QString&)> linkHandler(const SharedReplyActions& actions);
}  // namespace replyType

}  // namespace pirok
