#pragma once
// The state of every chat open in this run, one ChatSession per chat id, shown to the registry
// as signals so that an active chat is a row of the bar. The chat store is its only writer.
#include "core/base/Date.h"
#include "core/chat/ChatSession.h"
#include "core/model/Registry.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pirok {

class ChatsProvider final : public Provider {
public:
    static constexpr std::string_view providerID = "pirok";

    explicit ChatsProvider(std::function<Date()> now);

    std::string id() const override { return std::string(providerID); }
    // Every chat's signal at one reading of the clock, ordered by entity.
    std::vector<Signal> currentSignals() override;

    // The chat's state, or none.
    std::optional<ChatSession> operator[](const std::string& chatID) const;
    // The stored state itself, for its one writer to change in place (a streamed reply grows by
    // many small pieces); none when there is no such chat. Valid until the chat is set or removed.
    ChatSession* find(const std::string& chatID);
    // Stores the state under the id; none removes the chat.
    void set(const std::string& chatID, std::optional<ChatSession> session);
    const std::map<std::string, ChatSession>& chats() const { return chats_; }

    // The claude session ids of all chats, whatever their state: the session-file provider
    // leaves these sessions out, since each chat's own claude writes a session file too.
    std::set<std::string> sessionIDs() const;

private:
    std::map<std::string, ChatSession> chats_;
    std::function<Date()> now_;
};

}  // namespace pirok
