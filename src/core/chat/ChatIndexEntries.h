#pragma once
// The chat index's entries as the chat store keeps them: in the file's order, each found by its
// id at once, immutable and shared (a change puts a changed copy in the place of the entry).
//
// The order is kept in chunks of `chunkSize` places that a copy shares: a save's snapshot (a
// List) costs a pointer per chunk, not per entry, and a change copies the one chunk it touches.
// An entry is added after the others; a removed one leaves its place empty until the empty
// places outnumber the entries, when the order is packed anew. The ids are found through a
// table of places, open and probed in line, at most half full: a few bytes per entry. An id
// the file holds twice keeps both entries, as the file has them: the first is the one found,
// changed and removed, and once it is removed the next.
#include "core/chat/ChatIndex.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pirok {

class ChatIndexEntries {
public:
    using Entry = std::shared_ptr<const ChatIndex::Entry>;
    static constexpr std::size_t chunkSize = 256;

private:
    using Chunk = std::vector<Entry>;  // chunkSize places but in the last chunk; an empty place is null
    using Chunks = std::vector<std::shared_ptr<const Chunk>>;

public:
    // The entries in the file's order, as they were when it was taken; a copy shares the chunks.
    class List {
    public:
        class Iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = Entry;
            using difference_type = std::ptrdiff_t;
            using pointer = const Entry*;
            using reference = const Entry&;

            Iterator() = default;
            const Entry& operator*() const { return (*(*chunks_)[chunk_])[place_]; }
            const Entry* operator->() const { return &**this; }
            Iterator& operator++() {
                ++place_;
                skipEmpty();
                return *this;
            }
            Iterator operator++(int) {
                auto was = *this;
                ++*this;
                return was;
            }
            bool operator==(const Iterator& other) const { return chunk_ == other.chunk_ && place_ == other.place_; }

        private:
            friend class List;
            Iterator(const Chunks* chunks, std::size_t chunk) : chunks_(chunks), chunk_(chunk) { skipEmpty(); }
            void skipEmpty();
            const Chunks* chunks_ = nullptr;
            std::size_t chunk_ = 0;
            std::size_t place_ = 0;
        };

        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        Iterator begin() const { return Iterator(&chunks_, 0); }
        Iterator end() const { return Iterator(&chunks_, chunks_.size()); }
        // The file's bytes for these entries, made an entry at a time (see ChatIndex::encoded).
        std::expected<std::string, ChatIndex::EncodeError> encoded() const;

    private:
        friend class ChatIndexEntries;
        Chunks chunks_;
        std::size_t size_ = 0;
    };

    ChatIndexEntries() = default;
    explicit ChatIndexEntries(const ChatIndex::SharedEntries& entries);
    // The file's bytes read as ChatIndex::decode reads them, each entry made shared as it is read
    // (no list of the whole index is built beside it).
    static std::expected<ChatIndexEntries, ChatIndex::DecodeError> decode(std::string_view bytes);

    std::size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }
    List::Iterator begin() const { return list_.begin(); }
    List::Iterator end() const { return list_.end(); }
    // The entries as they are now, to be kept while these change.
    const List& list() const { return list_; }
    // A pointer per entry, in the order.
    ChatIndex::SharedEntries shared() const;

    // The entry of that id; null when there is none.
    const ChatIndex::Entry* find(std::string_view id) const;
    // `entry` in the place of the entry of its id, or after every other when there is none.
    void put(Entry entry);
    // Removes the entry of that id (the one find gives); false when there is none.
    bool erase(std::string_view id);
    // Removes every entry `leaves` is true for, the order packed anew: for many at once.
    void eraseIf(const std::function<bool(const ChatIndex::Entry&)>& leaves);

private:
    static constexpr std::uint32_t none = 0xFFFFFFFF;  // a free slot of the table
    struct Builder;
    const Entry& at(std::size_t place) const;
    void set(std::size_t place, Entry entry);
    void append(Entry entry);
    // The table's slot of the place holding that id, or the free slot where it would go.
    std::size_t slotOf(std::string_view id) const;
    std::size_t home(std::string_view id) const;
    // The table made anew for every entry, with room for `room` of them.
    void index(std::size_t room);
    // A later entry of the id leaving `place` (a file can hold an id twice) in its slot of the
    // table; false when there is none.
    bool takeRepeated(std::size_t slot, std::size_t place, std::string_view id);
    // The order without its empty places, and the table anew.
    void pack();

    List list_;
    std::size_t places_ = 0;            // the places in the order, empty ones among them
    std::size_t repeated_ = 0;          // entries whose id an earlier entry has: not in the table
    std::vector<std::uint32_t> table_;  // a power of two slots, each a place or `none`
};

}  // namespace pirok
