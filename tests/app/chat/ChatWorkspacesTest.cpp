// The chat store's history, workspaces and memory folder, on real files in a temporary home.
#include "app/chat/ChatStore.h"

#include "app/platform/LinuxPlatform.h"
#include "core/base/Files.h"
#include "core/base/UUID.h"
#include "support/FakePlatform.h"
#include "support/OrdinaryUser.h"
#include "support/StandardErrorCapture.h"
#include "support/ScopedVariable.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace pirok;
using pirok::testing::names;
using pirok::testing::readFile;
using pirok::testing::ScopedVariable;
using pirok::testing::setModificationDate;
using pirok::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Seconds in a day (24 * 3600), the unit that the clock and the entry times are counted in.
constexpr double day = 86400;

std::string freshID() { return *uuid::random(); }

// Makes a one-byte file with a chosen modification time. The stream is a temporary, closed at the
// end of its statement, so the write is finished before the date is set and cannot move it
// afterwards. A failed assertion here ends only this helper, not the calling test.
void touch(const fs::path& file, double modified) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
    ASSERT_TRUE(setModificationDate(file, modified));
}

struct Setup {
    bool isolated = false;   // PIROK_CHATS names the data root
    ChatStore::Trash trash;  // none: the store's own for the environment
};

// A store over a temporary home: its own HOME and XDG_DATA_HOME (not made beforehand, as on a
// fresh account), the data root in a folder of the test, a clock of the test's own.
struct Workspaces {
    // The order of the members matters. The paths and the two variables below are built from this
    // folder, so it must come first. Members are destroyed in reverse, so the store goes first,
    // while its files, its clock and its change counter still exist.
    TempDir dir;
    Setup setup;
    fs::path root = dir / "data";
    fs::path dataHome = dir / "share";
    // The process environment names the same home and data folder that open() hands to the store,
    // so code reading either one lands inside the temporary folder.
    ScopedVariable home{"HOME", dir.path().string()};
    ScopedVariable xdgData{"XDG_DATA_HOME", dataHome.string()};
    // Moves only when a test assigns it. The store reads it through a lambda in open(), so a new
    // value counts from the store's next question for the time.
    Date clock{1767607200};
    // Counts the calls of onChange. Tests compare it before and after an action to tell a real
    // change from one that did nothing.
    int changes = 0;
    std::unique_ptr<ChatStore> store;

    explicit Workspaces(Setup chosen = {}) : setup(std::move(chosen)) {}

    // An index entry as a finished turn leaves it.
    ChatIndex::Entry entry(Date last, bool workspace = true) const {
        ChatIndex::Entry e;
        e.id = freshID();
        e.sessionID = "0b0c7e52-3f4a-4f41-9d57-1c5a4f7c2b10";
        e.folder = workspace ? (root / "chats" / e.id).string() : (dir / "project").string();
        e.isWorkspace = workspace;
        e.title = "A chat";
        e.createdAt = last - 60;
        e.lastActivity = last;
        e.started = true;
        e.permissionMode = "auto";
        return e;
    }
    fs::path workspace(const ChatIndex::Entry& e) const { return root / "chats" / e.id; }

    // Writes the index directly, without the store. Call it before open(), which loads the file.
    // The order of the entries is kept in the file, and tests rely on it when they look at
    // saved().entries[n].
    void writeIndex(const std::vector<ChatIndex::Entry>& entries) const {
        fs::create_directories(root);
        ASSERT_TRUE(files::writeAtomically(root / ChatStore::indexName, *ChatIndex(entries).encoded(), 0600));
    }
    // Reads the index back from disk rather than from the store's memory. The flush comes first so
    // that a save still pending is in the file. Text that does not decode comes back as an index
    // without entries.
    ChatIndex saved() const {
        if (store) store->flush();
        auto decoded = ChatIndex::decode(readFile(root / ChatStore::indexName));
        return decoded ? *decoded : ChatIndex();
    }
    void open() {
        // The earlier store is destroyed before the next is built, so two stores are never at work
        // on the same root.
        store.reset();
        ChatStore::Options options;
        options.root = root;
        options.platform = pirok::testing::FakePlatform().platform();
        // This lambda and the one for onChange keep a pointer to the fixture, so the fixture must
        // stay at its address as long as the store lives.
        options.now = [this] { return clock; };
        options.environment = {{"HOME", dir.path().string()},
                               {"XDG_DATA_HOME", dataHome.string()},
                               {"XDG_RUNTIME_DIR", (dir / "run").string()}};
        if (setup.isolated) options.environment.insert_or_assign("PIROK_CHATS", root.string());
        options.defaultMode = [] { return PermissionMode::acceptEdits; };
        options.trash = setup.trash;
        options.onChange = [this] { ++changes; };
        store = std::make_unique<ChatStore>(std::move(options));
        // Waits for the index to be loaded, so that tests see the finished history and not a state
        // halfway through loading.
        store->awaitIndex();
    }
    std::vector<std::string> historyIDs() const {
        std::vector<std::string> ids;
        for (const auto& e : store->history()) ids.push_back(e.id);
        return ids;
    }
    // A running turn in the provider for the chat.
    void run(const std::string& chat) {
        auto* session = store->provider().find(chat);
        ASSERT_TRUE(session);
        ASSERT_TRUE(session->begin("go on", {}, clock, {}, {}));
    }
};

}  // namespace

