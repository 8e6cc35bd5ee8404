#include "app/chatwindow/ChatView.h"

#include "app/base/L10n.h"
#include "app/chatwindow/ChatMeasures.h"
#include "app/chatwindow/ChatModel.h"
#include "app/chatwindow/ChatParts.h"
#include "app/chatwindow/ChatStyle.h"
#include "app/chatwindow/ReplyView.h"
#include "app/chatwindow/TranscriptLines.h"
#include "app/widgets/Blur.h"
#include "app/widgets/QtText.h"
#include "app/widgets/TextView.h"
#include "core/chatwindow/BalloonShape.h"
#include "core/chatwindow/ChatWiring.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace pirok {

namespace {

namespace measures = chatMeasures;
namespace type = chatMeasures::type;

QColor paint(ChatColour c, double opacity = 1) { return chatStyle::colour(c, opacity); }

TextView::Style line(double points, ChatColour colour, bool wraps = false, int maxLines = 1,
                     Qt::TextElideMode elide = Qt::ElideRight, QFont::Weight weight = QFont::Normal) {
    return {chatStyle::font(points, weight), paint(colour), 0, wraps, maxLines, elide, false};
}

// A header over a list: the text upper-cased by the language's rules, small and spaced.
TextView* header(std::string_view key) {
    TextView::Style style = line(measures::listHeader::font, ChatPalette::faint, false, 1, Qt::ElideRight,
                                 QFont::DemiBold);
    style.font.setLetterSpacing(QFont::AbsoluteSpacing, measures::listHeader::letterSpacing);
    return new TextView(chatText::upper(L10n::text(key)), style);
}

}  // namespace

// The balloon: its content padded around and more on the tail's side, drawn on the balloon
// shape with its border (the drop highlight while files hover).
class ChatBalloon : public ChatBox {
public:
    ChatBalloon(ChatView& view, VStack* content, QWidget* parent) : ChatBox(parent), view_(view), content_(content) {
        setPaintFollowsSize();  // the drop highlight repaints it itself
        // A balloon that only grows or shrinks at its bottom repaints its bottom alone (see
        // resizeEvent); the content keeps what it shows and its parts repaint what moves.
        setAttribute(Qt::WA_StaticContents);
        content_->setAttribute(Qt::WA_StaticContents);
        content_->setParent(this);
        showPlaced(content_);
    }

    bool tailOnLeft() const { return view_.model().edge() == BarEdge::left; }
    QRect contentRect() const {
        using namespace measures::balloon;
        const int left = padding + (tailOnLeft() ? tailDepth : 0);
        return {left, padding, width() - acrossPadding, height() - downPadding};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        ChatBox::resizeEvent(event);
        const QSize was = event->oldSize();
        const BalloonShape shape = BalloonShape::chat(tailOnLeft());
        const auto tailAt = [&](int height) {
            return shape.tailCentre({{0, 0}, {static_cast<double>(width()), static_cast<double>(height)}});
        };
        if (!was.isValid() || was.width() != width() || tailAt(was.height()) != tailAt(height())) {
            update();
            return;
        }
        // The outline changes below the top of its lower corners (a continuous corner bends over
        // more than its radius), border and all.
        const int from = std::min(was.height(), height()) -
                         static_cast<int>(std::ceil(ShapePath::cornerReach * shape.corner)) - 2;
        update(QRect(0, std::max(0, from), width(), height() - std::max(0, from)));
    }
    int measure(int width) const override {
        return measures::balloon::downPadding +
               heightOf(content_, std::max(0, width - measures::balloon::acrossPadding));
    }
    int idealWidth() const override { return ChatView::balloonWidth; }
    void arrange() override { content_->setGeometry(contentRect()); }
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        // Within the content the balloon is its ground alone: the transcript's scrolling and
        // the parts that move repaint only there. The outline is drawn where the rest is.
        const QRegion outside = event->region().subtracted(contentRect());
        for (const QRect& r : event->region().intersected(contentRect()))
            painter.fillRect(r, paint(ChatPalette::ground));
        if (outside.isEmpty()) return;
        painter.setClipRegion(outside);
        painter.setRenderHint(QPainter::Antialiasing);
        // The outline is made once per size and side: every repaint of the transcript paints
        // the balloon below it.
        if (shapeSize_ != size() || shapeOnLeft_ != tailOnLeft()) {
            shapeSize_ = size();
            shapeOnLeft_ = tailOnLeft();
            const double inset = measures::balloon::edgeInset;
            shape_ = chatStyle::balloon(BalloonShape::chat(shapeOnLeft_),
                                        QRectF(rect()).adjusted(inset, inset, -inset, -inset));
        }
        const QPainterPath& shape = shape_;
        painter.fillPath(shape, paint(ChatPalette::ground));
        const double drop = view_.dropHighlight();
        const QColor edge = chatStyle::mix(paint(ChatPalette::edge), paint(ChatPalette::dropEdge), drop);
        painter.strokePath(shape, QPen(edge, 1 + measures::balloon::dropEdgeWidth * drop));
    }

private:
    ChatView& view_;
    VStack* content_;
    QPainterPath shape_;
    QSize shapeSize_;
    bool shapeOnLeft_ = false;
};

