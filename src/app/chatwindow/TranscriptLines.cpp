/*
 * Builds and updates the lines of a chat transcript. MessageColumn matches messages to lines by
 * position, leaves alone a line that already shows its message, and updates or adds the others. A
 * MessageLine holds one view, chosen by the kind of message, and either passes a change on to it
 * or builds a new one. The closures it gives to permission cards and retry links look up the
 * line's shared actions when used, so new actions reach them without a rebuild. Views report a
 * change of size with contentChanged(), and their measure() and arrange() have to agree on the
 * same geometry.
 */
#include "app/chatwindow/TranscriptLines.h"

#include "app/base/L10n.h"
#include "app/chatwindow/ChatMeasures.h"
#include "app/chatwindow/ChatStyle.h"
#include "app/widgets/FlowLayout.h"
#include "app/chatwindow/PermissionCards.h"
#include "app/widgets/QtText.h"
#include "app/widgets/TextView.h"
#include "core/chatwindow/TranscriptLine.h"

#include <QDir>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPaintEvent>

#include <algorithm>
#include <cmath>

namespace pirok {

namespace {

namespace measures = chatMeasures::transcript;
namespace type = chatMeasures::type;

QColor paint(ChatColour c, double opacity = 1) { return chatStyle::colour(c, opacity); }

}  // namespace

// ---- UserBlock ----

namespace {
using measures::bubbleInset;
const int bubblePadX = measures::bubblePaddingX, bubblePadY = measures::bubblePaddingY;
}  // namespace

// The attachments' view exists just for a message that has attachments, so the other methods test
// the pointer before using it.
UserBlock::UserBlock(const ChatSession::Message::User& message, const std::optional<std::string>& folder,
                     QWidget* parent)
    : ChatBox(parent) {
    text_ = new TextView(qString(message.text),
                         {chatStyle::font(type::message), paint(ChatPalette::text), 0, true, 0, Qt::ElideNone, true},
                         this);
    showPlaced(text_);
    if (!message.attachments.empty()) {
        attachments_ = new TextView(qString(TranscriptLine::attachmentNames(message.attachments, folder)),
                                    {chatStyle::mono(type::small, QFont::Medium), paint(ChatPalette::faint), 0, false,
                                     1, Qt::ElideMiddle, false},
                                    this);
        showPlaced(attachments_);
    }
}

// The one source of the bubble's geometry for measuring, placing and painting. The bubble hugs the
// right edge and is as wide as its text and padding, up to the width less the inset. The room
// never falls below the two paddings, so the text's width cannot turn negative in a narrow window.
QRect UserBlock::bubbleAt(int width) const {
    const int room = std::max(width - bubbleInset, 2 * bubblePadX);
    const int bubbleWidth = std::min(idealWidthOf(text_) + 2 * bubblePadX, room);
    // The height is asked for at the width the text will really get, since a narrower bubble wraps
    // into more lines.
    const int textHeight = heightOf(text_, bubbleWidth - 2 * bubblePadX);
    return QRect(width - bubbleWidth, 0, bubbleWidth, textHeight + 2 * bubblePadY);
}

QRect UserBlock::bubble() const { return bubbleAt(width()); }

int UserBlock::measure(int width) const {
    int height = bubbleAt(width).height();
    if (attachments_) height += measures::attachmentsGap + heightOf(attachments_, std::max(width - bubbleInset, 0));
    return height;
}

int UserBlock::idealWidth() const {
    int width = idealWidthOf(text_) + 2 * bubblePadX;
    if (attachments_) width = std::max(width, idealWidthOf(attachments_));
    // The inset is added because bubbleAt() takes it off again: at exactly this width the text
    // fits without wrapping.
    return width + bubbleInset;
}

void UserBlock::arrange() {
    const QRect b = bubbleAt(width());
    text_->setGeometry(b.x() + bubblePadX, bubblePadY, b.width() - 2 * bubblePadX, b.height() - 2 * bubblePadY);
    if (attachments_) {
        // No wider than the names need, so that the view sits flush with the right edge under the
        // bubble.
        const int w = std::min(idealWidthOf(attachments_), std::max(width() - bubbleInset, 0));
        attachments_->setGeometry(width() - w, b.height() + measures::attachmentsGap, w, heightOf(attachments_, w));
    }
}

void UserBlock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(
        chatStyle::rounded(QRectF(bubble()), ShapePath::Radii{measures::bubbleCorner, measures::bubbleCorner,
                                                              measures::bubbleTailCorner, measures::bubbleCorner}),
        paint(ChatPalette::mine));
}

