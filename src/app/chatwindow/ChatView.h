#pragma once
// The chat panel's content: one dark balloon beside the bar, its tail toward the mascot, holding
// from top to bottom the transcript, the failure line, the files the chat made, the attachment
// chips, the message field, the suggestion chips, the history and the footer; or, while claude
// cannot be found, a single notice. It reads everything from the ChatModel and acts only through
// its operations and closures. A change of one value updates only the parts that show it; the
// transcript keeps the lines whose message did not change.
//
// The view leaves 24 points above the balloon and 2 on the bar's side transparent; the panel's
// placement counts on them.
#include "app/widgets/Animator.h"
#include "app/widgets/ChatBox.h"
#include "app/chatwindow/MessageField.h"
#include "app/widgets/MinuteTimeline.h"
#include "app/widgets/MotionBox.h"
#include "app/chatwindow/TranscriptLines.h"
#include "core/bar/BarEdge.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <utility>

class QLineEdit;
class QScrollArea;

namespace pirok {

class ChatModel;
class TextView;
class GlyphView;
class QuietButton;
class StopButton;
class FolderLabel;
class ModeLabel;
class HistoryRow;
class FileChip;
class SuggestionChip;
class ChatBalloon;
class ScrollBox;

class ChatView : public QWidget {
    Q_OBJECT
public:
    static constexpr int balloonWidth = 328;
    static constexpr int balloonMaxHeight = 420;
    static constexpr int topMargin = 24;
    static constexpr int barGap = 2;
    // The transcript's height at most, and what it keeps at least when the balloon is full.
    static constexpr int transcriptHeight = 260;
    static constexpr int transcriptFloor = 72;
    // What the made-files box keeps at least when it scrolls: its header and about a row.
    static constexpr int filesFloor = 40;
    // The history's scroll view is at most this tall; rows exist for what it shows and this
    // many rows above and below.
    static constexpr int historyHeight = 136;
    static constexpr int historyReach = 4;
    // The rows [first, end) of a list of `count` with widgets, the scroll view showing `height`
    // from `top` of the list.
    static std::pair<std::size_t, std::size_t> historyWindow(int top, int height, std::size_t count);

    // `clock` drives the history's ages (the wall clock unless a test gives its own); `animator`
    // moves the chips, the history rows and the border (the application's unless a test gives its
    // own).
    explicit ChatView(ChatModel& model, MinuteTimeline::Clock clock = MinuteTimeline::systemNow,
                      QWidget* parent = nullptr, Animator& animator = Animator::shared());
    ~ChatView() override;

    ChatModel& model() const { return model_; }
    // The message field; an input method's composition is under way while `composing()`.
    QLineEdit* field() const { return field_; }
    bool composing() const { return composing_; }
    // Puts the caret in the message field, now and once more on the next turn of the loop.
    void focusField();
    // What Tab and Shift+Tab go through, in reading order: the transcript's controls (a tool's
    // line, a reply's buttons, a permission card's buttons), the attachments' remove buttons, the
    // message field and its stop button, the suggestions, the history's rows each with its
    // buttons, Clear, the new chat's button, the folder and the mode.
    std::vector<QWidget*> focusChain() const;
    // Gives the keyboard focus to the next (or the previous) of the chain, round at its ends, and
    // scrolls it into sight; from outside the chain, to the message field.
    bool moveFocus(bool next);
    // Draws the balloon's shadow into the transparent margin: only where windows are blended.
    void setShadowed(bool shadowed);
    bool isShadowed() const { return shadowed_; }