// A scroll view without indicators around a box: as tall as the box, at most `maxHeight`.
class ScrollBox : public ChatBox {
public:
    ScrollBox(ChatBox* inner, int maxHeight, QWidget* parent = nullptr)
        : ChatBox(parent), inner_(inner), maxHeight_(maxHeight) {
        setPaintFollowsSize();  // it draws nothing: what it shows repaints itself
        scroll_ = new QScrollArea(this);
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll_->setWidgetResizable(false);
        // A click in the transcript or the history (a card's button, a row) leaves the caret in
        // the message field; the wheel scrolls all the same.
        scroll_->setFocusPolicy(Qt::NoFocus);
        scroll_->viewport()->setAutoFillBackground(false);
        scroll_->setAttribute(Qt::WA_TranslucentBackground);
        scroll_->viewport()->setAttribute(Qt::WA_TranslucentBackground);
        scroll_->setWidget(inner_);
        inner_->setScrolled(true);
        inner_->setAutoFillBackground(false);
        scroll_->viewport()->installEventFilter(this);
        // Its bars never show: a change of their range need not lay the scroll view out again
        // on the next turn, which would paint what it shows a second time.
        for (QScrollBar* bar : {scroll_->verticalScrollBar(), scroll_->horizontalScrollBar()}) {
            QObject::disconnect(bar, &QAbstractSlider::rangeChanged, scroll_, nullptr);
        }
        showPlaced(scroll_);
    }
    QScrollArea* scroll() const { return scroll_; }
    ChatBox* inner() const { return inner_; }
    // The most it shows of the inner box; laid out again when that changes.
    void setLimit(int maxHeight) {
        if (maxHeight == maxHeight_) return;
        maxHeight_ = maxHeight;
        contentChanged();
    }
    // Scrolls so that the bottom of the rectangle (in the inner box) is the visible bottom, and
    // keeps it there as what it holds grows below it (a reply that shows more in each frame
    // after the update that scrolled to it), until the wheel scrolls.
    void scrollToBottomOf(const QRect& rect) {
        inner_->layOutPending();
        QScrollBar* bar = scroll_->verticalScrollBar();
        // The distance is taken before the bar moves: what comes into sight may then find its
        // exact height and move the bar again, before this view has its new height.
        const int value = std::clamp(rect.bottom() + 1 - scroll_->viewport()->height(), 0, bar->maximum());
        fromEnd_ = bar->maximum() - value;
        following_ = true;
        bar->setValue(value);
    }

protected:
    int measure(int width) const override { return std::min(maxHeight_, heightOf(inner_, width)); }
    int idealWidth() const override { return idealWidthOf(inner_); }
    void arrange() override {
        scroll_->setGeometry(rect());
        const int innerHeight = heightOf(inner_, width());
        inner_->resize(width(), innerHeight);
        QScrollBar* bar = scroll_->verticalScrollBar();
        bar->setRange(0, std::max(0, innerHeight - height()));
        if (following_) bar->setValue(std::max(0, bar->maximum() - fromEnd_));
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == scroll_->viewport() && event->type() == QEvent::Wheel) following_ = false;
        if (watched == scroll_->viewport() && event->type() == QEvent::LayoutRequest) {
            // Content that grows or shrinks beyond what the view shows leaves the view as tall as
            // it is: only the scrolling changes, and the boxes around it are not laid out again.
            if (std::min(maxHeight_, heightOf(inner_, width())) == height()) {
                arrange();
            } else {
                contentChanged();
            }
        }
        return ChatBox::eventFilter(watched, event);
    }

private:
    QScrollArea* scroll_;
    ChatBox* inner_;
    int maxHeight_;
    bool following_ = false;  // the bottom scrolled to stays at the visible bottom
    int fromEnd_ = 0;         // how far that bottom is from the inner box's end
};