// ---- new chats and reopening ----

TEST(ChatWorkspaces, ANewChatWithoutAFolderLivesInAWorkspaceThatIsMadeOnlyByItsFirstTurn) {
    Workspaces w;
    w.open();
    // With neither folder nor mode given, the folder becomes root/chats/<id> and the mode comes
    // from the defaultMode option, which the fixture sets to acceptEdits.
    const auto chat = w.store->newChat(std::nullopt, std::nullopt);
    EXPECT_EQ(uuid::canonical(chat), chat);
    const auto s = *w.store->provider()[chat];
    EXPECT_EQ(s.folder, (w.root / "chats" / chat).string());
    EXPECT_TRUE(s.isWorkspace);
    EXPECT_EQ(s.mode, PermissionMode::acceptEdits);
    // Compares the session id with a lower-cased copy of itself, which holds only if it has no
    // capital letters.
    EXPECT_EQ(s.sessionID(), [&] {
        auto lower = s.sessionID();
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        return lower;
    }());
    EXPECT_NE(uuid::canonical(s.sessionID()), std::nullopt);
    // Up to here the chat lives in the provider alone: no folder, no index entry, no index file
    // and no reported change.
    EXPECT_FALSE(fs::exists(w.root / "chats"));
    EXPECT_TRUE(w.store->index().entries.empty());
    EXPECT_FALSE(fs::exists(w.root / ChatStore::indexName));
    EXPECT_EQ(w.changes, 0);

    const auto own = w.store->newChat((w.dir / "project").string(), PermissionMode::ask);
    EXPECT_EQ(w.store->provider()[own]->folder, (w.dir / "project").string());
    EXPECT_FALSE(w.store->provider()[own]->isWorkspace);
    EXPECT_EQ(w.store->provider()[own]->mode, PermissionMode::ask);
}

TEST(ChatWorkspaces, OpenBringsAHistoryChatBackAndLeavesAnOpenOneAsItIs) {
    Workspaces w;
    auto kept = w.entry(w.clock - day);
    // The raw text "default" stands for PermissionMode::ask. It differs from the store's own
    // default, acceptEdits, so the check below shows that the stored mode wins over the default.
    kept.permissionMode = "default";
    kept.lastReply = "Done.";
    w.writeIndex({kept});
    w.open();
    // Loading the index does not put a history chat into the provider; open() does.
    EXPECT_FALSE(w.store->provider()[kept.id]);
    ASSERT_TRUE(w.store->open(kept.id));
    const auto restored = *w.store->provider()[kept.id];
    EXPECT_EQ(restored, ChatSession::restored(kept, PermissionMode::acceptEdits));
    EXPECT_EQ(restored.mode, PermissionMode::ask);

    const auto fresh = w.store->newChat(std::nullopt, PermissionMode::auto_);
    const auto before = *w.store->provider()[fresh];
    // Opening a chat that is already open succeeds but must not rebuild its session, so the state
    // before and after is equal. An unknown id and a text that is no id both give false.
    EXPECT_TRUE(w.store->open(fresh));
    EXPECT_EQ(*w.store->provider()[fresh], before);
    EXPECT_FALSE(w.store->open(freshID()));
    EXPECT_FALSE(w.store->open("not an id"));
    EXPECT_EQ(w.changes, 0);
}

// ---- the history ----

TEST(ChatWorkspaces, TheHistoryPutsPinnedChatsFirstThenTheLatestAndLeavesOutWhatIsOnTheBar) {
    Workspaces w;
    auto pinnedOld = w.entry(w.clock - 5 * day);
    pinnedOld.pinned = true;
    auto newer = w.entry(w.clock - 3600);
    auto tieA = w.entry(w.clock - 7200);
    auto tieB = w.entry(w.clock - 7200);
    // Chats with the same last activity are ordered by id, smallest first. The ids are random, so
    // the two are swapped here to make tieA the smaller one.
    if (tieB.id < tieA.id) std::swap(tieA, tieB);
    auto unseen = w.entry(w.clock - 7300);  // finished two hours ago, not seen: still on the bar
    unseen.unseen = Phase::review;
    auto running = w.entry(w.clock - 60);
    // The entries are written in a mixed order, so the expected order can only come from the
    // store's sorting, not from the file.
    w.writeIndex({tieB, unseen, newer, running, tieA, pinnedOld});
    w.open();
    ASSERT_TRUE(w.store->open(running.id));
    w.run(running.id);

    EXPECT_EQ(w.historyIDs(), (std::vector<std::string>{pinnedOld.id, newer.id, tieA.id, tieB.id}));

    // Once seen, the finished chat leaves the bar and joins the history; its entry is written
    // once, and a second look changes nothing.
    w.store->markSeen(unseen.id);
    EXPECT_EQ(w.changes, 1);
    // Index 1 is the place of this entry in the list written above: marking it seen changes the
    // entry but does not move it.
    EXPECT_FALSE(w.saved().entries[1].unseen);
    // The file's identity is compared because a second write of the same entries would leave equal
    // text and go unnoticed.
    const auto written = pirok::testing::identity(w.root / ChatStore::indexName);
    w.store->markSeen(unseen.id);
    EXPECT_EQ(w.changes, 1);
    EXPECT_TRUE(pirok::testing::sameFile(written, pirok::testing::identity(w.root / ChatStore::indexName)));
    EXPECT_EQ(w.historyIDs(), (std::vector<std::string>{pinnedOld.id, newer.id, tieA.id, tieB.id, unseen.id}));
}

