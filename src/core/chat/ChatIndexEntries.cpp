/*
 * Keeps entries in order in chunks of shared pointers, beside a hash table from an id to its
 * place. A lookup goes from home through slotOf to at; a change replaces the chunk it touches with
 * a changed copy, so a List taken earlier still reads the old one. Loading and bulk removal run
 * through Builder, which lays the order out without gaps and then calls index. Each used table
 * slot must name a place that holds an entry, because slotOf reads its id.
 */
#include "core/chat/ChatIndexEntries.h"

#include <utility>

namespace pirok {

void ChatIndexEntries::List::Iterator::skipEmpty() {
    while (chunk_ < chunks_->size()) {
        const Chunk& chunk = *(*chunks_)[chunk_];
        while (place_ < chunk.size() && !chunk[place_]) ++place_;
        if (place_ < chunk.size()) return;
        ++chunk_;
        // Past the last chunk this leaves the same pair end() has, place 0 included, so the
        // comparison with it holds.
        place_ = 0;
    }
}

std::expected<std::string, ChatIndex::EncodeError> ChatIndexEntries::List::encoded() const {
    ChatIndex::Encoder encoder;
    for (const auto& e : *this) encoder.add(*e);
    return encoder.finish();
}

// Entries in order, into chunks of their own that nobody shares yet: none is copied.
struct ChatIndexEntries::Builder {
    Chunks chunks;
    Chunk filling;
    std::size_t count = 0;

