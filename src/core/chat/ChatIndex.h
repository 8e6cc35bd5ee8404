#pragma once
// The chat index "chats.json": every chat the user keeps, with its title, folder, claude session
// id, last reply, granted rules, the run of a turn that was going on and an unseen outcome. The
// conversation itself stays with claude. This value reads and writes the file's bytes and holds
// the rules the chat store applies to the entries: expiry, history order, workspace folders and
// the runs an earlier run of the application left behind. It does no file access of its own.
#include "core/base/Date.h"
#include "core/model/Platform.h"
#include "core/model/Signal.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pirok {

struct ChatIndex {
    static constexpr int currentVersion = 1;
    // Unpinned chats without a run expire this long after their last activity.
    static constexpr TimeInterval lifetime = 604800;  // seven days
    // A recorded claude process counts as still the same process when the start time the
    // platform tells lies less than this far from the recorded one.
    static constexpr TimeInterval startTolerance = 120;

    // The claude process of a running turn, as recorded right after its launch.
    struct Run {
        std::int32_t pid = 0;
        std::optional<Date> startedAt;  // none when the platform could not tell
        bool operator==(const Run&) const = default;
    };

    // One chat. Field names are the file's keys.
    struct Entry {
        std::string id;  // a UUID text
        std::string sessionID;
        std::optional<std::string> title;
        std::string folder;
        bool isWorkspace = false;
        Date createdAt;
        Date lastActivity;
        bool pinned = false;
        std::optional<std::string> lastReply;
        std::vector<std::string> allowedRules;
        std::vector<std::string> addedDirectories;
        std::optional<Run> run;
        bool started = false;
        std::optional<Phase> unseen;
        std::optional<std::string> permissionMode;  // any text; read as a mode where it is one
        bool operator==(const Entry&) const = default;
    };

    // Why the bytes of a file are not an index.
    struct DecodeError {
        struct UnsupportedVersion {
            std::int64_t version = 0;
            bool operator==(const UnsupportedVersion&) const = default;
        };
        struct BadID {
            std::string id;
            bool operator==(const BadID&) const = default;
        };
        // What is wrong with bytes that are no index.
        enum class Damage {
            cutShort,    // the JSON ends before its value does (an empty file among them)
            nulByte,     // a NUL byte inside
            notJSON,     // any other JSON fault
            wrongTypes,  // JSON, but not of the index's shape
            notRead,     // the file could not be read at all (told by its reader)
        };
        struct Unreadable {
            Damage damage = Damage::wrongTypes;
            bool operator==(const Unreadable&) const = default;
        };
        std::variant<UnsupportedVersion, BadID, Unreadable> value;

        static DecodeError unsupportedVersion(std::int64_t version) { return {UnsupportedVersion{version}}; }
        static DecodeError badID(std::string id) { return {BadID{std::move(id)}}; }
        static DecodeError unreadable(Damage damage) { return {Unreadable{damage}}; }
        // Bytes of another version's index, which this version must leave to it; every other
        // error is damage.
        bool isOtherVersion() const { return std::holds_alternative<UnsupportedVersion>(value); }
        // For log lines: unsupportedVersion(2), badID("x"), "cut short", "a NUL byte", "not JSON",
        // "wrong types", "not read". Long ids are shortened.
        std::string description() const;
        bool operator==(const DecodeError&) const = default;
    };

    // Why an index could not be written; nothing is to be written then.
    enum class EncodeError { nonFiniteDate, invalidText };
    static std::string_view description(EncodeError error);

    // What a load finds of the runs that an earlier run of the application recorded.
    struct Orphans {
        std::vector<std::int32_t> terminate;   // still the same live process: send it SIGTERM
        std::vector<std::string> interrupted;  // every chat that was recorded running
        bool operator==(const Orphans&) const = default;
    };

    // Entries held immutable and shared: a copy of the list (a save's snapshot) shares every
    // entry, and a change replaces the changed one.
    using SharedEntries = std::vector<std::shared_ptr<const Entry>>;

    int version = currentVersion;
    std::vector<Entry> entries;

    ChatIndex() = default;
    explicit ChatIndex(std::vector<Entry> list) : entries(std::move(list)) {}

    // The file's bytes as an index, or the one reason they are not one.
    static std::expected<ChatIndex, DecodeError> decode(std::string_view bytes);
    // decode's reading, each entry handed to `add` as it is read, in the file's order, and
    // `restart` called where a later "entries" takes the place of the entries handed so far (the
    // last one counts, as in the whole document). The reason the bytes are no index, or none;
    // after a reason, what was handed is to be dropped.
    static std::optional<DecodeError> decodeEach(std::string_view bytes, const std::function<void(Entry&&)>& add,
                                                 const std::function<void()>& restart);
    // The file's bytes: pretty-printed, keys sorted, absent optionals left out, dates as seconds
    // since 1970. A failure gives no bytes at all, so a caller never writes an empty file.
    std::expected<std::string, EncodeError> encoded() const;
    // The same bytes for these entries, in this order, as the current version's index.
    static std::expected<std::string, EncodeError> encoded(const SharedEntries& entries);
    // Those bytes made an entry at a time, so that no document of the whole index is built.
    class Encoder {
    public:
        explicit Encoder(int version = currentVersion) : version_(version) {}
        void add(const Entry& entry);
        // The bytes of the entries added, in their order. A date that is not finite in any of
        // them fails it, else a text that is not UTF-8.
        std::expected<std::string, EncodeError> finish();

    private:
        int version_;
        std::string out_;
        bool nonFiniteDate_ = false;
        bool invalidText_ = false;
    };
    static SharedEntries shared(std::vector<Entry> entries);

    // The runs left from an earlier run of the application. A pid is listed for termination
    // only when it is above 1, is not `ownPID`, its run has a start time, the process is alive
    // and its start time is known and less than `startTolerance` from the recorded one.
    Orphans orphans(const Platform& platform, std::int32_t ownPID) const;
    // Unpinned entries without a run whose last activity lies at least `lifetime` before `at`.
    std::vector<Entry> expired(Date at) const;
    // Whether the entry is one of those.
    static bool expires(const Entry& entry, Date at);
    // Pinned first, then later last activity first, then smaller id first.
    static bool historyOrder(const Entry& a, const Entry& b);
    // base/chats/<the id's canonical upper-case form>; none for an id that is not a UUID text.
    static std::optional<std::filesystem::path> workspace(std::string_view chatID, const std::filesystem::path& base);

    bool operator==(const ChatIndex&) const = default;
};

}  // namespace pirok
