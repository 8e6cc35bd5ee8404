/*
 * Applies each change to the chat window's values and returns a bit mask of the fields that
 * changed, so a caller can refresh just those. Most setters go through one compare-then-assign
 * helper, while the transcript is brought up to date from the session by one of two routes: a full
 * comparison, or a cheap one that looks at the last reply alone. The history list is a view that
 * skips hidden rows and builds its items on request.
 */
#include "core/chatwindow/ChatModelState.h"

#include "core/text/Text.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace pirok {

namespace {

// Compares before moving the value in, so setting an equal value yields 0 and callers can simply
// combine the results with a bitwise or.
template <class T>
ChatModelState::Changes assign(T& field, T value, ChatModelState::Field bit) {
    if (field == value) return 0;
    field = std::move(value);
    return bit;
}

bool isSchemeStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSchemeRest(char c) { return isSchemeStart(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

}  // namespace

// Only the part before the first colon is examined. "HTTPS:x" is lower-cased to "https" and
// accepted, while "a/b:c" fails at the slash and "1a:b" at its first character.
bool ChatModelState::opensLink(std::string_view link) {
    const std::size_t colon = link.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isSchemeStart(link[0])) return false;
    std::string scheme;
    scheme.reserve(colon);
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = link[i];
        if (!isSchemeRest(c)) return false;
        scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return std::find(linkSchemes.begin(), linkSchemes.end(), scheme) != linkSchemes.end();
}

std::vector<std::string_view> ChatModelState::suggestionKeys(const std::vector<ChatFolder::Item>& attachments) {
    if (attachments.empty()) return {"chat.suggestion.capabilities", "chat.suggestion.memory", "chat.suggestion.disk"};
    const std::optional<ChatFolder::Kind> kind = ChatFolder::kind(attachments);
    if (attachments.size() == 1 && kind == ChatFolder::Kind::folder) {
        return {"chat.suggestion.organize", "chat.suggestion.contents"};
    }
    std::vector<std::string_view> keys;
    if (kind == ChatFolder::Kind::pdf) {
        keys = {"chat.suggestion.summarize", "chat.suggestion.tables"};
    } else if (kind == ChatFolder::Kind::image) {
        keys = {"chat.suggestion.explain", "chat.suggestion.text"};
    } else {
        // Also taken when the attachments have no common kind, and for several attachments of the
        // folder kind, since the folder chips need exactly one.
        keys = {"chat.suggestion.summarize", "chat.suggestion.explain"};
    }
    if (attachments.size() == 2) {
        keys.push_back("chat.suggestion.compareTwo");
    } else if (attachments.size() >= 3) {
        keys.push_back("chat.suggestion.compare");
    }
    return keys;
}

ChatModelState::Changes ChatModelState::setEdge(BarEdge value) { return assign(edge, value, edgeField); }
ChatModelState::Changes ChatModelState::setClaudeMissing(bool value, std::optional<std::string> unusable) {
    // A path is kept only while the program is missing, so clearing the flag also clears the path.
    if (!value) unusable.reset();
    // Both assignments share one bit, and the bitwise or runs both; a short-circuiting one would
    // skip the path whenever the flag changed.
    return assign(claudeMissing, value, claudeMissingField) |
           assign(unusableClaude, std::move(unusable), claudeMissingField);
}
ChatModelState::Changes ChatModelState::setDraft(std::string value) {
    return assign(draft, std::move(value), draftField);
}
ChatModelState::Changes ChatModelState::setDropTargeted(bool value) {
    return assign(dropTargeted, value, dropTargetedField);
}
ChatModelState::Changes ChatModelState::setHasChat(bool value) { return assign(hasChat, value, hasChatField); }
ChatModelState::Changes ChatModelState::setHistory(HistoryList value) {
    return assign(history, std::move(value), historyField);
}
ChatModelState::Changes ChatModelState::setFiles(std::vector<std::string> value) {
    return assign(files, std::move(value), filesField);
}
ChatModelState::Changes ChatModelState::setHistoryNote(std::string value) {
    return assign(historyNote, std::move(value), historyNoteField);
}
ChatModelState::Changes ChatModelState::setMode(PermissionMode value) { return assign(mode, value, modeField); }

ChatModelState::Changes ChatModelState::setFolder(std::optional<std::string> value, bool locked) {
    Changes changes = assign(folder, std::move(value), folderField);
    changes |= assign(folderLocked, locked, folderLockedField);
    return changes;
}

ChatModelState::Changes ChatModelState::raiseOpenings() {
    ++openings;
    return openingsField;
}

ChatModelState::Changes ChatModelState::add(const std::vector<ChatFolder::Item>& items) {
    // Seeding the set with what is attached lets one insert catch both kinds of duplicate: with a
    // attached, adding a, b, b leaves just b as fresh.
    std::unordered_set<ChatFolder::Item, ChatFolder::ItemHash> seen(attachments.begin(), attachments.end());
    std::vector<ChatFolder::Item> fresh;
    for (const ChatFolder::Item& item : items) {
        if (seen.insert(item).second) fresh.push_back(item);
    }
    if (fresh.empty()) return 0;
    std::vector<ChatFolder::Item> next = attachments;
    next.insert(next.end(), fresh.begin(), fresh.end());
    attachments = std::move(next);
    return attachmentsField;
}

ChatModelState::Changes ChatModelState::remove(const ChatFolder::Item& item) {
    const auto found = std::find(attachments.begin(), attachments.end(), item);
    if (found == attachments.end()) return 0;
    attachments.erase(found);
    return attachmentsField;
}

std::vector<ChatFolder::Item> ChatModelState::takeAttachments(Changes& changes) {
    if (attachments.empty()) return {};
    // The bit is added to the caller's mask, keeping what earlier operations reported.
    changes |= attachmentsField;
    return std::exchange(attachments, {});
}

namespace {

// One count for the whole process, shared by all model states.
std::uint64_t wholeReads = 0;

// The messages made to read as `next`: a reply that only went on gets what came at its end.
// `grewFrom` tells, when that reply was the last message and nothing else changed, how long its
// text was.
bool updateMessages(std::vector<ChatSession::Message>& messages, const std::vector<ChatSession::Message>& next,
                    std::optional<std::size_t>& grewFrom) {
    ++wholeReads;
    grewFrom.reset();
    bool changed = messages.size() != next.size();
    // Surplus messages are dropped first, so that next[i] exists for every index in the loop
    // below.
    if (next.size() < messages.size())
        messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(next.size()), messages.end());
    std::size_t grown = 0, others = 0, from = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        auto* reply = std::get_if<ChatSession::Message::Reply>(&messages[i].value);
        const auto* now = std::get_if<ChatSession::Message::Reply>(&next[i].value);
        // The text must be strictly longer and begin with the old text; a rewritten reply, or one
        // of equal length, goes to the full comparison below.
        if (reply && now && now->text.size() > reply->text.size() && now->text.starts_with(reply->text)) {
            // Read before the text grows: "Hel" becoming "Hello" gives 3.
            if (i + 1 == messages.size()) from = reply->text.size();
            text::growTo(reply->text, now->text);
            changed = true;
            ++grown;
        } else if (messages[i] != next[i]) {
            messages[i] = next[i];
            changed = true;
            ++others;
        }
    }
    if (!changed) return false;
    // from stays 0 unless the last message held here grew from a text that was not empty, and the
    // size test rules out new messages still to be appended.
    if (messages.size() == next.size() && grown == 1 && others == 0 && from > 0) grewFrom = from;
    // Appends the messages beyond those already held; the range is empty when the sizes match.
    messages.insert(messages.end(), next.begin() + static_cast<std::ptrdiff_t>(messages.size()), next.end());
    return true;
}

