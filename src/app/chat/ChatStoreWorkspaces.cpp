// The chat store's history, workspaces and memory folder.
#include "app/chat/ChatStore.h"

#include "app/platform/SystemLog.h"
#include "app/platform/Trash.h"
#include "core/base/Files.h"
#include "core/shell/LaunchSettings.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

namespace pirok {

namespace {

namespace fs = std::filesystem;

// Takes the number instead of reading errno itself, so a caller that makes another call first has
// to save errno, as removeEntry does around close.
std::string errorText(int number) { return std::generic_category().message(number); }

// The path without "." and ".." parts and without a trailing separator.
fs::path standardized(const fs::path& path) {
    // Works on the text alone and never touches the disk. "/a/./b/" normalizes to "/a/b/", whose
    // filename is empty, and its parent "/a/b" is the result; "/" stays as it is.
    auto normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

// The path with every link resolved; none when some part of it does not exist.
std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code error;
    // Any failure gives none, a link loop or a folder that may not be searched as well as a
    // missing part.
    auto real = fs::canonical(path, error);
    if (error) return std::nullopt;
    return real;
}

bool isDotName(const fs::path& path) {
    const auto name = path.filename().native();
    return !name.empty() && name.front() == '.';
}

// Removes the entry `name` of the open folder `folder`, never following a link: a link goes as
// a link, a folder with everything in it. The reason on failure, naming the entry at `shown`.
std::optional<std::string> removeEntry(int folder, const char* name, const fs::path& shown) {
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that is already gone counts as removed.
        if (errno == ENOENT) return std::nullopt;
        return shown.string() + ": " + errorText(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        // Should the folder be swapped for a link after the check above, O_NOFOLLOW makes this
        // open fail instead of entering the link's target.
        const int inner = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0) return shown.string() + ": " + errorText(errno);
        // On success the listing owns the descriptor and closedir closes it; on failure it is
        // still ours to close, with errno saved first because close may change it.
        DIR* listing = ::fdopendir(inner);
        if (!listing) {
            const int failure = errno;
            ::close(inner);
            return shown.string() + ": " + errorText(failure);
        }
        // The names are gathered before anything is deleted, because readdir gives no firm promise
        // about entries removed while it is still reading.
        std::vector<std::string> names;
        while (const dirent* item = ::readdir(listing)) {
            const std::string child = item->d_name;
            if (child != "." && child != "..") names.push_back(child);
        }
        std::optional<std::string> problem;
        for (const auto& child : names) {
            // A failed child does not stop its siblings from being removed; the first reason is
            // the one reported.
            if (auto failed = removeEntry(::dirfd(listing), child.c_str(), shown / child); failed && !problem) {
                problem = std::move(failed);
            }
        }
        ::closedir(listing);
        // Something is still inside, so removing the folder would fail too and hide the real
        // reason behind "not empty".
        if (problem) return problem;
        if (::unlinkat(folder, name, AT_REMOVEDIR) != 0) return shown.string() + ": " + errorText(errno);
        return std::nullopt;
    }
    if (::unlinkat(folder, name, 0) != 0) return shown.string() + ": " + errorText(errno);
    return std::nullopt;
}

}  // namespace

// ---- chats of the history ----

bool ChatStore::open(const std::string& chatID) {
    // A live session is kept as it is; only a chat the provider lacks is rebuilt from its index
    // entry.
    if (provider_->find(chatID)) return true;
    const auto* e = entry(chatID);
    if (!e) return false;
    provider_->set(chatID, ChatSession::restored(*e, defaultMode_()));
    return true;
}

void ChatStore::markSeen(const std::string& chatID) {
    auto* session = provider_->find(chatID);
    if (!session || !session->markSeen()) return;
    // The index is written only when the stored entry still carries the mark, while listeners are
    // told in either case.
    if (const auto* e = entry(chatID); e && e->unseen) {
        changeEntry(chatID, [](ChatIndex::Entry& changed) { changed.unseen.reset(); });
        save();
    }
    changed();
}