namespace {

// One child in a rounded box: padded, filled and edged.
class PanelBox : public ChatBox {
public:
    PanelBox(QWidget* child, QMargins padding, double radius, ChatColour fill, std::optional<ChatColour> edge,
             QWidget* parent = nullptr)
        : ChatBox(parent), child_(child), padding_(padding), radius_(radius), fill_(fill), edge_(edge) {
        setPaintFollowsSize();  // a new edge colour repaints it itself
        child_->setParent(this);
        showPlaced(child_);
    }
    QColor edgeColour;  // overrides the edge when valid

protected:
    int measure(int width) const override {
        return padding_.top() + heightOf(child_, std::max(0, width - padding_.left() - padding_.right())) +
               padding_.bottom();
    }
    int idealWidth() const override { return padding_.left() + idealWidthOf(child_) + padding_.right(); }
    void arrange() override { child_->setGeometry(rect().marginsRemoved(padding_)); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath path = chatStyle::rounded(r, radius_);
        painter.fillPath(path, paint(fill_));
        if (edgeColour.isValid()) painter.strokePath(path, QPen(edgeColour, 1));
        else if (edge_) painter.strokePath(path, QPen(paint(*edge_), 1));
    }

private:
    QWidget* child_;
    QMargins padding_;
    double radius_;
    ChatColour fill_;
    std::optional<ChatColour> edge_;
};

// The footer: lead and corner on one line when they fit, else the corner on a second line at
// the trailing edge. The corner keeps its natural size.
class FooterBox : public ChatBox {
public:
    FooterBox(QWidget* hint, QWidget* newChat, HStack* corner, QWidget* parent = nullptr)
        : ChatBox(parent), hint_(hint), newChat_(newChat), corner_(corner) {
        for (QWidget* w : {hint_, newChat_, static_cast<QWidget*>(corner_)}) {
            w->setParent(this);
            showPlaced(w);
        }
    }
    QWidget* lead() const { return newChat_->isHidden() ? hint_ : newChat_; }
    bool twoLines(int width) const { return idealWidth() > width; }
    bool twoLines() const { return twoLines(width()); }

protected:
    int measure(int width) const override {
        const int leadHeight = heightOf(lead(), lead()->sizeHint().width());
        const QSize corner = corner_->sizeHint();
        if (!twoLines(width)) {
            const int leadBase = baselineOf(lead(), lead()->sizeHint().width());
            const int cornerBase = corner_->firstBaseline(corner.width());
            const int base = std::max(leadBase, cornerBase);
            return base + std::max(leadHeight - leadBase, corner.height() - cornerBase);
        }
        return leadHeight + measures::footer::lineGap + corner.height();
    }
    int idealWidth() const override {
        return lead()->sizeHint().width() + measures::footer::leadGap + corner_->sizeHint().width();
    }
    void arrange() override {
        QWidget* l = lead();
        const int leadWidth = std::min(width(), l->sizeHint().width());
        const int leadHeight = heightOf(l, leadWidth);
        const QSize corner = corner_->sizeHint();
        if (!twoLines()) {
            const int leadBase = baselineOf(l, leadWidth);
            const int cornerBase = corner_->firstBaseline(corner.width());
            const int base = std::max(leadBase, cornerBase);
            l->setGeometry(0, base - leadBase, leadWidth, leadHeight);
            corner_->setGeometry(width() - corner.width(), base - cornerBase, corner.width(), corner.height());
        } else {
            l->setGeometry(0, 0, leadWidth, leadHeight);
            corner_->setGeometry(width() - corner.width(), leadHeight + measures::footer::lineGap, corner.width(),
                                 corner.height());
        }
    }

private:
    QWidget* hint_;
    QWidget* newChat_;
    HStack* corner_;
};

// The message field's row: the line edit, then the stop button or the return hint.
class FieldRow : public ChatBox {
public:
    FieldRow(QLineEdit* edit, StopButton* stop, TextView* hint, QWidget* parent = nullptr)
        : ChatBox(parent), edit_(edit), stop_(stop), hint_(hint) {
        for (QWidget* w : {static_cast<QWidget*>(edit_), static_cast<QWidget*>(stop_), static_cast<QWidget*>(hint_)}) {
            w->setParent(this);
            showPlaced(w);
        }
    }

protected:
    QWidget* trailing() const { return stop_->isHidden() ? static_cast<QWidget*>(hint_) : stop_; }
    int measure(int) const override { return std::max(edit_->sizeHint().height(), trailing()->sizeHint().height()); }
    int idealWidth() const override { return measures::fieldBox::idealWidth; }
    void arrange() override {
        QWidget* t = trailing();
        const QSize ts = t->sizeHint();
        const int editWidth = std::max(0, width() - measures::fieldBox::trailingGap - ts.width());
        const int editHeight = edit_->sizeHint().height();
        edit_->setGeometry(0, (height() - editHeight) / 2, editWidth, editHeight);
        t->setGeometry(width() - ts.width(), (height() - ts.height()) / 2, ts.width(), ts.height());
    }

private:
    QLineEdit* edit_;
    StopButton* stop_;
    TextView* hint_;
};

// A row that pushes its one child to the trailing edge.
class TrailingRow : public ChatBox {
public:
    TrailingRow(QWidget* child, QWidget* parent = nullptr) : ChatBox(parent), child_(child) {
        child_->setParent(this);
        showPlaced(child_);
    }

protected:
    int measure(int) const override { return child_->sizeHint().height(); }
    int idealWidth() const override { return child_->sizeHint().width(); }
    void arrange() override {
        const QSize s = child_->sizeHint();
        child_->setGeometry(width() - s.width(), 0, s.width(), s.height());
    }

private:
    QWidget* child_;
};

}  // namespace

ChatView::ChatView(ChatModel& model, MinuteTimeline::Clock clock, QWidget* parent, Animator& animator)
    : QWidget(parent),
      model_(model),
      animator_(animator),
      timeline_(std::move(clock)),
      drop_(0.0, animator),
      fieldFocus_(0.0, animator) {
    setAttribute(Qt::WA_TranslucentBackground);
    build();
    followMotions();
    followLists();
    followTranscript();
    followModel();
    followFocus();
    syncAll();
}

ChatView::~ChatView() = default;

void ChatView::followMotions() {
    connect(&drop_, &AnimatedBase::changed, balloon_, qOverload<>(&QWidget::update));
    connect(&fieldFocus_, &AnimatedBase::changed, this, [this] {
        auto* box = static_cast<PanelBox*>(fieldBox_);
        box->edgeColour = chatStyle::mix(paint(ChatPalette::fieldEdge), paint(ChatPalette::fieldEdgeFocused),
                                         fieldFocus_.value());
        box->update();
    });
    connect(&timeline_, &MinuteTimeline::ticked, this, [this] { syncHistory(false); });
}

void ChatView::followLists() {
    // A list that was emptied shows until its last item has gone.
    connect(chips_, &MotionBox::settled, this, &ChatView::showParts);
    connect(historyRows_, &MotionBox::settled, this, &ChatView::showParts);
    connect(historyScroll_->scroll()->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &ChatView::followHistoryScroll);
    connect(historyRows_, &MotionBox::settled, this, &ChatView::followHistoryScroll);
    // Rows that came to rest under a pointer that stood still take the look it gives them.
    connect(historyRows_, &MotionBox::settled, this, [this] {
        for (HistoryRow* row : historyRows()) row->followPointer();
    });
}

void ChatView::followTranscript() {
    connect(&model_, &ChatModel::edgeChanged, this, [this] {
        balloon_->update();  // its tail goes to the other side
        balloon_->contentChanged();
        placeBalloon();
    });
    connect(&model_, &ChatModel::claudeMissingChanged, this, &ChatView::showParts);
    // The transcript follows the messages and the running flag; when one update changes both,
    // its lines are gone through once, after the update's last field signal.
    connect(&model_, &ChatModel::messagesChanged, this, [this] {
        lastReplyGrew_ = !transcriptStale_ && model_.lastReplyGrewFrom().has_value();
        transcriptStale_ = true;
        messagesMoved_ = true;
    });
    connect(&model_, &ChatModel::isRunningChanged, this, [this] {
        syncRunning();
        transcriptStale_ = true;
        lastReplyGrew_ = false;
    });
    connect(&model_, &ChatModel::stoppingChanged, this, [this] {
        syncRunning();
        transcriptStale_ = true;
        lastReplyGrew_ = false;
        messagesMoved_ = true;  // the stopping line comes into sight
    });
    connect(&model_, &ChatModel::changed, this, [this] {
        if (!std::exchange(transcriptStale_, false)) return;
        // A reply that only went on shows no other part and changes no suggestion: only the
        // transcript follows it (the fields that show or hide parts do so as they change).
        const bool grew = std::exchange(lastReplyGrew_, false) && growLastReply();
        if (!grew) {
            syncTranscript();
            showParts();
        }
        if (std::exchange(messagesMoved_, false)) {
            if (!grew) syncSuggestions(false);
            scrollToTarget();
        }
    });
}

