// The index's entries as the chat store keeps them: through any sequence of adds, changes and
// removals (the table growing, chunks filling, the order packed anew, many removed at once)
// every entry is found by its id and the order is the file's; a list taken keeps what it held;
// the bytes read are the bytes ChatIndex reads, and an id the file holds twice stays twice.
#include "core/chat/ChatIndexEntries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

using namespace pirok;

namespace {

using Entry = ChatIndexEntries::Entry;

ChatIndex::Entry entryOf(int n) {
    char id[37];
    std::snprintf(id, sizeof id, "%08X-0000-4000-8000-%012X", n, n * 7919);
    ChatIndex::Entry e;
    e.id = id;
    e.sessionID = "5b1c0e2a-1111-4222-8333-444455556666";
    e.title = "Chat " + std::to_string(n);
    e.folder = "/home/ann/p" + std::to_string(n % 7);
    e.createdAt = Date(1767600000 + n);
    e.lastActivity = Date(1767600000 + n);
    e.started = true;
    return e;
}

std::vector<Entry> inOrder(const ChatIndexEntries::List& list) { return {list.begin(), list.end()}; }

// The entries hold `model` in its order, each found by its id, and none of `gone`.
void expectHolds(const ChatIndexEntries& entries, const std::vector<Entry>& model, const std::set<std::string>& gone) {
    ASSERT_EQ(entries.size(), model.size());
    ASSERT_EQ(inOrder(entries.list()), model);
    for (const auto& e : model) ASSERT_EQ(entries.find(e->id), e.get()) << e->id;
    for (const auto& id : gone) ASSERT_EQ(entries.find(id), nullptr) << id;
}

TEST(ChatIndexEntries, EveryEntryIsFoundAndInTheFilesOrderThroughAnySequenceOfChanges) {
    // Three phases: the index grows past many chunks and several sizes of its table, shrinks
    // to a few (its empty places packed away), and grows again.
    struct Phase {
        int steps;
        unsigned addOutOf10, changeOutOf10;  // the rest removes
    };
    const std::vector<Phase> phases = {{3000, 5, 3}, {2500, 1, 2}, {1500, 5, 3}};
    for (const unsigned start : {1u, 2u, 3u}) {
        SCOPED_TRACE(start);
        std::mt19937 random(start);
        std::vector<Entry> model;  // the file's order
        std::set<std::string> gone;
        ChatIndexEntries entries;
        int next = 0;
        for (const auto& phase : phases) {
            for (int step = 0; step < phase.steps; ++step) {
                const unsigned choice = random() % 10;
                if (model.empty() || choice < phase.addOutOf10) {
                    auto added = std::make_shared<const ChatIndex::Entry>(entryOf(next++));
                    gone.erase(added->id);
                    entries.put(added);
                    model.push_back(std::move(added));
                    continue;
                }
                const auto at = model.begin() + static_cast<std::ptrdiff_t>(random() % model.size());
                if (choice < phase.addOutOf10 + phase.changeOutOf10) {
                    // Touched, pinned, renamed: a changed copy in its place.
                    auto changed = std::make_shared<ChatIndex::Entry>(**at);
                    changed->title = "Renamed " + std::to_string(step);
                    changed->pinned = !changed->pinned;
                    changed->lastActivity = Date(1767700000 + step);
                    entries.put(changed);
                    *at = std::move(changed);
                    continue;
                }
                const std::string id = (*at)->id;
                ASSERT_TRUE(entries.erase(id));
                ASSERT_FALSE(entries.erase(id));
                model.erase(at);
                gone.insert(id);
            }
            expectHolds(entries, model, gone);
        }
        // Many at once, and the entries found through the table made anew.
        std::set<std::string> leaving;
        for (std::size_t i = 0; i < model.size(); i += 3) leaving.insert(model[i]->id);
        entries.eraseIf([&](const ChatIndex::Entry& e) { return leaving.contains(e.id); });
        std::erase_if(model, [&](const Entry& e) { return leaving.contains(e->id); });
        gone.insert(leaving.begin(), leaving.end());
        expectHolds(entries, model, gone);
        entries.put(std::make_shared<const ChatIndex::Entry>(entryOf(next)));
        EXPECT_EQ(entries.find(entryOf(next).id)->id, entryOf(next).id);
    }
}

TEST(ChatIndexEntries, AListTakenKeepsItsEntriesWhileTheyChange) {
    ChatIndex index;
    for (int n = 0; n < 700; ++n) index.entries.push_back(entryOf(n));
    ChatIndexEntries entries(ChatIndex::shared(index.entries));
    const auto list = entries.list();
    const auto held = inOrder(list);
    ASSERT_EQ(list.encoded(), index.encoded());

    entries.put(std::make_shared<const ChatIndex::Entry>(entryOf(700)));  // into the list's last chunk
    auto changed = std::make_shared<ChatIndex::Entry>(*entries.find(index.entries[600].id));
    changed->pinned = true;
    entries.put(changed);
    for (int n = 0; n < 500; ++n) entries.erase(index.entries[static_cast<std::size_t>(n)].id);  // packed anew

    EXPECT_EQ(inOrder(list), held);
    EXPECT_EQ(list.encoded(), index.encoded()) << "the bytes of the entries as they were";
    ChatIndex now(std::vector<ChatIndex::Entry>(index.entries.begin() + 500, index.entries.end()));
    now.entries.push_back(entryOf(700));
    now.entries[100].pinned = true;
    EXPECT_EQ(entries.list().encoded(), now.encoded()) << "and of the entries now";
    EXPECT_EQ(entries.size(), 201u);
}

// ChatIndex::decode's reading, each entry shared: the same entries or the same reason.
TEST(ChatIndexEntries, TheBytesReadAreTheEntriesChatIndexReads) {
    ChatIndex many;
    for (int n = 0; n < 600; ++n) many.entries.push_back(entryOf(n));
    const std::string manyBytes = *many.encoded();
    const std::string one = *ChatIndex({entryOf(1)}).encoded();
    const std::string two = *ChatIndex({entryOf(2), entryOf(3)}).encoded();
    auto badID = entryOf(4);
    badID.id = "not-a-uuid";
    auto secondBadID = entryOf(6);
    secondBadID.id = "not-one-either";
    // The array of a file's entries, and those entries without their brackets.
    const auto arrayOf = [](const std::string& bytes) {
        return bytes.substr(bytes.find('['), bytes.rfind(']') - bytes.find('[') + 1);
    };
    const auto inner = [&](const std::string& bytes) {
        const auto array = arrayOf(bytes);
        return array.substr(1, array.size() - 2);
    };
    const std::vector<std::string> cases = {
        manyBytes,
        one,
        R"({"version":1,"entries":)" + arrayOf(two) + R"(,"entries":)" + arrayOf(one) + "}",  // the last counts
        R"({"version":1,"entries":)" + arrayOf(two) + R"(,"entries":7})",
        R"({"version":1,"entries":[)" + inner(one) + R"(,7]})",
        R"({"version":1,"entries":[{"id":"x"}]})",
        *ChatIndex({entryOf(5), badID, secondBadID}).encoded(),  // the first is told
        R"({"version":1,"entries":)" + arrayOf(*ChatIndex({badID}).encoded()) + R"(,"entries":)" + arrayOf(one) + "}",
        R"({"version":2,"entries":[]})",
        std::string(manyBytes, 0, manyBytes.size() / 2),
        "[]",
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes.substr(0, 80));
        const auto expected = ChatIndex::decode(bytes);
        const auto decoded = ChatIndexEntries::decode(bytes);
        ASSERT_EQ(decoded.has_value(), expected.has_value());
        if (!expected) {
            EXPECT_EQ(decoded.error(), expected.error());
            continue;
        }
        std::vector<ChatIndex::Entry> read;
        for (const auto& e : *decoded) read.push_back(*e);
        EXPECT_EQ(read, expected->entries);
        EXPECT_EQ(decoded->list().encoded(), expected->encoded());
    }
    EXPECT_EQ(ChatIndexEntries::decode(manyBytes)->list().encoded(), manyBytes);
}

TEST(ChatIndexEntries, AnIdTheFileHoldsTwiceStaysTwiceAndTheFirstIsFound) {
    auto again = entryOf(1);
    again.title = "The same id again";
    const std::string bytes = *ChatIndex({entryOf(1), entryOf(2), again}).encoded();
    auto entries = ChatIndexEntries::decode(bytes).value();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries.list().encoded(), bytes);
    const std::string id = entryOf(1).id;
    EXPECT_EQ(entries.find(id)->title, "Chat 1");

    auto changed = std::make_shared<ChatIndex::Entry>(*entries.find(id));
    changed->pinned = true;
    entries.put(changed);
    EXPECT_EQ(inOrder(entries.list())[0], changed) << "the first changes in its place";
    EXPECT_EQ(inOrder(entries.list())[2]->title, "The same id again");

    ASSERT_TRUE(entries.erase(id));
    EXPECT_EQ(entries.find(id)->title, "The same id again") << "then the next is found";
    ASSERT_TRUE(entries.erase(id));
    EXPECT_EQ(entries.find(id), nullptr);
    EXPECT_FALSE(entries.erase(id));
    EXPECT_EQ(entries.list().encoded(), *ChatIndex({entryOf(2)}).encoded());
}

}  // namespace