// The order the store keeps is the full sort of its index's entries without a run, whatever
// happened to them, and what the history leaves out of it is what history() leaves out.
void expectOrderKept(const Workspaces& w, const std::string& step) {
    std::vector<ChatHistory::Row> sorted;
    const auto index = w.store->index();
    for (const auto& e : index.entries) {
        // An entry that yields no row takes no part in the order, so it is skipped here just as
        // the store must skip it.
        if (auto row = ChatHistory::rowOf(e)) sorted.push_back(*row);
    }
    std::sort(sorted.begin(), sorted.end(), ChatHistory::before);
    EXPECT_EQ(w.store->historyRows().rows(), sorted) << step;
    std::vector<std::string> shown;
    // Taking the left-out rows away from the full sort must give the same list as history(). Both
    // ways of working out the visible history are thus held against each other after every step.
    const auto leftOut = w.store->historyLeftOut(std::nullopt);
    for (const auto& row : sorted) {
        if (std::none_of(leftOut.begin(), leftOut.end(),
                         [&](const ChatHistory::Row& out) { return out.id == row.id; })) {
            shown.push_back(row.id);
        }
    }
    EXPECT_EQ(shown, w.historyIDs()) << step;
}

TEST(ChatWorkspaces, TheHistorysOrderIsKeptThroughLoadsTurnsPinsRemovalsAndExpiry) {
    Workspaces w;
    std::vector<ChatIndex::Entry> entries;
    for (int n = 0; n < 40; ++n) {
        // Gives ties, pins and both kinds of folder. Entry 5 is 6 days and 5 hours old, in the
        // project folder and unpinned; entries 0 and 26 share the same time. Odd entries lie 6 to
        // 6.5 days back, even ones at most 12 hours. Pinned are 0, 11, 22 and 33.
        auto e = w.entry(w.clock - 3600.0 * (n % 13) - 6 * day * (n % 2), n % 3 == 0);
        e.pinned = n % 11 == 0;
        entries.push_back(e);
    }
    auto unseen = w.entry(w.clock - 120);
    unseen.unseen = Phase::review;
    entries.push_back(unseen);
    w.writeIndex(entries);
    w.open();
    expectOrderKept(w, "loaded");
    // Taken before the first change, so that the later check can show the number has grown with
    // the changes to the rows.
    const auto generation = w.store->historyRows().generation();

    w.clock = w.clock + 60;
    // Three old, unpinned chats, each of which a new turn must lift from its old place. The clock
    // moves 30 seconds after each, so the turns have different times.
    for (const int n : {5, 17, 3}) {
        ASSERT_TRUE(w.store->open(entries[n].id));
        w.store->perform({Action::Send{entries[n].id, "again", {}}});
        expectOrderKept(w, "sent to " + std::to_string(n));
        w.clock = w.clock + 30;
    }
    // Entry 7 starts unpinned and entry 0 pinned, so both calls make a real change, one in each
    // direction.
    w.store->setPinned(entries[7].id, true);
    w.store->setPinned(entries[0].id, false);
    expectOrderKept(w, "pins");
    w.store->markSeen(unseen.id);
    expectOrderKept(w, "seen");
    w.store->remove(entries[9].id);
    expectOrderKept(w, "removed");
    EXPECT_GT(w.store->historyRows().generation(), generation);
    // Two days on, the odd entries without a pin or a new turn are more than 8 days old, an age at
    // which an unpinned chat expires. The even ones are still under 3 days.
    w.clock = w.clock + 2 * day;
    w.store->discardExpired();
    expectOrderKept(w, "expired");
    const auto fresh = w.store->newChat((w.dir / "project").string(), PermissionMode::auto_);
    w.store->perform({Action::Send{fresh, "a new one", {}}});
    expectOrderKept(w, "a new chat");
    w.store->clearHistory();
    expectOrderKept(w, "cleared");
}