// ---- ToolRow and ToolLine ----

namespace {
QFont toolFont() { return chatStyle::monoLabel(); }
// Drawn pointing right when closed; paintEvent() turns it as the row opens.
const QString disclosure = QStringLiteral("\u25B8");
using measures::toolSpacing;
}  // namespace

ToolRow::ToolRow(QWidget* parent) : HoverControl(parent), turn_(0.0) {
    // The turn changes only how the mark is drawn, so a repaint is enough and nothing is measured
    // again.
    connect(&turn_, &AnimatedBase::changed, this, [this] { update(); });
}

void ToolRow::set(const QString& name, const std::optional<QString>& subject, std::optional<bool> failed) {
    name_ = name;
    subject_ = subject;
    // The row is measured as one line of text, so line breaks in the subject become spaces.
    if (subject_) subject_->replace(QLatin1Char('\n'), QLatin1Char(' '));
    failed_ = failed;
    contentChanged();
}

void ToolRow::setOpen(bool open) {
    if (open_ == open) return;
    open_ = open;
    turn_.animate(open ? 1.0 : 0.0, chatStyle::toolOpenMotion);
    // An open row leaves out its subject, which changes its ideal width.
    contentChanged();
}

QColor ToolRow::nameColour() const {
    // A failed tool keeps its colour under the pointer. No result yet counts as not failed, so
    // both of those cases blend towards the hover colour.
    if (failed_.value_or(false)) return paint(TranscriptLine::toolNameColour(failed_, false));
    return chatStyle::mix(paint(TranscriptLine::toolNameColour(failed_, false)),
                          paint(TranscriptLine::toolNameColour(failed_, true)), hover());
}

int ToolRow::measure(int) const { return static_cast<int>(std::ceil(QFontMetricsF(toolFont()).height())); }

int ToolRow::idealWidth() const {
    const QFontMetricsF m(toolFont());
    double w = m.horizontalAdvance(disclosure) + toolSpacing + m.horizontalAdvance(name_);
    // Adds up the same pieces and gaps that paintEvent() draws; a change to one needs the same
    // change in the other.
    if (!open_ && subject_) w += toolSpacing + m.horizontalAdvance(*subject_);
    return static_cast<int>(std::ceil(w));
}

void ToolRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(toolFont());
    const QFontMetricsF m(toolFont());
    const double baseline = (height() - m.height()) / 2 + m.ascent();
    const double markWidth = m.horizontalAdvance(disclosure);
    painter.save();
    const QPointF centre(markWidth / 2, height() / 2.0);
    // Moving the origin to the middle of the mark and back makes it turn on the spot rather than
    // around the row's corner. The restore below puts the name and subject back in unturned
    // coordinates.
    painter.translate(centre);
    painter.rotate(measures::disclosureTurn * turn_.value());
    painter.translate(-centre);
    painter.setPen(paint(ChatPalette::faint, measures::disclosureOpacity));
    painter.drawText(QPointF(0, baseline), disclosure);
    painter.restore();
    double x = markWidth + toolSpacing;
    painter.setPen(nameColour());
    const QString name = m.elidedText(name_, Qt::ElideRight, std::max(width() - x, 0.0));
    painter.drawText(QPointF(x, baseline), name);
    // Advances by the shortened name, so the subject gets what is really left. If the name took
    // the whole width, the subject is not drawn.
    x += m.horizontalAdvance(name) + toolSpacing;
    if (!open_ && subject_ && x < width()) {
        painter.setPen(paint(ChatPalette::faint));
        painter.drawText(QPointF(x, baseline), m.elidedText(*subject_, Qt::ElideMiddle, width() - x));
    }
}