void ChatView::followModel() {
    connect(&model_, &ChatModel::failureChanged, this, [this] {
        syncFailure();
        showParts();
    });
    connect(&model_, &ChatModel::filesChanged, this, [this] {
        syncFiles();
        showParts();
    });
    connect(&model_, &ChatModel::attachmentsChanged, this, [this] {
        syncChips(true);
        syncPlaceholder();
        syncSuggestions(true);
        showParts();
    });
    connect(&model_, &ChatModel::draftChanged, this, &ChatView::syncDraft);
    connect(&model_, &ChatModel::openingsChanged, this, &ChatView::focusField);
    connect(&model_, &ChatModel::dropTargetedChanged, this,
            [this] { drop_.animate(model_.dropTargeted() ? 1.0 : 0.0, chatStyle::borderMotion); });
    connect(&model_, &ChatModel::hasChatChanged, this, [this] {
        syncFooter();
        showParts();
    });
    connect(&model_, &ChatModel::historyChanged, this, [this] {
        syncHistory(true);
        showParts();
    });
    connect(&model_, &ChatModel::historyNoteChanged, this, [this] {
        syncHistoryNote();
        showParts();
    });
    connect(&model_, &ChatModel::folderChanged, this, &ChatView::syncFooter);
    connect(&model_, &ChatModel::folderLockedChanged, this, &ChatView::syncFooter);
    connect(&model_, &ChatModel::modeChanged, this, &ChatView::syncFooter);
}

void ChatView::syncAll() {
    syncTranscript();
    syncFailure();
    syncFiles();
    syncChips(false);
    syncPlaceholder();
    syncRunning();
    syncSuggestions(false);
    syncHistory(false);
    syncHistoryNote();
    syncFooter();
    syncDraft();
    showParts();
}

void ChatView::build() {
    content_ = new VStack(measures::balloon::partGap);
    balloon_ = new ChatBalloon(*this, content_, this);
    content_->add(buildMissing());
    content_->add(buildTranscript());
    content_->add(buildFailure());
    content_->add(buildFiles());
    // A chip comes and goes growing about its middle while it fades.
    chips_ = new MotionBox(MotionBox::Arrangement::flow, measures::chipFlow::spacing,
                           Transition::fadeAndScale(measures::chipFlow::entranceScale), animator_);
    content_->add(chips_);
    content_->add(buildField());
    suggestions_ = new MotionBox(MotionBox::Arrangement::flow, measures::chipFlow::spacing, Transition::fade(),
                                 animator_);
    content_->add(suggestions_);
    content_->add(buildHistory(), 2);
    content_->add(buildFooter());
}

QWidget* ChatView::buildMissing() {
    // The notice while claude is missing.
    using namespace measures::missingNotice;
    auto* missing = new HStack(gap, HStack::Align::firstBaseline);
    missing->add(
        new GlyphView("exclamationmark.circle", type::message, QFont::Normal, paint(ChatPalette::placeholder)));
    missingText_ = new TextView(L10n::text("chat.missing"),
                                line(type::message, ChatPalette::reply, true, 0, Qt::ElideNone));
    missing->add(missingText_, false);
    missing_ = new PanelBox(missing, {0, vertical, 0, vertical}, 0, ChatPalette::ground.at(0), std::nullopt);
    return missing_;
}

QWidget* ChatView::buildTranscript() {
    // The transcript: the lines, then the working line.
    auto* lines = new VStack(measures::transcript::lineGap);
    lines->setAttribute(Qt::WA_StaticContents);  // the lines grow downwards and repaint themselves
    column_ = new MessageColumn;
    lines->add(column_);
    working_ = new TextView(L10n::text("chat.working"), line(type::title, ChatPalette::faint));
    lines->add(working_, 0, 0, true);
    transcript_ = new ScrollBox(lines, transcriptHeight);
    return transcript_;
}

QWidget* ChatView::buildFailure() {
    failure_ = new VStack(2);
    failureKey_ = new TextView(QString(), line(type::body, ChatPalette::failure, true, 0, Qt::ElideNone));
    failureDetail_ = new TextView(QString(), line(type::body, ChatPalette::faint, true, 2, Qt::ElideRight));
    failure_->add(failureKey_);
    failure_->add(failureDetail_);
    return failure_;
}

QWidget* ChatView::buildFiles() {
    using namespace measures::filesBox;
    filesColumn_ = new VStack(rowGap);
    filesScroll_ = new ScrollBox(filesColumn_, std::numeric_limits<int>::max());
    files_ = new PanelBox(filesScroll_, {paddingX, paddingY, paddingX, paddingY}, corner, ChatPalette::chip,
                          ChatPalette::chipEdge);
    return files_;
}

QWidget* ChatView::buildField() {
    // The message field.
    field_ = new MessageField;
    field_->setFrame(false);
    field_->setFont(chatStyle::font(type::field));
    field_->setAcceptDrops(false);  // drops land on the panel
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The field fills its rectangle with its box's own fill, so that the caret's blink repaints
    // the caret's rectangle of the field alone, never the boxes and the balloon below it.
    const QColor fieldFill = paint(ChatPalette::field);
    QPalette palette = field_->palette();
    palette.setColor(QPalette::Text, paint(ChatPalette::text));
    palette.setColor(QPalette::PlaceholderText, paint(ChatPalette::placeholder));
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Highlight, paint(ChatPalette::dropEdge, measures::fieldBox::selectionOpacity));
    field_->setPalette(palette);
    field_->setFill(fieldFill);
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    field_->installEventFilter(this);
    stop_ = new StopButton;
    stop_->action = [this] {
        // Once asked, a turn is stopping: further clicks ask nothing more.
        if (model_.isRunning() && !model_.stopping() && model_.onStop) model_.onStop();
    };
    returnHint_ = new TextView(QStringLiteral("↩"),
                               {chatStyle::monoLabel(), paint(ChatPalette::faint), 0, false, 1, Qt::ElideNone, false});
    auto* fieldRow = new FieldRow(field_, stop_, returnHint_);
    using namespace measures::fieldBox;
    fieldBox_ = new PanelBox(fieldRow, {paddingX, paddingY, paddingX, paddingY}, corner, ChatPalette::field,
                             ChatPalette::fieldEdge);
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setDraft(text.toStdString()); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { model_.submit(model_.draft()); });
    return fieldBox_;
}

