#include "core/chat/ChatHistory.h"

#include <algorithm>

namespace pirok {

std::optional<ChatHistory::Row> ChatHistory::rowOf(const ChatIndex::Entry& entry) {
    if (entry.run) return std::nullopt;
    return Row{entry.id, entry.title, entry.folder, entry.isWorkspace, entry.lastActivity, entry.pinned};
}

bool ChatHistory::before(const Row& a, const Row& b) {
    if (a.pinned != b.pinned) return a.pinned;
    if (a.lastActivity != b.lastActivity) return a.lastActivity > b.lastActivity;
    return a.id < b.id;
}

namespace {

// The rows of the entries (each reached through `entry`) that have one.
template <class List, class Reach>
std::vector<ChatHistory::Row> rowsOf(const List& entries, Reach entry) {
    std::vector<ChatHistory::Row> rows;
    rows.reserve(entries.size());
    for (const auto& e : entries) {
        if (auto row = ChatHistory::rowOf(entry(e))) rows.push_back(std::move(*row));
    }
    return rows;
}

}  // namespace

ChatHistory::ChatHistory(const std::vector<ChatIndex::Entry>& entries)
    : ChatHistory(sorted(rowsOf(entries, [](const ChatIndex::Entry& e) -> const ChatIndex::Entry& { return e; }))) {}

ChatHistory::ChatHistory(const ChatIndex::SharedEntries& entries)
    : ChatHistory(sorted(rowsOf(entries, [](const auto& e) -> const ChatIndex::Entry& { return *e; }))) {}

ChatHistory ChatHistory::sorted(std::vector<Row> rows) {
    std::stable_sort(rows.begin(), rows.end(), before);
    return inOrder(std::move(rows));
}

void ChatHistory::assign(const ChatIndex::SharedEntries& entries) {
    const auto generation = generation_;
    *this = ChatHistory(entries);
    generation_ = generation + 1;
}

ChatHistory ChatHistory::inOrder(std::vector<Row> rows) {
    ChatHistory history;
    // Chunks half full, so that the first changes to each copy no more than it holds.
    constexpr std::size_t step = chunkLimit / 2;
    for (std::size_t at = 0; at < rows.size(); at += step) {
        const auto end = std::min(rows.size(), at + step);
        history.chunks_.push_back(std::make_shared<const Chunk>(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(at)),
                                                                std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(end))));
    }
    history.recount();
    return history;
}

const ChatHistory::Row& ChatHistory::operator[](std::size_t at) const {
    const auto chunk = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin()) - 1;
    return (*chunks_[chunk])[at - starts_[chunk]];
}

std::vector<ChatHistory::Row> ChatHistory::rows() const {
    std::vector<Row> out;
    out.reserve(size_);
    for (const auto& chunk : chunks_) out.insert(out.end(), chunk->begin(), chunk->end());
    return out;
}

std::pair<std::size_t, std::size_t> ChatHistory::lowerBound(const Row& row) const {
    // The first chunk whose last row does not come before `row`.
    const auto chunk = std::partition_point(chunks_.begin(), chunks_.end(),
                                            [&](const std::shared_ptr<const Chunk>& c) { return before(c->back(), row); });
    if (chunk == chunks_.end()) {
        return chunks_.empty() ? std::pair<std::size_t, std::size_t>{0, 0} : std::pair{chunks_.size() - 1, chunks_.back()->size()};
    }
    const auto place = std::lower_bound((*chunk)->begin(), (*chunk)->end(), row, before);
    return {static_cast<std::size_t>(chunk - chunks_.begin()), static_cast<std::size_t>(place - (*chunk)->begin())};
}

std::optional<std::size_t> ChatHistory::find(const Row& row) const {
    const auto [chunk, place] = lowerBound(row);
    if (chunk >= chunks_.size() || place >= chunks_[chunk]->size()) return std::nullopt;
    if ((*chunks_[chunk])[place].id != row.id) return std::nullopt;
    return starts_[chunk] + place;
}

void ChatHistory::insert(const Row& row) {
    if (chunks_.empty()) {
        chunks_.push_back(std::make_shared<const Chunk>(Chunk{row}));
        return;
    }
    const auto [chunk, place] = lowerBound(row);
    Chunk changed = *chunks_[chunk];
    changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(place), row);
    if (changed.size() <= chunkLimit) {
        chunks_[chunk] = std::make_shared<const Chunk>(std::move(changed));
        return;
    }
    // Split in two halves.
    const auto half = changed.begin() + static_cast<std::ptrdiff_t>(changed.size() / 2);
    auto second = std::make_shared<const Chunk>(std::make_move_iterator(half), std::make_move_iterator(changed.end()));
    changed.erase(half, changed.end());
    chunks_[chunk] = std::make_shared<const Chunk>(std::move(changed));
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk) + 1, std::move(second));
}

void ChatHistory::erase(const Row& row) {
    const auto [chunk, place] = lowerBound(row);
    if (chunk >= chunks_.size() || place >= chunks_[chunk]->size() || (*chunks_[chunk])[place].id != row.id) return;
    if (chunks_[chunk]->size() == 1) {
        chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk));
        return;
    }
    Chunk changed = *chunks_[chunk];
    changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(place));
    chunks_[chunk] = std::make_shared<const Chunk>(std::move(changed));
}

void ChatHistory::update(const std::optional<Row>& was, const std::optional<Row>& now) {
    if (was == now) return;
    if (was) erase(*was);
    if (now) insert(*now);
    recount();
    ++generation_;
}

void ChatHistory::recount() {
    starts_.resize(chunks_.size());
    size_ = 0;
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
        starts_[i] = size_;
        size_ += chunks_[i]->size();
    }
}

bool ChatHistory::operator==(const ChatHistory& other) const {
    if (size_ != other.size_) return false;
    std::size_t mine = 0, theirs = 0;  // the chunks that hold place `at` in each
    for (std::size_t at = 0; at < size_;) {
        while (mine + 1 < chunks_.size() && starts_[mine + 1] <= at) ++mine;
        while (theirs + 1 < other.chunks_.size() && other.starts_[theirs + 1] <= at) ++theirs;
        if (starts_[mine] == at && other.starts_[theirs] == at && chunks_[mine] == other.chunks_[theirs]) {
            at += chunks_[mine]->size();
            continue;
        }
        if ((*chunks_[mine])[at - starts_[mine]] != (*other.chunks_[theirs])[at - other.starts_[theirs]]) return false;
        ++at;
    }
    return true;
}

}  // namespace pirok