    void add(Entry entry) {
        if (filling.empty()) filling.reserve(chunkSize);
        filling.push_back(std::move(entry));
        ++count;
        if (filling.size() == chunkSize) chunks.push_back(std::make_shared<const Chunk>(std::exchange(filling, {})));
    }
    ChatIndexEntries done() && {
        // At an exact multiple of chunkSize nothing is left over, and no empty chunk may go in:
        // append starts a chunk of its own when places_ is such a multiple.
        if (!filling.empty()) chunks.push_back(std::make_shared<const Chunk>(std::move(filling)));
        ChatIndexEntries out;
        out.list_.chunks_ = std::move(chunks);
        out.list_.size_ = count;
        out.places_ = count;
        out.index(count);
        return out;
    }
};

ChatIndexEntries::ChatIndexEntries(const ChatIndex::SharedEntries& entries) {
    Builder built;
    for (const auto& e : entries) built.add(e);
    *this = std::move(built).done();
}

std::expected<ChatIndexEntries, ChatIndex::DecodeError> ChatIndexEntries::decode(std::string_view bytes) {
    Builder built;
    const auto error = ChatIndex::decodeEach(
        bytes, [&](ChatIndex::Entry&& e) { built.add(std::make_shared<const ChatIndex::Entry>(std::move(e))); },
        [&] { built = Builder(); });
    if (error) return std::unexpected(*error);
    return std::move(built).done();
}

ChatIndex::SharedEntries ChatIndexEntries::shared() const {
    ChatIndex::SharedEntries out;
    out.reserve(size());
    for (const auto& e : list_) out.push_back(e);
    return out;
}

const ChatIndexEntries::Entry& ChatIndexEntries::at(std::size_t place) const {
    // Place 300 is position 44 of chunk 1. This holds because only the last chunk may be short,
    // which is why a removed entry leaves a null and not a shorter chunk.
    return (*list_.chunks_[place / chunkSize])[place % chunkSize];
}

void ChatIndexEntries::set(std::size_t place, Entry entry) {
    // A chunk may be in a snapshot: the changed one is a copy.
    auto& chunk = list_.chunks_[place / chunkSize];
    auto changed = std::make_shared<Chunk>(*chunk);
    (*changed)[place % chunkSize] = std::move(entry);
    chunk = std::move(changed);
}

void ChatIndexEntries::append(Entry entry) {
    if (places_ % chunkSize == 0) {
        auto chunk = std::make_shared<Chunk>();
        chunk->reserve(chunkSize);
        chunk->push_back(std::move(entry));
        list_.chunks_.push_back(std::move(chunk));
    } else {
        auto& chunk = list_.chunks_.back();
        // Room is reserved before the assign: a plain copy may have no spare capacity, and the
        // push_back would then move the pointers again.
        auto changed = std::make_shared<Chunk>();
        changed->reserve(chunkSize);
        changed->assign(chunk->begin(), chunk->end());
        changed->push_back(std::move(entry));
        chunk = std::move(changed);
    }
    ++places_;
    ++list_.size_;
}

std::size_t ChatIndexEntries::home(std::string_view id) const {
    return std::hash<std::string_view>{}(id) & (table_.size() - 1);
}

std::size_t ChatIndexEntries::slotOf(std::string_view id) const {
    const std::size_t mask = table_.size() - 1;
    std::size_t slot = home(id);
    while (table_[slot] != none && at(table_[slot])->id != id) slot = (slot + 1) & mask;
    return slot;
}

void ChatIndexEntries::index(std::size_t room) {
    std::size_t slots = 16;
    while (slots < 2 * room) slots *= 2;
    table_.assign(slots, none);
    repeated_ = 0;
    for (std::size_t place = 0; place < places_; ++place) {
        const auto& e = at(place);
        if (!e) continue;
        // Places are read in ascending order, so the earliest entry of a repeated id gets the slot
        // and later ones are only counted.
        const auto slot = slotOf(e->id);
        if (table_[slot] == none) table_[slot] = static_cast<std::uint32_t>(place);
        else ++repeated_;
    }
}

const ChatIndex::Entry* ChatIndexEntries::find(std::string_view id) const {
    if (table_.empty()) return nullptr;
    const auto place = table_[slotOf(id)];
    return place == none ? nullptr : at(place).get();
}

void ChatIndexEntries::put(Entry entry) {
    if (table_.empty()) index(1);
    auto slot = slotOf(entry->id);
    if (table_[slot] != none) return set(table_[slot], std::move(entry));
    // With 16 slots and 8 entries, 18 exceeds 16: index gets room 18 and makes 64 slots. The free
    // slot found before means nothing in the new table, so it is looked up again.
    if (2 * (size() + 1) > table_.size()) {
        index(2 * (size() + 1));
        slot = slotOf(entry->id);
    }
    table_[slot] = static_cast<std::uint32_t>(places_);
    append(std::move(entry));
}

bool ChatIndexEntries::erase(std::string_view id) {
    if (table_.empty()) return false;
    std::size_t slot = slotOf(id);
    if (table_[slot] == none) return false;
    const std::size_t place = table_[slot];
    if (!takeRepeated(slot, place, id)) {
        // Out of the table: the slots after it in its run move back where a search still finds them.
        const std::size_t mask = table_.size() - 1;
        table_[slot] = none;
        for (std::size_t next = (slot + 1) & mask; table_[next] != none; next = (next + 1) & mask) {
            // An entry stays if its home lies after the hole, up to its own slot, counted round
            // the end. With the hole at 15 and an entry at 0, home 0 stays and home 15 moves,
            // since a search from 15 would stop at the hole.
            const std::size_t wanted = home(at(table_[next])->id);
            const bool foundThere = slot <= next ? (slot < wanted && wanted <= next)
                                                 : (slot < wanted || wanted <= next);
            if (foundThere) continue;
            table_[slot] = std::exchange(table_[next], none);
            slot = next;
        }
    }
    // Let go last: `id` may be the entry's own.
    set(place, nullptr);
    --list_.size_;
    // Of 600 places with 299 entries left, 301 are empty and the order is packed; with 100 places
    // and 10 entries the 90 empty ones stay.
    if (const std::size_t empty = places_ - size(); empty >= chunkSize && empty > size()) pack();
    return true;
}

bool ChatIndexEntries::takeRepeated(std::size_t slot, std::size_t place, std::string_view id) {
    if (repeated_ == 0) return false;
    for (std::size_t later = place + 1; later < places_; ++later) {
        if (at(later) && at(later)->id == id) {
            table_[slot] = static_cast<std::uint32_t>(later);
            --repeated_;
            return true;
        }
    }
    return false;
}

void ChatIndexEntries::eraseIf(const std::function<bool(const ChatIndex::Entry&)>& leaves) {
    Builder built;
    // Iteration passes over empty places, so the rebuilt order has none even if nothing leaves;
    // pack relies on that.
    for (const auto& e : list_) {
        if (!leaves(*e)) built.add(e);
    }
    *this = std::move(built).done();
}

void ChatIndexEntries::pack() {
    eraseIf([](const ChatIndex::Entry&) { return false; });
}

}  // namespace pirok
