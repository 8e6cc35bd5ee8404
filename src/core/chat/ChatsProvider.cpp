/*
 * Keeps the chat sessions in a map by chat id and asks each for its signal whenever the signals
 * are read, so nothing is cached between calls.
 */
#include "core/chat/ChatsProvider.h"

#include <algorithm>

namespace pirok {

ChatsProvider::ChatsProvider(std::function<Date()> now) : now_(std::move(now)) {}

std::vector<Signal> ChatsProvider::currentSignals() {
    const Date t = now_();
    std::vector<Signal> out;
    for (const auto& [id, session] : chats_) {
        if (auto s = session.signal(t)) out.push_back(std::move(*s));
    }
    // The map is ordered by chat id, so the signals need their own sort by entity.
    std::sort(out.begin(), out.end(), [](const Signal& a, const Signal& b) { return a.entity < b.entity; });
    return out;
}

// Gives a copy, and unlike the map's own operator it adds no entry for an unknown id.
std::optional<ChatSession> ChatsProvider::operator[](const std::string& chatID) const {
    const auto found = chats_.find(chatID);
    if (found == chats_.end()) return std::nullopt;
    return found->second;
}

ChatSession* ChatsProvider::find(const std::string& chatID) {
    const auto found = chats_.find(chatID);
    return found == chats_.end() ? nullptr : &found->second;
}

void ChatsProvider::set(const std::string& chatID, std::optional<ChatSession> session) {
    if (!session) {
        chats_.erase(chatID);
        return;
    }
    chats_.insert_or_assign(chatID, std::move(*session));
}

std::set<std::string> ChatsProvider::sessionIDs() const {
    // Chats that share a session id appear once.
    std::set<std::string> ids;
    for (const auto& [id, session] : chats_) ids.insert(session.sessionID());
    return ids;
}

}  // namespace pirok