// As updateMessages(), for messages that differ from `next` at most by a longer last reply:
// only what came at its end is read.
bool growLastReply(std::vector<ChatSession::Message>& messages, const std::vector<ChatSession::Message>& next,
                   std::optional<std::size_t>& grewFrom) {
    // Cleared before the early return, so an update that adds nothing does not leave the previous
    // growth length standing.
    grewFrom.reset();
    auto* reply = messages.empty() ? nullptr : std::get_if<ChatSession::Message::Reply>(&messages.back().value);
    const auto* now = next.empty() ? nullptr : std::get_if<ChatSession::Message::Reply>(&next.back().value);
    if (!reply || !now || now->text.size() <= reply->text.size()) return false;
    // A reply that was empty still counts as changed, but with no earlier length, as in
    // updateMessages().
    if (!reply->text.empty()) grewFrom = reply->text.size();
    text::growTo(reply->text, now->text);
    return true;
}

}  // namespace

std::uint64_t ChatModelState::wholeMessageReads() { return wholeReads; }

ChatModelState::Changes ChatModelState::update(const ChatSession* session) {
    Changes changes = 0;
    if (session) {
        const std::vector<ChatSession::Message>& next = session->messages();
        // An unchanged revision with an equal count is taken to mean that at most the last reply
        // has grown. The session must therefore give a new revision for any other edit, or the
        // short route would miss it.
        const bool onlyGrown = session->messagesRevision() == messagesRevision && messages.size() == next.size();
        if (onlyGrown ? growLastReply(messages, next, lastReplyGrewFrom)
                      : updateMessages(messages, next, lastReplyGrewFrom)) {
            changes |= messagesField;
        }
        // Stored even when nothing differed, so the next update can take the short route.
        messagesRevision = session->messagesRevision();
        changes |= assign(isRunning, session->isRunning(), isRunningField);
        changes |= assign(failure, session->failure(), failureField);
        // A stop request counts only while the turn runs, so the flag falls by itself when the
        // turn ends.
        changes |= assign(stopping, session->isRunning() && session->stopRequested(), stoppingField);
    } else {
        if (!messages.empty()) {
            messages.clear();
            // The growth length and the revision describe the messages just cleared, so they go
            // with them; the next session's messages are then not measured against old values.
            lastReplyGrewFrom.reset();
            messagesRevision = 0;
            changes |= messagesField;
        }
        changes |= assign(isRunning, false, isRunningField);
        changes |= assign(failure, std::optional<ChatSession::Failure>{}, failureField);
        changes |= assign(stopping, false, stoppingField);
    }
    return changes;
}