TEST(ChatWorkspaces, PinsAndModesAreKeptInTheIndexAndReportedOnlyWhenTheyChange) {
    Workspaces w;
    auto a = w.entry(w.clock - 3600);
    auto b = w.entry(w.clock - 60);
    w.writeIndex({a, b});
    w.open();
    w.store->setPinned(a.id, true);
    EXPECT_EQ(w.changes, 1);
    EXPECT_TRUE(w.saved().entries[0].pinned);
    // Without the pin, b would come first, as its last activity is later. The index keeps its own
    // order all the same: a is still entry 0 in the file.
    EXPECT_EQ(w.historyIDs(), (std::vector<std::string>{a.id, b.id}));
    // Pinning a pinned chat and pinning an unknown id both do nothing and report nothing, so the
    // count stays at 1.
    w.store->setPinned(a.id, true);
    w.store->setPinned(freshID(), true);
    EXPECT_EQ(w.changes, 1);
    w.store->setPinned(a.id, false);
    EXPECT_EQ(w.changes, 2);
    EXPECT_FALSE(w.saved().entries[0].pinned);

    // A mode needs the chat open; with an entry it is stored as the mode's raw text.
    w.store->setMode(b.id, PermissionMode::acceptEdits);
    EXPECT_EQ(w.changes, 2);
    ASSERT_TRUE(w.store->open(b.id));
    w.store->setMode(b.id, PermissionMode::acceptEdits);
    EXPECT_EQ(w.changes, 3);
    EXPECT_EQ(w.store->provider()[b.id]->mode, PermissionMode::acceptEdits);
    EXPECT_EQ(w.saved().entries[1].permissionMode, "acceptEdits");
    w.store->setMode(b.id, PermissionMode::acceptEdits);
    EXPECT_EQ(w.changes, 3);
    // A new chat has a session but no index entry. Its mode still changes and is reported, which
    // makes the fourth change, while the index keeps its two entries.
    const auto fresh = w.store->newChat(std::nullopt, PermissionMode::auto_);
    w.store->setMode(fresh, PermissionMode::ask);
    EXPECT_EQ(w.changes, 4);
    EXPECT_EQ(w.saved().entries.size(), 2u) << "a chat without an entry gets none";
}

TEST(ChatWorkspaces, ExpiredChatsGoAtLaunchAndWhenAskedWithTheirWorkspacesPinnedOnesStay) {
    Workspaces w;
    // Of the three, only this one is both unpinned and over the limit when the store loads. The
    // pinned one is far older and stays, and the one of 6 days is still within the limit.
    auto old = w.entry(w.clock - 8 * day);
    auto oldPinned = w.entry(w.clock - 30 * day);
    oldPinned.pinned = true;
    auto recent = w.entry(w.clock - 6 * day);
    w.writeIndex({old, oldPinned, recent});
    for (const auto& e : {old, oldPinned, recent}) fs::create_directories(w.workspace(e));
    w.open();

    auto ids = w.historyIDs();
    EXPECT_EQ(ids, (std::vector<std::string>{oldPinned.id, recent.id}));
    EXPECT_EQ(w.saved().entries.size(), 2u);
    EXPECT_FALSE(fs::exists(w.workspace(old)));
    EXPECT_TRUE(fs::is_directory(w.dataHome / "Trash" / "files" / old.id));

    // The recent chat is now exactly 7 days old and goes, so an age of 7 days already counts as
    // expired.
    w.clock = w.clock + 1 * day;
    w.store->discardExpired();
    EXPECT_EQ(w.historyIDs(), (std::vector<std::string>{oldPinned.id}));
    EXPECT_TRUE(fs::is_directory(w.workspace(oldPinned)));
    const int before = w.changes;
    w.store->discardExpired();
    EXPECT_EQ(w.changes, before) << "nothing to discard: no save, no change";
}

// ---- removing chats ----

TEST(ChatWorkspaces, ARemovedWorkspaceChatGoesToTheTrashWithItsInfoAUserFolderIsNeverTouched) {
    Workspaces w;
    auto inWorkspace = w.entry(w.clock - 3600);
    auto inProject = w.entry(w.clock - 60, false);
    w.writeIndex({inWorkspace, inProject});
    fs::create_directories(w.workspace(inWorkspace) / "src");
    std::ofstream(w.workspace(inWorkspace) / "src" / "main.c") << "int main;";
    fs::create_directories(w.dir / "project");
    std::ofstream(w.dir / "project" / "notes.md") << "mine";
    // Shows that the entry decides, not the disk: this folder has the right name and place, but
    // its chat is not marked as a workspace chat, so removing the chat must leave it alone.
    fs::create_directories(w.workspace(inProject));  // a folder by its id, yet not its workspace
    ASSERT_FALSE(fs::exists(w.dataHome)) << "a fresh account has no data folder yet";
    // The working folder is listed before and after the removal, which would reveal a Trash made
    // at a relative path while the data folder does not exist yet.
    const auto workingFolder = fs::current_path();
    const auto workingBefore = names(workingFolder);
    w.open();

    w.store->remove(inWorkspace.id);
    EXPECT_FALSE(fs::exists(w.workspace(inWorkspace)));
    const auto trashed = w.dataHome / "Trash" / "files" / inWorkspace.id;
    EXPECT_EQ(readFile(trashed / "src" / "main.c"), "int main;");
    // The Trash keeps the folder itself under "files" and a description of the same name plus
    // ".trashinfo" under "info". The two belong together, so both are checked.
    const auto info = readFile(w.dataHome / "Trash" / "info" / (inWorkspace.id + ".trashinfo"));
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
    EXPECT_NE(info.find(inWorkspace.id), std::string::npos);
    EXPECT_EQ(names(workingFolder), workingBefore) << "nothing was put into the working folder";
    EXPECT_EQ(w.changes, 1);
    ASSERT_EQ(w.saved().entries.size(), 1u);

    w.store->remove(inProject.id);
    EXPECT_EQ(readFile(w.dir / "project" / "notes.md"), "mine");
    EXPECT_TRUE(fs::is_directory(w.workspace(inProject)));
    EXPECT_TRUE(w.saved().entries.empty());
    EXPECT_EQ(names(w.dataHome / "Trash" / "files"), (std::set<std::string>{inWorkspace.id}));
}

