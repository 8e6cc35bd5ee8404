#pragma once
// The history's order, kept as the chats change: the rows the history list shows (the entries
// of the index without a run), pinned first, then the latest activity first, then by id. A
// change moves one row (a search, and one chunk of at most `chunkLimit` rows copied), never the
// whole list, and a copy of the history shares every chunk with the original: the chat window
// holds one while the store goes on changing its own. The rows hold the store's shared entries
// (a pointer each), not copies of their texts. Each change that moves, adds, removes or alters a
// row counts one more generation.
#include "core/base/Date.h"
#include "core/chat/ChatIndex.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pirok {

class ChatHistory {
public:
    // What the history list shows of an entry.
    struct Row {
        std::string id;
        std::optional<std::string> title;
        std::string folder;
        bool isWorkspace = false;
        Date lastActivity;
        bool pinned = false;
        bool operator==(const Row&) const = default;
    };
    static constexpr std::size_t chunkLimit = 256;

    // The entry's row; none for an entry with a run (a running chat is not in the history).
    static std::optional<Row> rowOf(const ChatIndex::Entry& entry);
    // ChatIndex::historyOrder, on rows.
    static bool before(const Row& a, const Row& b);

    using Entry = std::shared_ptr<const ChatIndex::Entry>;

    ChatHistory() = default;
    // The rows of these entries, sorted.
    explicit ChatHistory(const std::vector<ChatIndex::Entry>& entries);
    explicit ChatHistory(const ChatIndex::SharedEntries& entries);
    // These rows in the order given (a list to show; find and update need a sorted one).
    static ChatHistory inOrder(const std::vector<Row>& rows);
    // Sorted anew from these entries, as one more generation.
    void assign(const ChatIndex::SharedEntries& entries);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Row operator[](std::size_t at) const;
    // Where the row is (found by its id and its place in the order); none when it is not there.
    std::optional<std::size_t> find(const Row& row) const;
    std::vector<Row> rows() const;

    // An entry changed from the row `was` (none: not in the history) to `now` (none, or one with
    // a run: no longer in it): its row leaves its place and takes its new one. When what the row
    // shows stays the same it keeps its place and no generation is counted.
    void update(const std::optional<Row>& was, const Entry& now);

    std::uint64_t generation() const { return generation_; }
    // The same rows in the same order; chunks shared by both are not compared row by row.
    bool operator==(const ChatHistory& other) const;

private:
    using Chunk = std::vector<Entry>;
    static ChatHistory sorted(std::vector<Entry> entries);
    static ChatHistory inOrder(std::vector<Entry> entries);
    // The first place at which `row` could stand: the chunk and the place in it.
    std::pair<std::size_t, std::size_t> lowerBound(const Row& row) const;
    // The entry shown at that place, when it is `row`'s.
    bool holds(std::pair<std::size_t, std::size_t> at, const Row& row) const;
    void insert(const Entry& entry);
    void erase(const Row& row);
    void recount();

    std::vector<std::shared_ptr<const Chunk>> chunks_;
    std::vector<std::size_t> starts_;  // each chunk's first place in the whole list
    std::size_t size_ = 0;
    std::uint64_t generation_ = 0;
};

}  // namespace pirok
