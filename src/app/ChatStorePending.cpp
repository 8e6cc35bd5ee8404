// Interim: the chat store's history and workspace operations until their own definitions are
// merged. Weak, so the real ones replace them at link time; they keep to what a store without
// history does (only chats already in the provider open; nothing else changes).
#include "app/ChatStore.h"

namespace pirok {

[[gnu::weak]] bool ChatStore::open(const std::string& chatID) { return provider().find(chatID) != nullptr; }
[[gnu::weak]] void ChatStore::markSeen(const std::string&) {}
[[gnu::weak]] void ChatStore::setMode(const std::string& chatID, PermissionMode mode) {
    if (ChatSession* session = provider().find(chatID)) session->mode = mode;
}
[[gnu::weak]] void ChatStore::setPinned(const std::string&, bool) {}
[[gnu::weak]] std::vector<ChatIndex::Entry> ChatStore::history() const { return {}; }
[[gnu::weak]] void ChatStore::remove(const std::string&) {}
[[gnu::weak]] void ChatStore::clearHistory() {}
[[gnu::weak]] void ChatStore::discardExpired() {}
[[gnu::weak]] std::vector<std::filesystem::path> ChatStore::workspaceFiles(const std::string&, int) { return {}; }

}  // namespace pirok