QWidget* ChatView::buildHistory() {
    // The history.
    using namespace measures::history;
    history_ = new VStack(gap);
    historyHeader_ = header("chat.history");
    history_->add(historyHeader_, 0, indent);
    // While the index is read, or when its earlier chats could not be: a line under the header.
    historyNote_ = new TextView(QString(), line(type::body, ChatPalette::faint, true, 0, Qt::ElideNone));
    history_->add(historyNote_, 0, indent);
    historyRows_ = new MotionBox(MotionBox::Arrangement::column, 0, Transition::fade(), animator_);
    historyScroll_ = new ScrollBox(historyRows_, historyHeight);
    history_->add(historyScroll_);
    clear_ = new QuietButton(L10n::text("chat.history.clear"), std::nullopt);
    clear_->action = [this] {
        if (model_.onClearHistory) model_.onClearHistory();
    };
    clearRow_ = new TrailingRow(clear_);
    history_->add(clearRow_);
    return history_;
}

QWidget* ChatView::buildFooter() {
    // The footer: the hint, the new chat's button, and the folder and mode in the corner.
    hint_ = new TextView(L10n::text("chat.hint"), line(type::label, ChatPalette::faint));
    newChat_ = new QuietButton(L10n::text("chat.new"), "plus");
    newChat_->action = [this] {
        if (model_.onNew) model_.onNew();
    };
    auto* corner = new HStack(measures::footer::cornerGap, HStack::Align::firstBaseline);
    folderLabel_ = new FolderLabel;
    folderLabel_->action = [this] {
        if (model_.onFolder) model_.onFolder();
    };
    modeLabel_ = new ModeLabel;
    modeLabel_->action = [this] {
        if (model_.onMode) model_.onMode();
    };
    corner->add(folderLabel_);
    corner->add(new TextView(QStringLiteral("·"), {chatStyle::font(type::label),
                                                   paint(ChatPalette::faint, measures::footer::separatorOpacity), 0,
                                                   false, 1, Qt::ElideNone, false}));
    corner->add(modeLabel_);
    footer_ = new FooterBox(hint_, newChat_, corner);
    return footer_;
}

QWidget* ChatView::balloon() const { return balloon_; }
QRect ChatView::balloonRect() const { return balloon_->geometry(); }
bool ChatView::showsMissing() const { return !missing_->isHidden(); }
QWidget* ChatView::transcript() const { return transcript_; }
QScrollArea* ChatView::transcriptScroll() const { return transcript_->scroll(); }
QScrollArea* ChatView::historyScroll() const { return historyScroll_->scroll(); }
QWidget* ChatView::footerLead() const { return static_cast<FooterBox*>(footer_)->lead(); }
bool ChatView::footerOnTwoLines() const { return static_cast<FooterBox*>(footer_)->twoLines(); }

namespace {
template <class T>
std::vector<T*> itemsOf(const MotionBox* box) {
    std::vector<T*> out;
    for (QWidget* w : box->items()) out.push_back(static_cast<T*>(w));
    return out;
}
}  // namespace

std::vector<HistoryRow*> ChatView::historyRows() const { return itemsOf<HistoryRow>(historyRows_); }
std::vector<FileChip*> ChatView::fileChips() const { return itemsOf<FileChip>(chips_); }
std::vector<SuggestionChip*> ChatView::suggestionChips() const { return itemsOf<SuggestionChip>(suggestions_); }

void ChatView::showParts() {
    const bool missing = model_.claudeMissing();
    const bool hasMessages = !model_.messages().empty();
    const bool hasAttachments = !model_.attachments().empty();
    missing_->setVisible(missing);
    if (missing) {
        // PIROK_CLAUDE naming a program that is not there says so, with its path.
        const auto& unusable = model_.unusableClaude();
        const QString text = unusable ? L10n::text("chat.missing.named", {{"path", *unusable}})
                                      : L10n::text("chat.missing");
        if (missingText_->fullText() != text) missingText_->setText(text, missingText_->style());
    }
    if (!missing && hasMessages && transcript_->isHidden()) transcriptShown_ = false;
    transcript_->setVisible(!missing && hasMessages);
    failure_->setVisible(!missing && model_.failure().has_value());
    files_->setVisible(!missing && !model_.files().empty() && !model_.isRunning());
    chips_->setVisible(!missing && (hasAttachments || chips_->isBusy()));
    fieldBox_->setVisible(!missing);
    suggestions_->setVisible(!missing && (!hasMessages || hasAttachments));
    history_->setVisible(!missing && !model_.hasChat() &&
                         (!model_.history().empty() || historyRows_->isBusy() || !model_.historyNote().empty()));
    footer_->setVisible(!missing);
    updateTimeline();
    content_->contentChanged();
}

void ChatView::updateTimeline() {
    const bool wasActive = timeline_.isActive();
    timeline_.setActive(isVisible() && !history_->isHidden());
    // The ages stood still while the list was not shown: they catch up when it shows again.
    if (!wasActive && timeline_.isActive()) syncHistory(false);
}

