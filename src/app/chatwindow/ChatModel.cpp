/*
 * Turns writes to the chat window's state into Qt signals. A writer passes its arguments to the
 * ChatModelState, which applies them and reports the changed fields as a bit mask, and announce()
 * emits from that mask. Slots therefore run after the whole write is stored, so one reading
 * several values sees them all up to date. Where a closure follows, it runs after the signals.
 */
#include "app/chatwindow/ChatModel.h"

namespace pirok {

// The mask may hold several bits: a setFolder() that changes both values gives folderChanged(),
// folderLockedChanged(), then one changed(). A directly connected slot that writes to the model
// runs a complete announce() of its own before this one goes on.
void ChatModel::announce(ChatModelState::Changes changes) {
    using S = ChatModelState;
    // Without this return, a write that changed nothing would still emit changed() below.
    if (changes == 0) return;
    if (changes & S::edgeField) Q_EMIT edgeChanged();
    if (changes & S::messagesField) Q_EMIT messagesChanged();
    if (changes & S::isRunningField) Q_EMIT isRunningChanged();
    if (changes & S::failureField) Q_EMIT failureChanged();
    if (changes & S::claudeMissingField) Q_EMIT claudeMissingChanged();
    if (changes & S::draftField) Q_EMIT draftChanged();
    if (changes & S::openingsField) Q_EMIT openingsChanged();
    if (changes & S::attachmentsField) Q_EMIT attachmentsChanged();
    if (changes & S::folderField) Q_EMIT folderChanged();
    if (changes & S::folderLockedField) Q_EMIT folderLockedChanged();
    if (changes & S::modeField) Q_EMIT modeChanged();
    if (changes & S::dropTargetedField) Q_EMIT dropTargetedChanged();
    if (changes & S::hasChatField) Q_EMIT hasChatChanged();
    if (changes & S::historyField) Q_EMIT historyChanged();
    if (changes & S::filesField) Q_EMIT filesChanged();
    if (changes & S::stoppingField) Q_EMIT stoppingChanged();
    if (changes & S::historyNoteField) Q_EMIT historyNoteChanged();
    Q_EMIT changed();
}

void ChatModel::setEdge(BarEdge edge) { announce(state_.setEdge(edge)); }
void ChatModel::setClaudeMissing(bool missing, std::optional<std::string> unusable) {
    announce(state_.setClaudeMissing(missing, std::move(unusable)));
}
void ChatModel::setDropTargeted(bool targeted) { announce(state_.setDropTargeted(targeted)); }
void ChatModel::setHasChat(bool hasChat) { announce(state_.setHasChat(hasChat)); }
void ChatModel::setHistory(HistoryList history) { announce(state_.setHistory(std::move(history))); }
void ChatModel::setFiles(std::vector<std::string> files) { announce(state_.setFiles(std::move(files))); }
void ChatModel::setHistoryNote(std::string note) { announce(state_.setHistoryNote(std::move(note))); }
void ChatModel::setDraft(std::string draft) { announce(state_.setDraft(std::move(draft))); }
void ChatModel::raiseOpenings() { announce(state_.raiseOpenings()); }
void ChatModel::setFolder(std::optional<std::string> folder, bool locked) {
    announce(state_.setFolder(std::move(folder), locked));
}
void ChatModel::setMode(PermissionMode mode) { announce(state_.setMode(mode)); }

void ChatModel::add(const std::vector<Item>& items) {
    const ChatModelState::Changes changes = state_.add(items);
    announce(changes);
    // Tested on the same mask as the signals, so adding only items already attached calls nothing.
    if (changes && onAttachmentsChange) onAttachmentsChange();
}

void ChatModel::remove(const Item& item) {
    const ChatModelState::Changes changes = state_.remove(item);
    announce(changes);
    if (changes && onAttachmentsChange) onAttachmentsChange();
}

// The mask comes back through the argument, since the return value carries the items. Unlike add()
// and remove(), this does not call onAttachmentsChange; the caller has the items in hand.
std::vector<ChatModel::Item> ChatModel::takeAttachments() {
    ChatModelState::Changes changes = 0;
    std::vector<Item> taken = state_.takeAttachments(changes);
    announce(changes);
    return taken;
}

void ChatModel::update(const ChatSession* session) { announce(state_.update(session)); }

bool ChatModel::submit(const std::string& text) {
    // The state cannot see the closures, so it is told whether a sender is set.
    ChatModelState::Submission submission = state_.submit(text, static_cast<bool>(onSend));
    if (!submission.text) return false;
    announce(submission.changes);  // the draft is empty before the message goes
    if (onSend) onSend(*submission.text);
    return true;
}

// A relative link such as "notes.txt" has no scheme and is refused here.
bool ChatModel::opensLink(const QUrl& link) {
    // The scheme as the link will be opened with, not as it was written.
    if (!link.isValid() || link.scheme().isEmpty()) return false;
    // QUrl gives the scheme in lower case without its colon, so "HTTPS" is checked as "https:".
    return ChatModelState::opensLink(link.scheme().toStdString() + ":");
}

// True means the scheme is allowed, even when no onOpenLink is set to receive the link.
bool ChatModel::openLink(const QUrl& link) const {
    if (!opensLink(link)) return false;
    if (onOpenLink) onOpenLink(link);
    return true;
}

}  // namespace pirok