ToolLine::ToolLine(const ChatSession::Message::Tool& tool, QWidget* parent)
    : ChatBox(parent), tool_(tool), opacity_(0.0) {
    row_ = new ToolRow(this);
    showPlaced(row_);
    row_->action = [this] { toggle(); };
    row_->set(qString(tool.name), tool.subject ? std::optional<QString>(qString(*tool.subject)) : std::nullopt,
              tool.failed);
    // Runs at each step of the fade. Between the ends it only passes the opacity on; at the end
    // that matches open_ it removes the effect and, after closing, hides the details.
    connect(&opacity_, &AnimatedBase::changed, this, [this] {
        if (!details_) return;
        if (fade_) fade_->setOpacity(opacity_.value());
        const bool atRest = open_ ? opacity_.value() >= 1 : opacity_.value() <= 0;
        if (!atRest) return;
        // At rest the details are drawn as they are, without the fade.
        if (fade_) {
            // Taking the effect off the widget also deletes it, so the pointer has to be cleared
            // with it.
            details_->setGraphicsEffect(nullptr);
            fade_ = nullptr;
        }
        if (!open_) {
            // Details that are closing stay in the layout until the fade is over; only now does
            // the line give up their height.
            details_->hide();
            contentChanged();
        }
    });
}

void ToolLine::set(const ChatSession::Message::Tool& tool) {
    if (tool == tool_) return;
    tool_ = tool;
    row_->set(qString(tool.name), tool.subject ? std::optional<QString>(qString(*tool.subject)) : std::nullopt,
              tool.failed);
    // Details that were never opened are not built here: the first opening builds them from the
    // tool as it is then.
    if (details_) buildDetails();
    contentChanged();
}

void ToolLine::buildDetails() {
    // Read before the old details are deleted. isHidden() tells whether they were hidden
    // themselves, while isVisible() would also be false when just a parent is not shown.
    const bool shown = details_ && !details_->isHidden();
    delete details_;
    details_ = new VStack(measures::detailLineGap, this);
    // Both pointed to children that went with the old details, and the new tool may lack a subject
    // or an output.
    subject_ = nullptr;
    output_ = nullptr;
    if (tool_.subject) {
        subject_ = new TextView(qString(*tool_.subject),
                                {toolFont(), paint(ChatPalette::chipText), 0, true, 0, Qt::ElideNone, true});
        details_->add(subject_);
    }
    const TranscriptLine::Status status = TranscriptLine::toolStatus(tool_.failed);
    auto* line = new HStack(toolSpacing, HStack::Align::firstBaseline);
    status_ = new TextView(L10n::text(status.key),
                           {toolFont(), paint(status.colour), 0, false, 1, Qt::ElideRight, false});
    line->add(status_);
    if (tool_.output) {
        output_ = new TextView(qString(*tool_.output),
                               {toolFont(), paint(ChatPalette::faint), 0, true, 2, Qt::ElideRight, true});
        line->add(output_, false);
    }
    details_->add(line);
    // The effect belonged to the deleted details. A fade still running goes on without one, which
    // the handler allows for.
    fade_ = nullptr;
    // Details replaced while they fade out are not open but still shown; they stay until the fade
    // ends and hides them.
    details_->setVisible(shown || open_);
}

void ToolLine::setOpen(bool open) {
    if (open_ == open) return;
    open_ = open;
    row_->setOpen(open);
    if (open) {
        // Built on the first opening. A closing line always has its details, since it must have
        // been opened before.
        if (!details_) buildDetails();
        showPlaced(details_);
    }
    // Without a running animator no effect is made. One left from a fade that is being turned back
    // is used again.
    if (!fade_ && opacity_.animator() && opacity_.animator()->isEnabled()) {
        fade_ = new QGraphicsOpacityEffect(details_);
        // Starts from the present opacity, so the details do not flash at full strength. The
        // effect must be in place before animate(), whose steps are handed to it.
        fade_->setOpacity(opacity_.value());
        details_->setGraphicsEffect(fade_);
    }
    opacity_.animate(open ? 1.0 : 0.0, chatStyle::toolOpenMotion);
    contentChanged();
}