void ChatView::syncTranscript() {
    LineActions actions;
    QPointer<ChatView> self(this);
    actions.answer = [self](const std::string& request, Action::Decision decision) {
        if (self && self->model_.onAnswer) self->model_.onAnswer(request, decision);
    };
    if (model_.canRetry()) {
        actions.retry = [self](const ChatSession::NotDone& refused) {
            if (!self) return;
            ChatModel& m = self->model_;
            // Checked again at the click: the state may have moved on since the line was drawn.
            if (m.isRunning() || m.mode() == PermissionMode::ask || !m.onRetry || !refused.isAutoModes()) return;
            m.onRetry(refused);
        };
    }
    actions.reply.copy = [self](const std::string& text) {
        if (self && self->model_.onCopy) self->model_.onCopy(text);
    };
    actions.reply.openLink = [self](const QUrl& link) {
        if (self) self->model_.openLink(link);
    };
    actions.lastStreams = model_.isRunning();
    column_->setMessages(model_.messages(), model_.folder(), actions);
    const QString status = L10n::text(model_.stopping() ? "chat.stopping" : "chat.working");
    if (working_->fullText() != status) {
        working_->setText(status, working_->style());
        if (auto* box = qobject_cast<ChatBox*>(working_->parentWidget())) box->contentChanged();
    }
    working_->setVisible(ChatWiring::showsWorkingLine(model_.messages(), model_.isRunning(), model_.stopping()));
}

bool ChatView::growLastReply() {
    const std::vector<ChatSession::Message>& messages = model_.messages();
    const std::optional<std::size_t> from = model_.lastReplyGrewFrom();
    if (!from || messages.empty() || column_->count() != messages.size()) return false;
    auto* view = column_->line(messages.size() - 1)->viewAs<ReplyView>();
    const auto* reply = std::get_if<ChatSession::Message::Reply>(&messages.back().value);
    if (!view || !reply || view->text().size() != *from) return false;
    // Its line keeps the rest: the closures it was given reach the same model, and the working
    // line stays hidden under a reply.
    view->continueWith(reply->text);
    return true;
}

void ChatView::scrollToTarget() {
    if (transcript_->isHidden()) return;
    // Not when the transcript first shows; afterwards on every change of the messages, once laid out.
    if (!transcriptShown_) {
        transcriptShown_ = true;
        return;
    }
    QPointer<ChatView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        const auto target = ChatWiring::scrollTarget(self->model_.messages(), self->model_.isRunning(),
                                                     self->model_.stopping());
        if (!target) return;
        self->content_->layOutPending();
        QWidget* widget = target->workingLine ? static_cast<QWidget*>(self->working_)
                                              : self->column_->line(target->line);
        if (!widget) return;
        const QRect inInner(widget->mapTo(self->transcript_->inner(), QPoint(0, 0)), widget->size());
        self->transcript_->scrollToBottomOf(inInner);
    });
}

void ChatView::syncFailure() {
    const auto& failure = model_.failure();
    if (!failure) return;
    const auto text = ChatWiring::failureText(*failure);
    failureKey_->setText(L10n::text(text.key), failureKey_->style());
    failureDetail_->setText(text.detail ? qString(*text.detail) : QString(), failureDetail_->style());
    failureDetail_->setVisible(text.detail.has_value());
    failure_->contentChanged();
}

void ChatView::syncFiles() {
    filesColumn_->clear();
    if (!model_.files().empty()) filesColumn_->add(header("chat.files"));
    QPointer<ChatView> self(this);
    for (const std::string& path : model_.files()) {
        auto* row = new HStack(measures::filesBox::rowSpacing, HStack::Align::center);
        row->add(new GlyphView("doc", measures::fileChip::symbolTag, QFont::Normal, paint(ChatPalette::tagOtherText)));
        auto* name = new TextView(chatText::lastComponent(path), {chatStyle::monoLabel(), paint(ChatPalette::chipName),
                                                                  0, false, 1, Qt::ElideMiddle, false});
        name->setToolTip(qString(path));
        row->add(name, false);
        auto* save = new QuietButton(L10n::text("chat.file.save"), std::nullopt);
        save->action = [self, path] {
            if (self && self->model_.onSaveFile) self->model_.onSaveFile(path);
        };
        auto* show = new QuietButton(L10n::text("chat.file.show"), std::nullopt);
        show->action = [self, path] {
            if (self && self->model_.onRevealFile) self->model_.onRevealFile(path);
        };
        row->add(save);
        row->add(show);
        filesColumn_->add(row);
    }
    // The box measures and places its new rows, shown or not (it places them when it shows).
    filesColumn_->contentChanged();
}

void ChatView::syncChips(bool animated) {
    // A chip is the attachment itself: its path and whether it is a folder.
    const auto& items = model_.attachments();
    std::vector<std::string> keys;
    keys.reserve(items.size());
    for (const auto& item : items) keys.push_back((item.isDirectory ? "d" : "f") + item.path);
    QPointer<ChatView> self(this);
    chips_->show(
        keys,
        [&](std::size_t i) -> QWidget* {
            const auto item = items[i];
            return new FileChip(
                item,
                [self, item] {
                    if (self) self->model_.remove(item);
                },
                animator_);
        },
        {}, animated ? std::optional(chatStyle::listMotion) : std::nullopt);
}

void ChatView::syncPlaceholder() {
    const std::size_t n = model_.attachments().size();
    field_->setHint(L10n::text(n == 1  ? "chat.placeholder.file"
                               : n > 1 ? "chat.placeholder.files"
                                       : "chat.placeholder"));
}

void ChatView::syncRunning() {
    stop_->setVisible(model_.isRunning());
    stop_->setStopping(model_.stopping());
    returnHint_->setVisible(!model_.isRunning());
    if (auto* row = qobject_cast<ChatBox*>(stop_->parentWidget())) row->contentChanged();
}

