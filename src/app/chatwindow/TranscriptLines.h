#pragma once
// The lines of the chat's transcript, one per message: the user's own message as a bubble at
// the trailing edge, Claude's reply rendered from Markdown, a tool call as a line that opens to
// its details, a permission request as a card (or, once answered, one quiet line) and a tool
// call that the permission mode refused, with a retry link where asking again can help. Texts
// from Claude, the user and the file system are shown as they are; the views keep no model and
// act only through the closures they are given.
#include "app/widgets/ChatBox.h"
#include "app/chatwindow/ChatControls.h"
#include "app/chatwindow/ReplyView.h"
#include "core/chat/ChatSession.h"
#include "core/model/Action.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QGraphicsOpacityEffect;

namespace pirok {

class TextView;
class VStack;
class HStack;

// What the lines may ask for. `retry` is handed over only while a retry can work.
struct LineActions {
    std::function<void(const std::string& request, Action::Decision decision)> answer;
    std::function<void(const ChatSession::NotDone& refused)> retry;
    ReplyActions reply;
    // Whether the last message, a reply, is still streaming (its `reply.streams`; the other
    // replies' is false).
    bool lastStreams = false;
};

// The user's message: the bubble and, with attachments, one line naming them.
class UserBlock : public ChatBox {
    Q_OBJECT
public:
    UserBlock(const ChatSession::Message::User& message, const std::optional<std::string>& folder,
              QWidget* parent = nullptr);
    TextView* text() const { return text_; }
    TextView* attachments() const { return attachments_; }
    // The bubble's rectangle at the current width.
    QRect bubble() const;

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void arrange() override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRect bubbleAt(int width) const;

    TextView* text_;
    TextView* attachments_ = nullptr;
};

class ToolRow : public HoverControl {
    Q_OBJECT
public:
    explicit ToolRow(QWidget* parent = nullptr);
    void set(const QString& name, const std::optional<QString>& subject, std::optional<bool> failed);
    void setOpen(bool open);
    // The colour the name is drawn in now.
    QColor nameColour() const;
    // The mark's turn, 0 closed to 1 open (a quarter turn).
    double turn() const { return turn_.value(); }
    // The subject as the row shows it: only while closed.
    std::optional<QString> shownSubject() const { return open_ ? std::nullopt : subject_; }

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    std::optional<QString> subject_;
    std::optional<bool> failed_;
    bool open_ = false;
    Animated<double> turn_;
};

class ToolLine : public ChatBox {
    Q_OBJECT
public:
    ToolLine(const ChatSession::Message::Tool& tool, QWidget* parent = nullptr);
    // New facts of the same call; whether the line is open stays.
    void set(const ChatSession::Message::Tool& tool);
    bool isOpen() const { return open_; }
    void setOpen(bool open);
    void toggle() { setOpen(!open_); }
    ToolRow* row() const { return row_; }
    // While open: the details (full subject, status and output).
    VStack* details() const { return details_; }
    TextView* status() const { return status_; }
    TextView* output() const { return output_; }
    TextView* fullSubject() const { return subject_; }

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void arrange() override;

private:
    void buildDetails();

    ChatSession::Message::Tool tool_;
    bool open_ = false;
    ToolRow* row_;
    VStack* details_ = nullptr;
    TextView* subject_ = nullptr;
    TextView* status_ = nullptr;
    TextView* output_ = nullptr;
    QGraphicsOpacityEffect* fade_ = nullptr;
    Animated<double> opacity_;
};

class RetryLink : public HoverControl {
    Q_OBJECT
public:
    explicit RetryLink(QWidget* parent = nullptr);
    QColor colour() const;

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    int firstBaseline(int width) const override;
    void paintEvent(QPaintEvent* event) override;
};

// A refused tool call: a symbol, what refused it, the subject (or the tool), and the retry link,
// which moves to a row of its own when the line is narrow.
class NotDoneLine : public QWidget {
    Q_OBJECT
public:
    NotDoneLine(const ChatSession::NotDone& line, std::function<void(const ChatSession::NotDone&)> retry,
                QWidget* parent = nullptr);
    HStack* label() const { return label_; }
    TextView* reason() const { return reason_; }
    TextView* subject() const { return subject_; }
    RetryLink* retryLink() const { return retryLink_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    HStack* label_;
    TextView* reason_;
    TextView* subject_;
    RetryLink* retryLink_ = nullptr;
};

// One message's line. A reply whose text is unchanged keeps its view (it is not parsed again);
// a tool call keeps its line, open or closed. A reply's text is kept by its view alone: a long
// reply is not copied once more at every refresh.
class MessageLine : public ChatBox {
    Q_OBJECT
public:
    MessageLine(const ChatSession::Message& message, const std::optional<std::string>& folder, LineActions actions,
                QWidget* parent = nullptr);
    void setMessage(const ChatSession::Message& message, const std::optional<std::string>& folder, LineActions actions);
    // Shows the message already, as it would be given now: nothing to do for it.
    bool shows(const ChatSession::Message& message, const std::optional<std::string>& folder, bool retry,
               bool streams = false) const;
    QWidget* view() const { return view_; }
    template <class T>
    T* viewAs() const {
        return qobject_cast<T*>(view_);
    }

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void arrange() override;

private:
    void build(const ChatSession::Message& message);
    bool reuses(const ChatSession::Message& next, const std::optional<std::string>& folder, bool retry) const;

    ChatSession::Message message_;  // a reply's without its text, which its view has
    std::optional<std::string> folder_;
    std::shared_ptr<LineActions> actions_;
    bool hadRetry_ = false;
    QWidget* view_ = nullptr;
};

// The transcript's lines in order, 8 apart, each kept by its position: setMessages() updates
// the line at every position and adds or drops lines at the end.
class MessageColumn : public VStack {
    Q_OBJECT
public:
    explicit MessageColumn(QWidget* parent = nullptr);
    void setMessages(const std::vector<ChatSession::Message>& messages, const std::optional<std::string>& folder,
                     const LineActions& actions);
    MessageLine* line(std::size_t i) const { return static_cast<MessageLine*>(at(i)); }

protected:
    // The lines take the width they are given, so none is asked for an ideal width: that would
    // lay every text of a long transcript out once more, unwrapped, for nothing.
    int idealWidth() const override { return 0; }
};

}  // namespace pirok
