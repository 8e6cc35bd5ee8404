#pragma once
// The chat window's observable model, the one thing its views and the controller share. The
// views read its seventeen values and call its action closures; the controller writes the values
// and sets the closures once, when it makes the panel. Each value has its own change signal,
// emitted only when the value really changed ("openings" on every raise: its change is the
// signal that the panel opened). The rules that decide the values are the core's
// (ChatModelState). Main thread only.
#include "core/chatwindow/ChatModelState.h"
#include "core/model/Action.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pirok {

class ChatModel : public QObject {
    Q_OBJECT
public:
    using HistoryItem = ChatModelState::HistoryItem;
    using HistoryList = ChatModelState::HistoryList;
    using Item = ChatFolder::Item;

    explicit ChatModel(QObject* parent = nullptr) : QObject(parent) {}

    // ---- the values ----
    BarEdge edge() const { return state_.edge; }
    const std::vector<ChatSession::Message>& messages() const { return state_.messages; }
    // When the last change of the messages only lengthened the last one, a reply: how long its
    // text was before.
    std::optional<std::size_t> lastReplyGrewFrom() const { return state_.lastReplyGrewFrom; }
    bool isRunning() const { return state_.isRunning; }
    const std::optional<ChatSession::Failure>& failure() const { return state_.failure; }
    bool claudeMissing() const { return state_.claudeMissing; }
    const std::optional<std::string>& unusableClaude() const { return state_.unusableClaude; }
    const std::string& draft() const { return state_.draft; }
    int openings() const { return state_.openings; }
    const std::vector<Item>& attachments() const { return state_.attachments; }
    const std::optional<std::string>& folder() const { return state_.folder; }
    bool folderLocked() const { return state_.folderLocked; }
    PermissionMode mode() const { return state_.mode; }
    bool dropTargeted() const { return state_.dropTargeted; }
    bool hasChat() const { return state_.hasChat; }
    const HistoryList& history() const { return state_.history; }
    const std::vector<std::string>& files() const { return state_.files; }
    bool stopping() const { return state_.stopping; }
    const std::string& historyNote() const { return state_.historyNote; }
    const ChatModelState& state() const { return state_; }

    // The controller's writes, each only when the value differs.
    void setEdge(BarEdge edge);
    void setClaudeMissing(bool missing, std::optional<std::string> unusable = std::nullopt);
    void setDropTargeted(bool targeted);
    void setHasChat(bool hasChat);
    void setHistory(HistoryList history);
    void setFiles(std::vector<std::string> files);
    void setHistoryNote(std::string note);
    // The composer's text field writes the draft.
    void setDraft(std::string draft);
    // The panel opened, another chat is shown or a new one started: the composer takes focus.
    void raiseOpenings();

    void setFolder(std::optional<std::string> folder, bool locked);
    void setMode(PermissionMode mode);
    // Appends the items not attached yet; onAttachmentsChange once when any was.
    void add(const std::vector<Item>& items);
    // Removes the first equal attachment, then onAttachmentsChange; nothing when none is equal.
    void remove(const Item& item);
    std::vector<Item> takeAttachments();
    // The transcript, running and stopping flags and failure of the chat's state (none: an empty,
    // idle chat).
    void update(const ChatSession* session);
    // The composer's send: true when the trimmed text went to onSend (the draft is empty by then).
    bool submit(const std::string& text);

    bool canRetry() const { return state_.canRetry(static_cast<bool>(onRetry)); }
    bool canClearHistory() const { return state_.canClearHistory(); }
    static bool opensLink(const QUrl& link);
    static std::vector<std::string_view> suggestionKeys(const std::vector<Item>& attachments) {
        return ChatModelState::suggestionKeys(attachments);
    }
    // The transcript's handling of a link: an allowed scheme goes to onOpenLink (true); any
    // other link is discarded (false).
    bool openLink(const QUrl& link) const;

    // ---- the action closures, set once by the controller ----
    std::function<void(const std::string& text)> onSend;
    std::function<void(const std::string& request, Action::Decision decision)> onAnswer;
    std::function<void()> onStop;
    std::function<void()> onAttachmentsChange;
    std::function<void()> onFolder;
    std::function<void()> onMode;
    std::function<void(const ChatSession::NotDone& refused)> onRetry;
    std::function<void()> onNew;
    std::function<void(const std::string& chat)> onOpen;
    std::function<void(const std::string& chat, bool pinned)> onPin;
    std::function<void(const std::string& chat)> onRemove;
    std::function<void()> onClearHistory;
    std::function<void(const std::string& path)> onSaveFile;
    std::function<void(const std::string& path)> onRevealFile;
    std::function<void(const std::string& text)> onCopy;
    std::function<void(const QUrl& link)> onOpenLink;

Q_SIGNALS:
    void edgeChanged();
    void messagesChanged();
    void isRunningChanged();
    void failureChanged();
    void claudeMissingChanged();
    void draftChanged();
    void openingsChanged();
    void attachmentsChanged();
    void folderChanged();
    void folderLockedChanged();
    void modeChanged();
    void dropTargetedChanged();
    void hasChatChanged();
    void historyChanged();
    void filesChanged();
    void stoppingChanged();
    void historyNoteChanged();
    // After the field signals of one operation, when any field changed.
    void changed();

private:
    // Emits the signal of every changed field, in declaration order.
    void announce(ChatModelState::Changes changes);

    ChatModelState state_;
};

}  // namespace pirok