ChatModelState::Submission ChatModelState::submit(std::string_view text, bool canSend) {
    std::string trimmed = text::trimWhitespaceAndNewlines(text);
    // A refused send returns no text and no changes, and the draft stays for another try.
    if (trimmed.empty() || isRunning || claudeMissing || !canSend) return {};
    Submission out;
    // This reports 0 when the draft was already empty, so the text, not the mask, tells whether
    // something is to be sent.
    out.changes = setDraft("");
    out.text = std::move(trimmed);
    return out;
}

bool ChatModelState::canRetry(bool hasRetry) const { return !isRunning && mode != PermissionMode::ask && hasRetry; }

bool ChatModelState::canClearHistory() const { return history.anyUnpinned(); }

ChatModelState::HistoryList::HistoryList(const std::vector<HistoryItem>& items) {
    std::vector<ChatHistory::Row> rows;
    rows.reserve(items.size());
    for (const auto& item : items) {
        // A missing folder is stored as an empty string plus the workspace flag, and operator[]
        // uses that flag to turn it back into none.
        rows.push_back(
            {item.id, item.title, item.folder.value_or(std::string()), !item.folder, item.when, item.pinned});
    }
    rows_ = ChatHistory::inOrder(std::move(rows));
}

// The hidden places must be ascending, distinct and within the rows: size() subtracts their count,
// and place() stops at the first one that lies beyond.
ChatModelState::HistoryList::HistoryList(ChatHistory rows, std::vector<std::size_t> hidden, std::string workspaceText)
    : rows_(std::move(rows)), hidden_(std::move(hidden)), workspaceText_(std::move(workspaceText)) {}

std::size_t ChatModelState::HistoryList::place(std::size_t at) const {
    // The at-th place that is not hidden: each hidden place at or before it pushes it one on.
    std::size_t place = at;
    // With places 1 and 3 hidden, index 1 moves on to 2 and stops there, while index 2 moves to 3
    // and then to 4.
    for (const std::size_t hidden : hidden_) {
        if (hidden > place) break;
        ++place;
    }
    return place;
}

// Builds a new item on each call, with the workspace text standing in for a missing title. The
// index must be below size(), as it is not checked here.
ChatModelState::HistoryItem ChatModelState::HistoryList::operator[](std::size_t at) const {
    const auto& row = rows_[place(at)];
    HistoryItem item;
    item.id = row.id;
    item.title = row.title.value_or(workspaceText_);
    if (!row.isWorkspace) item.folder = row.folder;
    item.when = row.lastActivity;
    item.pinned = row.pinned;
    return item;
}

bool ChatModelState::HistoryList::anyUnpinned() const {
    // In the history's order the unpinned come last: the last item answers at once.
    for (std::size_t at = size(); at > 0; --at) {
        if (!rows_[place(at - 1)].pinned) return true;
    }
    return false;
}

bool ChatModelState::HistoryList::operator==(const HistoryList& other) const {
    // setHistory() relies on this through assign(), so a new workspace text alone is already
    // reported as a change.
    return rows_ == other.rows_ && hidden_ == other.hidden_ && workspaceText_ == other.workspaceText_;
}

}  // namespace pirok
