#pragma once
// The values the chat window shows and the small rules that change them: which attachments are
// new, when a message may be sent, when a retry or the clearing of the history is offered, which
// links may open and which suggestion chips fit the attachments. The application's ChatModel
// holds one of these and tells its views about every field an operation reports as changed;
// nothing here calls anyone.
#include "core/bar/BarEdge.h"
#include "core/base/Date.h"
#include "core/chat/ChatFolder.h"
#include "core/chat/ChatHistory.h"
#include "core/chat/ChatSession.h"
#include "core/model/PermissionMode.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pirok {

struct ChatModelState {
    // One chat of the history list.
    struct HistoryItem {
        std::string id;
        std::string title;                  // or the workspace text for a chat without a title
        std::optional<std::string> folder;  // none for a chat in its own workspace
        Date when;                          // last activity
        bool pinned = false;
        bool operator==(const HistoryItem&) const = default;
    };

    // The history list: the store's ordered rows (shared, not copied), less the few it leaves
    // out here (the chat shown, the chats on the bar), each read as an item when it is asked for.
    class HistoryList {
    public:
        HistoryList() = default;
        HistoryList(std::initializer_list<HistoryItem> items) : HistoryList(std::vector<HistoryItem>(items)) {}
        HistoryList(const std::vector<HistoryItem>& items);  // NOLINT(google-explicit-constructor): a list is a list
        // `hidden`: places in `rows` left out, ascending; `workspaceText`: the title of a chat without one.
        HistoryList(ChatHistory rows, std::vector<std::size_t> hidden, std::string workspaceText);

        std::size_t size() const { return rows_.size() - hidden_.size(); }
        bool empty() const { return size() == 0; }
        HistoryItem operator[](std::size_t at) const;
        // Some item is not pinned.
        bool anyUnpinned() const;
        // The same rows, hidden places and text.
        bool operator==(const HistoryList& other) const;

    private:
        std::size_t place(std::size_t at) const;

        ChatHistory rows_;
        std::vector<std::size_t> hidden_;
        std::string workspaceText_;
    };

    // The fields, one bit each, in declaration order.
    enum Field : std::uint32_t {
        edgeField = 1u << 0,
        messagesField = 1u << 1,
        isRunningField = 1u << 2,
        failureField = 1u << 3,
        claudeMissingField = 1u << 4,
        draftField = 1u << 5,
        openingsField = 1u << 6,
        attachmentsField = 1u << 7,
        folderField = 1u << 8,
        folderLockedField = 1u << 9,
        modeField = 1u << 10,
        dropTargetedField = 1u << 11,
        hasChatField = 1u << 12,
        historyField = 1u << 13,
        filesField = 1u << 14,
        stoppingField = 1u << 15,
        historyNoteField = 1u << 16,
    };
    static constexpr std::size_t fieldCount = 17;
    // The fields an operation changed.
    using Changes = std::uint32_t;

    BarEdge edge = BarEdge::right;
    std::vector<ChatSession::Message> messages;
    // When the last update of the messages did no more than lengthen the last one, a reply:
    // how long its text was before.
    std::optional<std::size_t> lastReplyGrewFrom;
    // The session's revision of the messages as the last update copied them (0: none): while it
    // stands, an update reads only what came at the last reply's end.
    std::uint64_t messagesRevision = 0;
    bool isRunning = false;
    std::optional<ChatSession::Failure> failure;
    bool claudeMissing = false;
    std::optional<std::string> unusableClaude;  // the path PIROK_CLAUDE names, when that cannot run
    std::string draft;
    int openings = 0;
    std::vector<ChatFolder::Item> attachments;
    std::optional<std::string> folder;
    bool folderLocked = false;
    PermissionMode mode = PermissionMode::auto_;
    bool dropTargeted = false;
    bool hasChat = false;
    HistoryList history;
    std::vector<std::string> files;
    // The user asked the running turn to stop; it has not ended yet.
    bool stopping = false;
    // A line the history shows under its header (the index still being read, or why earlier chats
    // are missing); empty for none.
    std::string historyNote;

    // The link schemes the chat opens.
    static constexpr std::array<std::string_view, 3> linkSchemes{"http", "https", "mailto"};
    // The link's scheme (letters, then letters, digits, "+", "-" or ".", then ":"), lower-cased,
    // is one of linkSchemes. A link without a scheme never opens.
    static bool opensLink(std::string_view link);
    // The catalogue keys of the suggestion chips for these attachments.
    static std::vector<std::string_view> suggestionKeys(const std::vector<ChatFolder::Item>& attachments);

    // Each setter assigns only a value that differs and reports what it changed.
    Changes setEdge(BarEdge value);
    // `unusable`: the program PIROK_CLAUDE names, when that is what is missing.
    Changes setClaudeMissing(bool value, std::optional<std::string> unusable = std::nullopt);
    Changes setDraft(std::string value);
    Changes setDropTargeted(bool value);
    Changes setHasChat(bool value);
    Changes setHistory(HistoryList value);
    Changes setFiles(std::vector<std::string> value);
    Changes setHistoryNote(std::string value);
    Changes setMode(PermissionMode value);
    // The folder first, then the lock.
    Changes setFolder(std::optional<std::string> value, bool locked);
    // Always a change: its change is the signal that the panel opened.
    Changes raiseOpenings();

    // Appends, in one assignment, the items not attached yet (same path and folder flag), each
    // once; nothing when none is new.
    Changes add(const std::vector<ChatFolder::Item>& items);
    // Removes the first attachment equal to the item.
    Changes remove(const ChatFolder::Item& item);
    // The attachments, leaving none; an empty list is left as it is.
    std::vector<ChatFolder::Item> takeAttachments(Changes& changes);
    // The transcript, running and stopping flags and failure of the chat; with none an empty,
    // idle chat.
    Changes update(const ChatSession* session);
    // How many times an update has gone through a chat's messages whole (the others read only
    // what came at the end of the last reply).
    static std::uint64_t wholeMessageReads();

    struct Submission {
        std::optional<std::string> text;  // the trimmed text to send; none: nothing is sent
        Changes changes = 0;
    };
    // The composer's send: the text trimmed of white space and line breaks, unless it is empty,
    // a turn runs, claude is missing or nothing can send (`canSend`); then the draft is emptied.
    Submission submit(std::string_view text, bool canSend);

    // A refused tool call may be asked again: nothing runs, the mode is not ask and something
    // can retry (`hasRetry`).
    bool canRetry(bool hasRetry) const;
    // Some chat of the history is not pinned.
    bool canClearHistory() const;
};

}  // namespace pirok