int ToolLine::measure(int width) const {
    int height = heightOf(row_, width);
    // Hidden details take no room. measure(), idealWidth() and arrange() make the same test, so
    // the height asked for is the height filled.
    if (details_ && !details_->isHidden())
        height += measures::detailsGap + heightOf(details_, std::max(width - measures::detailsIndent, 0));
    return height;
}

int ToolLine::idealWidth() const {
    int width = idealWidthOf(row_);
    if (details_ && !details_->isHidden()) width = std::max(width, measures::detailsIndent + idealWidthOf(details_));
    return width;
}

void ToolLine::arrange() {
    const int rowHeight = heightOf(row_, width());
    row_->setGeometry(0, 0, width(), rowHeight);
    if (details_ && !details_->isHidden()) {
        const int w = std::max(width() - measures::detailsIndent, 0);
        details_->setGeometry(measures::detailsIndent, rowHeight + measures::detailsGap, w, heightOf(details_, w));
    }
}

// ---- RetryLink and NotDoneLine ----

namespace {
QFont notDoneFont() { return chatStyle::font(type::label, QFont::Medium); }
}  // namespace

RetryLink::RetryLink(QWidget* parent) : HoverControl(parent) { setCursor(Qt::PointingHandCursor); }

QColor RetryLink::colour() const {
    return chatStyle::mix(paint(ChatPalette::amber, measures::retryRestOpacity), paint(ChatPalette::cardTitle),
                          hover());
}

int RetryLink::measure(int) const { return static_cast<int>(std::ceil(QFontMetricsF(notDoneFont()).height())); }
int RetryLink::idealWidth() const {
    return static_cast<int>(
        std::ceil(QFontMetricsF(notDoneFont()).horizontalAdvance(L10n::text("chat.notDone.retry"))));
}
int RetryLink::firstBaseline(int) const { return static_cast<int>(std::lround(QFontMetricsF(notDoneFont()).ascent())); }

void RetryLink::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QFont font = notDoneFont();
    font.setUnderline(isHovered());
    painter.setFont(font);
    painter.setPen(colour());
    // The baseline is the font's ascent, as firstBaseline() reports to whoever lines the link up
    // with other text.
    painter.drawText(QPointF(0, QFontMetricsF(font).ascent()), L10n::text("chat.notDone.retry"));
}

NotDoneLine::NotDoneLine(const ChatSession::NotDone& line, std::function<void(const ChatSession::NotDone&)> retry,
                         QWidget* parent)
    : QWidget(parent) {
    auto* flow = new FlowLayout(measures::notDoneSpacing, this);
    label_ = new HStack(measures::notDoneSpacing, HStack::Align::firstBaseline, this);
    label_->add(new GlyphView("slash.circle", type::caption, QFont::Medium,
                              paint(ChatPalette::amber, measures::notDoneSymbolOpacity)));
    reason_ = new TextView(L10n::text(TranscriptLine::notDoneKey(line)),
                           {notDoneFont(), paint(ChatPalette::cardTitle, measures::notDoneTextOpacity), 0, false, 1,
                            Qt::ElideRight, false});
    label_->add(reason_);
    // A refusal without a subject shows the tool's name in its place.
    subject_ = new TextView(qString(line.subject.value_or(line.tool)),
                            {chatStyle::mono(type::label), paint(ChatPalette::cardText, measures::notDoneTextOpacity),
                             0, false, 1, Qt::ElideMiddle, true});
    label_->add(subject_, false);
    flow->addWidget(label_);
    if (TranscriptLine::offersRetry(line, static_cast<bool>(retry))) {
        retryLink_ = new RetryLink(this);
        // Both are copied into the closure, as the constructor's arguments may be gone by the time
        // of the click.
        retryLink_->action = [retry, line] { retry(line); };
        flow->addWidget(retryLink_);
    }
}

