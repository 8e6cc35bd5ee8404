#pragma once
// What the bar asks of the chat window: whether it is shown, showing it with a chat (or a fresh
// one), hiding it, and adding dropped files to the chat being composed. The controller answers
// it; the chat window fills it in behind these four operations. Main thread only.
#include "core/chat/ChatFolder.h"

#include <optional>
#include <string>
#include <vector>

namespace pirok {

class ChatEntry {
public:
    virtual ~ChatEntry() = default;

    virtual bool isChatOpen() const = 0;
    // Shows the chat panel with the chat of that id (none: the one shown last, or a fresh chat
    // when `fresh`), closing the bar.
    virtual void openChat(const std::optional<std::string>& chat, bool fresh) = 0;
    // Orders the chat panel out; the chat itself stays as it is.
    virtual void hideChat() = 0;
    // Attaches the items to the chat being composed, each once.
    virtual void attach(const std::vector<ChatFolder::Item>& items) = 0;
};

}  // namespace pirok