void ChatView::syncSuggestions(bool animated) {
    std::vector<std::string> keys;
    for (const std::string_view key : ChatModel::suggestionKeys(model_.attachments())) keys.emplace_back(key);
    QPointer<ChatView> self(this);
    suggestions_->show(
        keys,
        [&](std::size_t i) -> QWidget* {
            const std::string& key = keys[i];
            auto* chip = new SuggestionChip(L10n::text(key), animator_);
            chip->setProperty("key", qString(key));
            // The text is looked up again at the click.
            chip->action = [self, key] {
                if (self) self->model_.submit(L10n::text(key).toStdString());
            };
            return chip;
        },
        {}, animated ? std::optional(chatStyle::listMotion) : std::nullopt);
}

void ChatView::syncHistory(bool animated) {
    const auto& items = model_.history();
    const Date now = timeline_.minute();
    QPointer<ChatView> self(this);
    auto wire = [&](HistoryRow* row, const ChatModelState::HistoryItem& item) {
        const std::string id = item.id;
        const bool pinned = item.pinned;
        row->action = [self, id] {
            if (self && self->model_.onOpen) self->model_.onOpen(id);
        };
        row->pin = [self, id, pinned] {
            if (self && self->model_.onPin) self->model_.onPin(id, !pinned);
        };
        row->remove = [self, id] {
            if (self && self->model_.onRemove) self->model_.onRemove(id);
        };
    };
    // Rows exist for what the scroll view shows and a few rows on either side of it; the box is
    // as tall as the whole list. A row is its chat: it keeps its widget (and its hover) while the
    // chat moves in the list.
    const auto [first, end] = historyWindow(historyScroll_->scroll()->verticalScrollBar()->value(), historyHeight,
                                            items.size());
    historyShown_ = {first, end};
    std::vector<std::string> keys;
    keys.reserve(end - first);
    for (std::size_t i = first; i < end; ++i) keys.push_back(items[i].id);
    historyRows_->show(
        keys,
        [&](std::size_t i) -> QWidget* {
            auto* row = new HistoryRow(items[first + i], now, animator_);
            wire(row, items[first + i]);
            return row;
        },
        [&](QWidget* widget, std::size_t i) {
            auto* row = static_cast<HistoryRow*>(widget);
            row->set(items[first + i], now);
            wire(row, items[first + i]);
        },
        animated ? std::optional(chatStyle::listMotion) : std::nullopt,
        MotionBox::Window{first, items.size(), HistoryRow::rowHeight});
    clearRow_->setVisible(model_.canClearHistory());
    historyScroll_->contentChanged();
    history_->contentChanged();
}

void ChatView::syncHistoryNote() {
    const QString note = qString(model_.historyNote());
    if (historyNote_->fullText() != note) historyNote_->setText(note, historyNote_->style());
    historyNote_->setVisible(!note.isEmpty());
    history_->contentChanged();
}

std::pair<std::size_t, std::size_t> ChatView::historyWindow(int top, int height, std::size_t count) {
    // As many rows wherever the list stands, so that scrolling only ever uses the rows it has.
    const int pitch = HistoryRow::rowHeight;
    const auto size = static_cast<std::size_t>((height + pitch - 1) / pitch + 1 + 2 * historyReach);
    if (count <= size) return {0, count};
    const auto first = std::min(static_cast<std::size_t>(std::max(0, top / pitch - historyReach)), count - size);
    return {first, first + size};
}

// Scrolled, the rows that come into sight are there at once; while rows move, they are placed
// once the movement is over (the rows beyond the edges cover what scrolls into sight meanwhile).
void ChatView::followHistoryScroll() {
    const auto window = historyWindow(historyScroll_->scroll()->verticalScrollBar()->value(), historyHeight,
                                      model_.history().size());
    if (window == historyShown_ || historyRows_->isBusy()) return;
    syncHistory(false);
}

void ChatView::syncFooter() {
    hint_->setVisible(!model_.hasChat());
    newChat_->setVisible(model_.hasChat());
    folderLabel_->set(model_.folder(), model_.folderLocked());
    modeLabel_->set(model_.mode());
    static_cast<ChatBox*>(footer_)->contentChanged();
}

void ChatView::syncDraft() {
    const QString draft = qString(model_.draft());
    if (field_->text() != draft) field_->setText(draft);
}

void ChatView::focusField() {
    if (fieldBox_->isHidden()) return;
    field_->setFocus(Qt::OtherFocusReason);
    QPointer<QLineEdit> field(field_);
    QTimer::singleShot(0, this, [field] {
        if (field && field->isVisible()) field->setFocus(Qt::OtherFocusReason);
    });
}

namespace {
void gatherFocus(QWidget* widget, std::vector<QWidget*>& chain) {
    if (widget->isHidden() || widget->isWindow()) return;
    if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled()) chain.push_back(widget);
    // A list's children in its order; those on their way out are no longer there.
    if (auto* list = qobject_cast<MotionBox*>(widget)) {
        for (QWidget* child : list->items()) gatherFocus(child, chain);
        return;
    }
    for (QObject* child : widget->children())
        if (auto* w = qobject_cast<QWidget*>(child)) gatherFocus(w, chain);
}
}  // namespace

std::vector<QWidget*> ChatView::focusChain() const {
    std::vector<QWidget*> chain;
    gatherFocus(balloon_, chain);
    return chain;
}

bool ChatView::moveFocus(bool next) {
    const std::vector<QWidget*> chain = focusChain();
    if (chain.empty()) return false;
    const auto at = std::find(chain.begin(), chain.end(), QApplication::focusWidget());
    const auto field = std::find(chain.begin(), chain.end(), field_);
    std::size_t to = 0;
    if (at != chain.end()) {
        const auto from = static_cast<std::size_t>(at - chain.begin());
        to = (from + (next ? 1 : chain.size() - 1)) % chain.size();
    } else if (field != chain.end()) {
        to = static_cast<std::size_t>(field - chain.begin());
    }
    QWidget* target = chain[to];
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    for (QWidget* up = target->parentWidget(); up && up != this; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up)) {
            area->ensureWidgetVisible(target, 0, measures::focusMargin);
            break;
        }
    }
    return true;
}