// Comparing first keeps a resize that changes nothing from setting the limit again. The limit is
// at least 1 even at width 0.
void NotDoneLine::resizeEvent(QResizeEvent* event) {
    // The label keeps to the line's width: its subject is cut in the middle rather than running
    // out of the transcript.
    if (label_->maximumWidth() != width()) label_->setMaximumWidth(std::max(width(), 1));
    QWidget::resizeEvent(event);
}

// ---- MessageLine ----

namespace {
// A message as its line keeps it: a reply without its text.
ChatSession::Message kept(const ChatSession::Message& message) {
    // The reply's view holds the text itself, so a long streamed text is not stored twice.
    // Comparisons of replies must therefore ask the view, not message_.
    return std::holds_alternative<ChatSession::Message::Reply>(message.value) ? ChatSession::Message::reply({})
                                                                              : message;
}
}  // namespace

MessageLine::MessageLine(const ChatSession::Message& message, const std::optional<std::string>& folder,
                         LineActions actions, QWidget* parent)
    : ChatBox(parent),
      message_(kept(message)),
      folder_(folder),
      actions_(std::make_shared<LineActions>(std::move(actions))) {
    // Remembered because a refused action's line gets its retry link when it is built; whether
    // there is one cannot change afterwards without a new view.
    hadRetry_ = static_cast<bool>(actions_->retry);
    // It draws nothing: grown, it shows only what its view repaints.
    setPaintFollowsSize();
    setAttribute(Qt::WA_StaticContents);
    // Passes the full message, since message_ has lost a reply's text.
    build(message);
}

// True only if nothing at all would change, which lets the column skip the line. A reply must also
// agree on whether it streams, since that affects how it is laid out.
bool MessageLine::shows(const ChatSession::Message& message, const std::optional<std::string>& folder, bool retry,
                        bool streams) const {
    if (retry != hadRetry_ || folder != folder_) return false;
    if (const auto* reply = std::get_if<ChatSession::Message::Reply>(&message.value)) {
        const auto* view = viewAs<ReplyView>();
        return view && view->text() == reply->text && actions_->reply.streams == streams;
    }
    return message == message_;
}

void MessageLine::build(const ChatSession::Message& message) {
    delete view_;
    view_ = nullptr;
    // The views' closures hold the actions weakly: one that outlives the line finds them gone and
    // does nothing.
    std::weak_ptr<LineActions> weak = actions_;
    struct Visitor {
        MessageLine* line;
        std::weak_ptr<LineActions> actions;
        QWidget* operator()(const ChatSession::Message::User& u) const { return new UserBlock(u, line->folder_); }
        QWidget* operator()(const ChatSession::Message::Reply& r) const {
            return new ReplyView(r.text, line->actions_->reply);
        }
        QWidget* operator()(const ChatSession::Message::Tool& t) const { return new ToolLine(t); }
        QWidget* operator()(const ChatSession::PermissionCard& card) const {
            // An open card and an answered one are different widgets. Answering changes the
            // message, so reuses() says no and the line is built again with the other one.
            if (!card.isOpen()) return new AnsweredLine(card);
            auto answer = [weak = actions](const std::string& id, Action::Decision decision) {
                if (const auto a = weak.lock(); a && a->answer) a->answer(id, decision);
            };
            return new PermissionCardView(card, answer, QDir::homePath().toStdString());
        }
        QWidget* operator()(const ChatSession::NotDone& n) const {
            std::function<void(const ChatSession::NotDone&)> retry;
            // The closure stays empty when there is nothing to retry with, because NotDoneLine
            // decides on its link by whether it got one.
            if (line->actions_->retry) {
                retry = [weak = actions](const ChatSession::NotDone& refused) {
                    // Looks up retry at the moment of the click, so it calls the newest closure
                    // set by setMessage().
                    if (const auto a = weak.lock(); a && a->retry) a->retry(refused);
                };
            }
            return new NotDoneLine(n, retry);
        }
    };
    view_ = std::visit(Visitor{this, weak}, message.value);
    // setParent() leaves a widget hidden, so the view is shown after it.
    view_->setParent(this);
    showPlaced(view_);
    contentChanged();
}

