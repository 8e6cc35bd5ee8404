#include "app/chat/ChatIndexFile.h"

#include "app/platform/FreedMemory.h"
#include "app/platform/SerialQueue.h"
#include "app/platform/SystemLog.h"
#include "core/base/Files.h"
#include "core/base/UUID.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace pirok {

namespace fs = std::filesystem;

ChatIndexFile::ChatIndexFile(fs::path root, std::string_view name, std::function<void()> readDone, Date at)
    : root_(std::move(root)),
      file_(root_ / name),
      readDone_(std::move(readDone)),
      at_(at),
      started_(fs::file_time_type::clock::now()),
      queue_(std::make_unique<SerialQueue>(queueLabel)) {
    queue_->post([this] { readOnQueue(); });
}

ChatIndexFile::~ChatIndexFile() {
    flush();
    queue_.reset();
}

void ChatIndexFile::readOnQueue() {
    removeLeftTemporaries();
    Read read;
    if (readDone_) read = readFile();
    // Only against an index that was read (or is not there) is a workspace known to be nobody's.
    if (!read.error) removeUnrecordedWorkspaces(read.index ? &*read.index : nullptr);
    // What the read let go (the file's bytes, each entry's JSON value) goes back to the system
    // rather than staying with the allocator.
    returnFreedMemory();
    {
        std::lock_guard lock(mutex_);
        read_ = std::move(read);
    }
    wake_.notify_all();
    if (readDone_) readDone_();
}

void ChatIndexFile::writeOnQueue() {
    std::unique_lock lock(mutex_);
    if (!pending_) return;  // taken by the task of an earlier write
    std::optional<ChatIndexEntries::List> snapshot = std::exchange(pending_, std::nullopt);
    const std::uint64_t number = given_;
    lock.unlock();
    save(*snapshot);
    // Let go before the main thread hears of it: the entries the store has replaced since are
    // freed here, not there.
    snapshot.reset();
    lock.lock();
    written_ = number;
    wake_.notify_all();
}

bool ChatIndexFile::isTemporaryName(std::string_view candidate, std::string_view name) {
    // "." + name + "." + a UUID + ".tmp", as files::writeAtomically names its temporary file.
    constexpr std::string_view tail = ".tmp";
    constexpr std::size_t uuidLength = 36;
    if (candidate.size() != 1 + name.size() + 1 + uuidLength + tail.size()) return false;
    if (!candidate.starts_with('.') || candidate.substr(1, name.size()) != name || candidate[1 + name.size()] != '.' ||
        !candidate.ends_with(tail)) {
        return false;
    }
    return uuid::isText(candidate.substr(2 + name.size(), uuidLength));
}

void ChatIndexFile::removeLeftTemporaries() const {
    // A write cut short by a kill leaves its temporary file; nothing else writes one here.
    const std::string name = file_.filename().string();
    std::error_code error;
    for (const auto& item : fs::directory_iterator(root_, error)) {
        if (!isTemporaryName(item.path().filename().string(), name)) continue;
        if (item.is_symlink(error) || !item.is_regular_file(error)) continue;
        fs::remove(item.path(), error);
    }
}

void ChatIndexFile::removeUnrecordedWorkspaces(const ChatIndexEntries* index) const {
    // The workspace folder of a chat whose first save never reached the disk stays empty for
    // good: nothing names it. Only empty folders of earlier runs (older than this file's start)
    // named as a workspace is, and named by no entry, go.
    std::vector<fs::path> candidates;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(root_ / "chats", error)) {
        const std::string folder = item.path().filename().string();
        if (!uuid::isText(folder) || uuid::canonical(folder) != folder) continue;
        if (item.is_symlink(error) || !item.is_directory(error)) continue;
        const auto changed = fs::last_write_time(item.path(), error);
        if (error || changed >= started_) continue;
        candidates.push_back(item.path());
    }
    // A folder is named by an entry's id in its canonical form: most ids are in that form and
    // found at once; the others are put in that form once, when a folder is not found so.
    std::optional<std::set<std::string, std::less<>>> otherForms;
    const auto named = [&](const std::string& folder) {
        if (!index) return false;
        if (index->find(folder)) return true;
        if (!otherForms) {
            otherForms.emplace();
            for (const auto& e : *index) {
                const bool lower = std::any_of(e->id.begin(), e->id.end(), [](char c) { return c >= 'a' && c <= 'f'; });
                if (auto id = lower ? uuid::canonical(e->id) : std::nullopt) otherForms->insert(std::move(*id));
            }
        }
        return otherForms->contains(folder);
    };
    for (const auto& folder : candidates) {
        if (!named(folder.filename().string())) ::rmdir(folder.c_str());  // only when empty
    }
}

