/*
 * Keeps the chats a history list shows in sorted order, in chunks of shared, immutable entries. A
 * change copies the one chunk it touches and swaps in the new pointer, so copies of a history go
 * on sharing the rest. Places are found by binary search over the chunks and then within one,
 * which depends on the order of comesBefore and on no chunk being empty. After chunks change size,
 * recount must run before anything is looked up by index, because starts_ and size_ are derived
 * from them. The generation counter rises when the shown list may have changed.
 */
#include "core/chat/ChatHistory.h"

#include <algorithm>

namespace pirok {

namespace {

using Row = ChatHistory::Row;
using Entry = ChatIndex::Entry;

// ChatIndex::historyOrder on what the two show: pinned first, the latest first, then by id.
template <class A, class B>
bool comesBefore(const A& a, const B& b) {
    // A template, so that rows and entries compare in any mix without building a Row for each step
    // of a search. The id breaks ties, which gives chats with equal activity a fixed place.
    if (a.pinned != b.pinned) return a.pinned;
    if (a.lastActivity != b.lastActivity) return a.lastActivity > b.lastActivity;
    return a.id < b.id;
}

// Compares exactly the fields rowFrom copies; a field added to Row belongs here and in sameShown
// too, or its changes would go unnoticed.
bool shows(const Entry& e, const Row& row) {
    return e.id == row.id && e.title == row.title && e.folder == row.folder && e.isWorkspace == row.isWorkspace &&
           e.lastActivity == row.lastActivity && e.pinned == row.pinned;
}

bool sameShown(const Entry& a, const Entry& b) {
    return a.id == b.id && a.title == b.title && a.folder == b.folder && a.isWorkspace == b.isWorkspace &&
           a.lastActivity == b.lastActivity && a.pinned == b.pinned;
}

Row rowFrom(const Entry& e) { return Row{e.id, e.title, e.folder, e.isWorkspace, e.lastActivity, e.pinned}; }

}  // namespace

std::optional<ChatHistory::Row> ChatHistory::rowOf(const ChatIndex::Entry& entry) {
    // An entry with a run has no row; the constructors and update leave such entries out by the
    // same test.
    if (entry.run) return std::nullopt;
    return rowFrom(entry);
}

bool ChatHistory::before(const Row& a, const Row& b) { return comesBefore(a, b); }

// Copies each kept entry into shared ownership, whereas the overload for shared entries takes over
// the pointers alone.
ChatHistory::ChatHistory(const std::vector<ChatIndex::Entry>& entries) {
    std::vector<Entry> kept;
    for (const auto& e : entries) {
        if (!e.run) kept.push_back(std::make_shared<const ChatIndex::Entry>(e));
    }
    *this = sorted(std::move(kept));
}

ChatHistory::ChatHistory(const ChatIndex::SharedEntries& entries) {
    std::vector<Entry> kept;
    kept.reserve(entries.size());
    for (const auto& e : entries) {
        if (!e->run) kept.push_back(e);
    }
    *this = sorted(std::move(kept));
}

ChatHistory ChatHistory::sorted(std::vector<Entry> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return comesBefore(*a, *b); });
    return inOrder(std::move(entries));
}

void ChatHistory::assign(const ChatIndex::SharedEntries& entries) {
    // Saved before the whole object is replaced, so that the count goes on from its old value and
    // a reader that remembers it sees the change.
    const auto generation = generation_;
    *this = ChatHistory(entries);
    generation_ = generation + 1;
}

// Takes the rows in the order given, without sorting: they must already follow before(), or later
// searches would miss. The entries made here carry only the shown fields.
ChatHistory ChatHistory::inOrder(const std::vector<Row>& rows) {
    std::vector<Entry> entries;
    entries.reserve(rows.size());
    for (const auto& row : rows) {
        ChatIndex::Entry e;
        e.id = row.id;
        e.title = row.title;
        e.folder = row.folder;
        e.isWorkspace = row.isWorkspace;
        e.lastActivity = row.lastActivity;
        e.pinned = row.pinned;
        entries.push_back(std::make_shared<const ChatIndex::Entry>(std::move(e)));
    }
    return inOrder(std::move(entries));
}