// Whether the present view can take the next message. Replies and tools update in place whatever
// changed, which keeps a tool's open details. The other kinds have no way to update, so they are
// kept only when all that they were built from is the same.
bool MessageLine::reuses(const ChatSession::Message& next, const std::optional<std::string>& folder, bool retry) const {
    if (next.value.index() != message_.value.index()) return false;
    if (std::holds_alternative<ChatSession::Message::Reply>(next.value)) return true;  // setText decides
    if (std::holds_alternative<ChatSession::Message::Tool>(next.value)) return true;   // keeps open or closed
    if (std::holds_alternative<ChatSession::Message::User>(next.value)) return next == message_ && folder == folder_;
    if (std::holds_alternative<ChatSession::NotDone>(next.value)) return next == message_ && retry == hadRetry_;
    return next == message_;
}

void MessageLine::setMessage(const ChatSession::Message& message, const std::optional<std::string>& folder,
                             LineActions actions) {
    // Read before the move below, after which the argument's closures can no longer be relied on.
    const bool retry = static_cast<bool>(actions.retry);
    *actions_ = std::move(actions);  // every closure handed out reads these
    // Compares with the old message, folder and retry, so it has to come before the three
    // assignments that follow.
    const bool keep = reuses(message, folder, retry);
    message_ = kept(message);
    folder_ = folder;
    hadRetry_ = retry;
    if (!keep) {
        build(message);
        return;
    }
    if (const auto* reply = std::get_if<ChatSession::Message::Reply>(&message.value)) {
        auto* view = qobject_cast<ReplyView*>(view_);
        // The actions go first: setText() may plan the next frame on their scheduler, and whether
        // the reply streams affects how the longer text is laid out.
        view->setActions(actions_->reply);
        view->setText(reply->text);
    } else if (const auto* tool = std::get_if<ChatSession::Message::Tool>(&message.value)) {
        // The cast finds a ToolLine because reuses() has checked that the old message was of the
        // same kind.
        qobject_cast<ToolLine*>(view_)->set(*tool);
    }
}

int MessageLine::measure(int width) const { return heightOf(view_, width); }
int MessageLine::idealWidth() const { return idealWidthOf(view_); }
void MessageLine::arrange() { view_->setGeometry(0, 0, width(), heightOf(view_, width())); }

// ---- MessageColumn ----

MessageColumn::MessageColumn(QWidget* parent) : VStack(measures::lineGap, parent) {
    setAttribute(Qt::WA_StaticContents);
}

void MessageColumn::setMessages(const std::vector<ChatSession::Message>& messages,
                                const std::optional<std::string>& folder, const LineActions& actions) {
    // Surplus lines at the end go first. Lines are matched by position alone, so a message put in
    // at the front makes each later line take on its neighbour's message.
    truncate(messages.size());
    const bool retry = static_cast<bool>(actions.retry);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // Only the last message can stream, and only if it is a reply: of four messages, just the
        // one at index 3 is tested for its kind.
        const bool streams = actions.lastStreams && i + 1 == messages.size() &&
                             std::holds_alternative<ChatSession::Message::Reply>(messages[i].value);
        // A line that shows its message already keeps its closures: they reach the same view.
        if (i < count() && line(i)->shows(messages[i], folder, retry, streams)) continue;
        // The actions are copied for the streaming line alone; the others read the caller's
        // through the reference.
        LineActions streamed;
        if (streams) {
            streamed = actions;
            streamed.reply.streams = true;
        }
        const LineActions& its = streams ? streamed : actions;
        if (i < count()) {
            line(i)->setMessage(messages[i], folder, its);
        } else {
            auto* line = new MessageLine(messages[i], folder, its);
            // Sized as it will be placed: shown at a new widget's size, it would lay its texts
            // out there first.
            if (isVisible()) line->resize(width(), line->heightForWidth(width()));
            add(line);
        }
    }
    contentChanged();
}

}  // namespace pirok