ChatIndexFile::Read ChatIndexFile::readFile() const {
    Read read;
    const auto bytes = files::read(file_);
    if (!bytes) {
        if (bytes.error() == std::errc::no_such_file_or_directory) return read;
        read.error = ChatIndex::DecodeError::unreadable(ChatIndex::DecodeError::Damage::notRead);
        read.reason = bytes.error().message();
    } else if (auto decoded = ChatIndexEntries::decode(*bytes)) {
        read.index = std::move(*decoded);
        return read;
    } else {
        read.error = decoded.error();
        read.reason = decoded.error().description();
    }
    // Another version's index is that version's to read: it stays where it is, and nothing is
    // written over it. Anything else is damage, kept whole under a name of its own, so that
    // what is made from now on has a file again.
    if (read.error->isOtherVersion()) return read;
    auto kept = files::moveAside(file_, root_ / keptName(file_.filename().string(), at_));
    if (kept) read.keptAs = std::move(*kept);
    else read.notMoved = kept.error().message();
    return read;
}

std::string ChatIndexFile::keptName(std::string_view name, Date at) {
    const auto seconds = static_cast<std::time_t>(std::floor(at.secondsSince1970));
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    return std::string(name) + ".unreadable-" + stamp;
}

ChatIndexFile::Read ChatIndexFile::takeRead() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return read_.has_value(); });
    if (readTaken_) return {};
    readTaken_ = true;
    return std::move(*read_);
}

void ChatIndexFile::write(const ChatIndexEntries::List& entries) {
    ChatIndexEntries::List snapshot = entries;  // a pointer per chunk of entries
    std::optional<ChatIndexEntries::List> dropped;
    {
        std::lock_guard lock(mutex_);
        // An older one still waiting is dropped for this one (and freed outside the lock).
        dropped = std::exchange(pending_, std::move(snapshot));
        ++given_;
    }
    queue_->post([this] { writeOnQueue(); });
}

void ChatIndexFile::flush() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return written_ == given_; });
}

std::optional<std::string> ChatIndexFile::makeRoot(const fs::path& root) {
    std::error_code error;
    if (fs::is_directory(root, error)) return std::nullopt;
    if (root.has_parent_path()) fs::create_directories(root.parent_path(), error);
    if (::mkdir(root.c_str(), 0700) == 0) {
        ::chmod(root.c_str(), 0700);
        return std::nullopt;
    }
    const int failure = errno;
    if (failure == EEXIST && fs::is_directory(root, error)) return std::nullopt;  // made meanwhile
    return root.string() + ": " + std::generic_category().message(failure);
}

void ChatIndexFile::save(const ChatIndexEntries::List& entries) const {
    if (const auto problem = makeRoot(root_)) {
        systemLog("Pirok: chat index not written (" + *problem + ")");
        return;
    }
    const auto bytes = entries.encoded();
    if (!bytes) {
        systemLog("Pirok: chat index not written (" + std::string(ChatIndex::description(bytes.error())) + ")");
        return;
    }
    if (const auto written = files::writeAtomically(file_, *bytes, 0600); !written) {
        systemLog("Pirok: chat index not written (" + written.error().message() + ")");
    }
}

}  // namespace pirok