void ChatStore::setMode(const std::string& chatID, PermissionMode mode) {
    auto* session = provider_->find(chatID);
    if (!session || session->mode == mode) return;
    session->mode = mode;
    // A chat without an index entry still changes its mode for this run; there is just nothing to
    // save.
    if (changeEntry(chatID,
                    [mode](ChatIndex::Entry& changed) { changed.permissionMode = std::string(rawValue(mode)); })) {
        save();
    }
    changed();
}

void ChatStore::setPinned(const std::string& chatID, bool pinned) {
    const auto* e = entry(chatID);
    if (!e || e->pinned == pinned) return;
    changeEntry(chatID, [pinned](ChatIndex::Entry& changed) { changed.pinned = pinned; });
    save();
    changed();
}

std::vector<ChatHistory::Row> ChatStore::historyLeftOut(const std::optional<std::string>& current) const {
    // Only chats of this run (the provider's) can be running or on the bar: a few, whatever the
    // index holds.
    std::vector<ChatHistory::Row> out;
    const Date time = now_();
    const auto leftOut = [&](const std::string& id) {
        if (const auto* e = entry(id)) {
            if (auto row = ChatHistory::rowOf(*e)) out.push_back(std::move(*row));
        }
    };
    // The current chat comes first, and the loop's `id != current` keeps it from being listed
    // twice when it is also running. Ids without an entry or a row are dropped.
    if (current) leftOut(*current);
    for (const auto& [id, session] : provider_->chats()) {
        if ((session.isRunning() || session.signal(time)) && id != current) leftOut(id);
    }
    return out;
}

std::vector<ChatIndex::Entry> ChatStore::history() const {
    const Date time = now_();
    std::vector<const ChatIndex::Entry*> kept;
    const auto& chats = provider_->chats();
    for (const auto& e : entries_) {
        if (e->run) continue;
        const auto session = chats.find(e->id);
        // The same test as in historyLeftOut, so a chat that is running or has a signal at this
        // moment is absent here and offered there.
        if (session != chats.end() && (session->second.isRunning() || session->second.signal(time))) continue;
        kept.push_back(e.get());
    }
    // Sorted by reference: the entries are copied once, in their order.
    std::stable_sort(kept.begin(), kept.end(), [](const ChatIndex::Entry* a, const ChatIndex::Entry* b) {
        return ChatIndex::historyOrder(*a, *b);
    });
    std::vector<ChatIndex::Entry> history;
    history.reserve(kept.size());
    for (const auto* e : kept) history.push_back(*e);
    return history;
}

void ChatStore::remove(const std::string& chatID) {
    if (const auto* session = provider_->find(chatID); session && session->isRunning()) return;
    const auto* e = entry(chatID);
    if (!e || e->run) return;
    // The braces copy the entry, which matters because discard erases the stored one while still
    // reading its argument.
    discard({*e});
}

void ChatStore::clearHistory() {
    auto entries = history();
    // Pinned chats survive a clearing, and running ones were never in the list that history
    // returned.
    std::erase_if(entries, [](const ChatIndex::Entry& e) { return e.pinned; });
    discard(entries);
}

void ChatStore::discardExpired() {
    const Date time = now_();
    std::vector<ChatIndex::Entry> expired;
    for (const auto& e : entries_) {
        // Copies again, since discard changes entries_ while it works through this list.
        if (ChatIndex::expires(*e, time)) expired.push_back(*e);
    }
    discard(expired);
}