    // The parts, for tests and screenshots.
    QWidget* balloon() const;
    QRect balloonRect() const;
    bool showsMissing() const;
    QWidget* transcript() const;
    MessageColumn* lines() const { return column_; }
    TextView* workingLine() const { return working_; }
    QScrollArea* transcriptScroll() const;
    QScrollArea* historyScroll() const;
    QWidget* failureLine() const { return failure_; }
    QWidget* madeFiles() const { return files_; }
    MotionBox* chips() const { return chips_; }
    MotionBox* suggestions() const { return suggestions_; }
    MotionBox* historyBox() const { return historyRows_; }
    QWidget* historyList() const { return history_; }
    TextView* historyNote() const { return historyNote_; }
    TextView* missingText() const { return missingText_; }
    QWidget* footer() const { return footer_; }
    QWidget* footerLead() const;
    bool footerOnTwoLines() const;
    FolderLabel* folderLabel() const { return folderLabel_; }
    ModeLabel* modeLabel() const { return modeLabel_; }
    StopButton* stopButton() const { return stop_; }
    QuietButton* clearButton() const { return clear_; }
    std::vector<HistoryRow*> historyRows() const;
    std::vector<FileChip*> fileChips() const;
    std::vector<SuggestionChip*> suggestionChips() const;
    // The border's look: 0 at rest, 1 while files are dragged over the panel.
    double dropHighlight() const { return drop_.value(); }
    // The field's border: 0 at rest, 1 while the field has the keyboard focus.
    double fieldHighlight() const { return fieldFocus_.value(); }
    MinuteTimeline& timeline() { return timeline_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

Q_SIGNALS:
    // The balloon took another rectangle (its height follows its content).
    void balloonMoved();

private:
    void build();
    QWidget* buildMissing();
    QWidget* buildTranscript();
    QWidget* buildFailure();
    QWidget* buildFiles();
    QWidget* buildField();
    QWidget* buildHistory();
    QWidget* buildFooter();
    // What the view follows: its own motions, its lists' settling, the model's transcript and the
    // model's other parts; then each part synced with the model as it stands.
    void followMotions();
    void followLists();
    void followTranscript();
    void followModel();
    void followFocus();
    void syncAll();
    void placeBalloon();
    void fitBalloon();
    void showParts();
    void syncTranscript();
    // A change that only lengthened the last reply goes to its view alone; false when the
    // transcript does not show the reply as it was, and needs syncTranscript().
    bool growLastReply();
    void syncFailure();
    void syncFiles();
    void syncChips(bool animated);
    void syncPlaceholder();
    void syncRunning();
    void syncSuggestions(bool animated);
    void syncHistory(bool animated);
    void syncHistoryNote();
    void followHistoryScroll();
    void syncFooter();
    void syncDraft();
    void scrollToTarget();
    void updateTimeline();

    ChatModel& model_;
    Animator& animator_;
    MinuteTimeline timeline_;
    Animated<double> drop_;
    Animated<double> fieldFocus_;  // the field's border: 0 at rest, 1 while it has the keyboard
    bool composing_ = false;
    bool transcriptShown_ = false;
    bool shadowed_ = false;
    QImage shadow_;  // the balloon's blurred outline, for one size, edge and pixel ratio
    QSize shadowSize_;
    BarEdge shadowEdge_ = BarEdge::right;
    qreal shadowRatio_ = 0;
    bool transcriptStale_ = false;  // the messages or the running flag changed in this update
    bool messagesMoved_ = false;    // the messages did
    bool lastReplyGrew_ = false;    // and that only by more text at the end of the last reply

    ChatBalloon* balloon_ = nullptr;
    VStack* content_ = nullptr;
    QWidget* missing_ = nullptr;
    TextView* missingText_ = nullptr;
    ScrollBox* transcript_ = nullptr;
    MessageColumn* column_ = nullptr;
    TextView* working_ = nullptr;
    VStack* failure_ = nullptr;
    TextView* failureKey_ = nullptr;
    TextView* failureDetail_ = nullptr;
    QWidget* files_ = nullptr;
    VStack* filesColumn_ = nullptr;
    ScrollBox* filesScroll_ = nullptr;
    MotionBox* chips_ = nullptr;
    QWidget* fieldBox_ = nullptr;
    MessageField* field_ = nullptr;
    StopButton* stop_ = nullptr;
    TextView* returnHint_ = nullptr;
    MotionBox* suggestions_ = nullptr;
    VStack* history_ = nullptr;
    TextView* historyHeader_ = nullptr;
    TextView* historyNote_ = nullptr;
    ScrollBox* historyScroll_ = nullptr;
    MotionBox* historyRows_ = nullptr;
    std::pair<std::size_t, std::size_t> historyShown_;  // the rows [first, end) that have widgets
    QWidget* clearRow_ = nullptr;
    QuietButton* clear_ = nullptr;
    QWidget* footer_ = nullptr;
    TextView* hint_ = nullptr;
    QuietButton* newChat_ = nullptr;
    FolderLabel* folderLabel_ = nullptr;
    ModeLabel* modeLabel_ = nullptr;
};

}  // namespace pirok
