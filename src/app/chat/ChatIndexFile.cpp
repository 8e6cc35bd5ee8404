#include "app/chat/ChatIndexFile.h"

#include "app/platform/SerialQueue.h"
#include "app/platform/SystemLog.h"
#include "core/base/Files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <system_error>
#include <utility>

namespace pirok {

namespace fs = std::filesystem;

ChatIndexFile::ChatIndexFile(fs::path root, std::string_view name, std::function<void()> readDone, Date at)
    : root_(std::move(root)),
      file_(root_ / name),
      readDone_(std::move(readDone)),
      at_(at),
      queue_(std::make_unique<SerialQueue>(queueLabel)) {
    queue_->post([this] { readOnQueue(); });
}

ChatIndexFile::~ChatIndexFile() {
    flush();
    queue_.reset();
}

void ChatIndexFile::readOnQueue() {
    Read read;
    if (readDone_) read = readFile();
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
    std::optional<ChatIndex> snapshot = std::exchange(pending_, std::nullopt);
    const std::uint64_t number = given_;
    lock.unlock();
    save(*snapshot);
    lock.lock();
    written_ = number;
    if (!spare_) std::swap(spare_, snapshot);  // its room serves the next write
    wake_.notify_all();
    // One more than the next write needs is let go without the lock: a big index takes
    // milliseconds to free, and the main thread's next write must not wait for that.
    lock.unlock();
    snapshot.reset();
}

ChatIndexFile::Read ChatIndexFile::readFile() const {
    Read read;
    const auto bytes = files::read(file_);
    if (!bytes) {
        if (bytes.error() == std::errc::no_such_file_or_directory) return read;
        read.error = ChatIndex::DecodeError::unreadable(ChatIndex::DecodeError::Damage::notRead);
        read.reason = bytes.error().message();
    } else if (auto decoded = ChatIndex::decode(*bytes)) {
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

void ChatIndexFile::write(const ChatIndex& index) {
    // The copy goes into the room of a snapshot already written (or dropped) where there is one:
    // copied into fresh memory, a big index costs the main thread thousands of allocations and
    // page faults, and their frees on this file's thread contend with them.
    std::optional<ChatIndex> snapshot;
    {
        std::lock_guard lock(mutex_);
        snapshot = std::exchange(spare_, std::nullopt);
    }
    if (snapshot) *snapshot = index;
    else snapshot.emplace(index);
    {
        std::lock_guard lock(mutex_);
        // An older one still waiting is dropped for this one; its room is kept for the next.
        if (pending_ && !spare_) spare_ = std::exchange(pending_, std::nullopt);
        std::swap(pending_, snapshot);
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

void ChatIndexFile::save(const ChatIndex& index) const {
    if (const auto problem = makeRoot(root_)) {
        systemLog("Pirok: chat index not written (" + *problem + ")");
        return;
    }
    const auto bytes = index.encoded();
    if (!bytes) {
        systemLog("Pirok: chat index not written (" + std::string(ChatIndex::description(bytes.error())) + ")");
        return;
    }
    if (const auto written = files::writeAtomically(file_, *bytes, 0600); !written) {
        systemLog("Pirok: chat index not written (" + written.error().message() + ")");
    }
}

}  // namespace pirok