void ChatStore::discard(const std::vector<ChatIndex::Entry>& entries) {
    // With an index error nothing is touched, neither workspaces on disk nor entries in memory.
    if (indexError_ || entries.empty()) return;
    // A set, so an id that occurs twice is handled once and counts once towards the limit of 64
    // below.
    std::set<std::string> ids;
    for (const auto& e : entries) ids.insert(e.id);
    for (const auto& e : entries) {
        if (!e.isWorkspace) continue;
        const auto folder = removableWorkspace(e.id);
        // A workspace that is refused or cannot be moved stays on disk, but its chat still leaves
        // the history.
        if (!folder) continue;
        if (auto disposed = trash_(*folder); !disposed) {
            systemLog("Pirok: chat workspace not moved to the Trash (" + disposed.error() + ")");
        }
    }
    // A few rows leave their places; many (a cleared history), and the order is sorted anew.
    if (ids.size() <= 64) {
        for (const auto& id : ids) {
            // Every entry of the id (a file can hold one twice).
            while (const auto* e = entries_.find(id)) {
                // The row is worked out while the entry is still held, so this has to come before
                // the erase.
                historyRows_.update(ChatHistory::rowOf(*e), nullptr);
                entries_.erase(id);
            }
        }
    } else {
        entries_.eraseIf([&](const ChatIndex::Entry& e) { return ids.contains(e.id); });
        historyRows_.assign(entries_.shared());
    }
    for (const auto& id : ids) {
        // A running session stays with the provider even though its entry is gone; only idle ones
        // are dropped.
        if (const auto* session = provider_->find(id); !session || !session->isRunning())
            provider_->set(id, std::nullopt);
        walked_.erase(id);
    }
    // One save and one notice for the whole batch, after entries, rows and sessions agree again.
    save();
    changed();
}

// ---- workspaces ----

std::optional<fs::path> ChatStore::removableWorkspace(const std::string& chatID) const {
    const auto chats = standardized(workspaceBase_ / "chats");
    const auto workspace = ChatIndex::workspace(chatID, workspaceBase_);
    if (!workspace) return std::nullopt;
    const auto folder = standardized(*workspace);
    // Compared after normalizing, so a path like "chats/../memory" becomes "memory", whose parent
    // is not "chats", and is refused. So is anything deeper, like "chats/a/b".
    if (folder.parent_path() != chats) return std::nullopt;
    // A real folder, not a link to one, and still directly in "chats" once links are resolved.
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error))) return std::nullopt;
    // Both sides are resolved, so a link higher up, even "chats" itself being one, does not count
    // against the folder.
    const auto realFolder = resolved(folder);
    const auto realChats = resolved(chats);
    if (!realFolder || !realChats || realFolder->parent_path() != *realChats) return std::nullopt;
    return folder;
}

ChatStore::Trash ChatStore::trash(const Environment& environment) {
    // An isolated launch keeps discarded folders beside its own data instead of using the
    // desktop's Trash. Both functions drop the new location and pass on only success or the
    // reason.
    if (LaunchSettings::isolated(environment)) {
        return [](const fs::path& folder) -> std::expected<void, std::string> {
            if (auto placed = setAside(folder); !placed) return std::unexpected(placed.error());
            return {};
        };
    }
    return [](const fs::path& folder) -> std::expected<void, std::string> {
        if (auto placed = desktop::moveToTrash(folder); !placed) return std::unexpected(placed.error());
        return {};
    };
}

std::expected<fs::path, std::string> ChatStore::setAside(const fs::path& folder) {
    const auto item = standardized(folder);
    // Two levels up from the folder: "base/chats/abc" goes to "base/trash/abc". Standardizing
    // first matters, as a trailing separator would leave the filename empty and shift the parents
    // by one.
    const auto bin = item.parent_path().parent_path() / "trash";
    std::error_code error;
    fs::create_directories(bin, error);
    if (error) return std::unexpected(bin.string() + ": " + error.message());
    auto placed = files::moveAside(item, bin / item.filename());
    if (!placed) return std::unexpected(item.string() + ": " + placed.error().message());
    return *placed;
}

