#pragma once
// The file of the chat index, read and written on a thread of its own so that neither a big
// index's decoding at start nor the encoding of a save holds up the main thread.
//
// The thread first removes the temporary files that writes cut short by a kill left beside the
// file, reads and decodes the file (a damaged one it moves aside, see Read), and removes the
// empty workspace folders (under "chats" beside it, made by earlier runs) of chats the index
// does not name. It then writes the snapshots it is given, one after another in the order
// given. A snapshot still waiting when a newer one comes is dropped: only the newest pending
// one is written. A snapshot shares its entries with the store (they are immutable, and kept in
// chunks a copy shares): taking one copies a pointer per chunk of entries, and the file is
// encoded an entry at a time on the thread. Each write replaces the file atomically (0600), the
// data root made private first when it is missing. Going away, it waits until what is pending is
// written.
#include "core/chat/ChatIndex.h"
#include "core/chat/ChatIndexEntries.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pirok {

class SerialQueue;

class ChatIndexFile {
public:
    // What the read found.
    struct Read {
        std::optional<ChatIndexEntries> index;        // none: no file, or not an index
        std::optional<ChatIndex::DecodeError> error;  // the file is there but could not be used
        std::string reason;                           // the error's text, for the log
        // Where a damaged file (any error but another version's index) was moved to, its bytes
        // as they were; the writes then make a new file in its place.
        std::optional<std::filesystem::path> keptAs;
        std::string notMoved;  // why a damaged file could not be moved
    };

    // The name of the file's thread.
    static constexpr std::string_view queueLabel = "pirok.chat-index";

    // Starts the thread on `root`/`name`. `readDone` is called on the thread once the read is over;
    // without it the file is not read (the read finds nothing). A damaged file is moved aside to
    // its name followed by ".unreadable-" and `at` in UTC (20261217T100432Z).
    ChatIndexFile(std::filesystem::path root, std::string_view name, std::function<void()> readDone, Date at = {});
    // The name a damaged index of `name` is kept under, found at `at`.
    static std::string keptName(std::string_view name, Date at);
    ~ChatIndexFile();
    ChatIndexFile(const ChatIndexFile&) = delete;
    ChatIndexFile& operator=(const ChatIndexFile&) = delete;

    // The read's outcome, waiting for it when it is not over; once only.
    Read takeRead();
    // Writes these entries, as they are now, after the writes before; a pending older one is dropped.
    void write(const ChatIndexEntries::List& entries);
    // Waits until every snapshot given so far is on the disk (or dropped for a newer one that is).
    void flush();

    // Whether `candidate` is the name of a temporary file of a write of `name`.
    static bool isTemporaryName(std::string_view candidate, std::string_view name);
    // The data root made (0700) when missing; the reason when it cannot be.
    static std::optional<std::string> makeRoot(const std::filesystem::path& root);

private:
    void readOnQueue();
    void writeOnQueue();
    Read readFile() const;
    void removeLeftTemporaries() const;
    void removeUnrecordedWorkspaces(const ChatIndexEntries* index) const;
    void save(const ChatIndexEntries::List& entries) const;

    std::filesystem::path root_;
    std::filesystem::path file_;
    std::function<void()> readDone_;
    Date at_;
    std::filesystem::file_time_type started_;  // workspaces changed since then are this run's
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Read> read_;
    bool readTaken_ = false;
    std::optional<ChatIndexEntries::List> pending_;
    std::uint64_t given_ = 0;             // snapshots given
    std::uint64_t written_ = 0;           // the number of the last one written
    std::unique_ptr<SerialQueue> queue_;  // reads, then writes, in the order given
};

}  // namespace pirok