TEST(ChatWorkspaces, OnlyARealFolderDirectlyInChatsIsEverDisposedOf) {
    Workspaces w;
    // A workspace chat whose folder is a link to the user's project, one whose "folder" is a
    // file, and one with no folder at all.
    auto linked = w.entry(w.clock - 60);
    auto file = w.entry(w.clock - 120);
    auto missing = w.entry(w.clock - 180);
    w.writeIndex({linked, file, missing});
    fs::create_directories(w.dir / "project");
    std::ofstream(w.dir / "project" / "notes.md") << "mine";
    fs::create_directories(w.root / "chats");
    fs::create_directory_symlink(w.dir / "project", w.workspace(linked));
    std::ofstream(w.workspace(file)) << "not a folder";
    w.open();

    // Each id has a workspace entry in the index, yet none has a real folder at its place, so
    // nothing is offered for removal. An id that is really a path is refused as well.
    for (const auto& e : {linked, file, missing}) EXPECT_EQ(w.store->removableWorkspace(e.id), std::nullopt);
    EXPECT_EQ(w.store->removableWorkspace("../project"), std::nullopt);
    // The entries go although there is nothing to dispose of. The link, the file behind it and the
    // Trash must show no trace of it.
    w.store->clearHistory();
    EXPECT_TRUE(w.saved().entries.empty());
    EXPECT_EQ(readFile(w.dir / "project" / "notes.md"), "mine");
    EXPECT_TRUE(fs::is_symlink(w.workspace(linked)));
    EXPECT_FALSE(fs::exists(w.dataHome / "Trash" / "files"));

    // This entry is never written to the index. The answer comes from the id and from what is on
    // disk, so a real folder is enough.
    const auto real = w.entry(w.clock);
    fs::create_directories(w.workspace(real));
    EXPECT_EQ(w.store->removableWorkspace(real.id), w.workspace(real));
}

TEST(ChatWorkspaces, RunningChatsAndChatsOnTheBarStayPinnedOnesSurviveClearingButNotRemoval) {
    Workspaces w;
    auto pinned = w.entry(w.clock - 3600);
    pinned.pinned = true;
    auto plain = w.entry(w.clock - 3600);
    auto unseen = w.entry(w.clock - 600);
    // A failed turn that has not been seen keeps its chat on the bar, just as a finished one does.
    unseen.unseen = Phase::failed;
    auto running = w.entry(w.clock - 60);
    w.writeIndex({pinned, plain, unseen, running});
    w.open();
    ASSERT_TRUE(w.store->open(running.id));
    w.run(running.id);

    // Removing a running chat is ignored without an error: all four entries are still saved.
    w.store->remove(running.id);
    EXPECT_EQ(w.saved().entries.size(), 4u) << "a running chat is not removed";
    w.store->clearHistory();
    std::vector<std::string> left;
    for (const auto& e : w.saved().entries) left.push_back(e.id);
    // Clearing takes only the plain chat. The pin protects one, and the other two are on the bar.
    EXPECT_EQ(left, (std::vector<std::string>{pinned.id, unseen.id, running.id}));
    // This chat was never opened by the test: loading an unseen entry is enough to put it into the
    // provider.
    EXPECT_TRUE(w.store->provider()[unseen.id]);
    // Asked for by id, a pinned chat and an unseen one are removed, unlike when clearing. The
    // entries go from three to two and then to one.
    w.store->remove(pinned.id);
    EXPECT_EQ(w.saved().entries.size(), 2u);
    w.store->remove(unseen.id);
    EXPECT_FALSE(w.store->provider()[unseen.id]) << "a removed chat leaves the bar";
}

TEST(ChatWorkspaces, AWorkspaceThatCannotBeDisposedOfIsLoggedAndItsChatRemovedAllTheSame) {
    // Stands in for the Trash and always fails, with the folder's name in the message so that the
    // log lines of the two chats can be told apart.
    Workspaces w({.trash = [](const fs::path& folder) -> std::expected<void, std::string> {
        return std::unexpected(folder.filename().string() + ": no Trash here");
    }});
    auto a = w.entry(w.clock - 60);
    auto b = w.entry(w.clock - 120);
    w.writeIndex({a, b});
    fs::create_directories(w.workspace(a));
    fs::create_directories(w.workspace(b));
    w.open();
    // Capturing starts after open(), so the text holds what clearing the history writes. A failure
    // for the first folder must not keep the second from being tried and logged.
    pirok::testing::StandardErrorCapture log;
    w.store->clearHistory();
    const auto text = log.text();
    EXPECT_NE(text.find("Pirok: chat workspace not moved to the Trash (" + a.id + ": no Trash here)"),
              std::string::npos);
    EXPECT_NE(text.find("Pirok: chat workspace not moved to the Trash (" + b.id + ": no Trash here)"),
              std::string::npos);
    EXPECT_TRUE(w.saved().entries.empty());
    EXPECT_TRUE(fs::is_directory(w.workspace(a)));
}