std::vector<fs::path> ChatStore::workspaceFiles(const std::string& chatID, int limit) {
    const auto* session = provider_->find(chatID);
    if (!session || !session->isWorkspace || session->isRunning()) return {};
    // A stored walk answers only while the session's since() and the limit are both unchanged; a
    // hit does not look at the disk. One walk is kept per chat, the latest replacing the one
    // before.
    if (const auto cached = walked_.find(chatID);
        cached != walked_.end() && cached->second.since == session->since() && cached->second.limit == limit) {
        return cached->second.files;
    }
    auto files = walk(session->folder, limit);
    walked_.insert_or_assign(chatID, Walked{session->since(), limit, files});
    return files;
}

std::vector<fs::path> ChatStore::walk(const fs::path& folder, int limit) {
    // Also guards the cast near the end, where a negative limit would turn into a huge unsigned
    // number.
    if (limit <= 0) return {};
    std::error_code error;
    fs::recursive_directory_iterator items(folder, fs::directory_options::skip_permission_denied, error);
    if (error) return {};
    struct Found {
        fs::path path;
        struct timespec modified;
    };
    std::vector<Found> found;
    for (auto at = fs::begin(items); at != fs::end(items); at.increment(error)) {
        // A failed step ends the walk, but the files found so far are still sorted and returned.
        if (error) break;
        const auto& item = *at;
        if (isDotName(item.path())) {
            // Without this the walk would go on into the hidden folder, so ".git" is skipped
            // together with its contents.
            at.disable_recursion_pending();
            continue;
        }
        // The entry's own kind, as the listing tells it: a link, even to a file, is not a file
        // of the workspace.
        std::error_code kind;
        if (item.symlink_status(kind).type() != fs::file_type::regular) continue;
        struct stat info {};
        // Needed for the modification time, and checked anew because the file may have vanished or
        // been replaced since it was listed.
        if (::lstat(item.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        found.push_back({item.path(), info.st_mtim});
        // The cap counts files met, before sorting. In a larger tree the result is therefore the
        // newest among those met first, not among all.
        if (found.size() >= walkCap) break;
    }
    // Newest first, by seconds and then nanoseconds; files with equal times go by path, so the
    // order does not depend on how the folder was listed.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
        if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec > b.modified.tv_nsec;
        return a.path.native() < b.path.native();
    });
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < found.size() && i < static_cast<std::size_t>(limit); ++i) {
        files.push_back(std::move(found[i].path));
    }
    return files;
}

// ---- the memory folder ----

std::optional<fs::path> ChatStore::clearableMemory() const {
    const auto base = standardized(workspaceBase_);
    const auto memory = standardized(base / "memory");
    struct stat info {};
    // lstat describes a link rather than its target, so a linked "memory" is refused, as is a
    // folder owned by another user.
    if (::lstat(memory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return std::nullopt;
    }
    if (memory.parent_path() != base) return std::nullopt;
    const auto realMemory = resolved(memory);
    const auto realBase = resolved(base);
    if (!realMemory || !realBase || realMemory->parent_path() != *realBase) return std::nullopt;
    return memory;
}

bool ChatStore::clearMemory() {
    const auto memory = clearableMemory();
    if (!memory) return false;
    // Opened without following a link and checked again, so the folder cleared is the one judged.
    const int folder = ::open(memory->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return false;
    struct stat info {};
    // The owner is checked on the open descriptor, which a later rename cannot redirect. From here
    // the listing owns that descriptor; if either step fails it is closed below.
    DIR* listing = ::fstat(folder, &info) == 0 && info.st_uid == ::geteuid() ? ::fdopendir(folder) : nullptr;
    if (!listing) {
        ::close(folder);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* item = ::readdir(listing)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    // An empty folder counts as cleared. One failure makes the answer false, yet the remaining
    // entries are still tried, and the memory folder itself stays.
    bool all = true;
    for (const auto& name : names) {
        if (const auto problem = removeEntry(::dirfd(listing), name.c_str(), *memory / name)) {
            systemLog("Pirok: memory file not removed (" + *problem + ")");
            all = false;
        }
    }
    ::closedir(listing);
    return all;
}

}  // namespace pirok
