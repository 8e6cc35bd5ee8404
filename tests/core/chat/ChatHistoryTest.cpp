// The history's order kept as chats change: after any sequence of adds, touches, pins, renames
// and removals it is the full sort of the entries; a copy keeps its rows while the original
// changes; every change counts a generation and nothing else does.
#include "core/chat/ChatHistory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

using namespace pirok;

namespace {

// The number in the id has no leading zeros, so compared as text "chat-10" comes before "chat-9";
// ties do not follow `n`.
ChatIndex::Entry entry(int n, double last, bool pinned = false) {
    ChatIndex::Entry e;
    e.id = "chat-" + std::to_string(n);
    e.title = "Chat " + std::to_string(n);
    e.folder = "/home/ann/p" + std::to_string(n % 7);
    e.lastActivity = Date(last);
    e.pinned = pinned;
    return e;
}

std::vector<std::string> ids(const std::vector<ChatHistory::Row>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.id);
    return out;
}

// The entries' rows, sorted whole.
std::vector<ChatHistory::Row> fullSort(const std::map<std::string, ChatIndex::Entry>& entries) {
    std::vector<ChatHistory::Row> rows;
    for (const auto& [id, e] : entries) {
        // An entry may have no row. It is then left out here, so sizes are compared with these
        // rows and not with the entries.
        if (auto row = ChatHistory::rowOf(e)) rows.push_back(*row);
    }
    // std::sort does not keep equal elements in order, so the result is only definite because
    // `before` can fall back on ids, which are unique as keys of the map.
    std::sort(rows.begin(), rows.end(), ChatHistory::before);
    return rows;
}

// A plain map takes the same changes as the history and is sorted afresh for each comparison, so a
// row misplaced by an incremental update shows up.
TEST(ChatHistory, TheOrderKeptThroughAnySequenceOfChangesIsTheFullSort) {
    // Enough entries for many chunks, and ties of last activity broken by id.
    for (const unsigned start : {1u, 2u, 3u}) {
        std::mt19937 random(start);
        std::map<std::string, ChatIndex::Entry> entries;
        std::vector<ChatIndex::Entry> initial;
        // 1500 entries share 400 possible times, nearly four to each, so ties are common. About
        // one in fifty is pinned.
        for (int n = 0; n < 1500; ++n)
            initial.push_back(entry(n, static_cast<double>(random() % 400), random() % 50 == 0));
        for (const auto& e : initial) entries[e.id] = e;
        ChatHistory history(initial);
        ASSERT_EQ(history.rows(), fullSort(entries)) << start;
        int next = 1500;
        for (int step = 0; step < 3000; ++step) {
            auto at = entries.begin();
            // The modulo needs at least one entry. Additions and removals are equally likely,
            // about 430 of each in 3000 steps, against 1500 entries at the start.
            std::advance(at, static_cast<long>(random() % entries.size()));
            ChatIndex::Entry& e = at->second;
            // Must be taken before `e` is changed in place: `update` is told the old row along
            // with the new entry.
            const auto was = ChatHistory::rowOf(e);
            switch (random() % 7) {
                case 0: {  // a new chat
                    auto added = entry(next++, static_cast<double>(random() % 500));
                    history.update(std::nullopt, std::make_shared<const ChatIndex::Entry>(added));
                    entries[added.id] = added;
                    continue;
                }
                case 1:  // removed
                    // The old row with a null entry means removal. The `continue` matters, as `e`
                    // refers to an erased element from here on.
                    history.update(was, nullptr);
                    entries.erase(at);
                    continue;
                // Later than any time given out before: the initial times and those of the next
                // case stay below 400, new chats below 500, and `step` only grows.
                case 2: e.lastActivity = Date(500.0 + step); break;                         // touched: to the top
                case 3: e.lastActivity = Date(static_cast<double>(random() % 400)); break;  // any time
                case 4: e.pinned = !e.pinned; break;
                case 5: e.title = "Renamed " + std::to_string(step); break;
                case 6:  // a turn runs, or ends
                    if (e.run) e.run.reset();
                    else e.run = ChatIndex::Run{1234, std::nullopt};
                    break;
            }
            // Passes a copy, so later edits to the map's entry cannot reach what the history was
            // given.
            history.update(was, std::make_shared<const ChatIndex::Entry>(e));
            // A full sort at each step would be slow. Steps that add or remove skip this check, so
            // the comparison after the loop is needed to cover them.
            if (step % 250 == 0) {
                ASSERT_EQ(history.rows(), fullSort(entries)) << start << " step " << step;
            }
        }
        const auto sorted = fullSort(entries);
        ASSERT_EQ(history.rows(), sorted) << start;
        ASSERT_EQ(history.size(), sorted.size());
        // Samples every 97th position: indexing and `find` must be inverses of each other.
        for (std::size_t i = 0; i < sorted.size(); i += 97) {
            EXPECT_EQ(history[i], sorted[i]) << i;
            EXPECT_EQ(history.find(sorted[i]), std::optional<std::size_t>(i)) << i;
        }
    }
}

TEST(ChatHistory, ACopyKeepsItsRowsWhileTheOriginalChangesAndOnlyChangesCount) {
    std::vector<ChatIndex::Entry> entries;
    // Times fall as `n` rises and nothing is pinned, so entry `n` starts at row `n`; the lookups
    // by position below count on that.
    for (int n = 0; n < 600; ++n) entries.push_back(entry(n, 1000.0 - n));
    ChatHistory history(entries);
    const ChatHistory copy = history;
    const auto before = copy.rows();
    const auto generation = history.generation();
    EXPECT_EQ(copy, history);

    // The same row again is no change.
    history.update(ChatHistory::rowOf(entries[10]), std::make_shared<const ChatIndex::Entry>(entries[10]));
    EXPECT_EQ(history.generation(), generation);

    auto touched = entries[300];
    touched.lastActivity = Date(5000);
    history.update(ChatHistory::rowOf(entries[300]), std::make_shared<const ChatIndex::Entry>(touched));
    history.update(ChatHistory::rowOf(entries[5]), nullptr);
    // One generation for the touch and one for the removal; the repeated row above added none.
    EXPECT_EQ(history.generation(), generation + 2);
    EXPECT_EQ(history[0].id, "chat-300");
    EXPECT_EQ(copy.rows(), before) << "the copy is what was current when it was taken";
    EXPECT_FALSE(copy == history);
    EXPECT_EQ(copy.find(*ChatHistory::rowOf(entries[5])), std::optional<std::size_t>(5));
    EXPECT_EQ(history.find(*ChatHistory::rowOf(entries[5])), std::nullopt);

    // Sorted anew, equal rows compare equal though nothing is shared, and it is a generation.
    const auto kept = history.generation();
    auto rebuilt = history;
    // Brings the plain list to the state the history reached by updates. The touched entry goes in
    // at the end though it belongs first, so `assign` has to sort.
    std::erase_if(entries, [](const ChatIndex::Entry& e) { return e.id == "chat-5" || e.id == "chat-300"; });
    entries.push_back(touched);
    rebuilt.assign(ChatIndex::shared(entries));
    EXPECT_EQ(rebuilt, history);
    EXPECT_GT(rebuilt.generation(), kept);
    // By latest activity "a" would lead, with 2 against 1, so "b" in front shows that nothing was
    // sorted.
    EXPECT_EQ(
        ids(ChatHistory::inOrder({{"b", {}, "", true, Date(1), false}, {"a", {}, "", true, Date(2), false}}).rows()),
        (std::vector<std::string>{"b", "a"}))
        << "a list to show keeps the order given";
}

}  // namespace