bool ChatView::focusNextPrevChild(bool next) { return moveFocus(next); }

// A focused control that goes away (an answered card's button, the row of a chat that opened)
// leaves the keyboard with nothing in the panel: it comes back to the message field.
void ChatView::followFocus() {
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now || !isVisible()) return;
        QPointer<ChatView> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->isVisible() && self->isActiveWindow() && !QApplication::focusWidget()) self->focusField();
        });
    });
}

// The balloon is at most `balloonMaxHeight` tall, and the message field and the footer always
// show whole: what does not fit is taken from the transcript first (down to a few lines), then
// the made-files box scrolls (down to its header and a row), then the transcript gives the rest.
void ChatView::fitBalloon() {
    const int width = balloonWidth - measures::balloon::acrossPadding;  // the content's, as the balloon lays it out
    const int filesWidth = width - 2 * measures::filesBox::paddingX;    // inside the files box's padding
    const bool transcriptShown = !transcript_->isHidden(), filesShown = !files_->isHidden();
    const int transcriptNow = transcriptShown ? transcript_->heightForWidth(width) : 0;
    const int filesNow = filesShown ? filesScroll_->heightForWidth(filesWidth) : 0;
    const int others = content_->heightForWidth(width) - transcriptNow - filesNow;
    int transcript = transcriptShown ? std::min(transcriptHeight, ChatBox::heightOf(transcript_->inner(), width)) : 0;
    int files = filesShown ? ChatBox::heightOf(filesColumn_, filesWidth) : 0;
    int over = transcript + files + others - (balloonMaxHeight - measures::balloon::downPadding);
    const auto yield = [&over](int& height, int floor) {
        const int given = std::clamp(over, 0, std::max(0, height - floor));
        height -= given;
        over -= given;
    };
    yield(transcript, transcriptFloor);
    yield(files, filesFloor);
    yield(transcript, 0);
    yield(files, 0);
    transcript_->setLimit(transcriptShown ? transcript : transcriptHeight);
    filesScroll_->setLimit(filesShown ? files : std::numeric_limits<int>::max());
}

void ChatView::placeBalloon() {
    fitBalloon();
    const int height = std::min(balloonMaxHeight, balloon_->heightForWidth(balloonWidth));
    const int x = model_.edge() == BarEdge::left ? barGap : width() - barGap - balloonWidth;
    const QRect before = balloon_->geometry();
    balloon_->setGeometry(x, topMargin, balloonWidth, height);
    if (balloon_->isHidden()) balloon_->show();
    if (balloon_->geometry() == before) return;
    if (shadowed_) update();
    Q_EMIT balloonMoved();
}

void ChatView::setShadowed(bool shadowed) {
    if (shadowed == shadowed_) return;
    shadowed_ = shadowed;
    shadow_ = QImage();
    update();
}

void ChatView::paintEvent(QPaintEvent*) {
    if (!shadowed_ || balloon_->isHidden()) return;
    const QRect r = balloon_->geometry();
    if (r.isEmpty()) return;
    const qreal ratio = devicePixelRatioF();
    const double pad = 2 * measures::balloonShadow::radius;
    const BarEdge edge = model_.edge() == BarEdge::left ? BarEdge::left : BarEdge::right;
    if (shadow_.isNull() || shadowSize_ != r.size() || shadowRatio_ != ratio || shadowEdge_ != edge) {
        const double scale = measures::balloonShadow::scale * ratio;
        shadow_ = QImage(QSize(static_cast<int>(std::ceil((r.width() + 2 * pad) * scale)),
                               static_cast<int>(std::ceil((r.height() + 2 * pad) * scale))),
                         QImage::Format_ARGB32_Premultiplied);
        shadow_.fill(Qt::transparent);
        {
            QPainter s(&shadow_);
            s.setRenderHint(QPainter::Antialiasing);
            s.scale(scale, scale);
            s.translate(pad, pad);
            s.fillPath(
                chatStyle::balloon(BalloonShape::chat(edge == BarEdge::left), QRectF(0, 0, r.width(), r.height())),
                QColor::fromRgbF(0, 0, 0, static_cast<float>(measures::balloonShadow::opacity)));
        }
        blurAlpha(shadow_, std::max(1, static_cast<int>(std::lround(measures::balloonShadow::radius * scale / 2))));
        shadowSize_ = r.size();
        shadowRatio_ = ratio;
        shadowEdge_ = edge;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double scale = measures::balloonShadow::scale * shadowRatio_;
    p.drawImage(QRectF(r.x() - pad, r.y() - pad + measures::balloonShadow::drop, shadow_.width() / scale,
                       shadow_.height() / scale),
                shadow_);
}

bool ChatView::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        placeBalloon();
        return true;
    }
    return QWidget::event(event);
}

bool ChatView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy) &&
            !field_->hasSelectedText()) {
            // Text selected in the transcript is copied from here: clicking it left the keys here.
            if (TextView* text = TextView::selected()) {
                QGuiApplication::clipboard()->setText(text->selectedText());
                return true;
            }
        } else if (event->type() == QEvent::Show) {
            // The field paints all of its rectangle; polished by now, as its style sheet's polish
            // takes the flag away.
            field_->setAttribute(Qt::WA_OpaquePaintEvent);
        } else if (event->type() == QEvent::InputMethod) {
            composing_ = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
        } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            // A panel on its way off the screen takes its border's end at once.
            fieldFocus_.change(event->type() == QEvent::FocusIn ? 1.0 : 0.0,
                               isVisible() ? std::optional(chatStyle::borderMotion) : std::nullopt);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChatView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeBalloon();
    updateTimeline();
    focusField();
}

void ChatView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Closed, the panel keeps no timer: the history's ages wait for it to show again.
    updateTimeline();
}

void ChatView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeBalloon();
}

}  // namespace pirok