TEST(ChatWorkspaces, WhileTheIndexIsUnreadableNothingIsRemoved) {
    Workspaces w;
    // At 30 days and unpinned, this chat would be discarded on loading if the index could be read,
    // so a folder still there shows that expiry was held back too.
    auto old = w.entry(w.clock - 30 * day);
    w.writeIndex({old});
    fs::create_directories(w.workspace(old));
    // Well-formed JSON that the store still refuses. It replaces the index just written, and it
    // must stay as it is to the byte: saving over it would lose whatever it holds.
    const std::string bad = R"({"version":2,"chats":[]})";
    ASSERT_TRUE(files::writeAtomically(w.root / ChatStore::indexName, bad, 0600));
    w.open();
    ASSERT_TRUE(w.store->indexError());
    w.store->discardExpired();
    w.store->clearHistory();
    w.store->remove(old.id);
    EXPECT_EQ(readFile(w.root / ChatStore::indexName), bad);
    EXPECT_TRUE(fs::is_directory(w.workspace(old)));
    EXPECT_EQ(w.changes, 0);
}

// ---- an isolated instance sets workspaces aside ----

TEST(ChatWorkspaces, AnIsolatedInstanceSetsRemovedWorkspacesAsideUnderANameNotYetTaken) {
    struct Case {
        std::vector<std::string> taken;  // names already in "trash"
        std::string expected;
    };
    const std::string id = freshID();
    // The first free name is taken: the id itself, then "-1", "-2" and so on. In the last case
    // "-2" is taken but "-1" is not, so the gap is filled instead of counting on to "-3".
    const std::vector<Case> cases = {
        {{}, id},
        {{id}, id + "-1"},
        {{id, id + "-1"}, id + "-2"},
        {{id, id + "-2"}, id + "-1"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // setAside() gets only the workspace's path and finds "trash" beside "chats", so the
        // folder must lie two levels below the base.
        const auto folder = dir / "base" / "chats" / id;
        fs::create_directories(folder);
        std::ofstream(folder / "kept.txt") << "kept";
        for (const auto& name : c.taken) fs::create_directories(dir / "base" / "trash" / name);
        const auto placed = ChatStore::setAside(folder);
        ASSERT_TRUE(placed) << placed.error();
        EXPECT_EQ(*placed, dir / "base" / "trash" / c.expected);
        EXPECT_EQ(readFile(*placed / "kept.txt"), "kept");
        EXPECT_FALSE(fs::exists(folder));
        // The folders already there must stay empty: the workspace is moved next to them, never
        // into one of them.
        for (const auto& name : c.taken) EXPECT_TRUE(fs::is_empty(dir / "base" / "trash" / name)) << name;
    }

    // With PIROK_CHATS set and no trash function given, the store picks setting aside by itself.
    // The id is taken in "trash", so the workspace lands at "-1" and the user's Trash is not made.
    Workspaces w({.isolated = true});
    auto e = w.entry(w.clock - 60);
    w.writeIndex({e});
    fs::create_directories(w.workspace(e));
    fs::create_directories(w.root / "trash" / e.id);
    w.open();
    w.store->remove(e.id);
    EXPECT_EQ(names(w.root / "trash"), (std::set<std::string>{e.id, e.id + "-1"}));
    EXPECT_FALSE(fs::exists(w.dataHome / "Trash"));
}

// ---- the newest files of a workspace ----

TEST(ChatWorkspaces, WorkspaceFilesAreTheNewestRegularFilesPassingOverLinksAndDotFiles) {
    Workspaces w;
    w.open();
    const auto chat = w.store->newChat(std::nullopt, std::nullopt);
    const fs::path folder = w.store->provider()[chat]->folder;
    const double t = 1767600000;
    touch(folder / "a.txt", t + 10);
    touch(folder / "src" / "b.c", t + 30);
    touch(folder / "src" / "deep" / "c.h", t + 20);
    // Two files of the same time, the later name made first. They must come back ordered by path,
    // so "same-1" leads whatever order they were made in.
    touch(folder / "same-2", t + 5);
    touch(folder / "same-1", t + 5);
    // The dot-files and the target of the links are newer than everything else, so one wrongly
    // included would stand at the very front of the result.
    touch(folder / ".hidden", t + 100);
    touch(folder / ".git" / "HEAD", t + 100);
    touch(w.dir / "outside" / "secret.txt", t + 100);
    fs::create_symlink(w.dir / "outside" / "secret.txt", folder / "link-to-file");
    fs::create_directory_symlink(w.dir / "outside", folder / "link-to-folder");
    fs::create_directories(folder / "empty");

    const std::vector<fs::path> expected = {folder / "src" / "b.c", folder / "src" / "deep" / "c.h", folder / "a.txt",
                                            folder / "same-1", folder / "same-2"};
    EXPECT_EQ(w.store->workspaceFiles(chat, 8), expected);
    // The limit cuts the list after sorting: a limit of 2 gives the two newest files, not the
    // first two met on the walk.
    EXPECT_EQ(w.store->workspaceFiles(chat, 2), std::vector<fs::path>(expected.begin(), expected.begin() + 2));
    EXPECT_TRUE(w.store->workspaceFiles(chat, 0).empty());

    // Uses the very folder listed above. Only the way the chat came by it differs, so the empty
    // result follows from it not being a workspace.
    const auto own = w.store->newChat(folder.string(), std::nullopt);
    EXPECT_TRUE(w.store->workspaceFiles(own, 8).empty()) << "a chat in a folder of the user's is not listed";
    EXPECT_TRUE(w.store->workspaceFiles(freshID(), 8).empty());
}

TEST(ChatWorkspaces, TheWalkIsCachedUntilTheChatChangesOrAnotherLimitIsAskedAndNeverMadeWhileItRuns) {
    Workspaces w;
    w.open();
    const auto chat = w.store->newChat(std::nullopt, std::nullopt);
    const fs::path folder = w.store->provider()[chat]->folder;
    touch(folder / "first.txt", 1767600000);
    ASSERT_EQ(w.store->workspaceFiles(chat, 8), (std::vector<fs::path>{folder / "first.txt"}));
    touch(folder / "second.txt", 1767600100);
    // The new file does not show, because the same chat with the same limit is answered from the
    // earlier walk. Limit 7 in the next check forces a new walk, which finds it.
    EXPECT_EQ(w.store->workspaceFiles(chat, 8), (std::vector<fs::path>{folder / "first.txt"})) << "walked once";
    EXPECT_EQ(w.store->workspaceFiles(chat, 7), (std::vector<fs::path>{folder / "second.txt", folder / "first.txt"}));

    w.run(chat);
    // Limit 7 was just answered with two files, yet while the turn runs the answer is empty rather
    // than the cached list.
    EXPECT_TRUE(w.store->workspaceFiles(chat, 7).empty());
    touch(folder / "third.txt", 1767600200);
    w.clock = w.clock + 10;
    w.store->provider().find(chat)->ended(0, "", w.clock);  // a later turn: its time is new
    // The limit is still 7, so only the chat's new time can have made the earlier walk out of
    // date. Without that, third.txt would be missing.
    EXPECT_EQ(w.store->workspaceFiles(chat, 7).front(), folder / "third.txt");
}

TEST(ChatWorkspaces, AWalkConsidersOnlyTheFirstTwoHundredFilesItFinds) {
    TempDir dir;
    // More files than the walk considers, each a second newer than the one before. Which ones are
    // found depends on the order the folder lists them in, so the test checks their number and
    // order but not their names.
    for (int i = 0; i < 500; ++i) touch(dir / "w" / ("f" + std::to_string(i)), 1767600000 + i);
    const auto files = ChatStore::walk(dir / "w", 1000);
    ASSERT_EQ(files.size(), ChatStore::walkCap);
    // What was found is sorted newest first.
    for (std::size_t i = 1; i < files.size(); ++i) {
        EXPECT_GE(fs::last_write_time(files[i - 1]), fs::last_write_time(files[i]));
    }
    // Ten thousand files in nested folders, and as many dot-files that are never counted.
    TempDir many;
    for (int i = 0; i < 10000; ++i) {
        // Spreads the files over 100 folders of 100 each: file 1234 becomes d34/f1234. The cap
        // must hold across folders, not for each one separately.
        touch(many / "w" / ("d" + std::to_string(i % 100)) / ("f" + std::to_string(i)), 1767600000 + i);
    }
    EXPECT_EQ(ChatStore::walk(many / "w", 8).size(), 8u);
    EXPECT_EQ(ChatStore::walk(many / "w", 1000).size(), ChatStore::walkCap);
    EXPECT_TRUE(ChatStore::walk(many / "nothing", 8).empty());
}

// ---- the memory folder ----

TEST(ChatWorkspaces, ClearingTheMemoryRemovesEverythingInItLinksAsLinksAndKeepsTheFolder) {
    Workspaces w;
    w.open();
    const auto memory = w.root / "memory";
    // A missing folder gives no path to clear, and clearing then reports false. An existing but
    // empty folder, further down, reports true.
    EXPECT_EQ(w.store->clearableMemory(), std::nullopt) << "no folder yet";
    EXPECT_FALSE(w.store->clearMemory());
    fs::create_directories(memory / "notes" / "deep");
    std::ofstream(memory / "MEMORY.md") << "remember";
    std::ofstream(memory / ".hidden") << "hidden";
    std::ofstream(memory / "notes" / "deep" / "a.md") << "a";
    fs::create_directories(w.dir / "outside" / "folder");
    std::ofstream(w.dir / "outside" / "keep.txt") << "keep";
    std::ofstream(w.dir / "outside" / "folder" / "inner.txt") << "inner";
    fs::create_symlink(w.dir / "outside" / "keep.txt", memory / "link-to-file");
    // A link inside a subfolder, so that it is met during the descent. Following it would delete
    // inner.txt outside the memory folder.
    fs::create_directory_symlink(w.dir / "outside" / "folder", memory / "notes" / "link-to-folder");

    EXPECT_EQ(w.store->clearableMemory(), memory);
    EXPECT_TRUE(w.store->clearMemory());
    EXPECT_TRUE(fs::is_directory(memory));
    EXPECT_TRUE(fs::is_empty(memory));
    EXPECT_EQ(readFile(w.dir / "outside" / "keep.txt"), "keep");
    EXPECT_EQ(readFile(w.dir / "outside" / "folder" / "inner.txt"), "inner");
    EXPECT_TRUE(w.store->clearMemory()) << "nothing to remove";
    // The memory is no part of the history, so clearing it reports no change.
    EXPECT_EQ(w.changes, 0);
}

TEST(ChatWorkspaces, AMemoryFolderThatIsALinkOrNotOursIsNeverCleared) {
    Workspaces w;
    w.open();
    fs::create_directories(w.root);
    fs::create_directories(w.dir / "elsewhere");
    std::ofstream(w.dir / "elsewhere" / "precious.txt") << "precious";
    fs::create_directory_symlink(w.dir / "elsewhere", w.root / "memory");
    EXPECT_EQ(w.store->clearableMemory(), std::nullopt);
    EXPECT_FALSE(w.store->clearMemory());
    EXPECT_EQ(readFile(w.dir / "elsewhere" / "precious.txt"), "precious");

    // Removes the link itself, not the folder it points to, which makes room for a real folder of
    // the same name.
    fs::remove(w.root / "memory");
    fs::create_directories(w.root / "memory");
    std::ofstream(w.root / "memory" / "theirs.txt") << "theirs";
    // Only the superuser may give a folder to another user, so this half of the test runs for the
    // superuser alone.
    if (::geteuid() == 0) {
        // A folder of another user's in our place.
        ASSERT_EQ(::chown((w.root / "memory").c_str(), 65534, 65534), 0);
        EXPECT_EQ(w.store->clearableMemory(), std::nullopt);
        EXPECT_FALSE(w.store->clearMemory());
        EXPECT_EQ(readFile(w.root / "memory" / "theirs.txt"), "theirs");
    }
}

TEST(ChatWorkspaces, AMemoryFileThatCannotBeRemovedIsLoggedAndTheRestStillGoes) {
    Workspaces w;
    w.open();
    const auto memory = w.root / "memory";
    // Deleting a file needs write permission on the folder that holds it. Taking that from
    // "locked" makes stuck.md impossible to remove, while free.md beside the folder can still go.
    fs::create_directories(memory / "locked");
    std::ofstream(memory / "locked" / "stuck.md") << "stuck";
    std::ofstream(memory / "free.md") << "free";
    ::chmod((memory / "locked").c_str(), 0500);
    pirok::testing::StandardErrorCapture log;
    {
        // The block limits how long the rights are given up. They are back before the folder's
        // mode is restored, which in turn lets the temporary folder be deleted at the end.
        const pirok::testing::OrdinaryUser user({w.dir.path()});  // the superuser removes them all
        // One file left behind is enough for false, even though the rest was removed.
        EXPECT_FALSE(w.store->clearMemory());
    }
    ::chmod((memory / "locked").c_str(), 0700);
    EXPECT_NE(log.text().find("Pirok: memory file not removed (" + (memory / "locked" / "stuck.md").string()),
              std::string::npos);
    EXPECT_FALSE(fs::exists(memory / "free.md"));
}

// ---- planted-fault checks: a link in "chats" is never a workspace, even to another workspace ----

TEST(ChatWorkspacesLinks, ALinkToAnotherChatsWorkspaceIsNotDisposedOfAndThatWorkspaceStays) {
    Workspaces w;
    auto real = w.entry(w.clock - 60);
    auto linked = w.entry(w.clock - 120);
    w.writeIndex({real, linked});
    fs::create_directories(w.workspace(real));
    std::ofstream(w.workspace(real) / "kept.txt") << "kept";
    // Here the link's target is itself a proper workspace in the same "chats" folder, so checking
    // only where the link leads would accept it. The link itself must be recognised.
    fs::create_directory_symlink(w.workspace(real), w.workspace(linked));
    w.open();

    EXPECT_EQ(w.store->removableWorkspace(linked.id), std::nullopt);
    w.store->remove(linked.id);
    // Removing the chat takes its entry and leaves both the link and the workspace behind it. The
    // other chat's entry is the one that remains.
    EXPECT_TRUE(fs::is_symlink(w.workspace(linked)));
    EXPECT_EQ(readFile(w.workspace(real) / "kept.txt"), "kept");
    EXPECT_FALSE(fs::exists(w.dataHome / "Trash" / "files"));
    ASSERT_EQ(w.saved().entries.size(), 1u);
    EXPECT_EQ(w.saved().entries[0].id, real.id);
}
