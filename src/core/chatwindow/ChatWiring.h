#pragma once
// The chat window's decisions that the controller and the views act on, as plain functions of
// what they are shown: which chat the panel opens on, where a new chat works, how attachments
// are named in the prompt, when the default mode may be stored, which history rows show, what
// the transcript's last line and scroll target are, and how a failure reads.
#include "core/chat/ChatFolder.h"
#include "core/chat/ChatIndex.h"
#include "core/chat/ChatSession.h"
#include "core/chatwindow/ChatModelState.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pirok::ChatWiring {

// A chat that still shows on the bar, as the panel weighs it.
struct Showing {
    std::string id;
    bool isRunning = false;
    std::optional<Date> since;
};

// The chat to open on when none is given: the current chat while it still shows on the bar;
// otherwise, of the chats that show, a running one before one that is not, then the later
// `since` (none counts as the distant past), the first met on a tie; none when none shows.
std::optional<std::string> openingChat(const std::optional<std::string>& current, const std::vector<Showing>& showing);

// The folder a new chat is created in: the one chosen, else the attachments' common folder.
std::optional<std::string> newChatFolder(const std::optional<std::string>& chosen,
                                         const std::vector<ChatFolder::Item>& attachments, std::string_view home);

// The attachments as the prompt names them. With the chat's folder: relative inside it, "./"
// for the folder itself, else full; without a folder (the chat has no state) every path stays full.
std::vector<std::string> attachmentPaths(const std::vector<ChatFolder::Item>& attachments,
                                         const std::optional<std::string>& folder);

// What the retry prompt names: the refused call's subject, else its tool.
std::string retryCommand(const ChatSession::NotDone& refused);

// The default mode is kept in the user defaults only when there are some and the chat data is
// not isolated.
inline bool storesMode(bool isolated, bool hasDefaults) { return hasDefaults && !isolated; }

// Looking at the open panel counts as seeing a finished result.
bool marksSeen(bool isOpen, const ChatSession* session);

// The history list: every row of `history` but those of `leftOut` (the current chat's and those
// on the bar, as they stand in it), in its order; a row without a title reads `workspaceText`,
// and a chat in its own workspace has no folder. The rows are shared, not copied.
ChatModelState::HistoryList historyItems(const ChatHistory& history, const std::vector<ChatHistory::Row>& leftOut,
                                         std::string_view workspaceText);

// The "working" line ends the transcript while a turn runs, its last message is no reply and no
// permission card waits for an answer; and, reading "stopping", while a turn is being stopped.
bool showsWorkingLine(const std::vector<ChatSession::Message>& messages, bool isRunning, bool stopping = false);

// What a change of the messages scrolls to: the working line, else the last message.
struct ScrollTarget {
    bool workingLine = false;
    std::size_t line = 0;  // the last message's position, when not the working line
};
std::optional<ScrollTarget> scrollTarget(const std::vector<ChatSession::Message>& messages, bool isRunning,
                                         bool stopping = false);

// A failure as its line reads: the catalogue key and the detail shown under it, if any.
struct FailureText {
    std::string_view key;
    std::optional<std::string> detail;
    bool operator==(const FailureText&) const = default;
};
FailureText failureText(const ChatSession::Failure& failure);

// A file chip's badge: the extension's label, at most its first four characters.
std::optional<std::string> badge(const ChatFolder::Item& item);

}  // namespace pirok::ChatWiring