ChatHistory ChatHistory::inOrder(std::vector<Entry> entries) {
    ChatHistory history;
    // Chunks half full, so that the first changes to each copy no more than it holds.
    constexpr std::size_t step = chunkLimit / 2;
    // If the limit were 8, ten entries would fill chunks of 4, 4 and 2. No entries give no chunks,
    // so an empty chunk never arises here.
    for (std::size_t at = 0; at < entries.size(); at += step) {
        const auto end = std::min(entries.size(), at + step);
        history.chunks_.push_back(std::make_shared<const Chunk>(entries.begin() + static_cast<std::ptrdiff_t>(at),
                                                                entries.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    history.recount();
    return history;
}

// The place must be below the size. With starts 0, 4 and 8, place 5 has its upper bound at index
// 2, so it lies in chunk 1 at offset 1.
ChatHistory::Row ChatHistory::operator[](std::size_t at) const {
    const auto chunk = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) -
                                                starts_.begin()) -
                       1;
    return rowFrom(*(*chunks_[chunk])[at - starts_[chunk]]);
}

std::vector<ChatHistory::Row> ChatHistory::rows() const {
    std::vector<Row> out;
    out.reserve(size_);
    for (const auto& chunk : chunks_) {
        for (const auto& e : *chunk) out.push_back(rowFrom(*e));
    }
    return out;
}

// Gives the chunk and the place in it where the row stands or would be inserted. The first search
// reads the last entry of each chunk it probes, which is why none may be empty.
std::pair<std::size_t, std::size_t> ChatHistory::lowerBound(const Row& row) const {
    // The first chunk whose last row does not come before `row`.
    const auto chunk = std::partition_point(chunks_.begin(), chunks_.end(), [&](const std::shared_ptr<const Chunk>& c) {
        return comesBefore(*c->back(), row);
    });
    if (chunk == chunks_.end()) {
        // A row after all others gets the place one past the end of the last chunk, so that insert
        // appends there instead of opening a new chunk.
        return chunks_.empty() ? std::pair<std::size_t, std::size_t>{0, 0}
                               : std::pair{chunks_.size() - 1, chunks_.back()->size()};
    }
    const auto place = std::partition_point((*chunk)->begin(), (*chunk)->end(),
                                            [&](const Entry& e) { return comesBefore(*e, row); });
    return {static_cast<std::size_t>(chunk - chunks_.begin()), static_cast<std::size_t>(place - (*chunk)->begin())};
}

// lowerBound also answers for absent rows, possibly with a place past the end, so both bounds are
// checked before the id is compared.
bool ChatHistory::holds(std::pair<std::size_t, std::size_t> at, const Row& row) const {
    return at.first < chunks_.size() && at.second < chunks_[at.first]->size() &&
           (*chunks_[at.first])[at.second]->id == row.id;
}

// The row must carry the pin and activity the history holds, since the search goes by them; an
// outdated row is usually not found.
std::optional<std::size_t> ChatHistory::find(const Row& row) const {
    const auto at = lowerBound(row);
    if (!holds(at, row)) return std::nullopt;
    return starts_[at.first] + at.second;
}

void ChatHistory::insert(const Entry& entry) {
    if (chunks_.empty()) {
        chunks_.push_back(std::make_shared<const Chunk>(Chunk{entry}));
        return;
    }
    const auto [chunk, place] = lowerBound(rowFrom(*entry));
    // Works on a copy, because other histories may share this chunk.
    Chunk changed = *chunks_[chunk];
    changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(place), entry);
    if (changed.size() <= chunkLimit) {
        chunks_[chunk] = std::make_shared<const Chunk>(std::move(changed));
        return;
    }
    // Split in two halves.
    const auto half = changed.begin() + static_cast<std::ptrdiff_t>(changed.size() / 2);
    // The second half is copied out before the erase removes it. With a limit of 8, nine entries
    // split into 4 and 5, leaving room in both.
    auto second = std::make_shared<const Chunk>(half, changed.end());
    changed.erase(half, changed.end());
    chunks_[chunk] = std::make_shared<const Chunk>(std::move(changed));
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk) + 1, std::move(second));
}

void ChatHistory::erase(const Row& row) {
    const auto at = lowerBound(row);
    if (!holds(at, row)) return;
    const auto [chunk, place] = at;
    // Removing the only entry drops the chunk itself, as an empty one would break lowerBound.
    if (chunks_[chunk]->size() == 1) {
        chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk));
        return;
    }
    Chunk changed = *chunks_[chunk];
    changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(place));
    chunks_[chunk] = std::make_shared<const Chunk>(std::move(changed));
}

// Moves the history from the row shown before to the entry as it is now; either may be absent,
// which makes the call an insertion or a removal. The old row must be as the history holds it,
// because erase searches by its fields.
void ChatHistory::update(const std::optional<Row>& was, const Entry& now) {
    const Entry shown = now && !now->run ? now : nullptr;
    if (!was && !shown) return;
    if (was && shown && shows(*shown, *was)) {
        // The same row: the newer entry takes the older one's place, so that the older is let go.
        const auto at = lowerBound(*was);
        // Neither order nor sizes change here, so recount and the generation are left alone.
        // Comparing pointers avoids copying a chunk that already holds this very entry.
        if (holds(at, *was) && (*chunks_[at.first])[at.second] != shown) {
            Chunk changed = *chunks_[at.first];
            changed[at.second] = shown;
            chunks_[at.first] = std::make_shared<const Chunk>(std::move(changed));
        }
        return;
    }
    // The old row goes first, since a new activity or pin may put the chat in another chunk; both
    // steps search afresh, so a dropped or split chunk does no harm.
    if (was) erase(*was);
    if (shown) insert(shown);
    recount();
    ++generation_;
}

// Rebuilds the running totals: chunks of 4, 4 and 2 entries give starts 0, 4 and 8 and a size of
// 10.
void ChatHistory::recount() {
    starts_.resize(chunks_.size());
    size_ = 0;
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
        starts_[i] = size_;
        size_ += chunks_[i]->size();
    }
}

// Compares what is shown, place by place, whatever the chunk boundaries; the generation plays no
// part.
bool ChatHistory::operator==(const ChatHistory& other) const {
    if (size_ != other.size_) return false;
    std::size_t mine = 0, theirs = 0;  // the chunks that hold place `at` in each
    for (std::size_t at = 0; at < size_;) {
        while (mine + 1 < chunks_.size() && starts_[mine + 1] <= at) ++mine;
        while (theirs + 1 < other.chunks_.size() && other.starts_[theirs + 1] <= at) ++theirs;
        // A chunk shared by both and starting at the same place is equal without a look inside, so
        // histories copied from one another compare quickly.
        if (starts_[mine] == at && other.starts_[theirs] == at && chunks_[mine] == other.chunks_[theirs]) {
            at += chunks_[mine]->size();
            continue;
        }
        if (!sameShown(*(*chunks_[mine])[at - starts_[mine]], *(*other.chunks_[theirs])[at - other.starts_[theirs]])) {
            return false;
        }
        ++at;
    }
    return true;
}

}  // namespace pirok
